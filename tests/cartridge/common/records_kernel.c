// Built with KERNEL_NAME set to the name of the copy being made.
#include "kernel.h"

// Keeps the helper a call in every copy, as a game's small helpers are.
static __attribute__((noinline)) int clamp(int value, int low, int high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

unsigned KERNEL_NAME(struct KernelBody* bodies, unsigned count, unsigned rounds) {
  unsigned sum = 0;
  for (unsigned r = 0; r < rounds; r++) {
    for (unsigned i = 0; i < count; i++) {
      struct KernelBody* b = &bodies[i];
      switch (b->kind & 7u) {
        case 0: b->vy += 3; break;
        case 1: b->vx = -b->vx; break;
        case 2:
          // The second line uses the vx just updated: vx 4 and vy 16 become 8 and 15.
          b->vx += b->vy >> 2;
          b->vy -= b->vx >> 3;
          break;
        case 3:
          // life is 16 bits wide, so a starting 0 wraps to 65535 and needs 65536 steps to expire.
          if (--b->life == 0) {
            b->kind = 5;
            b->life = 40;
          }
          break;
        case 4: b->x ^= b->y & 0xFF; break;
        case 5: b->vy = clamp(b->vy - 1, -64, 64); break;
        // The low three bits become 7, so later steps take the default case.
        case 6: b->kind = (unsigned short)(b->kind + 1); break;
        default: b->flags ^= 1; break;
      }
      b->x += b->vx;
      b->y += b->vy;
      if (b->x < 0) {
        b->x = -b->x;
        b->vx = -b->vx;
        b->flags |= 2;
      } else if (b->x > 4096) {
        // Reflects the overshoot back inside: 4100 becomes 4092.
        b->x = 8192 - b->x;
        b->vx = -b->vx;
        b->flags |= 4;
      }
      // Unlike x, y stops at the edge and vy is kept, so the record stays there until vy changes
      // sign.
      if (b->y < 0 || b->y > 3072) b->y = clamp(b->y, 0, 3072);
      sum = sum * 31u + (unsigned)(b->x ^ b->y) + b->flags;
    }
    sum ^= sum >> 13;
  }
  return sum;
}
