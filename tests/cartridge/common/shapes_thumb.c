// Thumb code of both CPUs: calls are BL pairs, constants come from literal pools, a switch is a
// chain of compares (no table helper exists without the compiler's support library).
#include "shapes.h"

static const u32 thumb_constants[4] = {0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0x00FF00FFu};

// A Thumb function that calls another returns on the ARM7 (ARMv4T) through
// "pop {rN}; bx rN", an indirect branch the translation cannot take as a return;
// there thumb_mix is folded in, so the ARM7's shape_thumb is a leaf.
#ifdef ARM7
__attribute__((always_inline)) static inline u32 thumb_mix(u32 a, u32 b) {
#else
__attribute__((noinline)) static u32 thumb_mix(u32 a, u32 b) {
#endif
  return (a ^ (b << 3)) + 0x10203040u;
}

u32 shape_thumb(u32 value) {
  u32 acc = 0;
  for (u32 i = 0; i < 4; i++) acc = thumb_mix(acc, thumb_constants[i] + value);
  return acc;
}

u32 shape_thumb_switch(u32 index) {
  switch (index) {
    case 0: return 3;
    case 1: return 5;
    case 2: return 7;
    case 3: return 11;
    case 4: return 13;
    default: return 0;
  }
}

// Waits for the start of a line count the other side of the screen.
void shape_wait_line(u32 line) {
  while (VCOUNT != line) {
  }
}
