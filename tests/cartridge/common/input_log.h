// The input log: each frame the ARM9 compares the buttons (KEYINPUT, and EXTKEYIN as the
// ARM7 hands it over) and the touch pixel with what it saw last and appends a record when
// anything changed, the first frame's state included, so that tests see every change of the
// player's input with the frame it reached the game. The ARM7 alone reads EXTKEYIN and the
// touch screen controller; it leaves both in the handover words of this region, past the
// display capture scene's.
#pragma once

#define INPUT_RESULTS_ADDR 0x02155140u  // to 0x0215694F
#define INPUT_RESULTS_SIZE 0x1810u
#define INPUT_LOG_ENTRIES 512

// X(name, words): every field is an array of 32-bit words.
#define INPUT_RESULT_FIELDS(X)                                                                   \
  X(arm7_ready, 1)                    /* set once the ARM7 has handed over its first reading */   \
  X(arm7_extkeyin, 1)                 /* EXTKEYIN at the ARM7's last frame */                    \
  X(arm7_pixel, 1)                    /* x | y << 16, the last pen-down pixel by the calibration */ \
  X(count, 1)                         /* records written, at most INPUT_LOG_ENTRIES */           \
  X(entries, 3 * INPUT_LOG_ENTRIES)   /* {VBlank count, KEYINPUT | EXTKEYIN << 16, x | y << 16} */

#ifndef __cplusplus
#include "hw.h"

struct InputResults {
#define INPUT_RESULT_MEMBER(name, words) u32 name[words];
  INPUT_RESULT_FIELDS(INPUT_RESULT_MEMBER)
#undef INPUT_RESULT_MEMBER
};
_Static_assert(sizeof(struct InputResults) <= INPUT_RESULTS_SIZE, "the input log outgrows its region");

#define INPUT_LOG ((volatile struct InputResults*)INPUT_RESULTS_ADDR)

// The ARM9's main loop, once a frame right after its VBlank wait.
void input_log_frame(void);
#endif
