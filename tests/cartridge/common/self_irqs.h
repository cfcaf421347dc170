// The interrupts the ARM9 raises for itself in straight-line code, each disabled again in
// the next statement: the hardware takes each once, right after the write that raised it.
// Their region of the results block, past the C++ classes', one list of fields that the
// packer also reads to name them in the manifest.
#pragma once

#define SELF_IRQ_RESULTS_ADDR 0x02155000u
#define SELF_IRQ_RESULTS_SIZE 0x40u

// X(name, words): every field is an array of 32-bit words.
#define SELF_IRQ_RESULT_FIELDS(X)                                                                   \
  X(done, 1)     /* the exercise ran to its end */                                                 \
  X(ime_irqs, 1) /* IME = 1 with a timer's overflow waiting in IF, then IME = 0 */                 \
  X(dma_irqs, 1) /* an immediate DMA with its interrupt bit, then its IE bit cleared */

#ifndef __cplusplus
#include "hw.h"

struct SelfIrqResults {
#define SELF_IRQ_RESULT_MEMBER(name, words) u32 name[words];
  SELF_IRQ_RESULT_FIELDS(SELF_IRQ_RESULT_MEMBER)
#undef SELF_IRQ_RESULT_MEMBER
};
_Static_assert(sizeof(struct SelfIrqResults) <= SELF_IRQ_RESULTS_SIZE, "the results outgrow their region");

#define SELF_IRQS ((volatile struct SelfIrqResults*)SELF_IRQ_RESULTS_ADDR)
#endif
