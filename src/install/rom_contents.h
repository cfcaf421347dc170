#pragma once
// The overlay tables, the file system (FAT and FNT) and the banner of a ROM.
#include <array>
#include <string>
#include <vector>

#include "common/types.h"
#include "install/rom_header.h"

namespace mvale {

struct OverlayEntry {
  u32 id = 0;
  u32 ram_address = 0;
  u32 ram_size = 0;
  u32 bss_size = 0;
  u32 sinit_start = 0;
  u32 sinit_end = 0;
  u32 file_id = 0;
  u32 packed_size_and_flags = 0;

  bool compressed() const { return (packed_size_and_flags >> 24) & 1; }
  u32 packed_size() const { return packed_size_and_flags & 0xFFFFFF; }
};

struct FatEntry {
  u32 start = 0;
  u32 end = 0;
};

struct NitroFsFile {
  u32 id = 0;
  std::string path;
  std::string name_bytes;  // hex of the raw name when it needed escaping, else empty
  FatEntry fat;
};

struct NitroFs {
  std::vector<FatEntry> fat;
  std::vector<NitroFsFile> files;  // by id
  u16 directory_count = 0;
};

struct Banner {
  u16 version = 0;
  std::vector<std::string> titles;
  u16 crc = 0;
  u16 crc_computed = 0;
};

inline constexpr u64 kBannerSize = 0x840;

std::vector<OverlayEntry> read_overlay_table(ByteSpan rom, const RomHeader& header, Cpu cpu);
NitroFs read_nitrofs(ByteSpan rom, const RomHeader& header);
Banner read_banner(ByteSpan rom, const RomHeader& header);

// A file-system name made safe as one relative path component; `escaped` tells
// whether any byte had to change.
std::string escape_fnt_name(ByteSpan name, bool& escaped);

}  // namespace mvale
