#pragma once
// The function symbols of a fixture ELF file: address, state and the section they lie in.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale::test {

struct ElfFunction {
  std::string name;
  u32 address = 0;  // bit 0 clear
  bool thumb = false;
  std::string section;
};

std::vector<ElfFunction> read_elf_functions(const std::filesystem::path& elf);

// The address ranges the assembler marked as data inside code ($d up to the next mapping
// symbol of its section, or the section's end).
struct ElfRange {
  u32 begin = 0;
  u32 end = 0;
  std::string section;
};
std::vector<ElfRange> read_elf_data_ranges(const std::filesystem::path& elf);

}  // namespace mvale::test
