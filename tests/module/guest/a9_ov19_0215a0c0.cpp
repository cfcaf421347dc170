// Hand-written in the shape of a generated shard (the module tests need no translation).
#include "cpu/guest.h"

// clang-format off
u32 a9o19_0215a0c0(Context& c);

u32 a9o19_0215a0c0(Context& c) {
    c.r[0] = 0x1900u;
    return c.r[14];
}
