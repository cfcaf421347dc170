/*
 * Builds a small DS ROM in memory and the release record that matches it. make_rom reserves a
 * zeroed 0x4000-byte header, appends each part behind it and patches that part's offset and size
 * into the header once they are known. Overlays and named files share one FAT list, so a file's id
 * is its position in that list. The header is sealed last because its CRC covers the fields
 * patched along the way. release_for hashes the finished bytes, so a later change to them no
 * longer matches the record.
 */
#include "test_rom.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/sha256.h"
#include "packer/blz_pack.h"

namespace mvale::test_rom {

// Grows the buffer when the write would run past its end, so passing b.size() as the position
// appends.
void put16(Bytes& b, std::size_t at, u16 v) {
  if (b.size() < at + 2) b.resize(at + 2);
  put_le16(b.data() + at, v);
}

void put32(Bytes& b, std::size_t at, u32 v) {
  if (b.size() < at + 4) b.resize(at + 4);
  put_le32(b.data() + at, v);
}

void seal_header(Bytes& rom) {
  // Our own logo bytes, with two bytes solved so that the logo CRC is the format's 0xCF56.
  for (std::size_t i = 0; i < 154; ++i) rom[0xC0 + i] = static_cast<u8>(i * 37 + 11);
  // The last two bytes fed to a 16-bit CRC can steer it to any value, so the search over all 65536
  // pairs finds a match.
  for (u32 v = 0; v <= 0xFFFF; ++v) {
    rom[0xC0 + 154] = static_cast<u8>(v);
    rom[0xC0 + 155] = static_cast<u8>(v >> 8);
    if (crc16(ByteSpan(rom.data() + 0xC0, 156), 0xFFFF) == 0xCF56) break;
  }
  // The logo CRC goes in first because the header CRC covers bytes 0 to 0x15D, which include it.
  put16(rom, 0x15C, 0xCF56);
  put16(rom, 0x15E, crc16(ByteSpan(rom.data(), 0x15E), 0xFFFF));
}

namespace {

constexpr u32 kArm9Ram = 0x02000000;
constexpr u32 kArm7Ram = 0x037F8000;
constexpr u32 kOverlayBase = 0x0215A0C0;

// Rounds the size up to a multiple of `to`, which must not be zero: with 4, 0x464 stays and 0x465
// becomes 0x468.
void align(Bytes& b, std::size_t to) { b.resize((b.size() + to - 1) / to * to, 0); }

// A binary: static code, autoload blocks' bytes, the autoload list; params at `params_at`.
struct Binary {
  Bytes bytes;
  u32 params_offset = 0;
};

// Each address is `ram` plus the buffer's size at the moment a part begins or ends, so the order
// of the appends matters. For the ARM9, blocks of 0x40 and 0x24 bytes follow 0x400 static bytes,
// and the list runs from 0x02000464 to 0x0200047C.
Binary make_binary(u32 ram, bool arm9, const std::vector<std::pair<u32, u32>>& blocks) {
  Binary bin;
  Bytes& b = bin.bytes;
  if (arm9) {
    put32(b, 0, 0xE7FFDEFF);
    put32(b, 4, 0xE7FFDEFF);
  }
  // Counting from b.size() keeps the ARM9's two leading words and still ends the static part at
  // 0x400 for either CPU.
  for (std::size_t i = b.size(); i < 0x400; ++i) b.push_back(static_cast<u8>(i % 7 == 0 ? i : 0));
  bin.params_offset = 0x100;
  const u32 autoload_start = ram + static_cast<u32>(b.size());
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    // Block 0 repeats 0x40 to 0x44 and block 1 repeats 0x50 to 0x54, so swapped blocks would show.
    for (u32 i = 0; i < blocks[k].second; ++i) b.push_back(static_cast<u8>(0x40 + k * 16 + i % 5));
  }
  align(b, 4);
  const u32 list_start = ram + static_cast<u32>(b.size());
  for (const auto& [address, size] : blocks) {
    put32(b, b.size(), address);
    put32(b, b.size(), size);
    put32(b, b.size(), 0x10);
  }
  const u32 list_end = ram + static_cast<u32>(b.size());
  // The parameters overwrite bytes inside the static part, so these writes do not grow the buffer
  // and the addresses taken above stay valid.
  const u32 o = bin.params_offset;
  put32(b, o, list_start);
  put32(b, o + 4, list_end);
  put32(b, o + 8, autoload_start);
  put32(b, o + 12, ram + 0x200000);
  put32(b, o + 16, ram + 0x200100);
  // Zero stands for a binary stored uncompressed; make_rom replaces it after packing.
  put32(b, o + 20, 0);
  if (arm9) {
    put32(b, o + 24, 0x05027531);
    put32(b, o + 28, 0xDEC00621);
    put32(b, o + 32, 0x2106C0DE);
  }
  return bin;
}

}  // namespace

Rom make_rom(const Options& options) {
  Rom out;
  out.arm9_ram = kArm9Ram;
  out.arm7_ram = kArm7Ram;
  Bytes rom(0x4000, 0);
  const char title[] = "FIXTURE";
  std::copy(title, title + 7, rom.begin());
  const char code[] = "AMVE01";
  std::copy(code, code + 6, rom.begin() + 0xC);
  // The capacity is 128 KiB shifted left by this value: 131072 << 7 = 16777216.
  rom[0x14] = 7;
  rom[0x1E] = 2;

  // ARM9 at 0x4000.
  Binary arm9 = make_binary(kArm9Ram, true, {{0x01FF8000, 0x40}, {0x027C0000, 0x24}});
  out.arm9_unpacked = arm9.bytes;
  Bytes stored9 = arm9.bytes;
  if (options.compress_arm9) {
    const std::size_t keep = 0x200;  // the parameters stay in the stored prefix
    stored9 = blz_pack(arm9.bytes, keep);
    // The compressed end depends on the packed size, so it is filled in after packing. It lies at
    // 0x114, inside the 0x200 stored bytes, so no packed data is overwritten.
    put32(stored9, arm9.params_offset + 20, kArm9Ram + static_cast<u32>(stored9.size()));
    // Unpacking leaves the stored prefix as it is, so the expected unpacked binary carries the
    // same value.
    put32(out.arm9_unpacked, arm9.params_offset + 20, kArm9Ram + static_cast<u32>(stored9.size()));
  }
  const u32 arm9_at = 0x4000;
  rom.insert(rom.end(), stored9.begin(), stored9.end());
  // A three-word trailer follows the binary, and its second word is the parameters' offset from
  // the binary's start. The size at 0x2C leaves the trailer out.
  put32(rom, rom.size(), 0xDEC00621);
  put32(rom, rom.size(), arm9.params_offset);
  put32(rom, rom.size(), 0);
  put32(rom, 0x20, arm9_at);
  put32(rom, 0x24, kArm9Ram + 0x800);
  put32(rom, 0x28, kArm9Ram);
  put32(rom, 0x2C, static_cast<u32>(stored9.size()));
  put32(rom, 0x70, kArm9Ram + 0x900);
  align(rom, 0x200);

  // ARM7.
  Binary arm7 = make_binary(kArm7Ram, false, {{0x03800000, 0x30}});
  out.arm7_binary = arm7.bytes;
  const u32 arm7_at = static_cast<u32>(rom.size());
  rom.insert(rom.end(), arm7.bytes.begin(), arm7.bytes.end());
  put32(rom, 0x30, arm7_at);
  put32(rom, 0x34, kArm7Ram + 0x10);
  put32(rom, 0x38, kArm7Ram);
  put32(rom, 0x3C, static_cast<u32>(arm7.bytes.size()));
  put32(rom, 0x74, kArm7Ram + 0x20);
  align(rom, 0x200);

  // Overlays: even ids compressed, odd ones plain; files 0..29 in the FAT.
  struct Stored {
    u32 start, end;
  };
  std::vector<Stored> fat;
  Bytes table;
  // Overlays enter the FAT first, so overlay id and file id are equal and named files start at 30.
  for (u32 id = 0; id < 30; ++id) {
    Bytes image(0x80 + id * 8);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i < 8 ? id : (i / 16) * id);
    const bool packed = id % 2 == 0;
    const Bytes stored = packed ? blz_pack(image, 0) : image;
    align(rom, 4);
    const u32 start = static_cast<u32>(rom.size());
    rom.insert(rom.end(), stored.begin(), stored.end());
    fat.push_back({start, static_cast<u32>(rom.size())});
    const std::size_t at = table.size();
    put32(table, at, id);
    put32(table, at + 4, kOverlayBase);
    put32(table, at + 8, static_cast<u32>(image.size()));
    put32(table, at + 12, 0x20);
    put32(table, at + 16, id == 3 ? kOverlayBase + 0x10 : 0);
    put32(table, at + 20, id == 3 ? kOverlayBase + 0x18 : 0);
    put32(table, at + 24, id);
    // Bit 24 marks a compressed overlay and the bits below it hold the stored size; a plain
    // overlay leaves the word zero.
    put32(table, at + 28, (packed ? 1u << 24 : 0) | (packed ? static_cast<u32>(stored.size()) : 0));
  }
  align(rom, 4);
  put32(rom, 0x50, static_cast<u32>(rom.size()));
  put32(rom, 0x54, static_cast<u32>(table.size()));
  rom.insert(rom.end(), table.begin(), table.end());
  put32(rom, 0x58, 0);
  put32(rom, 0x5C, 0);

  // Named files after the overlays' files.
  std::map<std::string, std::vector<std::pair<std::string, u32>>> dir_files;  // dir -> (name, file id)
  std::map<std::string, std::set<std::string>> subdirs;
  std::vector<std::string> dirs = {""};
  // Files of one directory take consecutive ids, so add them directory by directory.
  std::vector<FsEntry> ordered = options.files;
  auto dir_of = [](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  };
  // The FNT stores just the first file id of a directory, so a gap would shift the later names.
  // The default files become readme.txt 30, a:b 31, maps/x.bin 32 and maps/deep/empty.dat 33.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const FsEntry& a, const FsEntry& b) { return dir_of(a.path) < dir_of(b.path); });
  for (const FsEntry& f : ordered) {
    align(rom, 4);
    const u32 start = static_cast<u32>(rom.size());
    rom.insert(rom.end(), f.bytes.begin(), f.bytes.end());
    // An empty file gets equal start and end offsets and still takes an id.
    fat.push_back({start, static_cast<u32>(rom.size())});
    std::string dir;
    std::string rest = f.path;
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos;) {
      const std::string part = rest.substr(0, slash);
      const std::string child = dir + part + "/";
      // insert reports whether the part is new, so a directory shared by several files is listed
      // once.
      if (subdirs[dir].insert(part).second) dirs.push_back(child);
      dir = child;
      rest = rest.substr(slash + 1);
    }
    dir_files[dir].push_back({rest, static_cast<u32>(fat.size() - 1)});
  }
  // The root's empty path sorts first and so gets 0xF000, which the i == 0 case below relies on.
  std::sort(dirs.begin(), dirs.end());
  std::map<std::string, u16> dir_id;
  for (std::size_t i = 0; i < dirs.size(); ++i) dir_id[dirs[i]] = static_cast<u16>(0xF000 + i);
  // The FNT: the main table, then each directory's sub-table.
  Bytes fnt(8 * dirs.size());
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::string& d = dirs[i];
    // The size at this moment is where the directory's sub-table begins; with three directories
    // the first one starts at 24.
    put32(fnt, 8 * i, static_cast<u32>(fnt.size()));
    const auto& files = dir_files[d];
    put16(fnt, 8 * i + 4, files.empty() ? 0 : static_cast<u16>(files.front().second));
    put16(fnt, 8 * i + 6, i == 0 ? static_cast<u16>(dirs.size()) : u16{0xF000});
    for (const auto& [name, id] : files) {
      fnt.push_back(static_cast<u8>(name.size()));
      fnt.insert(fnt.end(), name.begin(), name.end());
    }
    for (const std::string& sub : subdirs[d]) {
      // The top bit tells directories from files and a zero length ends the sub-table, so names
      // must be 1 to 127 bytes long. "deep" becomes 0x84, its four letters, then the id 0xF002.
      fnt.push_back(static_cast<u8>(0x80 | sub.size()));
      fnt.insert(fnt.end(), sub.begin(), sub.end());
      put16(fnt, fnt.size(), dir_id[d + sub + "/"]);
    }
    fnt.push_back(0);
  }
  align(rom, 4);
  put32(rom, 0x40, static_cast<u32>(rom.size()));
  put32(rom, 0x44, static_cast<u32>(fnt.size()));
  rom.insert(rom.end(), fnt.begin(), fnt.end());
  align(rom, 4);
  put32(rom, 0x48, static_cast<u32>(rom.size()));
  put32(rom, 0x4C, static_cast<u32>(8 * fat.size()));
  for (const Stored& s : fat) {
    put32(rom, rom.size(), s.start);
    put32(rom, rom.size(), s.end);
  }

  if (options.banner) {
    align(rom, 0x200);
    const std::size_t at = rom.size();
    rom.resize(at + 0x840, 0);
    put16(rom, at, 1);
    for (std::size_t t = 0; t < 6; ++t) {
      for (std::size_t k = 0; k < options.banner_title.size(); ++k) {
        put16(rom, at + 0x240 + 0x100 * t + 2 * k, options.banner_title[k]);
      }
    }
    // The CRC covers banner bytes 0x20 to 0x83F, so it must be taken after the titles are written.
    put16(rom, at + 2, crc16(ByteSpan(rom.data() + at + 0x20, 0x820), 0xFFFF));
    put32(rom, 0x68, static_cast<u32>(at));
  }
  put32(rom, 0x80, static_cast<u32>(rom.size()));
  put32(rom, 0x84, 0x4000);
  seal_header(rom);
  out.bytes = std::move(rom);
  return out;
}

TestRelease release_for(const Bytes& trimmed, u64 full_size) {
  TestRelease r;
  r.game_code.assign(trimmed.begin() + 0xC, trimmed.begin() + 0x10);
  r.used_sha256 = to_hex(sha256(trimmed));
  Bytes full = trimmed;
  // full_size must not be below the trimmed size, or resize would cut the ROM instead of padding
  // it.
  full.resize(full_size, 0xFF);
  r.full_sha256 = to_hex(sha256(full));
  r.release = {r.game_code, trimmed[0x1E], trimmed.size(), full_size, r.used_sha256, r.full_sha256};
  return r;
}

}  // namespace mvale::test_rom
