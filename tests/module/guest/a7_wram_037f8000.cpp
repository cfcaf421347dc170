// Hand-written in the shape of a generated shard (the module tests need no translation).
#include "cpu/guest.h"

// clang-format off
u32 a7_037f8000(Context& c);
u32 io7_r16_04000130(Context& c, u32 pc);

u32 a7_037f8000(Context& c) {
    c.r[0] = io7_r16_04000130(c, 0x037f8000u);
    return c.r[14];
}
