#pragma once
// Guest things in the DS's own vocabulary: I/O registers, BIOS functions and
// memory regions. Pure look-ups over fixed tables; usable from any thread.
#include <string>
#include <string_view>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

struct RegisterNameRow {
  u32 address = 0;  // the row's first byte
  u32 width = 0;
  std::string_view name;  // empty when no row holds the address
  u32 offset = 0;         // asked address minus `address`
};

RegisterNameRow io_register_row_at(Cpu cpu, u32 address);

// The register's report name ("VCOUNT", "BG0CNT_B+1", "SOUND3CNT+2", "?").
std::string io_register_name(Cpu cpu, u32 address);

// The same name written into a caller's buffer without allocating (for the stop of
// a host fault, inside a signal handler); NUL-terminated, cut to fit.
void io_register_name_to(Cpu cpu, u32 address, char* out, std::size_t size);

// The BIOS function's name, empty when the number names none on that CPU.
std::string_view swi_name(Cpu cpu, u32 number);

std::string_view region_name(Cpu cpu, u32 address);

}  // namespace mvale
