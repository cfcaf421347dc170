#pragma once
// The DS cartridge header. The ROM parsers read through the bounded reads of common/bytes.h.
#include <array>
#include <string>

#include "common/bytes.h"
#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

struct CpuBinaryHeader {
  u32 rom_offset = 0;
  u32 entry = 0;
  u32 ram_address = 0;
  u32 size = 0;
};

struct RomRange {
  u32 offset = 0;
  u32 size = 0;
};

struct RomHeader {
  std::string title;
  std::string game_code;
  std::string maker;
  u8 unit_code = 0;
  u8 seed_select = 0;
  u8 device_capacity = 0;
  u8 region = 0;
  u8 rom_version = 0;
  u8 autostart = 0;
  std::array<CpuBinaryHeader, 2> binaries{};  // indexed by Cpu
  RomRange fnt;
  RomRange fat;
  std::array<RomRange, 2> overlay_tables{};  // indexed by Cpu
  u32 rom_control_normal = 0;
  u32 rom_control_key1 = 0;
  u32 banner_offset = 0;
  u16 secure_area_crc = 0;
  u16 secure_area_delay = 0;
  std::array<u32, 2> autoload_hooks{};  // indexed by Cpu
  u64 secure_area_disable = 0;
  u32 used_rom_size = 0;
  u32 header_size = 0;
  u16 logo_crc = 0;
  u16 header_crc = 0;
  u16 logo_crc_computed = 0;
  u16 header_crc_computed = 0;

  const CpuBinaryHeader& binary(Cpu cpu) const { return binaries[static_cast<std::size_t>(cpu)]; }
};

inline constexpr std::size_t kRomHeaderSize = 512;

RomHeader parse_rom_header(ByteSpan rom);

// A fixed-width text field: cut at its first NUL, bytes outside 0x20..0x7E shown as '?'.
std::string read_header_text(ByteSpan bytes, u64 offset, u64 length);

}  // namespace mvale
