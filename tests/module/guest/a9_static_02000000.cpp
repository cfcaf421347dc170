// Hand-written in the shape of a generated shard (the module tests need no translation).
#include "cpu/guest.h"

// clang-format off
u32 a9_02000000(Context& c);
u32 a9_02000010(Context& c);
u32 a9_02000020(Context& c);
u32 a9_02000030(Context& c);
u32 a9_02000040(Context& c);
u32 a9_02000070_translated(Context& c);
u32 ovs_0215a0c0(Context& c);

// Hand-written in the emitter's shape: registers promoted to locals, written back
// before every call, indirect transfer and stop; the returned address checked.
u32 a9_02000000(Context& c) {
    u32 r0 = c.r[0];
    r0 = r0 + 1u;
    c.r[0] = r0;
    return c.r[14];
}
u32 a9_02000010(Context& c) {
    u32 r14 = c.r[14];
    c.r[14] = 0x02000018u;
    u32 ret = dispatch_call(c, c.r[1], 0x02000014u);
    if (G_UNLIKELY(ret != 0x02000018u)) stop_return_mismatch(c, ret, 0x02000018u, 0x02000014u);
    return r14;
}
// Thumb: BX r2 as an indirect tail call.
u32 a9_02000020(Context& c) {
    c.jump_target = c.r[2];
    c.jump_site = 0x02000022u;
    [[clang::musttail]] return dispatch_jump(c);
}
u32 a9_02000030(Context& c) {
    u32 r14 = c.r[14];
    c.r[14] = 0x02000038u;
    c.jump_site = 0x02000034u;
    u32 ret = ovs_0215a0c0(c);
    if (G_UNLIKELY(ret != 0x02000038u)) stop_return_mismatch(c, ret, 0x02000038u, 0x02000034u);
    return r14;
}
// Leaves the host address it returns to in r3 (low) and r4 (high), so that a test
// can see which host function called it.
u32 a9_02000040(Context& c) {
    u64 back = reinterpret_cast<u64>(__builtin_return_address(0));
    c.r[3] = static_cast<u32>(back);
    c.r[4] = static_cast<u32>(back >> 32);
    return c.r[14];
}
u32 a9_02000070_translated(Context& c) {
    M9::str(c.r[0], c.r[1]);
    c.r[2] = M9::ldr(c.r[0]);
    return c.r[14];
}
