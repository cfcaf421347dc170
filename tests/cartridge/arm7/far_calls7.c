// Thumb code of the ARM7 calling two helpers that run from RAM beside the data (as code copied
// there with it does): far calls, which the compiler makes through the helpers' addresses.
#include "far_calls.h"

#if defined(__arm__)
#define RAM_FUNCTION __attribute__((noinline, long_call, section(".ram_code")))
#else
#define RAM_FUNCTION __attribute__((noinline))
#endif

RAM_FUNCTION static unsigned far_scramble(unsigned a, unsigned b) {
  return (a * 2654435761u) ^ (b >> 3) ^ (b << 11);
}

RAM_FUNCTION static unsigned far_fold(unsigned hash, const char* text) {
  while (*text) hash = (hash ^ (unsigned char)*text++) * 16777619u;
  return hash;
}

void far_calls_run(struct FarCallResults* out) {
  unsigned h = 1;
  for (unsigned i = 0; i < 24; i++) h = far_scramble(h, i);
  out->scrambled[0] = h;
  out->folded[0] = far_fold(h, "far away");
  out->done[0] = FAR_CALLS_DONE;
}
