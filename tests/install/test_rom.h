#pragma once
// Small, complete DS ROMs made in memory for the ROM reader's tests: a header with
// valid CRCs, both binaries with module parameters and autoloads, 30 overlays, a
// file system and a banner. Every field the tests mutate is reachable.
#include <string>
#include <vector>

#include "common/types.h"
#include "install/supported_release.h"

namespace mvale::test_rom {

void put16(Bytes& b, std::size_t at, u16 v);
void put32(Bytes& b, std::size_t at, u32 v);

// Recomputes the logo bytes (so their CRC is 0xCF56) and both header CRCs.
void seal_header(Bytes& rom);

struct FsEntry {
  std::string path;  // "a/b/name"; directories are made from the parts
  Bytes bytes;
};

struct Options {
  bool compress_arm9 = true;
  std::vector<FsEntry> files = {
      {"readme.txt", {'h', 'i', '\n'}},
      {"maps/x.bin", {1, 2, 3, 4, 5, 6}},
      {"maps/deep/empty.dat", {}},
      {"a:b", {9}},
  };
  std::vector<u16> banner_title = {'F', 'i', 'x', 't', 'u', 'r', 'e'};
  bool banner = true;
};

struct Rom {
  Bytes bytes;  // the trimmed dump: exactly the used area
  u32 arm9_ram = 0;
  u32 arm7_ram = 0;
  Bytes arm9_unpacked;
  Bytes arm7_binary;
};

Rom make_rom(const Options& options = {});

// A release whose used area is `trimmed` and whose full dump is it padded with
// 0xFF to `full_size` bytes. Keeps its strings alive.
struct TestRelease {
  std::string game_code;
  std::string used_sha256;
  std::string full_sha256;
  SupportedRelease release;
};
TestRelease release_for(const Bytes& trimmed, u64 full_size);

}  // namespace mvale::test_rom
