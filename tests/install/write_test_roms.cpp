// Writes the ROM readers' test ROMs into a folder: the seed corpus of the fuzz target.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "common/file.h"
#include "packer/blz_pack.h"
#include "test_rom.h"

// Writes three files into the one folder it is given: a ROM with the default options, one with
// compress_arm9 off and a packed BLZ stream. Exit code 2 means wrong usage, 3 an exception on the
// way.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    using namespace mvale;
    const std::filesystem::path folder = argv[1];
    test_rom::Options plain;
    plain.compress_arm9 = false;
    write_file(folder / "packed.nds", test_rom::make_rom().bytes);
    write_file(folder / "plain.nds", test_rom::make_rom(plain).bytes);
    Bytes data(600);
    // Each stretch of 13 holds 4 bytes taken from i, then 9 zeros; the cast wraps, so i = 260
    // stores 4.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i % 13 < 4 ? i : 0);
    write_file(folder / "stream.blz", blz_pack(data, 16));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
  return 0;
}
