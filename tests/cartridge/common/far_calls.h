// A Thumb file of the ARM7 that calls helpers kept in RAM beside its data, beyond the reach of
// a BL: long_call makes the compiler load their addresses and, ARMv4T Thumb having no BLX, call
// them through a BX Rn stub. The same C compiled for the host computes what the run must store.
#pragma once

#define FAR_CALLS_RESULTS_ADDR 0x02154D00u
#define FAR_CALLS_RESULTS_SIZE 0x40u
#define FAR_CALLS_DONE 0x5241464Cu  // "LFAR"

// X(name, words): every field is an array of 32-bit words.
#define FAR_CALLS_RESULT_FIELDS(X)                               \
  X(done, 1)      /* FAR_CALLS_DONE once the calls below ran */  \
  X(scrambled, 1) /* a hash through a helper called in a loop */ \
  X(folded, 1)    /* a text folded by another helper, called once */

#ifndef __cplusplus
struct FarCallResults {
#define FAR_CALLS_MEMBER(name, words) unsigned int name[words];
  FAR_CALLS_RESULT_FIELDS(FAR_CALLS_MEMBER)
#undef FAR_CALLS_MEMBER
};
_Static_assert(sizeof(struct FarCallResults) <= FAR_CALLS_RESULTS_SIZE, "the far calls' results outgrow their region");
#endif

#ifdef __cplusplus
extern "C" {
#endif
struct FarCallResults;
void far_calls_run(struct FarCallResults* out);
#ifdef __cplusplus
}
#endif
