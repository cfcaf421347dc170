#pragma once
// The contract between the game program and the game module: the module's one
// export fills a Module record with its ABI, its shape and its tables. Compiled
// into the module too (MVALE_MODULE): freestanding, no standard library.
#include "cpu/dispatch.h"

namespace mvale::setup {

// Changes whenever something that crosses the boundary changes: the context, the
// tables or the meaning of a runtime helper.
inline constexpr u32 kModuleAbi = 1;

// The sizes catch a layout that moved.
inline constexpr u32 kModuleShape = static_cast<u32>(sizeof(Context)) << 16 | static_cast<u32>(sizeof(GuestTables));
static_assert(kModuleShape == 0x02000238, "the module shape changed: update kModuleAbi");

struct Module {
  u32 abi;
  u32 shape;
  const GuestTables* tables;
};

using ModuleEntry = void (*)(Module* out);

inline constexpr const char kModuleEntryName[] = "harbor_module";
inline constexpr const char kModuleFileName[] = "marrowvale-guest.so";
// Beside the module, relative to its folder: the module's SHA-256 as the install
// built it, 64 lowercase hexadecimal digits and a line feed.
inline constexpr const char kModuleDigestFileName[] = "knowledge/module.sha256";

}  // namespace mvale::setup

// The module's entry, the only symbol it exports.
extern "C" __attribute__((visibility("default"))) void harbor_module(mvale::setup::Module* out);

#ifndef MVALE_MODULE
#include <filesystem>

namespace mvale::setup {

// Loads the game module from `directory` and returns its tables, which stay valid
// for the life of the process (the module is never unloaded). Fails in plain
// words when the module is missing, damaged (its SHA-256 differs from the one
// recorded beside it, or there is no such record) or from another version of the game.
const GuestTables* load_module(const std::filesystem::path& directory);

}  // namespace mvale::setup
#endif
