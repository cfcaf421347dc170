/*
 * Decodes the fixed-offset fields of the cartridge header into a RomHeader. It checks only that
 * the header's bytes are present; offsets, sizes and checksums are stored as found, for the
 * callers to judge.
 */
#include "install/rom_header.h"

#include "common/crc.h"
#include "common/failure.h"
#include "common/text.h"

namespace mvale {
std::string read_header_text(ByteSpan bytes, u64 offset, u64 length) {
  const ByteSpan field = trim_at_nul(span_range(bytes, offset, length));
  std::string text(field.begin(), field.end());
  for (char& c : text) {
    // Where char is signed, bytes from 0x80 up would be negative, so the comparison is made on the
    // unsigned value.
    const u8 b = static_cast<u8>(c);
    if (b < 0x20 || b > 0x7E) c = '?';
  }
  return text;
}

RomHeader parse_rom_header(ByteSpan rom) {
  // Every read below lies under 0x200, so this one test covers them all.
  if (rom.size() < kRomHeaderSize) fail("the file is too small to be a DS ROM ({} bytes)", rom.size());
  RomHeader h;
  h.title = read_header_text(rom, 0x000, 12);
  h.game_code = read_header_text(rom, 0x00C, 4);
  h.maker = read_header_text(rom, 0x010, 2);
  h.unit_code = load_u8(rom, 0x012);
  h.seed_select = load_u8(rom, 0x013);
  h.device_capacity = load_u8(rom, 0x014);
  h.region = load_u8(rom, 0x01D);
  h.rom_version = load_u8(rom, 0x01E);
  h.autostart = load_u8(rom, 0x01F);
  for (u64 cpu = 0; cpu < 2; ++cpu) {
    // The two CPUs' blocks are 16 bytes apart: 0x020 for index 0 and 0x030 for index 1, in the
    // order of Cpu.
    const u64 at = 0x020 + 0x10 * cpu;
    CpuBinaryHeader& b = h.binaries[cpu];
    b.rom_offset = load_u32(rom, at);
    b.entry = load_u32(rom, at + 4);
    b.ram_address = load_u32(rom, at + 8);
    b.size = load_u32(rom, at + 12);
  }
  h.fnt = {load_u32(rom, 0x040), load_u32(rom, 0x044)};
  h.fat = {load_u32(rom, 0x048), load_u32(rom, 0x04C)};
  h.overlay_tables[0] = {load_u32(rom, 0x050), load_u32(rom, 0x054)};
  h.overlay_tables[1] = {load_u32(rom, 0x058), load_u32(rom, 0x05C)};
  h.rom_control_normal = load_u32(rom, 0x060);
  h.rom_control_key1 = load_u32(rom, 0x064);
  h.banner_offset = load_u32(rom, 0x068);
  h.secure_area_crc = load_u16(rom, 0x06C);
  h.secure_area_delay = load_u16(rom, 0x06E);
  h.autoload_hooks[0] = load_u32(rom, 0x070);
  h.autoload_hooks[1] = load_u32(rom, 0x074);
  h.secure_area_disable = load_u64(rom, 0x078);
  h.used_rom_size = load_u32(rom, 0x080);
  h.header_size = load_u32(rom, 0x084);
  h.logo_crc = load_u16(rom, 0x15C);
  h.header_crc = load_u16(rom, 0x15E);
  h.logo_crc_computed = crc16(span_range(rom, 0x0C0, 0x9C), 0xFFFF);
  // Stops just before the stored header CRC at 0x15E, so it includes the stored logo CRC at 0x15C.
  h.header_crc_computed = crc16(span_range(rom, 0, 0x15E), 0xFFFF);
  return h;
}

}  // namespace mvale
