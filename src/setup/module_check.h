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

// The ways the module breaks those rules, empty when it keeps them. A file that
// is no well-formed 64-bit ELF shared object throws Failure.
std::vector<std::string> module_problems(ByteSpan elf, const std::vector<std::string>& exports);

// module_problems of a file (at most 1 GiB).
std::vector<std::string> check_module_file(const std::filesystem::path& path, const std::vector<std::string>& exports);

}  // namespace mvale::setup
