#include "host/code_index.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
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
// The unwinder's own name, reserved as it is.
extern "C" void* _Unwind_Find_FDE(const void* pc, DwarfEhBases* bases);  // NOLINT(bugprone-reserved-identifier)

namespace mvale::host {
namespace {

// The load address of the main program: the first object the loader lists.
std::uintptr_t main_program_base() {
  static const std::uintptr_t base = [] {
    std::uintptr_t found = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          std::uintptr_t lowest = UINTPTR_MAX;
          for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
              lowest = info->dlpi_phdr[i].p_vaddr;
          *static_cast<std::uintptr_t*>(data) = info->dlpi_addr + (lowest == UINTPTR_MAX ? 0 : lowest);
          return 1;
        },
        &found);
    return found;
  }();
  return base;
}

}  // namespace

CodeObject code_object_at(std::uint64_t pc) {
  CodeObject object;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pc)), &info) == 0 || info.dli_fbase == nullptr)
    return object;
  object.found = true;
  object.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  object.path = info.dli_fname;
  object.executable = object.base == main_program_base();
  return object;
}

std::uint64_t function_start(std::uint64_t pc) {
  DwarfEhBases bases{};
  if (!_Unwind_Find_FDE(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pc)), &bases)) return 0;
  return bases.func;
}

}  // namespace mvale::host
