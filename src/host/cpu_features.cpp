/*
 * Runs CPUID through the compiler's __cpuid_count macro and returns the four registers.
 */
#include "host/cpu_features.h"

#include <cpuid.h>

namespace mvale::host {
CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidResult r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}
}  // namespace mvale::host
