// The diagnostics scenarios, one chosen by the keys held from the first frame (an input script
// holds them): Select reads the serial port's control register, which the emulation does not
// model, on both CPUs at two widths each frame; Start makes the ARM9 spin in a loop that never
// waits; Up runs the checksum kernel every frame. Their fields sit in the core region's tail.
#pragma once

#define DIAGNOSTICS_RESULTS_ADDR 0x021530C0u
#define DIAGNOSTICS_RESULTS_SIZE 0x40u

// X(name, words): every field is an array of 32-bit words.
#define DIAGNOSTICS_RESULT_FIELDS(X)                                                   \
  X(scenario, 4)        /* its name, NUL-padded: "unmodelled", "spin", "kernel" */     \
  X(chosen, 1)          /* 1 once the ARM9 looked at the keys */                      \
  X(serial_frames, 2)   /* frames in which each CPU read the register at both widths */ \
  X(serial_value, 2)    /* what each CPU's reads gave, summed */                      \
  X(kernel_frames, 1)                                                                  \
  X(kernel_checksum, 1) /* the last frame's checksum of the ARM9's first 4 KiB */     \
  X(spins, 1)           /* the spinning loop's count (it never gets to store it) */

#ifndef __cplusplus
#include "hw.h"

struct DiagnosticsResults {
#define DIAGNOSTICS_RESULT_MEMBER(name, words) u32 name[words];
  DIAGNOSTICS_RESULT_FIELDS(DIAGNOSTICS_RESULT_MEMBER)
#undef DIAGNOSTICS_RESULT_MEMBER
};
_Static_assert(sizeof(struct DiagnosticsResults) <= DIAGNOSTICS_RESULTS_SIZE, "the diagnostics results outgrow their region");

#define DIAGNOSTICS ((volatile struct DiagnosticsResults*)DIAGNOSTICS_RESULTS_ADDR)

#define SCENARIO_UNMODELLED 0x6f6d6e75u  // "unmo", the first word of the name
#define SCENARIO_SPIN 0x6e697073u        // "spin"
#define SCENARIO_KERNEL 0x6e72656bu      // "kern"

void diagnostics_arm9_frame(void);  // once per VBlank of the ARM9's main loop
void diagnostics_arm7_frame(void);  // and of the ARM7's
#endif
