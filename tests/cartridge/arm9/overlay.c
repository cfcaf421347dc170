// One overlay of the ARM9; the build compiles this file once per overlay number. Every overlay
// starts with its entry at the overlay region's base and calls back into the static image.
#include "card.h"

#ifndef OVERLAY_ID
#error OVERLAY_ID must be defined
#endif

// A table that makes packing worthwhile; its values differ per overlay.
static const u32 overlay_table[96] = {
#define ROW(n) OVERLAY_ID + n, OVERLAY_ID * 3 + n, 0x100 + n, 0x100 + n, 0x200, 0x200, 0x200, 0x200
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9), ROW(10), ROW(11),
#undef ROW
};

static u32 overlay_scratch[4 + OVERLAY_ID % 5 * 8];

#if OVERLAY_ID % 3 != 2
__attribute__((constructor)) static void overlay_initialiser(void) {
  RESULTS->overlay_sinit |= 1u << OVERLAY_ID;
}
#endif

__attribute__((noinline)) static u32 overlay_sum(u32 count) {
  u32 sum = 0;
  for (u32 i = 0; i < count; i++) sum += overlay_table[i] + overlay_scratch[i & 3];
  return sum;
}

#define ENTRY_NAME(n) ENTRY_NAME2(n)
#define ENTRY_NAME2(n) overlay_entry_##n

// Named per overlay; the static image calls it as overlay_entry, the region's base, in ARM state,
// so the entry is ARM code also in the overlays built as Thumb.
__attribute__((section(".overlay_entry"), target("arm"))) u32 ENTRY_NAME(OVERLAY_ID)(u32 id) {
  overlay_scratch[0] = id;
  u32 value = overlay_sum(96) - id * 4;
  results_add_overlay(id, value);
  return value;
}
