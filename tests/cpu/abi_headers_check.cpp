// Compiled with the game module's freestanding flags only (no standard library):
// the shipped guest ABI headers must stand on clang's own headers alone.
#include "cpu/context.h"
#include "cpu/dispatch.h"
#include "cpu/guest.h"
#include "cpu/layout.h"
#include "cpu/runtime.h"
#include "cpu/stop.h"

// What generated code writes, unqualified.
u32 abi_check_function(Context& c) {
  c.jump_target = M9::ldr(0x02000001u) + M7::ldrh(0x02000001u);
  c.jump_site = 0x02000000u;
  if (G_UNLIKELY(c.pending)) irq_service(c, 0x02000000u);
  [[clang::musttail]] return dispatch_jump(c);
}

static_assert(sizeof(Context) == 512);
static_assert(sizeof(GuestTables) == 568);
