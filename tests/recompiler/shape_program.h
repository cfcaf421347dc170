#pragma once
// A small program of ordinary C that the cross compiler built (tests/recompiler/shapes):
// its flat image at its CPU's base, explored from `start`, with its function bodies.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/explorer.h"
#include "analysis/program.h"
#include "elf_symbols.h"
#include "install/image_set.h"

namespace mvale::test {

struct ShapeProgram {
  ImageSet images;
  Explored explored;
  Program program;
  std::vector<ElfFunction> functions;
  std::vector<ElfRange> data;
  u32 start = 0;  // bit 0 set for Thumb
};

// NAME.elf and NAME.bin of `folder`; the ARM7's when the name holds "arm7".
std::unique_ptr<ShapeProgram> load_shape_program(const std::filesystem::path& folder, const std::string& name);

}  // namespace mvale::test
