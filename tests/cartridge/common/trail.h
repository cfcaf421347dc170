// The comet trail of the ARM9 (main-loop frames 460-473), a 2D capture exercise: engine A
// composes a starfield, a strip of ground and a comet sprite, and shows bank D in display
// mode 2 while it captures into that bank every frame. First its graphics alone (the whole
// screen, then a 128x128 and a 256x64 picture into the quarter of the bank the display does
// not show), then a trail: each frame the graphics blended with the bank, written back into
// it. The last captures are read back in the VBlank after each, one by a DMA into main RAM,
// the others by the CPU. Nothing else touches bank D until the 3D capture scene (frame 480)
// takes it for the cube's texels. Its region of the results block follows the input log's.
#pragma once

#define TRAIL_RESULTS_ADDR 0x02156950u  // past the input log's region, to 0x02156A4F
#define TRAIL_RESULTS_SIZE 0x100u
#define TRAIL_FIRST 460             // the main-loop frame of the set-up and the first capture
#define TRAIL_CAPTURES 13           // one a frame: the whole screen, size 0, size 1, then ten of the trail
#define TRAIL_BLENDS_FIRST 3        // the first capture of the trail
#define TRAIL_LAST (TRAIL_FIRST + TRAIL_CAPTURES)  // the last read-back and the tear-down
#define TRAIL_READBACKS 4           // the last captures, each read back in the VBlank after it
#define TRAIL_DMA_READBACK 1        // the one of them a DMA reads
#define TRAIL_READ_BYTES 0x1000u    // the range read back of each
#define TRAIL_READ_ADDR 0x0686A000u  // bank D through LCDC: lines 80-87, where the comet runs
#define TRAIL_COMET_Y 80

// X(name, words): every field is an array of 32-bit words.
#define TRAIL_RESULT_FIELDS(X)                                                         \
  X(steps, 1)                  /* exercise frames run */                              \
  X(captures, 1)               /* captures started */                                 \
  X(late_starts, 1)            /* captures started after the VBlank had ended */      \
  X(readbacks, 1)              /* captures read back */                               \
  X(dma_readbacks, 1)          /* of them by a DMA */                                 \
  X(started_in, TRAIL_CAPTURES) /* the main-loop frame whose VBlank started each one */ \
  X(read_in, TRAIL_READBACKS)  /* the main-loop frame of each read-back */            \
  X(sums, TRAIL_READBACKS)     /* the sum of the range's words as read back */

#ifndef __cplusplus
#include "hw.h"

struct TrailResults {
#define TRAIL_RESULT_MEMBER(name, words) u32 name[words];
  TRAIL_RESULT_FIELDS(TRAIL_RESULT_MEMBER)
#undef TRAIL_RESULT_MEMBER
};
_Static_assert(sizeof(struct TrailResults) <= TRAIL_RESULTS_SIZE, "the trail's results outgrow their region");

#define TRAIL ((volatile struct TrailResults*)TRAIL_RESULTS_ADDR)

// Called once a frame from the main loop, right after its VBlank wait.
void trail_frame(u32 frame);
#endif
