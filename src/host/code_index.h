#pragma once
// Host code addresses and the functions that hold them.
#include <cstdint>

namespace mvale::host {

// The start address of the host function whose code holds `pc`, from the unwind
// data of the program and of every loaded shared object; 0 when no unwind entry
// covers the address. Objects need unwind tables and an .eh_frame_hdr.
std::uint64_t function_start(std::uint64_t pc);

// The loaded object (the program or a shared object) whose code holds `pc`.
struct CodeObject {
  bool found = false;
  bool executable = false;     // the program's own executable
  std::uint64_t base = 0;      // its load address
  const char* path = nullptr;  // its file, as the loader names it
};
CodeObject code_object_at(std::uint64_t pc);

}  // namespace mvale::host
