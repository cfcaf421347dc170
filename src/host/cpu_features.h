#pragma once
#include <cstdint>

namespace mvale::host {

struct CpuidResult {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Executes CPUID with the given leaf and sub-leaf.
CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf);

}  // namespace mvale::host
