/*
 * Parses the overlay tables, the file system and the banner out of the ROM bytes. The file system
 * is read in two steps: the FAT gives each file's byte range, then a recursive walk of the FNT
 * from the root gives the names and joins them to those ranges by file id. Malformed tables end in
 * a failure rather than a partial result.
 */
#include "install/rom_contents.h"

#include <algorithm>
#include <format>
#include <string_view>

#include "common/crc.h"
#include "common/failure.h"
#include "common/sha256.h"
#include "common/text.h"

namespace mvale {
namespace {

// Directory ids carry their index in the low 12 bits, so 4096 is the most they can tell apart.
constexpr u16 kMostDirectories = 4096;
constexpr int kDeepestDirectory = 64;

// State shared by every level of the recursion. It refers to the caller's NitroFs, which must
// outlive the walk and already hold its FAT and directory count.
struct FntWalk {
  NitroFs& fs;
  std::vector<bool> visited;
  ByteSpan fnt;
};

void walk_fnt_directory(FntWalk& walk, u32 id, const std::string& parent, int depth) {
  const u32 d = id & 0xFFF;
  // The range test must come first, since visited has directory_count elements. Refusing a second
  // visit stops a directory that links back to a parent from recursing forever.
  if (d >= walk.fs.directory_count || depth > kDeepestDirectory || walk.visited[d]) {
    fail("the FNT directory 0x{:x} is invalid or repeated", id);
  }
  walk.visited[d] = true;
  // Each directory has an 8-byte row: where its entry list starts in the FNT, then the id of its
  // first file. Later files take the following ids, so only files advance the counter.
  u64 p = load_u32(walk.fnt, 8 * u64{d});
  u32 file = load_u16(walk.fnt, 8 * u64{d} + 4);
  for (;;) {
    const u8 type = load_u8(walk.fnt, p);
    if (type == 0x00) return;
    if (type == 0x80) fail("the FNT has a reserved entry type at 0x{:x}", p);
    const u64 length = type & 0x7F;
    const ByteSpan raw = span_range(walk.fnt, p + 1, length);
    bool escaped = false;
    const std::string name = escape_fnt_name(raw, escaped);
    if (type & 0x80) {
      // The low 7 bits of the type are the name's length and the top bit marks a directory, whose
      // 2-byte id follows the name. For example, type 0x83 is a 3-letter directory name and takes
      // 1 + 3 + 2 = 6 bytes.
      const u16 sub = load_u16(walk.fnt, p + 1 + length);
      walk_fnt_directory(walk, sub, parent + name + "/", depth + 1);
      p += 1 + length + 2;
    } else {
      if (file >= walk.fs.fat.size()) fail("the FNT names file {}, beyond the FAT's {}", file, walk.fs.fat.size());
      walk.fs.files.push_back({file, parent + name, escaped ? to_hex(raw) : std::string(), walk.fs.fat[file]});
      ++file;
      p += 1 + length;
    }
  }
}

}  // namespace

// Escapes bytes as % and two hex digits: "a:b" becomes "a%3Ab" and ".." becomes "%2E%2E". Because
// % is itself escaped, two different raw names never give the same result.
std::string escape_fnt_name(ByteSpan name, bool& escaped) {
  static constexpr std::string_view kReserved = "<>:\"/\\|?*%";
  const bool only_dots =
      (name.size() == 1 || name.size() == 2) && std::all_of(name.begin(), name.end(), [](u8 b) { return b == '.'; });
  std::string out;
  escaped = false;
  for (u8 b : name) {
    if (b < 0x20 || b > 0x7E || kReserved.find(static_cast<char>(b)) != std::string_view::npos || only_dots) {
      out += std::format("%{:02X}", b);
      escaped = true;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::vector<OverlayEntry> read_overlay_table(ByteSpan rom, const RomHeader& header, Cpu cpu) {
  const RomRange range = header.overlay_tables[static_cast<std::size_t>(cpu)];
  if (range.size % 32 != 0) fail("the {} overlay table size {} is not a multiple of 32", cpu_name(cpu), range.size);
  const ByteSpan table = span_range(rom, range.offset, range.size);
  std::vector<OverlayEntry> entries;
  for (u64 at = 0; at < table.size(); at += 32) {
    OverlayEntry e;
    e.id = load_u32(table, at);
    e.ram_address = load_u32(table, at + 4);
    e.ram_size = load_u32(table, at + 8);
    e.bss_size = load_u32(table, at + 12);
    e.sinit_start = load_u32(table, at + 16);
    e.sinit_end = load_u32(table, at + 20);
    e.file_id = load_u32(table, at + 24);
    e.packed_size_and_flags = load_u32(table, at + 28);
    entries.push_back(e);
  }
  return entries;
}

NitroFs read_nitrofs(ByteSpan rom, const RomHeader& header) {
  NitroFs fs;
  if (header.fat.size % 8 != 0) fail("the FAT size {} is not a multiple of 8", header.fat.size);
  const ByteSpan fat = span_range(rom, header.fat.offset, header.fat.size);
  for (u64 at = 0, i = 0; at < fat.size(); at += 8, ++i) {
    const FatEntry e{load_u32(fat, at), load_u32(fat, at + 4)};
    if (e.end < e.start || e.end > rom.size()) {
      fail("FAT entry {} (0x{:x}-0x{:x}) lies outside the ROM", i, e.start, e.end);
    }
    fs.fat.push_back(e);
  }
  const ByteSpan fnt = span_range(rom, header.fnt.offset, header.fnt.size);
  // The root's row has no parent, so these two bytes hold the number of directories instead.
  fs.directory_count = load_u16(fnt, 6);
  if (fs.directory_count == 0 || fs.directory_count > kMostDirectories) {
    fail("the FNT declares {} directories", fs.directory_count);
  }
  FntWalk walk{fs, std::vector<bool>(fs.directory_count, false), fnt};
  walk_fnt_directory(walk, 0xF000, std::string(), 0);
  // The walk yields files in directory order. The sort gives the id order that NitroFs promises,
  // and files sharing an id keep their walk order.
  std::stable_sort(fs.files.begin(), fs.files.end(),
                   [](const NitroFsFile& a, const NitroFsFile& b) { return a.id < b.id; });
  return fs;
}

Banner read_banner(ByteSpan rom, const RomHeader& header) {
  Banner banner;
  // Offset 0 means the ROM has no banner: the result has no titles and zero checksums.
  if (header.banner_offset == 0) return banner;
  const ByteSpan bytes = span_range(rom, header.banner_offset, kBannerSize);
  banner.version = load_u16(bytes, 0x000);
  banner.crc = load_u16(bytes, 0x002);
  // Covers 0x020 up to 0x840, the end of the banner. The result is stored beside the recorded
  // value, not compared here.
  banner.crc_computed = crc16(span_range(bytes, 0x020, 0x820), 0xFFFF);
  for (u64 i = 0; i < 6; ++i) {
    // Six titles of 128 UTF-16 units each, 0x100 bytes apart. The last one ends at 0x240 + 0x600 =
    // 0x840, exactly kBannerSize.
    const u64 base = 0x240 + 0x100 * i;
    std::string title;
    auto append = [&title](u32 code_point) { append_utf8(title, code_point); };
    for (u64 k = 0; k < 128; ++k) {
      const u32 unit = load_u16(bytes, base + 2 * k);
      if (unit == 0) break;
      if (unit < 0xD800 || unit > 0xDFFF) {
        append(unit);
      } else if (unit <= 0xDBFF && k + 1 < 128) {
        const u32 low = load_u16(bytes, base + 2 * (k + 1));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
          // extra step of k skips the low half, while an unpaired half becomes U+FFFD.
          append(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          ++k;
        } else {
          append(0xFFFD);
        }
      } else {
        append(0xFFFD);
      }
    }
    banner.titles.push_back(std::move(title));
  }
  return banner;
}

}  // namespace mvale
