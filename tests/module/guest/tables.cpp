// Hand-written in the shape of a generated set: the dispatch tables (the ARM9's, the
// ARM7's, and overlays 3 and 19 at one address; the other overlays empty), the bound
// bodies and the images, behind the module's guest_tables().
#include "cpu/guest.h"

u32 a9_02000000(Context& c);
u32 a9_02000010(Context& c);
u32 a9_02000020(Context& c);
u32 a9_02000030(Context& c);
u32 a9_02000040(Context& c);
u32 a9_02000070_translated(Context& c);
u32 a9o03_0215a0c0(Context& c);
u32 a9o19_0215a0c0(Context& c);
u32 a7_037f8000(Context& c);

static const DispatchEntry kDispatch_arm9[] = {
    {0x02000000u, &a9_02000000}, {0x02000010u, &a9_02000010}, {0x02000021u, &a9_02000020},
    {0x02000030u, &a9_02000030}, {0x02000040u, &a9_02000040}, {0, nullptr},
};
static const DispatchEntry kDispatch_ov03[] = {{0x0215a0c0u, &a9o03_0215a0c0}, {0, nullptr}};
static const DispatchEntry kDispatch_ov19[] = {{0x0215a0c0u, &a9o19_0215a0c0}, {0, nullptr}};
static const DispatchEntry kDispatch_arm7[] = {{0x037f8000u, &a7_037f8000}, {0, nullptr}};
static const DispatchEntry kNoEntries[] = {{0, nullptr}};

static const DispatchEntry kBoundBodies_arm9[] = {
    {0x02000070u, a9_02000070_translated},
};
static const DispatchEntry kBoundBodies_arm7[] = {
    {0, nullptr},
};

static const GuestImageInfo kImages[] = {
    {"arm9.static", 9, -1, 0x02000000u, 0x100u},
    {"arm9.overlay_03", 9, 3, 0x0215a0c0u, 0x40u},
    {"arm9.overlay_19", 9, 19, 0x0215a0c0u, 0x40u},
    {"arm7.wram", 7, -1, 0x037f8000u, 0x40u},
};

// Built at compile time: the module has no dynamic initialisation.
static constexpr GuestTables make_tables() {
  GuestTables t = {};
  t.arm9 = {kDispatch_arm9, 5};
  for (DispatchTable& overlay : t.overlays) overlay = {kNoEntries, 0};
  t.overlays[3] = {kDispatch_ov03, 1};
  t.overlays[19] = {kDispatch_ov19, 1};
  t.arm7 = {kDispatch_arm7, 1};
  t.images = kImages;
  t.image_count = 4;
  t.overlay_base = 0x0215a0c0u;
  t.overlay_end = 0x0215a100u;
  t.bound_bodies_arm9 = {kBoundBodies_arm9, 1};
  t.bound_bodies_arm7 = {kBoundBodies_arm7, 0};
  return t;
}

namespace mvale {
const GuestTables& guest_tables() {
  static constexpr GuestTables tables = make_tables();
  return tables;
}
}  // namespace mvale
