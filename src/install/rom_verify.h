#pragma once
// Finding the player's ROM and verifying it against the supported release.
#include <filesystem>
#include <string>

#include "common/types.h"
#include "install/install_paths.h"
#include "install/rom_header.h"

namespace mvale {

struct SupportedRom {
  std::filesystem::path path;
  Bytes bytes;
  std::string kind;  // "full", "trimmed" or "padded"
  std::string sha256;
  std::string used_sha256;
  u32 crc32 = 0;
  RomHeader header;
};

inline constexpr u64 kRomFileLimit = 0x40000000;

struct SupportedRelease;

SupportedRom find_supported_rom(const InstallPaths& paths);
// The same search and checks against the given release.
SupportedRom find_supported_rom(const InstallPaths& paths, const SupportedRelease& release);

}  // namespace mvale
