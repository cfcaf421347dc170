// The 3D capture scene of the ARM9 (main-loop frames 480-509): the cube turns again (banks D
// and B hold its texels and 4x4 index data, E its palettes) and each frame its 3D picture is
// captured into bank A in LCDC mode, blended half and half with the previous capture, which
// engine A shows by display mode 2: a motion trail. Captures 7 and 15 are read back in the
// VBlank after them, by the CPU and by a DMA. Then a frame each, shown as BG0: fog at shift 15
// over depths far past the offset, a wide floor at a slant against a wall, a shadow volume
// under a translucent polygon, one-dot polygons and polygons crossing the far plane, and a list
// of 2049 triangles (2048 kept). Its region of the results block follows the comet trail's.
#pragma once

#define CAPTURE3D_RESULTS_ADDR 0x02156A50u  // past the comet trail's region, to 0x02156ACF
#define CAPTURE3D_RESULTS_SIZE 0x80u
#define CAPTURE3D_FIRST 480          // the main-loop frame of the set-up and the first cube
#define CAPTURE3D_CAPTURES 16        // one a frame, from the frame after the set-up
#define CAPTURE3D_READBACKS 2        // captures 7 and 15, one in eight
#define CAPTURE3D_READ_BYTES 0x1000u
#define CAPTURE3D_READ_ADDR 0x0680A000u  // bank A through LCDC: lines 80-87, across the cube
#define CAPTURE3D_STILLS_FIRST (CAPTURE3D_FIRST + 1 + CAPTURE3D_CAPTURES)  // the first still, every other frame
#define CAPTURE3D_STILLS 6           // fog, floor, shadow, dots and far plane, 2049 triangles, an empty list
#define CAPTURE3D_LAST (CAPTURE3D_STILLS_FIRST + 2 * CAPTURE3D_STILLS)     // the tear-down
#define CAPTURE3D_TRIANGLES 2049

// X(name, words): every field is an array of 32-bit words.
#define CAPTURE3D_RESULT_FIELDS(X)                                                               \
  X(steps, 1)                        /* scene frames run */                                      \
  X(captures, 1)                     /* captures started */                                      \
  X(readbacks, 1)                    /* captures read back */                                    \
  X(started_in, CAPTURE3D_CAPTURES)  /* the main-loop frame whose VBlank started each capture */ \
  X(cpu_sums, CAPTURE3D_READBACKS)   /* the sum of the range's words as the CPU read them */     \
  X(dma_sums, CAPTURE3D_READBACKS)   /* the same after a DMA of the range into main RAM */       \
  X(ram_count, 1)                    /* RAM_COUNT after the 2049 triangles */

#ifndef __cplusplus
#include "hw.h"

struct Capture3dResults {
#define CAPTURE3D_RESULT_MEMBER(name, words) u32 name[words];
  CAPTURE3D_RESULT_FIELDS(CAPTURE3D_RESULT_MEMBER)
#undef CAPTURE3D_RESULT_MEMBER
};
_Static_assert(sizeof(struct Capture3dResults) <= CAPTURE3D_RESULTS_SIZE,
               "the 3D capture results outgrow their region");

#define CAPTURE3D ((volatile struct Capture3dResults*)CAPTURE3D_RESULTS_ADDR)

// Called once a frame from the main loop, right after its VBlank wait.
void capture3d_frame(u32 frame);
#endif
