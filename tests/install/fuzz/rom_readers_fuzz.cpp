// libFuzzer target for the ROM readers: any input is treated as a ROM (and as a
// BLZ image); every reader must refuse bad input with a Failure, never crash or
// read outside its buffer.
#include <cstddef>
#include <cstdint>

#include "../../common/fuzz/refused_or_read.h"
#include "common/failure.h"
#include "install/blz.h"
#include "install/cpu_binary.h"
#include "install/rom_contents.h"
#include "install/rom_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mvale;
  using fuzzing::refused_or_read;
  const ByteSpan rom(data, size);
  refused_or_read([&] { blz_decompress(rom); });
  RomHeader header;
  try {
    header = parse_rom_header(rom);
  } catch (const Failure&) {
    return 0;
  }
  refused_or_read([&] { read_cpu_binary(rom, header, Cpu::arm9); });
  refused_or_read([&] { read_cpu_binary(rom, header, Cpu::arm7); });
  refused_or_read([&] { read_overlay_table(rom, header, Cpu::arm9); });
  refused_or_read([&] { read_overlay_table(rom, header, Cpu::arm7); });
  refused_or_read([&] { read_nitrofs(rom, header); });
  refused_or_read([&] { read_banner(rom, header); });
  return 0;
}
