#pragma once
// The check of a freshly built game module. Its imports resolve against the game
// program when it loads, so anything it needs from elsewhere (a stray memcpy of the
// C library) would bind silently: the module must need no library, run no
// initialisers, export harbor_module alone and import only the program's exports.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale::setup {

// A segment the dynamic loader maps, as the file's program headers give it.
struct ModuleSegment {
  u64 address = 0;  // relative to the load address
  u64 memory_size = 0;
  u64 offset = 0;  // in the file
  u64 file_size = 0;
  bool executable = false;
  bool writable = false;
};

struct ModuleFile {
  std::vector<std::string> problems;    // the rules it breaks, empty when none
  std::vector<ModuleSegment> segments;  // by ascending address
  std::vector<u64> function_starts;     // of the module's own symbol table, ascending; empty when stripped
};

// The module's rules and its segments. Also checks, within bounds, everything the
// dynamic loader reads (program headers, dynamic table, symbols, hash tables,
// relocations), so that a file that passes can be loaded without a fault. A file
// that is no well-formed 64-bit ELF shared object throws Failure.
ModuleFile inspect_module(ByteSpan elf, const std::vector<std::string>& exports);

// The ways the module breaks those rules, empty when it keeps them. A file that
// is no well-formed 64-bit ELF shared object throws Failure.
std::vector<std::string> module_problems(ByteSpan elf, const std::vector<std::string>& exports);

// module_problems of a file (at most 1 GiB).
std::vector<std::string> check_module_file(const std::filesystem::path& path, const std::vector<std::string>& exports);

}  // namespace mvale::setup
