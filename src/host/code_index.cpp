#include "host/code_index.h"

#include <cstdint>

// Provided by the unwinder (libunwind and libgcc both define it on Linux); the
// public unwind.h declares it only for Darwin.
namespace {
struct DwarfEhBases {
  std::uintptr_t tbase;
  std::uintptr_t dbase;
  std::uintptr_t func;
};
}  // namespace
extern "C" void* _Unwind_Find_FDE(const void* pc, DwarfEhBases* bases);

namespace mvale::host {

std::uint64_t function_start(std::uint64_t pc) {
  DwarfEhBases bases{};
  if (!_Unwind_Find_FDE(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pc)), &bases)) return 0;
  return bases.func;
}

}  // namespace mvale::host
