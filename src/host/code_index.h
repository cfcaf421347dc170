#pragma once
// Host code addresses and the functions that hold them.
#include <cstdint>

namespace mvale::host {

// The start address of the host function whose code holds `pc`, from the unwind
// data of the program and of every loaded shared object; 0 when no unwind entry
// covers the address. Objects need unwind tables and an .eh_frame_hdr.
std::uint64_t function_start(std::uint64_t pc);

}  // namespace mvale::host
