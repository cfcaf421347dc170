#pragma once
// The ARM9's divider and square-root unit. Every parameter or control write
// recomputes the result at once, so the busy bits never show. One process-wide
// record, reset with each machine.
#include "common/types.h"

namespace mvale {

struct MathUnit {
  u16 divcnt = 0;
  u16 sqrtcnt = 0;
  s64 div_numer = 0;
  s64 div_denom = 0;
  s64 div_result = 0;
  s64 divrem_result = 0;
  u64 sqrt_param = 0;
  u32 sqrt_result = 0;
  u64 divisions = 0;
  u64 square_roots = 0;
};

void math_reset();
void math_counters(u64& divisions, u64& square_roots);
const MathUnit& math_state();

// floor(sqrt(x)), exactly.
u32 integer_sqrt(u64 x);

}  // namespace mvale
