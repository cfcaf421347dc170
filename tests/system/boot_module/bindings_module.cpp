// A game module whose only ARM9 function calls a binding the way generated code
// does: declared at global scope in the generated text form, resolved against the
// program's exports when the module is loaded. It imports all ten bindings.
#include "cpu/guest.h"

u32 bind_a9_0207fb00(Context& c, GuestFn translated);
u32 bind_a7_037fc3fc(Context& c, GuestFn translated);
u32 bind_a9_0207fb4c(Context& c, GuestFn translated);
u32 bind_a7_037fc430(Context& c, GuestFn translated);
u32 bind_a9_020888e0(Context& c, GuestFn translated);
u32 bind_a9_0208022c(Context& c, GuestFn translated);
u32 bind_a9_0206cc0c(Context& c, GuestFn translated);
u32 bind_a9_02080c98(Context& c, GuestFn translated);
u32 bind_a9_02000b24(Context& c, GuestFn translated);
u32 bind_a7_037f846c(Context& c, GuestFn translated);

using Binding = u32 (*)(Context&, GuestFn);
extern "C" const Binding g_binding_probe[] = {
    &bind_a9_0207fb00, &bind_a7_037fc3fc, &bind_a9_0207fb4c, &bind_a7_037fc430, &bind_a9_020888e0,
    &bind_a9_0208022c, &bind_a9_0206cc0c, &bind_a9_02080c98, &bind_a9_02000b24, &bind_a7_037f846c,
};

namespace {

// The translated spin: r0 / 4 + 1 iterations of SUBS and BHS.
u32 spin_body(Context& c) {
  u32 r0 = c.r[0];
  while (r0 >= 4) r0 -= 4;
  c.r[0] = r0;
  return c.r[14];
}

// Spins once, then waits on VCOUNT for ever.
u32 f_02000000(Context& c) {
  c.r[0] = 100;
  c.r[14] = 0x02000008;
  bind_a9_02080c98(c, &spin_body);
  for (;;) poll_wait(c, 1, 0x04000006, 0x02000010);
}

const DispatchEntry kArm9[] = {{0x02000000, &f_02000000}};

}  // namespace

namespace mvale {
const GuestTables& guest_tables() {
  static const GuestTables tables = {
      .arm9 = {kArm9, 1},
      .overlays = {},
      .arm7 = {nullptr, 0},
      .images = nullptr,
      .image_count = 0,
      .overlay_base = 0x0215A0C0,
      .overlay_end = 0x0215A0C0,
      .bound_bodies_arm9 = {nullptr, 0},
      .bound_bodies_arm7 = {nullptr, 0},
  };
  return tables;
}
}  // namespace mvale
