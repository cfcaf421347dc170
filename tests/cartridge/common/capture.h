// The display capture scene of the ARM9 (main-loop frames 420-438): first the 3D picture on
// both screens (engine A composes a textured square over a 2D BG and captures it into bank C
// on one frame; engine B shows bank C as a direct-colour bitmap on the next), then a trail
// (each frame engine A captures its graphics blended with bank B, which it shows, behind a
// moving sprite). Every capture is read back in the VBlank after it, once by the CPU and
// once by a DMA into main RAM. While Select is held, one store hits the destination at line
// 100 of a capture frame. Its region of the results block follows the sound's.
#pragma once

#define CAPTURE_RESULTS_ADDR 0x02155040u  // past the self-raised interrupts' region, to 0x0215513F
#define CAPTURE_RESULTS_SIZE 0x100u
#define CAPTURE_FIRST 420      // the main-loop frame of the set-up
#define CAPTURE_DUAL_FRAMES 8  // a capture, then its showing on engine B, four times
#define CAPTURE_TRAIL_FRAMES 10
#define CAPTURE_TRAIL_FIRST (CAPTURE_FIRST + 1 + CAPTURE_DUAL_FRAMES)
#define CAPTURE_LAST (CAPTURE_TRAIL_FIRST + CAPTURE_TRAIL_FRAMES)  // the last read-back and the tear-down
#define CAPTURE_COUNT (CAPTURE_DUAL_FRAMES / 2 + CAPTURE_TRAIL_FRAMES)
#define CAPTURE_READ_BYTES 0x1000u  // the range of each capture read back
#define CAPTURE_DUAL_READ 0x0684A000u   // bank C through LCDC: lines 80-87 of the picture
#define CAPTURE_TRAIL_READ 0x06823000u  // bank B through LCDC: lines 24-31, where the sprite runs
#define CAPTURE_STORE_LINE 100
#define CAPTURE_SPRITE_Y 24

// X(name, words): every field is an array of 32-bit words.
#define CAPTURE_RESULT_FIELDS(X)                                                                 \
  X(steps, 1)                   /* scene frames run */                                           \
  X(captures, 1)                /* captures started */                                           \
  X(late_starts, 1)             /* captures started after the VBlank had ended */                \
  X(readbacks, 1)               /* captures read back */                                         \
  X(started_in, CAPTURE_COUNT)  /* the main-loop frame whose VBlank started each capture */      \
  X(read_address, CAPTURE_COUNT) /* the guest address of each capture's range read back */       \
  X(cpu_sums, CAPTURE_COUNT)    /* the sum of the range's words as the CPU read them */          \
  X(dma_sums, CAPTURE_COUNT)    /* the same after a DMA of the range into main RAM */            \
  X(select_stores, 1)           /* stores into a destination during its frame (Select held) */  \
  X(store_address, 1)

#ifndef __cplusplus
#include "hw.h"

struct CaptureResults {
#define CAPTURE_RESULT_MEMBER(name, words) u32 name[words];
  CAPTURE_RESULT_FIELDS(CAPTURE_RESULT_MEMBER)
#undef CAPTURE_RESULT_MEMBER
};
_Static_assert(sizeof(struct CaptureResults) <= CAPTURE_RESULTS_SIZE, "the capture results outgrow their region");

#define CAPTURE ((volatile struct CaptureResults*)CAPTURE_RESULTS_ADDR)

// Called once a frame from the main loop, right after its VBlank wait.
void capture_frame(u32 frame);
#endif
