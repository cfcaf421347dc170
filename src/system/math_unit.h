#pragma once
// The ARM9's divider and square-root unit. Every parameter or control write
// recomputes the result at once, so the busy bits never show.
#include <vector>

#include "common/types.h"

namespace mvale {

struct IoRegister;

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

// DIVCNT to SQRT_PARAM (group "math", the ARM9).
void math_registers(std::vector<IoRegister>& rows);

// floor(sqrt(x)), exactly.
u32 integer_sqrt(u64 x);

}  // namespace mvale
