/*
 * Checks how a guest address and CPU are resolved to a host function, and how calls, jumps, misses
 * and traces behave around that lookup. The tests install tables of tiny functions whose return
 * values show which one ran. The installed tables, the resident overlay and the trace are global,
 * so the fixture installs kTables before each test and removes it afterwards. Tests that need
 * other tables build a local copy and put kTables back before that copy goes out of scope.
 */
#include "cpu/dispatch.h"

#include <gtest/gtest.h>

#include "../common/guest_tables.h"
#include "cpu/runtime.h"
#include "stop_catcher.h"

namespace mvale {
namespace {

using testing_support::stops;

// Translated-style functions: each returns a mark so that a test sees which ran.
u32 f_arm9_1000(Context&) { return 0x1000; }
u32 f_arm9_1001(Context&) { return 0x1001; }
u32 f_arm9_2000(Context&) { return 0x2000; }
u32 f_arm9_end(Context&) { return 0xE0D; }
u32 f_ov3_base(Context&) { return 0x0303; }
u32 f_ov7_base(Context&) { return 0x0707; }
u32 f_arm7_1000(Context&) { return 0x7000; }
u32 f_bound_body(Context&) { return 0xB0D1; }

// The first address after the overlay region. Lookups from here upward use the static ARM9 table
// again.
constexpr u32 kOverlayEnd = 0x0216A000;

// Rows are in ascending unsigned address order. Bit 0 marks a Thumb entry, so 0x02001000 and
// 0x02001001 are two different targets.
const DispatchEntry kArm9[] = {{0x02001000, &f_arm9_1000},
                               {0x02001001, &f_arm9_1001},
                               {0x02002000, &f_arm9_2000},
                               {kOverlayEnd, &f_arm9_end},
                               {0xFFFF0000, &f_arm9_2000}};
const DispatchEntry kOv3[] = {{layout::kOverlayBase, &f_ov3_base}};
const DispatchEntry kOv7[] = {{layout::kOverlayBase, &f_ov7_base}, {layout::kOverlayBase + 0x100, &f_ov7_base}};
// 0x02001000 also stands in the ARM9 table, with another function, so a lookup that ignores the
// CPU is noticed. The null row checks that an address without a function counts as a miss.
const DispatchEntry kArm7[] = {{0x02001000, &f_arm7_1000}, {0x037F8000, nullptr}};
const DispatchEntry kBound[] = {{0x02003000, &f_bound_body}};

// Each row gives name, CPU, overlay number (-1 for none), base address and size. The two overlays
// share one base and differ in size, so only the resident overlay can tell which image an address
// belongs to.
const GuestImageInfo kImages[] = {
    {"arm9.static", 9, -1, 0x02000000, 0x15A0C0},
    {"arm9.overlay_03", 9, 3, layout::kOverlayBase, 0x1000},
    {"arm9.overlay_07", 9, 7, layout::kOverlayBase, 0x2000},
    {"arm7.wram", 7, -1, 0x037F8000, 0x10000},
};

// Overlays 3 and 7 get a table here, and the other overlay numbers get none from this function.
GuestTables make_tables() {
  GuestTables t = testing_support::build_guest_tables(
      {.arm9 = kArm9, .arm7 = kArm7, .images = kImages, .overlay_end = kOverlayEnd});
  t.overlays[3] = testing_support::dispatch_table(kOv3);
  t.overlays[7] = testing_support::dispatch_table(kOv7);
  t.bound_bodies_arm9 = testing_support::dispatch_table(kBound);
  return t;
}

// Installing keeps the address of this object, so it has to outlive every test that uses it.
const GuestTables kTables = make_tables();

// Gives each test freshly installed tables and one context per CPU.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_install(&kTables);
    context_init(c9, 9);
    context_init(c7, 7);
  }
  void TearDown() override { tables_install(nullptr); }
  Context c9;
  Context c7;
};

TEST_F(Dispatch, LookupIsExactIncludingTheThumbBit) {
  DispatchTable table{kArm9, 5};
  EXPECT_EQ(dispatch_lookup(table, 0x02001000), &f_arm9_1000);
  EXPECT_EQ(dispatch_lookup(table, 0x02001001), &f_arm9_1001);
  EXPECT_EQ(dispatch_lookup(DispatchTable{kArm9 + 2, 3}, 0x02001001), nullptr);  // ARM entry only
  EXPECT_EQ(dispatch_lookup(table, 0x02001002), nullptr);
  EXPECT_EQ(dispatch_lookup(table, 0x00000000), nullptr);
  EXPECT_EQ(dispatch_lookup(table, 0xFFFF0000), &f_arm9_2000);  // unsigned order
  EXPECT_EQ(dispatch_lookup(table, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(dispatch_lookup(DispatchTable{nullptr, 0}, 0x02001000), nullptr);
}

TEST_F(Dispatch, FindFollowsCpuAndOverlayRegion) {
  EXPECT_EQ(dispatch_find(Cpu::arm7, 0x02001000), &f_arm7_1000);
  EXPECT_EQ(dispatch_find(Cpu::arm9, 0x02001000), &f_arm9_1000);
  // The region's end belongs to the static table, its base to the resident overlay.
  EXPECT_EQ(dispatch_find(Cpu::arm9, kOverlayEnd), &f_arm9_end);
  // With no overlay resident, an address in the overlay region has no function.
  EXPECT_EQ(dispatch_find(Cpu::arm9, layout::kOverlayBase), nullptr);
  set_resident_overlay(3);
  EXPECT_EQ(dispatch_find(Cpu::arm9, layout::kOverlayBase), &f_ov3_base);
  // Overlay 3 has no row at this offset. Overlay 7 does, and the same address resolves once it is
  // resident.
  EXPECT_EQ(dispatch_find(Cpu::arm9, layout::kOverlayBase + 0x100), nullptr);
  set_resident_overlay(7);
  EXPECT_EQ(dispatch_find(Cpu::arm9, layout::kOverlayBase + 0x100), &f_ov7_base);
  // An overlay without a table gives a miss, not a function of the overlay that was resident
  // before.
  set_resident_overlay(30);
  EXPECT_EQ(dispatch_find(Cpu::arm9, layout::kOverlayBase), nullptr);
  tables_install(nullptr);
  EXPECT_EQ(dispatch_find(Cpu::arm9, 0x02001000), nullptr);
}

TEST_F(Dispatch, InstallResetsOverlayAndTracing) {
  // Both settings are changed first, so that installing has something to reset.
  set_resident_overlay(5);
  dispatch_trace_enable();
  tables_install(&kTables);
  EXPECT_EQ(g_resident_overlay, kNoOverlay);
  EXPECT_EQ(tables_installed(), &kTables);
  dispatch_call(c9, 0x02001000, 0x02000000);
  EXPECT_TRUE(dispatch_trace_collect().empty()) << "tracing stays off until enabled";
}

TEST_F(Dispatch, OverlaySelect) {
  // -1 ends the list, so in the second list the 3 behind it is never reached.
  const s8 list[] = {3, 7, -1};
  const s8 empty[] = {-1, 3};
  EXPECT_EQ(overlay_select(list, 7), 7);
  EXPECT_EQ(overlay_select(list, 3), 3);
  EXPECT_EQ(overlay_select(list, 4), -1);
  EXPECT_EQ(overlay_select(list, kNoOverlay), -1);
  EXPECT_EQ(overlay_select(empty, 3), -1);
}

TEST_F(Dispatch, CallAndJumpReturnTheCalleesResult) {
  EXPECT_EQ(dispatch_call(c9, 0x02001001, 0x02000000), 0x1001u);
  EXPECT_EQ(dispatch_call(c7, 0x02001000, 0x02000000), 0x7000u);
  // dispatch_jump takes only the context, so target and site travel in its fields. That gives it
  // the signature of a guest function, which a guaranteed tail call requires.
  c9.jump_target = 0x02002000;
  c9.jump_site = 0x02000004;
  EXPECT_EQ(dispatch_jump(c9), 0x2000u);
}

TEST_F(Dispatch, MissesStopNamingTheTarget) {
  // The stop has a text only for target 0. For other targets the text is empty, and the target is
  // found in detail.address and the calling site in detail.pc.
  struct Case {
    bool jump;
    Context* c;
    u32 target;
    const char* text;
  };
  const Case cases[] = {
      {false, &c9, 0, "call to address 0"},      {false, &c9, 0x02001002, ""},
      {false, &c9, layout::kOverlayBase, ""},    {true, &c9, 0, "jump to address 0"},
      {true, &c9, layout::kOverlayBase + 1, ""}, {false, &c7, 0x037F8000, ""},  // a null entry is no target
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(stops([&] {
      if (k.jump) {
        k.c->jump_target = k.target;
        k.c->jump_site = 0x02000123;
        dispatch_jump(*k.c);
      } else {
        dispatch_call(*k.c, k.target, 0x02000123);
      }
    }));
    EXPECT_EQ(stop_info().reason, StopReason::DispatchMiss);
    EXPECT_EQ(stop_info().detail.pc, 0x02000123u);
    EXPECT_EQ(stop_info().detail.address, k.target);
    EXPECT_EQ(stop_info().text, k.text);
  }
}

// A chain of indirect tail calls must not grow the host stack.
int g_hops = 0;
void* g_first_frame = nullptr;
void* g_last_frame = nullptr;

// Declared ahead because the table needs the function's address and the function jumps to itself
// through that table.
u32 hop(Context& c);
const DispatchEntry kHop[] = {{0x02000000, &hop}};

// Kept out of line so that the frame address is that of a call of its own. Each hop records its
// frame, and the 10000th returns instead of jumping on.
__attribute__((noinline)) u32 hop(Context& c) {
  void* frame = __builtin_frame_address(0);
  if (g_hops == 0) g_first_frame = frame;
  g_last_frame = frame;
  if (++g_hops == 10000) return 0x600D;
  c.jump_target = 0x02000000;
  c.jump_site = 0x02000000;
  [[clang::musttail]] return dispatch_jump(c);
}

TEST_F(Dispatch, JumpIsARealTailCall) {
  GuestTables t = make_tables();
  // The ARM9 table is replaced by the single row for hop, so each jump to 0x02000000 lands there
  // again.
  t.arm9 = {kHop, 1};
  tables_install(&t);
  dispatch_trace_enable();  // the traced path is a tail call too
  c9.jump_target = 0x02000000;
  EXPECT_EQ(dispatch_jump(c9), 0x600Du);
  EXPECT_EQ(g_hops, 10000);
  // Equal addresses mean that the last hop ran at the same stack depth as the first.
  EXPECT_EQ(g_first_frame, g_last_frame);
  // t is about to go out of scope, so it must not stay installed.
  tables_install(&kTables);
}

TEST_F(Dispatch, TraceCountsTargetsPerCpuAndOverlay) {
  dispatch_trace_enable();
  dispatch_call(c9, 0x02001000, 0x02000010);
  dispatch_call(c9, 0x02001000, 0x02000020);
  dispatch_call(c7, 0x02001000, 0x02000030);
  set_resident_overlay(3);
  dispatch_call(c9, layout::kOverlayBase, 0x02000040);
  set_resident_overlay(7);
  dispatch_call(c9, layout::kOverlayBase, 0x02000050);
  std::vector<DispatchTrace> trace = dispatch_trace_collect();
  // Five calls make four records: the two ARM9 calls to 0x02001000 share one with count 2, while
  // the calls to kOverlayBase are kept apart by their overlay.
  ASSERT_EQ(trace.size(), 4u);
  // Sorted by (cpu, target, overlay) as unsigned numbers.
  EXPECT_EQ(trace[0].cpu, Cpu::arm7);
  EXPECT_EQ(trace[0].overlay, kNoOverlay);
  EXPECT_EQ(trace[1].cpu, Cpu::arm9);
  EXPECT_EQ(trace[1].target, 0x02001000u);
  EXPECT_EQ(trace[1].count, 2u);
  EXPECT_EQ(trace[1].site, 0x02000010u);  // the first site seen
  EXPECT_EQ(trace[2].target, layout::kOverlayBase);
  EXPECT_EQ(trace[2].overlay, 3u);
  EXPECT_EQ(trace[3].overlay, 7u);
  EXPECT_EQ(trace[3].site, 0x02000050u);
  EXPECT_EQ(dispatch_trace_dropped(), 0u);
  // A miss is traced too, before it stops.
  EXPECT_TRUE(stops([&] { dispatch_call(c7, 0x0200BAD0, 1); }));
  EXPECT_EQ(dispatch_trace_collect().size(), 5u);
  // Enabling again starts from an empty trace.
  dispatch_trace_enable();
  EXPECT_TRUE(dispatch_trace_collect().empty());
}

TEST_F(Dispatch, TraceDropsATargetWhoseProbesAreAllTaken) {
  // Targets 0x2000 apart hash to one home slot: 64 fill the probe run, the 65th is dropped.
  std::vector<DispatchEntry> entries;
  // The addresses start above kOverlayEnd, so all 65 are looked up in the static table. The vector
  // owns the rows and must live as long as t is installed.
  for (u32 k = 0; k < 65; ++k) entries.push_back({0x02200000 + k * 0x2000, &f_arm9_1000});
  GuestTables t = make_tables();
  t.arm9 = {entries.data(), 65};
  tables_install(&t);
  dispatch_trace_enable();
  for (u32 k = 0; k < 65; ++k) dispatch_call(c9, 0x02200000 + k * 0x2000, 0);
  EXPECT_EQ(dispatch_trace_collect().size(), 64u);
  EXPECT_EQ(dispatch_trace_dropped(), 1u);
  // The 65th target is still without a slot, so it is dropped a second time. The next call goes to
  // the first target, which has its slot and goes on counting.
  dispatch_call(c9, 0x02200000 + 64 * 0x2000, 0);
  dispatch_call(c9, 0x02200000, 0);
  EXPECT_EQ(dispatch_trace_dropped(), 2u);  // counted again at each later call
  // The trace is sorted, so the front record is the lowest target, 0x02200000, now called twice.
  EXPECT_EQ(dispatch_trace_collect().front().count, 2u);
  tables_install(&kTables);
}

TEST_F(Dispatch, ImageAtFollowsTheResidentOverlay) {
  EXPECT_EQ(guest_image_at(Cpu::arm9, 0x02000000), "arm9.static");
  // The last byte of the image: 0x02000000 + 0x15A0C0 - 1.
  EXPECT_EQ(guest_image_at(Cpu::arm9, 0x0215A0BF), "arm9.static");
  EXPECT_EQ(guest_image_at(Cpu::arm9, layout::kOverlayBase), "");
  set_resident_overlay(7);
  // Offset 0x1800 lies inside overlay 7, which is 0x2000 long, but past the 0x1000 bytes of
  // overlay 3.
  EXPECT_EQ(guest_image_at(Cpu::arm9, layout::kOverlayBase + 0x1800), "arm9.overlay_07");
  set_resident_overlay(3);
  EXPECT_EQ(guest_image_at(Cpu::arm9, layout::kOverlayBase + 0x800), "arm9.overlay_03");
  EXPECT_EQ(guest_image_at(Cpu::arm9, layout::kOverlayBase + 0x1800), "");
  EXPECT_EQ(guest_image_at(Cpu::arm7, 0x037F8000), "arm7.wram");
  EXPECT_EQ(guest_image_at(Cpu::arm9, 0x037F8000), "");
  // The first address past the image, 0x037F8000 + 0x10000, is no longer part of it.
  EXPECT_EQ(guest_image_at(Cpu::arm7, 0x03808000), "");
  tables_install(nullptr);
  EXPECT_EQ(guest_image_at(Cpu::arm9, 0x02000000), "");
}

// A pc inside a registered function: the return address of a call it makes.
__attribute__((noinline)) u64 caller_pc() { return reinterpret_cast<u64>(__builtin_return_address(0)); }
u64 g_pc_in_bound_body = 0;
// caller_pc must stay a real call, because inlined it would give the return address of this
// function instead. The store and the return after the call keep it from being a tail call, so the
// recorded pc lies in this body.
__attribute__((noinline)) u32 f_probe(Context&) {
  g_pc_in_bound_body = caller_pc();
  return 1;
}
// The row has the Thumb bit set, to check that the index reports the plain address.
const DispatchEntry kProbe[] = {{0x02004001, &f_probe}};

TEST_F(Dispatch, HostPcIndexMapsHostCodeBackToGuestFunctions) {
  GuestTables t = make_tables();
  // The probe is registered only as a bound body, so finding it shows that the index covers those
  // tables too.
  t.bound_bodies_arm7 = {kProbe, 1};
  tables_install(&t);
  // The index is built after the install, since it has to describe the tables of t.
  build_host_pc_index();
  // Run once so that the pc used below is recorded.
  f_probe(c7);
  const GuestFunctionRecord* record = guest_function_at(g_pc_in_bound_body);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->address, 0x02004000u);  // bit 0 cleared
  EXPECT_EQ(record->cpu, Cpu::arm7);
  EXPECT_EQ(record->overlay, -1);
  // Overlay 7 is not resident here, so the index covers overlay tables whatever is loaded.
  record = guest_function_at(reinterpret_cast<u64>(&f_ov7_base));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->overlay, 7);
  EXPECT_EQ(record->cpu, Cpu::arm9);
  // Host code outside every registered function maps to nothing.
  EXPECT_EQ(guest_function_at(reinterpret_cast<u64>(&caller_pc)), nullptr);
  EXPECT_EQ(guest_function_at(0x10), nullptr);
  tables_install(&kTables);
}

}  // namespace
}  // namespace mvale
