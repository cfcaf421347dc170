// Packs the fixture cartridge: the two programs, 30 overlays, a small file system and a banner
// into a .nds image laid out as the DS cartridge format and the console SDK lay it out, then
// writes its dump variants, the mutated copies that each check of a ROM must refuse, and the
// manifest that tests read.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/capture.h"
#include "common/capture3d.h"
#include "common/classes.h"
#include "common/corpus.h"
#include "common/crc.h"
#include "common/devices.h"
#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/far_calls.h"
#include "common/file.h"
#include "common/geometry.h"
#include "common/input_log.h"
#include "common/peripherals.h"
#include "common/scenes.h"
#include "common/self_irqs.h"
#include "common/sha256.h"
#include "common/sound.h"
#include "common/test_card.h"
#include "common/trail.h"
#include "packer/blz_pack.h"

namespace mvale {
namespace {

namespace fs = std::filesystem;

// Both programs are linked to run at fixed addresses; subtracting kArm9Base from an ARM9 symbol
// gives its offset in the ARM9 binary.
constexpr u32 kArm9Base = 0x02000000;
constexpr u32 kArm7Base = 0x02380000;
// Every overlay loads at this one address, so the distance from here to an overlay's bss start is
// the size of its loaded part.
constexpr u32 kOverlayBase = 0x0215A0C0;
// The overlays take file ids 0 to 29, so this count is also the id of the first named file.
constexpr u32 kOverlayCount = 30;
constexpr u32 kArm9RomOffset = 0x4000;
// The 0xFF bytes that the padded dump carries past the used area. build() picks a cartridge size
// with room for them and at least one byte more, so the padded and the full dump differ in size.
constexpr u32 kPaddedExtra = 0x10000;
constexpr char kGameCode[] = "MVFX";
constexpr u8 kRomVersion = 1;

constexpr u64 kInputLimit = 0x1000000;  // 16 MiB

Bytes read_bytes(const fs::path& path) { return read_file(path, kInputLimit); }

std::string digest(ByteSpan bytes) {
  const Sha256Digest d = sha256(bytes);
  return to_hex(d);
}

// The output of arm-none-eabi-nm: "address type name" per defined symbol.
struct Symbol {
  u32 address;
  char type;
  std::string name;
};

std::vector<Symbol> read_symbols(const fs::path& path) {
  const Bytes bytes = read_file(path, kInputLimit);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<Symbol> symbols;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 12 || line[8] != ' ' || line[10] != ' ') continue;  // undefined symbols
    // The columns are fixed: 0 to 7 hold the address, 9 the type, and the name runs from 11.
    // "02000000 T _start" gives 0x02000000, 'T' and "_start".
    Symbol s{static_cast<u32>(std::stoul(line.substr(0, 8), nullptr, 16)), line[9], line.substr(11)};
    if (s.name.starts_with("$") || s.name.starts_with(".L")) continue;  // mapping symbols
    symbols.push_back(s);
  }
  return symbols;
}

// Searches the listing in order, so the first of several equal names wins. A name that is not
// there stops the packing.
u32 symbol(const std::vector<Symbol>& symbols, const std::string& name) {
  for (const Symbol& s : symbols)
    if (s.name == name) return s.address;
  fail("symbol {} is missing", name);
}

// Overwrites two bytes in place, low byte first, and drops the bits above 16. The buffer must
// already reach past at + 1; the append functions below grow it instead.
void put_u16(Bytes& b, size_t at, u32 v) {
  b[at] = static_cast<u8>(v);
  b[at + 1] = static_cast<u8>(v >> 8);
}

void put_u32(Bytes& b, size_t at, u32 v) { put_le32(b.data() + at, v); }

u32 get_u32(ByteSpan b, size_t at) { return le32(b.data() + at); }

void append_u16(Bytes& b, u32 v) {
  b.push_back(static_cast<u8>(v));
  b.push_back(static_cast<u8>(v >> 8));
}

void append_u32(Bytes& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// Rounds up to a multiple of `a`, which must be a power of two for the mask to work: align(0x4001,
// 0x200) is 0x4200, while 0x4200 stays as it is.
u32 align(u32 v, u32 a) { return (v + a - 1) & ~(a - 1); }

u16 crc16_of(ByteSpan bytes) { return crc16(bytes, 0xFFFF); }

// ---- the file system ----

struct FileNode {
  std::string name;  // raw bytes of the name
  Bytes content;
};

// The tree owns its nodes by value. FlatDir and FileSystem keep plain pointers into it, so it must
// outlive them and must not change while they are in use.
struct DirNode {
  std::string name;
  std::vector<FileNode> files;
  std::vector<DirNode> dirs;
};

// Fills runs of 32 bytes in turn from a generator and from the index: bytes 32 to 63 are 0x20 to
// 0x3F whatever the seed. The generator steps on index bytes too. The same size and seed give the
// same bytes, which keeps the digests in the manifest repeatable.
Bytes pattern(u32 size, u32 seed) {
  Bytes b(size);
  u32 x = seed;
  for (u32 i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<u8>((i % 64 < 32) ? (x >> 16) : (i & 0xFF));
  }
  return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The order of the pushes decides the ids. Directories count breadth-first (root, data, sound,
// maps), so the root's files are 30 and 31, data's 32 to 34, sound's 35 and maps' 36 to 38.
// push_back copies a node, so each directory must be filled before it is added to its parent.
DirNode make_tree() {
  DirNode root{"", {}, {}};
  root.files.push_back({"readme.txt", text("Marrowvale fixture cartridge.\nEvery file here is test data.\n")});
  root.files.push_back({"100%.txt", text("a name with a percent sign\n")});
  DirNode data{"data", {}, {}};
  data.files.push_back({"level1.bin", pattern(3000, 1)});
  data.files.push_back({"level2.bin", pattern(700, 2)});
  // An empty file gets a FAT range whose start equals its end. It does not move the cursor past
  // its aligned start, so the next file in id order starts at the same offset.
  data.files.push_back({"empty.bin", {}});
  DirNode maps{"maps", {}, {}};
  maps.files.push_back({"a:b.map", pattern(96, 3)});
  maps.files.push_back({"..", text("a name of two dots\n")});
  maps.files.push_back({std::string("\x82\xA0.txt"), text("a name in a two-byte code\n")});
  data.dirs.push_back(maps);
  root.dirs.push_back(data);
  DirNode sound{"sound", {}, {}};
  sound.files.push_back({"bgm.bin", pattern(1200, 4)});
  root.dirs.push_back(sound);
  return root;
}

// One directory of the tree laid out flat; its index in the list plus 0xF000 is its id.
struct FlatDir {
  const DirNode* node;
  u32 parent;        // directory id (0xF000 + index) of the parent
  u32 first_file;    // file id of its first file
  std::string path;  // for the manifest
};

struct FileSystem {
  Bytes fnt;
  std::vector<std::pair<std::string, const FileNode*>> files;  // in file id order, from kOverlayCount
};

// Flattens the tree, numbers the files, then writes the name table: a main table of 8 bytes per
// directory, followed by one list of entries per directory. `files` comes out in id order, and
// build() relies on that when it fills the FAT.
FileSystem build_file_system(const DirNode& root) {
  // Directory ids in breadth-first order; file ids per directory, in directory order.
  std::vector<FlatDir> dirs{{&root, 0xF000 + 1, 0, ""}};
  // The list grows while it is walked, which is what makes the order breadth-first. The inner loop
  // runs over the tree's own vector, so a reallocation of `dirs` does not disturb it.
  for (size_t i = 0; i < dirs.size(); ++i)
    for (const DirNode& d : dirs[i].node->dirs)
      dirs.push_back({&d, 0xF000 + static_cast<u32>(i), 0, dirs[i].path + d.name + "/"});
  FileSystem out;
  u32 next_file = kOverlayCount;
  for (FlatDir& d : dirs) {
    d.first_file = next_file;
    for (const FileNode& f : d.node->files) out.files.emplace_back(d.path + f.name, &f);
    next_file += static_cast<u32>(d.node->files.size());
  }
  // The main table has its final size from the start because the offsets in it count from the
  // start of the whole name table: with four directories it takes 32 bytes, and the root's list
  // begins at 0x20.
  Bytes main(8 * dirs.size());
  Bytes subs;
  // Index 0 is the root, so the first child is 1. The loops below meet the subdirectories in the
  // same order in which they were added to `dirs`, so the counter reproduces their ids; changing
  // one walk without the other would link names to the wrong directories.
  size_t child = 1;
  for (size_t i = 0; i < dirs.size(); ++i) {
    put_u32(main, 8 * i, static_cast<u32>(main.size() + subs.size()));
    put_u16(main, 8 * i + 4, dirs[i].first_file);
    // The root has no parent, and its field holds the number of directories instead, here 4.
    put_u16(main, 8 * i + 6, i == 0 ? static_cast<u32>(dirs.size()) : dirs[i].parent);
    for (const FileNode& f : dirs[i].node->files) {
      // The length byte also tells the kind of entry: 0 ends the list and the top bit marks a
      // directory, so a name must have 1 to 127 bytes. "readme.txt" starts with 0x0A; "data"
      // starts with 0x84 and is followed by its id, as 0x01 0xF0.
      subs.push_back(static_cast<u8>(f.name.size()));
      subs.insert(subs.end(), f.name.begin(), f.name.end());
    }
    for (const DirNode& d : dirs[i].node->dirs) {
      subs.push_back(static_cast<u8>(0x80 | d.name.size()));
      subs.insert(subs.end(), d.name.begin(), d.name.end());
      append_u16(subs, 0xF000 + static_cast<u32>(child++));
    }
    subs.push_back(0);
  }
  out.fnt = main;
  out.fnt.insert(out.fnt.end(), subs.begin(), subs.end());
  return out;
}

// ---- the banner ----

void put_title(Bytes& banner, int index, const std::u16string& title) {
  // Each language has a slot of 0x100 bytes, that is 128 UTF-16 units; a longer title is cut
  // there. Slot 5 starts at 0x740 and ends at 0x840, exactly the banner's size.
  size_t at = 0x240 + 0x100 * static_cast<size_t>(index);
  for (size_t i = 0; i < title.size() && i < 128; ++i) put_u16(banner, at + 2 * i, title[i]);
}

Bytes build_banner() {
  Bytes b(0x840, 0);
  put_u16(b, 0, 1);
  // Multiplying by 0x11 puts the same colour index in both halves of a byte, so the two pixels it
  // holds match. Byte 132 gives (33 + 1) % 16 = 2 and is stored as 0x22.
  for (u32 i = 0; i < 0x200; ++i) b[0x20 + i] = static_cast<u8>((i / 4 + i / 128) % 16 * 0x11);
  // A ramp in BGR555 from blue to red: entry 0 is 0x7C00, and entry 15 has red 30 and blue 1,
  // which is 0x041E.
  for (u32 i = 0; i < 16; ++i) put_u16(b, 0x220 + 2 * i, (i * 2) | (31 - i * 2) << 10);
  put_title(b, 0, u"Marrowvale fixture\nTest cartridge\nMarrowvale");
  put_title(b, 1, u"Marrowvale fixture\nTest cartridge\nMarrowvale");
  put_title(b, 2, u"Marrowvale fixture\nCartouche d'essai\nMarrowvale");
  put_title(b, 3, u"Marrowvale fixture\nTestmodul f\u00fcr Pr\u00fcfungen\nMarrowvale");
  put_title(b, 4, u"Marrowvale fixture\nCartuccia di prova\nMarrowvale");
  // The character outside the basic plane takes two UTF-16 units, a surrogate pair, and put_title
  // writes each as a 16-bit value of its own.
  put_title(b, 5, u"Marrowvale fixture \U0001F9EA\nCartucho de prueba\nMarrowvale");
  // The checksum covers everything from the icon to the last title, so it must come after them;
  // its own field at offset 2 lies outside the range.
  put_u16(b, 2, crc16_of(ByteSpan(b).subspan(0x20, 0x820)));
  return b;
}

// ---- the header ----

// 154 bytes of the project's own, then two bytes chosen so that the area's CRC-16 is the one
// every cartridge header carries.
void forge_logo(Bytes& rom) {
  const char* motto = "MARROWVALE FIXTURE CARTRIDGE - OUR OWN LOGO AREA - ";
  // The motto has 51 characters, so the index wraps before it reaches the terminating zero.
  for (u32 i = 0; i < 154; ++i) rom[0xC0 + i] = static_cast<u8>(static_cast<u8>(motto[i % 51]) ^ (i & 0x0F));
  // With the first 154 bytes fixed, each value of the last two gives a different CRC-16, so trying
  // all 65536 finds the one that fits.
  for (u32 v = 0; v < 0x10000; ++v) {
    put_u16(rom, 0xC0 + 154, v);
    if (crc16_of(ByteSpan(rom).subspan(0xC0, 156)) == 0xCF56) {
      put_u16(rom, 0x15C, 0xCF56);
      return;
    }
  }
  fail("no two bytes give the logo CRC");
}

// The range ends right before the checksum's own field and includes the logo's CRC at 0x15C. Any
// change to the header must therefore come before this call.
void seal_header(Bytes& rom) { put_u16(rom, 0x15E, crc16_of(ByteSpan(rom).subspan(0, 0x15E))); }

// ---- the image ----

struct OverlayRow {
  // All but the ROM range are known when the overlay is read; rom_start and rom_end are filled in
  // once its file has been placed. The range and `compressed` go to the manifest and are not words
  // of the overlay table.
  u32 id, ram_size, bss_size, sinit_start, sinit_end, file_id, flags, rom_start, rom_end;
  bool compressed;
};

struct Layout {
  Bytes rom;  // the used area
  u32 full_size = 0;
  std::vector<OverlayRow> overlays;
  std::vector<std::pair<std::string, std::pair<u32, u32>>> files;  // path, FAT range
  u32 arm9_stored_size = 0;
  u32 arm7_offset = 0, arm7_size = 0;
};

// Writes `bytes` at the next aligned offset, fills a gap past the old end with 0xFF and leaves the
// cursor right behind the data, unaligned. A caller that needs the start must work it out with the
// same alignment before the call.
void place(Bytes& rom, u32& cursor, ByteSpan bytes, u32 alignment) {
  cursor = align(cursor, alignment);
  if (rom.size() < cursor + bytes.size()) rom.resize(cursor + bytes.size(), 0xFF);
  std::copy(bytes.begin(), bytes.end(), rom.begin() + cursor);
  cursor += static_cast<u32>(bytes.size());
}

// Places the parts in ROM order, collects their offsets, and writes the header last, when all
// offsets and sizes are known.
Layout build(const fs::path& arm9_bin, const std::vector<Symbol>& s9, const fs::path& arm7_bin,
             const std::vector<Symbol>& s7, const fs::path& overlay_dir) {
  Layout out;
  Bytes& rom = out.rom;
  // The header area starts as zeros, so a header field that is not set below reads as 0.
  rom.assign(kArm9RomOffset, 0);

  // ARM9: packed from the end of the start-up code on; the module parameters stay stored.
  Bytes arm9 = read_bytes(arm9_bin);
  const u32 params = symbol(s9, "module_params") - kArm9Base;
  const u32 prefix = symbol(s9, "__blz_prefix_end") - kArm9Base;
  if (get_u32(arm9, 0) != 0xE7FFDEFF || get_u32(arm9, 4) != 0xE7FFDEFF)
    fail("the ARM9 binary lacks the secure-area marker");
  Bytes packed = blz_pack(arm9, prefix);
  // The packed size is known only now, so this word is patched after packing. The offset from the
  // unpacked binary still holds because blz_pack keeps the prefix stored and can only lengthen it.
  // The value is the RAM address where the packed program ends.
  put_u32(packed, params + 20, kArm9Base + static_cast<u32>(packed.size()));
  out.arm9_stored_size = static_cast<u32>(packed.size());
  u32 cursor = kArm9RomOffset;
  place(rom, cursor, packed, 4);
  // These 12 bytes directly follow the program, whose packed size is a multiple of 4, but they are
  // not part of the ARM9 size in the header. The second word gives the offset of the module
  // parameters.
  Bytes footer;
  append_u32(footer, 0xDEC00621);
  append_u32(footer, params);
  append_u32(footer, 0);
  place(rom, cursor, footer, 4);
  // Everything the program reads through the card lies at 0x8000 or above.
  cursor = std::max<u32>(cursor, 0x8000);

  // The overlays: even numbers packed, odd ones stored.
  std::vector<Bytes> overlay_files;
  for (u32 id = 0; id < kOverlayCount; ++id) {
    char name[16];
    std::snprintf(name, sizeof name, "ov%02u", id);
    Bytes raw = read_bytes(overlay_dir / (std::string(name) + ".bin"));
    std::string p = std::string("__") + name;
    OverlayRow row{};
    row.id = id;
    // The loaded part runs up to the bss. For a packed overlay this remains the unpacked size; the
    // packed size goes into the flags.
    row.ram_size = symbol(s9, p + "_bss_start") - kOverlayBase;
    row.bss_size = symbol(s9, p + "_bss_end") - symbol(s9, p + "_bss_start");
    row.sinit_start = symbol(s9, p + "_sinit_start");
    row.sinit_end = symbol(s9, p + "_sinit_end");
    row.file_id = id;
    // Makes the file as long as the table says, cutting it or adding zeros, before it is packed or
    // stored.
    raw.resize(row.ram_size);
    row.compressed = id % 2 == 0;
    if (row.compressed) {
      raw = blz_pack(raw, 0);
      // Bit 24 marks a packed overlay and the low 24 bits hold its packed size: 0x1234 bytes give
      // 0x01001234. Stored overlays keep flags of 0.
      row.flags = 0x01000000 | static_cast<u32>(raw.size());
    }
    out.overlays.push_back(row);
    overlay_files.push_back(raw);
  }
  Bytes overlay_table;
  // A row is eight words in this fixed order, 32 bytes, so the 30 rows take 0x3C0 bytes.
  for (const OverlayRow& r : out.overlays)
    for (u32 w : {r.id, kOverlayBase, r.ram_size, r.bss_size, r.sinit_start, r.sinit_end, r.file_id, r.flags})
      append_u32(overlay_table, w);
  const u32 ovt_offset = align(cursor, 0x200);
  place(rom, cursor, overlay_table, 0x200);

  Bytes arm7 = read_bytes(arm7_bin);
  out.arm7_offset = align(cursor, 0x200);
  out.arm7_size = static_cast<u32>(arm7.size());
  place(rom, cursor, arm7, 0x200);

  const DirNode tree = make_tree();
  FileSystem fsys = build_file_system(tree);
  const u32 fnt_offset = align(cursor, 0x200);
  place(rom, cursor, fsys.fnt, 0x200);
  const u32 file_count = kOverlayCount + static_cast<u32>(fsys.files.size());
  const u32 fat_offset = align(cursor, 0x200);
  // Reserves the FAT as zeros: it lies before the files, whose ranges are known only after they
  // are placed. With 30 overlays and 9 named files it takes 312 bytes.
  place(rom, cursor, Bytes(8 * file_count, 0), 0x200);
  Bytes banner = build_banner();
  const u32 banner_offset = align(cursor, 0x200);
  place(rom, cursor, banner, 0x200);
  // The index in this list is the file id, so the overlays must be added first and the named files
  // after them in the order of fsys.files.
  std::vector<std::pair<u32, u32>> fat;
  for (u32 id = 0; id < kOverlayCount; ++id) {
    u32 start = align(cursor, 0x200);
    place(rom, cursor, overlay_files[id], 0x200);
    fat.emplace_back(start, cursor);
    out.overlays[id].rom_start = start;
    out.overlays[id].rom_end = cursor;
  }
  for (auto& [path, node] : fsys.files) {
    u32 start = align(cursor, 0x200);
    place(rom, cursor, node->content, 0x200);
    fat.emplace_back(start, start + static_cast<u32>(node->content.size()));
    out.files.emplace_back(path, fat.back());
  }
  for (u32 i = 0; i < file_count; ++i) {
    put_u32(rom, fat_offset + 8 * i, fat[i].first);
    put_u32(rom, fat_offset + 8 * i + 4, fat[i].second);
  }
  // The used area ends on a 4 KiB page, so that a card read of the last block finds its page in
  // a trimmed dump.
  rom.resize(align(static_cast<u32>(rom.size()), 0x1000), 0xFF);
  const u32 used = static_cast<u32>(rom.size());

  // Capacity n stands for 128 KiB << n, and the search starts at 1 MiB. A used size of 0xF0000
  // needs 0x100001 bytes with the padding and the extra byte, so it moves on to capacity 4, 2 MiB.
  u32 capacity = 3;
  while ((0x20000u << capacity) < used + kPaddedExtra + 1) ++capacity;
  out.full_size = 0x20000u << capacity;

  const char title[12] = {'M', 'V', ' ', 'F', 'I', 'X', 'T', 'U', 'R', 'E', 0, 0};
  std::copy(title, title + 12, rom.begin());
  std::copy(kGameCode, kGameCode + 4, rom.begin() + 0x0C);
  rom[0x10] = 'M';
  rom[0x11] = 'V';
  rom[0x14] = static_cast<u8>(capacity);
  rom[0x1E] = kRomVersion;
  const u32 header_words[][2] = {{0x20, kArm9RomOffset},
                                 {0x24, symbol(s9, "_start")},
                                 {0x28, kArm9Base},
                                 {0x2C, out.arm9_stored_size},
                                 {0x30, out.arm7_offset},
                                 {0x34, symbol(s7, "_start")},
                                 {0x38, kArm7Base},
                                 {0x3C, out.arm7_size},
                                 {0x40, fnt_offset},
                                 {0x44, static_cast<u32>(fsys.fnt.size())},
                                 {0x48, fat_offset},
                                 {0x4C, 8 * file_count},
                                 {0x50, ovt_offset},
                                 {0x54, static_cast<u32>(overlay_table.size())},
                                 {0x58, 0},
                                 {0x5C, 0},
                                 {0x60, 0x00586000},
                                 {0x64, 0x001808F8},
                                 {0x68, banner_offset},
                                 {0x70, symbol(s9, "autoload_done")},
                                 {0x74, symbol(s7, "autoload_done")},
                                 {0x80, used},
                                 {0x84, 0x4000}};
  for (auto& [at, v] : header_words) put_u32(rom, at, v);
  put_u16(rom, 0x6E, 0x051E);
  // Covers ROM 0x4000 to 0x7FFF. The image reaches that far because the cursor was moved to at
  // least 0x8000. The word patched into the module parameters must already be in place, and this
  // field must be written before the header is sealed.
  put_u16(rom, 0x6C, crc16_of(ByteSpan(rom).subspan(kArm9RomOffset, 0x4000)));
  forge_logo(rom);
  seal_header(rom);
  return out;
}

std::string hex8(u32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// Derives every dump from the one finished image, writes them with their digests, then writes the
// tables. The release constants reuse the digests of the trimmed and the full dump, so the dumps
// must be hashed first.
void write_outputs(const fs::path& out_dir, const Layout& layout, const std::vector<Symbol>& s9,
                   const std::vector<Symbol>& s7) {
  const Bytes& rom = layout.rom;
  const u32 used = static_cast<u32>(rom.size());
  struct Dump {
    std::string file, expect;
    Bytes bytes;
  };
  std::vector<Dump> dumps;
  Bytes padded = rom;
  padded.resize(used + kPaddedExtra, 0xFF);
  Bytes full = rom;
  full.resize(layout.full_size, 0xFF);
  dumps.push_back({"fixture.nds", "trimmed", rom});
  dumps.push_back({"fixture_padded.nds", "padded", padded});
  dumps.push_back({"fixture_full.nds", "full", full});

  // Changes a copy of the image and renews its header checksum, so that the header CRC still
  // matches and the copy fails on the intended check.
  auto resealed = [&](auto change) {
    Bytes b = rom;
    change(b);
    seal_header(b);
    return b;
  };
  dumps.push_back({"mutated/too_small.nds", "too small", Bytes(rom.begin(), rom.begin() + 100)});
  dumps.push_back({"mutated/other_game.nds", "game code", resealed([](Bytes& b) { b[0x0F] = 'Y'; })});
  dumps.push_back({"mutated/other_version.nds", "rom version", resealed([](Bytes& b) { b[0x1E] = kRomVersion + 1; })});
  dumps.push_back({"mutated/incomplete.nds", "incomplete", Bytes(rom.begin(), rom.end() - 0x1000)});
  {
    Bytes b = rom;
    // Turns the second byte of the secure-area marker from 0xDE into 0x8B. The byte lies outside
    // the header, so the header checksum still holds.
    b[kArm9RomOffset + 1] ^= 0x55;
    dumps.push_back({"mutated/encrypted_secure_area.nds", "secure area", b});
  }
  {
    Bytes b = rom;
    // The first named file is readme.txt; its first letter changes from 'M' to 'L' while the size
    // stays the same.
    b[layout.files.front().second.first] ^= 0x01;
    dumps.push_back({"mutated/different_contents.nds", "used digest", b});
  }
  {
    // The changed byte lies past the used area, so the digest of the used area still matches and
    // the padding alone is wrong.
    Bytes b = padded;
    b[used + 0x10] = 0x00;
    dumps.push_back({"mutated/data_after_used.nds", "padding", b});
  }
  // Both CRC refusals come after the digest checks: a test refuses these only against release
  // constants taken from the mutated copy itself.
  {
    Bytes b = rom;
    b[0x15E] ^= 0xFF;
    dumps.push_back({"mutated/bad_header_crc.nds", "header crc", b});
  }
  dumps.push_back({"mutated/bad_logo_crc.nds", "logo crc", resealed([](Bytes& b) { b[0xC0] ^= 0x01; })});
  std::string dump_rows = "file\texpect\tsize\tsha256\n";
  std::map<std::string, std::string> digests;
  for (const Dump& d : dumps) {
    write_file(out_dir / d.file, d.bytes);
    digests[d.file] = digest(d.bytes);
    dump_rows += d.file + "\t" + d.expect + "\t" + std::to_string(d.bytes.size()) + "\t" + digests[d.file] + "\n";
  }
  write_text_file(out_dir / "manifest" / "dumps.tsv", dump_rows);

  // The release constants of the fixture: the trimmed dump is the used area.
  write_text_file(out_dir / "manifest" / "release.tsv",
                  std::string("key\tvalue\ngame_code\t") + kGameCode + "\nrom_version\t" + std::to_string(kRomVersion) +
                      "\nused_size\t" + std::to_string(used) + "\nfull_size\t" + std::to_string(layout.full_size) +
                      "\nused_sha256\t" + digests.at("fixture.nds") + "\nfull_sha256\t" +
                      digests.at("fixture_full.nds") + "\n");

  std::string symbols = "cpu\taddress\ttype\tname\n";
  for (auto [cpu, list] : {std::pair{"arm9", &s9}, std::pair{"arm7", &s7}})
    for (const Symbol& s : *list)
      symbols += std::string(cpu) + "\t" + hex8(s.address) + "\t" + s.type + "\t" + s.name + "\n";
  write_text_file(out_dir / "manifest" / "symbols.tsv", symbols);

  std::string overlays =
      "id\tram_address\tram_size\tbss_size\tsinit_start\tsinit_end\tfile_id\tcompressed\trom_start\trom_end\n";
  for (const OverlayRow& r : layout.overlays)
    overlays += std::to_string(r.id) + "\t" + hex8(kOverlayBase) + "\t" + std::to_string(r.ram_size) + "\t" +
                std::to_string(r.bss_size) + "\t" + hex8(r.sinit_start) + "\t" + hex8(r.sinit_end) + "\t" +
                std::to_string(r.file_id) + "\t" + (r.compressed ? "1" : "0") + "\t" + hex8(r.rom_start) + "\t" +
                hex8(r.rom_end) + "\n";
  write_text_file(out_dir / "manifest" / "overlays.tsv", overlays);

  std::string files = "path_hex\tstart\tend\n";
  for (const auto& [path, range] : layout.files) {
    std::string h;
    // Names may hold any byte, so the path is written as two hex digits per byte: 'a' becomes 61.
    for (char c : path) h += hex8(static_cast<u8>(c)).substr(6);
    files += h + "\t" + hex8(range.first) + "\t" + hex8(range.second) + "\n";
  }
  write_text_file(out_dir / "manifest" / "files.tsv", files);

  // The results block's named fields, so that tests read them by name.
  std::string results = "region\tfield\taddress\twords\n";
  std::string region;
  u32 at = 0;
// Uses and advances the local `region` and `at`. The address moves on by 4 bytes per word, which
// matches the structs because every field is an array of u32. In the trail's region, started_in is
// at 02156964 and its 13 words put read_in at 02156998.
#define RESULT_ROW(name, words)                                                             \
  results += region + "\t" + #name + "\t" + hex8(at) + "\t" + std::to_string(words) + "\n"; \
  at += 4 * (words);
// Expands to several statements, so it must not be the unbraced body of an if or a loop. Each row
// ends with its own semicolon, which is why the uses below have none.
#define RESULT_ROWS(name, address, fields) \
  region = name;                           \
  at = address;                            \
  fields(RESULT_ROW)
  RESULT_ROWS("devices", DEVICE_RESULTS_ADDR, DEVICE_RESULT_FIELDS)
  RESULT_ROWS("peripherals", PERIPHERAL_RESULTS_ADDR, PERIPHERAL_RESULT_FIELDS)
  RESULT_ROWS("diagnostics", DIAGNOSTICS_RESULTS_ADDR, DIAGNOSTICS_RESULT_FIELDS)
  RESULT_ROWS("sound", SOUND_RESULTS_ADDR, SOUND_RESULT_FIELDS)
  // The video scene's fields are variables of their own at 0x02153600 (section .fixedbss.video).
  for (const Symbol& s : s9)
    if (s.name.starts_with("video_") && s.address >= 0x02153600 && s.address < 0x02153A00)
      results += "video\t" + s.name.substr(6) + "\t" + hex8(s.address) + "\t1\n";
  RESULT_ROWS("scenes", SCENE_RESULTS_ADDR, SCENE_RESULT_FIELDS)
  // Each copy of the C corpus has a slot of its own with the same fields.
#define CORPUS_COPY_ROWS(name, slot) \
  RESULT_ROWS(std::string("corpus_") + #name, CORPUS_SLOT_ADDR(slot##u), CORPUS_RESULT_FIELDS)
  CORPUS_COPIES(CORPUS_COPY_ROWS)
#undef CORPUS_COPY_ROWS
  RESULT_ROWS("far_calls", FAR_CALLS_RESULTS_ADDR, FAR_CALLS_RESULT_FIELDS)
  RESULT_ROWS("classes", CLASSES_RESULTS_ADDR, CLASSES_RESULT_FIELDS)
  RESULT_ROWS("geometry", GX_RESULTS_ADDR, GX_RESULT_FIELDS)
  RESULT_ROWS("self_irqs", SELF_IRQ_RESULTS_ADDR, SELF_IRQ_RESULT_FIELDS)
  RESULT_ROWS("capture", CAPTURE_RESULTS_ADDR, CAPTURE_RESULT_FIELDS)
  RESULT_ROWS("input", INPUT_RESULTS_ADDR, INPUT_RESULT_FIELDS)
  RESULT_ROWS("trail", TRAIL_RESULTS_ADDR, TRAIL_RESULT_FIELDS)
  RESULT_ROWS("capture_3d", CAPTURE3D_RESULTS_ADDR, CAPTURE3D_RESULT_FIELDS)
  RESULT_ROWS("test_card", TEST_CARD_RESULTS_ADDR, TEST_CARD_RESULT_FIELDS)
#undef RESULT_ROWS
#undef RESULT_ROW
  write_text_file(out_dir / "manifest" / "results.tsv", results);
}

int run(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s OUT_DIR ARM9_BIN ARM9_SYMBOLS ARM7_BIN ARM7_SYMBOLS OVERLAY_DIR\n", argv[0]);
    return 2;
  }
  const fs::path out_dir = argv[1];
  auto s9 = read_symbols(argv[3]);
  auto s7 = read_symbols(argv[5]);
  // The whole image is built in memory before anything is written, so a missing symbol or a failed
  // packing leaves the output directory untouched.
  Layout layout = build(argv[2], s9, argv[4], s7, argv[6]);
  write_outputs(out_dir, layout, s9, s7);
  return 0;
}

}  // namespace
}  // namespace mvale

// A failure while packing exits with 1, wrong usage with 2.
int main(int argc, char** argv) {
  try {
    return mvale::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cartridge_pack: %s\n", e.what());
    return 1;
  }
}
