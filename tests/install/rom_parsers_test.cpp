/*
 * Feeds the ROM parsers hand-made buffers and generated test ROMs, from the header and bounded
 * loads through BLZ and the CPU binaries to overlays, the file system and the banner. Most refusal
 * cases damage one field of input that otherwise parses and compare the whole message, so the
 * offsets and sizes in the messages are part of what is tested. The put helpers write
 * little-endian values and extend a buffer when they write at its end, which the builders below
 * use to append. Parsed headers are separate values, so a test that edits header bytes has to
 * parse again.
 */
#include <gtest/gtest.h>

#include <format>
#include <functional>

#include "../common/test_support.h"
#include "common/crc.h"
#include "install/blz.h"
#include "install/cpu_binary.h"
#include "install/rom_contents.h"
#include "install/rom_header.h"
#include "packer/blz_pack.h"
#include "test_rom.h"

namespace mvale {
namespace {

using test_rom::put16;
using test_rom::put32;
using testing_support::failure_of;

// Covers the smallest accepted size, 512 bytes, how text fields end, and that CRCs are computed
// but not enforced by the parser.
TEST(RomHeader, SizesTextsAndCrcs) {
  EXPECT_EQ(failure_of([] { parse_rom_header(Bytes(511)); }), "the file is too small to be a DS ROM (511 bytes)");
  const Bytes zeros(512);
  const RomHeader z = parse_rom_header(zeros);
  EXPECT_EQ(z.title, "");
  EXPECT_EQ(z.game_code, "");
  EXPECT_EQ(z.binary(Cpu::arm7).size, 0u);
  // In an all-zero header the logo's position does not matter: any 156 zero bytes give the same
  // CRC.
  EXPECT_EQ(z.logo_crc_computed, crc16(ByteSpan(zeros.data(), 156), 0xFFFF));
  // The header CRC covers the bytes before 0x15E, where the stored value itself begins.
  EXPECT_EQ(z.header_crc_computed, crc16(ByteSpan(zeros.data(), 0x15E), 0xFFFF));

  Bytes h(512);
  // Bytes outside printable ASCII turn into question marks, and the first zero ends the title, so
  // X and Y are not read.
  const u8 title[12] = {'A', 'B', 0xE9, 0x7F, 0, 'X', 'Y'};
  std::copy(title, title + 12, h.begin());
  // The zero at 0xD ends the code after one letter although another letter follows.
  h[0xC] = 'A';
  h[0xD] = 0;
  h[0xE] = 'C';
  for (std::size_t i = 0; i < 2; ++i) h[0x10 + i] = 'Z';
  h[0x14] = 7;
  h[0x1E] = 3;
  put32(h, 0x30, 0x11223344);
  put32(h, 0x74, 0x037F8001);
  // The 64-bit value is stored low word first.
  put32(h, 0x78, 0xAABBCCDD);
  put32(h, 0x7C, 0x01020304);
  // An arbitrary stored CRC comes back unchanged; comparing it with the computed one is left to
  // the caller.
  put16(h, 0x15E, 0xBEEF);
  const RomHeader r = parse_rom_header(h);
  EXPECT_EQ(r.title, "AB??");
  EXPECT_EQ(r.game_code, "A");
  EXPECT_EQ(r.maker, "ZZ");
  EXPECT_EQ(r.device_capacity, 7);
  EXPECT_EQ(r.rom_version, 3);
  EXPECT_EQ(r.binary(Cpu::arm7).rom_offset, 0x11223344u);
  EXPECT_EQ(r.autoload_hooks[1], 0x037F8001u);
  EXPECT_EQ(r.secure_area_disable, 0x01020304AABBCCDDull);
  EXPECT_EQ(r.header_crc, 0xBEEF);

  // A title without a terminator stops at the field's width of 12.
  Bytes full_title(512, 'Q');
  EXPECT_EQ(parse_rom_header(full_title).title, std::string(12, 'Q'));
}

// Reads and ranges must fit the buffer whole, and the check must hold for offsets so large that
// adding the length would wrap.
TEST(RomHeader, BoundedReads) {
  const Bytes b(10);
  // Bytes 6 to 9 are the last four, so this fits and offset 7 does not.
  EXPECT_EQ(load_u32(b, 6), 0u);
  EXPECT_EQ(failure_of([&] { load_u32(b, 7); }), "read of 4 bytes at 0x7 is outside a 10-byte buffer");
  // The offset is 2^64 - 2; adding 4 in 64 bits would give 2 and look valid.
  EXPECT_EQ(failure_of([&] { load_u32(b, ~u64{0} - 1); }),
            "read of 4 bytes at 0xfffffffffffffffe is outside a 10-byte buffer");
  EXPECT_EQ(failure_of([&] { load_u8(b, 10); }), "read of 1 bytes at 0xa is outside a 10-byte buffer");
  EXPECT_EQ(failure_of([&] { load_u64(b, 3); }), "read of 8 bytes at 0x3 is outside a 10-byte buffer");
  // An empty range may start exactly at the end, but not one byte beyond it.
  EXPECT_EQ(span_range(b, 10, 0).size(), 0u);
  EXPECT_EQ(failure_of([&] { span_range(b, 4, 7); }), "range 0x4+0x7 is outside a 10-byte buffer");
  EXPECT_EQ(failure_of([&] { span_range(b, 11, 0); }), "range 0xb+0x0 is outside a 10-byte buffer");
  // 2 + (2^64 - 1) wraps to 1, so a plain sum would accept this range.
  EXPECT_EQ(failure_of([&] { span_range(b, 2, ~u64{0}); }), "range 0x2+0xffffffffffffffff is outside a 10-byte buffer");
}

// Builds the eight-byte BLZ footer: the footer's length in the top byte, the packed size in the
// lower 24 bits, then the number of bytes gained by unpacking. The packed size includes the footer
// and must stay below 2^24, or it would spill into the length.
Bytes footer(u32 footer_length, u32 packed, u32 extra) {
  Bytes f;
  put32(f, 0, footer_length << 24 | packed);
  put32(f, 4, extra);
  return f;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Blz, UnpacksAndRoundTrips) {
  // A packed size of 8 is the footer alone, and with no growth the result is just the bytes before
  // the footer.
  EXPECT_TRUE(blz_decompress(footer(8, 8, 0)).empty());
  const Bytes twenty = concat({Bytes(12, 5), footer(8, 8, 0)});
  EXPECT_EQ(blz_decompress(twenty), Bytes(12, 5));

  // Prefix "P"; reading down from the flag 0x10: literals c, b, a, then a match of
  // length 18 at distance 3, which repeats the three bytes above it six times.
  const Bytes image = concat({Bytes{'P', 0x00, 0xF0, 'a', 'b', 'c', 0x10}, footer(8, 14, 7)});
  // The 15-byte image grows by 7 to 22 bytes: the prefix and seven times abc. The match bytes are
  // read downwards as 0xF0, 0x00; the top nibble 15 plus 3 gives the length 18, and the remaining
  // 0 plus 3 gives the distance.
  Bytes expected = {'P'};
  for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {'a', 'b', 'c'});
  EXPECT_EQ(blz_decompress(image), expected);

  Bytes data(3000);
  // The first 100 bytes are all different and the rest repeats every 21 bytes, so the packer meets
  // both literals and long matches.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i < 100 ? i : (i / 7) % 3);
  // Covers no stored prefix, the shortest one, and one that ends inside the stretch of differing
  // bytes.
  for (std::size_t prefix : {0u, 1u, 64u}) {
    const Bytes packed = blz_pack(data, static_cast<u32>(prefix));
    ASSERT_LT(packed.size(), data.size());
    EXPECT_EQ(blz_decompress(packed), data);
  }
}

// Each image is the bytes shown plus a footer. Its output size is the image size plus the last
// footer word, and the room for unpacking is that size less the stored prefix.
TEST(Blz, RefusesMalformedImages) {
  // In the first short stream the image has 11 bytes and grows by 1. With one byte of prefix, 11
  // are to be written; the only literal leaves 10. In the last case 11 + 0xFFFFFFFF is 4294967306,
  // which would wrap to 10 in 32 bits.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(7), "BLZ image of 7 bytes is too short for its footer"},
      {footer(7, 8, 1), "BLZ footer is inconsistent (footer 7, packed 8, image 8)"},
      {concat({Bytes(4), footer(10, 9, 1)}), "BLZ footer is inconsistent (footer 10, packed 9, image 12)"},
      {footer(8, 9, 1), "BLZ footer is inconsistent (footer 8, packed 9, image 8)"},
      // one literal where eleven bytes are to be written above the prefix
      {concat({Bytes{'p', 'x', 0x00}, footer(8, 10, 1)}), "BLZ stream ended 10 bytes short of its prefix"},
      // a flag byte at the very bottom of the packed region is not read
      {concat({Bytes{'p', 0x80}, footer(8, 9, 1)}), "BLZ stream ended 10 bytes short of its prefix"},
      // three literals and a match of 18 write 21 bytes into room for 15
      {concat({Bytes(10, 'p'), Bytes{0x00, 0xF0, 'a', 'b', 'c', 0x10}, footer(8, 14, 1)}),
       "BLZ output overlaps the stored prefix"},
      // the match brings the write position to 0; the literal after it has no room
      {concat({Bytes{'z', 0x00, 0xF0, 'a', 'b', 'c', 0x10}, footer(8, 15, 6)}), "BLZ literal writes below the image"},
      // the second byte of the match would lie in the stored prefix
      {concat({Bytes{'p', 0x00, 0x80}, footer(8, 10, 20)}), "BLZ match is cut off at 0x2"},
      // distance 4098 reaches beyond the end of the output
      {concat({Bytes{0xFF, 0x0F, 0x80}, footer(8, 11, 1)}), "BLZ match at 0x0 reaches outside the image"},
      // a length of 18 with only 12 bytes of room
      {concat({Bytes{0x00, 0xF0, 0x80}, footer(8, 11, 1)}), "BLZ match at 0x0 reaches outside the image"},
      // sizes are taken in 64 bits and capped
      {concat({Bytes{'p', 'x', 0x00}, footer(8, 11, 0xFFFFFFFF)}),
       "BLZ image would unpack to 4294967306 bytes, beyond the limit of 16.00 MiB"},
  };
  for (const auto& [image, message] : cases) {
    EXPECT_EQ(failure_of([&] { blz_decompress(image); }), message) << testing::PrintToString(image);
  }
}

}  // namespace
}  // namespace mvale

namespace mvale {
namespace {

using test_rom::put16;
using test_rom::put32;
using testing_support::failure_of;

// The same program is stored plain and compressed, and both must yield the same unpacked bytes and
// parameters.
TEST(CpuBinary, ReadsBothBinariesOfTheTestRom) {
  for (bool compress : {false, true}) {
    test_rom::Options options;
    options.compress_arm9 = compress;
    const test_rom::Rom rom = test_rom::make_rom(options);
    const RomHeader h = parse_rom_header(rom.bytes);
    const CpuBinary arm9 = read_cpu_binary(rom.bytes, h, Cpu::arm9);
    EXPECT_EQ(arm9.compressed, compress);
    EXPECT_EQ(arm9.bytes, rom.arm9_unpacked);
    EXPECT_TRUE(arm9.secure_area_decrypted);
    EXPECT_TRUE(arm9.params.nitrocode);
    // Seven words for ARM9 and six for ARM7; the missing seventh is the SDK version, which
    // therefore stays 0 there.
    EXPECT_EQ(arm9.params.words, 7u);
    EXPECT_EQ(arm9.params.address, rom.arm9_ram + 0x100);
    ASSERT_EQ(arm9.autoloads.size(), 2u);
    EXPECT_EQ(arm9.autoloads[0].ram_address, 0x01FF8000u);
    EXPECT_EQ(arm9.autoloads[0].source_address, arm9.params.autoload_start);
    // Autoload blocks lie back to back, so the second source begins where the first block's 0x40
    // bytes end.
    EXPECT_EQ(arm9.autoloads[1].source_address, arm9.params.autoload_start + 0x40);

    const CpuBinary arm7 = read_cpu_binary(rom.bytes, h, Cpu::arm7);
    EXPECT_FALSE(arm7.compressed);
    EXPECT_EQ(arm7.bytes, rom.arm7_binary);
    EXPECT_EQ(arm7.params.words, 6u);
    EXPECT_EQ(arm7.params.sdk_version, 0u);
    ASSERT_EQ(arm7.autoloads.size(), 1u);
    EXPECT_EQ(arm7.autoloads[0].ram_address, 0x03800000u);
  }
}

// A ROM with an uncompressed ARM9 whose stored binary and footer tests can edit.
struct Arm9Case {
  Bytes rom;
  // All three are plain ROM numbers: at and params are offsets into rom, not RAM addresses.
  u32 at, size, params;
  // Parsed anew on each call, so it reflects edits made to rom in the meantime.
  RomHeader header() const { return parse_rom_header(rom); }
};

// Compression is off so that an address in the program maps straight to a byte in the ROM, which
// lets tests patch single fields.
Arm9Case arm9_case() {
  test_rom::Options options;
  options.compress_arm9 = false;
  Arm9Case c{test_rom::make_rom(options).bytes, 0, 0, 0};
  const RomHeader h = parse_rom_header(c.rom);
  c.at = h.binary(Cpu::arm9).rom_offset;
  c.size = h.binary(Cpu::arm9).size;
  c.params = c.at + 0x100;
  return c;
}

TEST(CpuBinary, Arm9Refusals) {
  {
    Arm9Case c = arm9_case();
    // The footer starts directly after the stored binary, so this overwrites its magic.
    put32(c.rom, c.at + c.size, 0x12345678);
    EXPECT_EQ(failure_of([&] { read_cpu_binary(c.rom, c.header(), Cpu::arm9); }),
              "the ARM9 binary has no SDK footer, so its module parameters cannot be found");
  }
  {
    Arm9Case c = arm9_case();
    // The magic follows the seven parameter words, at 7 * 4 = 28.
    put32(c.rom, c.params + 28, 0);
    EXPECT_EQ(failure_of([&] { read_cpu_binary(c.rom, c.header(), Cpu::arm9); }),
              "the ARM9 module parameters at +0x100 are not followed by the nitrocode magic");
  }
  {
    Arm9Case c = arm9_case();
    put32(c.rom, c.params + 20, 0x02000000);  // compressed end at the binary's start
    EXPECT_EQ(failure_of([&] { read_cpu_binary(c.rom, c.header(), Cpu::arm9); }),
              "the ARM9 compressed end 0x02000000 lies outside the binary");
  }
  {
    Arm9Case c = arm9_case();
    // Sets the list's end equal to its start.
    put32(c.rom, c.params + 4, load_u32(c.rom, c.params));  // empty autoload list
    EXPECT_EQ(failure_of([&] { read_cpu_binary(c.rom, c.header(), Cpu::arm9); }),
              "the arm9 module parameters at 0x02000100 are inconsistent");
  }
  {
    // The footer must lie inside the ROM: a ROM cut right after the footer's magic.
    Arm9Case c = arm9_case();
    c.rom.resize(c.at + c.size + 4);
    EXPECT_EQ(failure_of([&] { read_cpu_binary(c.rom, c.header(), Cpu::arm9); }),
              std::format("range 0x{:x}+0xc is outside a {}-byte buffer", c.at + c.size, c.rom.size()));
  }
  {
    // An autoload block one byte longer than the binary holds.
    Arm9Case c = arm9_case();
    // Turns the list's RAM address into a ROM offset by way of the binary's base, 0x02000000.
    const u32 list = load_u32(c.rom, c.params) - 0x02000000 + c.at;
    // Entries are 12 bytes with the size at +4, so this is the second of the two blocks.
    const u32 last = list + 12;
    // What is left for the second block: the binary's size, less the offset where autoload data
    // starts, less the first block's 0x40 bytes.
    const u32 room = c.size - (load_u32(c.rom, c.params + 8) - 0x02000000) - 0x40;
    put32(c.rom, last + 4, room);
    // A block that ends exactly at the binary's end is accepted, which fixes the limit that the
    // next edit exceeds by one.
    EXPECT_NO_THROW(read_cpu_binary(c.rom, c.header(), Cpu::arm9));
    put32(c.rom, last + 4, room + 1);
    EXPECT_EQ(failure_of([&] { read_cpu_binary(c.rom, c.header(), Cpu::arm9); }),
              std::format("autoload block for 0x027c0000 ({} bytes) lies outside the binary", room + 1));
    put32(c.rom, last + 4, 0xFFFFFFFF);  // in 64 bits this cannot wrap back inside
    EXPECT_EQ(failure_of([&] { read_cpu_binary(c.rom, c.header(), Cpu::arm9); }),
              "autoload block for 0x027c0000 (4294967295 bytes) lies outside the binary");
  }
}

// Exercises the consistency rules directly on a binary at 0x1000 with 0x100 bytes. A field broken
// by one step is restored before the next, so each refusal has a single cause.
TEST(CpuBinary, ModuleParameterRules) {
  ModuleParams p;
  p.autoload_list_start = 0x1000;
  // 192 bytes are 16 entries of 12, the longest list accepted.
  p.autoload_list_end = 0x1000 + 192;
  p.autoload_start = 0x1000;
  EXPECT_TRUE(module_params_consistent(p, 0x1000, 0x100));
  p.autoload_list_end = 0x1000 + 204;  // 17 entries
  EXPECT_FALSE(module_params_consistent(p, 0x1000, 0x100));
  p.autoload_list_end = 0x1000 + 20;  // not a multiple of 12
  EXPECT_FALSE(module_params_consistent(p, 0x1000, 0x100));
  // Two whole entries make the list valid again, so only the reversed bss can fail.
  p.autoload_list_end = 0x1000 + 24;
  p.bss_start = 2;
  p.bss_end = 1;
  EXPECT_FALSE(module_params_consistent(p, 0x1000, 0x100));
  p.bss_start = 0;
  // One past the binary's end at 0x1100.
  p.autoload_start = 0x1101;
  EXPECT_FALSE(module_params_consistent(p, 0x1000, 0x100));
  // 64-bit sums: a binary near the top of the address space does not wrap.
  ModuleParams top;
  // The binary ends at exactly 2^32, which would be 0 in 32 bits and make the addresses seem to
  // lie beyond the end.
  top.autoload_list_start = 0xFFFFFFF0;
  top.autoload_list_end = 0xFFFFFFFC;
  top.autoload_start = 0xFFFFFFF0;
  EXPECT_TRUE(module_params_consistent(top, 0xFFFFFFF0, 0x10));
}

// The ARM7 block is found by searching the binary for words that are consistent as parameters, so
// both no match and a second match must be refused.
TEST(CpuBinary, Arm7NeedsExactlyOneParameterBlock) {
  test_rom::Rom rom = test_rom::make_rom();
  const RomHeader h = parse_rom_header(rom.bytes);
  const u32 at = h.binary(Cpu::arm7).rom_offset;
  // Break the only block: its autoload start no longer fits.
  Bytes none = rom.bytes;
  // An autoload start of 0 lies below the binary's RAM range.
  put32(none, at + 0x100 + 8, 0);
  EXPECT_EQ(failure_of([&] { read_cpu_binary(none, h, Cpu::arm7); }),
            "found 0 candidate ARM7 module parameter blocks; expected exactly one");
  // A second copy of the block elsewhere is a second candidate.
  Bytes two = rom.bytes;
  // The fields hold absolute addresses, so the copy is just as consistent at its new place.
  for (u32 i = 0; i < 28; ++i) two[at + 0x180 + i] = two[at + 0x100 + i];
  EXPECT_EQ(failure_of([&] { read_cpu_binary(two, h, Cpu::arm7); }),
            "found 2 candidate ARM7 module parameter blocks; expected exactly one");
}

TEST(RomContents, OverlayTables) {
  test_rom::Rom rom = test_rom::make_rom();
  RomHeader h = parse_rom_header(rom.bytes);
  const std::vector<OverlayEntry> arm9 = read_overlay_table(rom.bytes, h, Cpu::arm9);
  ASSERT_EQ(arm9.size(), 30u);
  EXPECT_EQ(arm9[3].id, 3u);
  EXPECT_EQ(arm9[3].ram_address, 0x0215A0C0u);
  EXPECT_TRUE(arm9[0].compressed());
  EXPECT_FALSE(arm9[1].compressed());
  EXPECT_TRUE(read_overlay_table(rom.bytes, h, Cpu::arm7).empty());
  // Only the parsed header is changed. Index 1 is ARM7, and 40 bytes are one 32-byte entry plus a
  // quarter of another.
  h.overlay_tables[1].size = 40;
  EXPECT_EQ(failure_of([&] { read_overlay_table(rom.bytes, h, Cpu::arm7); }),
            "the arm7 overlay table size 40 is not a multiple of 32");
  h.overlay_tables[0].size = 40;
  EXPECT_EQ(failure_of([&] { read_overlay_table(rom.bytes, h, Cpu::arm9); }),
            "the arm9 overlay table size 40 is not a multiple of 32");
}

TEST(RomContents, FileSystemNamesAndTree) {
  const test_rom::Rom rom = test_rom::make_rom();
  const NitroFs fs = read_nitrofs(rom.bytes, parse_rom_header(rom.bytes));
  // The 30 ARM9 overlays and the four named files together make 34 entries.
  EXPECT_EQ(fs.fat.size(), 34u);
  EXPECT_EQ(fs.directory_count, 3);
  ASSERT_EQ(fs.files.size(), 4u);
  EXPECT_EQ(fs.files[0].path, "readme.txt");
  EXPECT_EQ(fs.files[1].path, "a%3Ab");
  // The raw name is kept as hex only when escaping changed it; for readme.txt it stays empty.
  EXPECT_EQ(fs.files[1].name_bytes, "613a62");
  EXPECT_EQ(fs.files[0].name_bytes, "");
  EXPECT_EQ(fs.files[2].path, "maps/x.bin");
  EXPECT_EQ(fs.files[3].path, "maps/deep/empty.dat");
  // A file of length zero is valid and still gets its path.
  EXPECT_EQ(fs.files[3].fat.start, fs.files[3].fat.end);
  // Files come in strictly rising id order, so no id occurs twice.
  for (std::size_t i = 1; i < fs.files.size(); ++i) EXPECT_LT(fs.files[i - 1].id, fs.files[i].id);
}

TEST(RomContents, EscapedNames) {
  // Names become path components, so the two that mean a directory, one dot and two dots, are
  // escaped whole while three dots pass. The percent sign is escaped too, which keeps an escaped
  // name distinct from a raw one that looks the same.
  const std::pair<std::string, std::string> cases[] = {
      {"a:b", "a%3Ab"},
      {"%", "%25"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".x", ".x"},
      {"\x82\xA0", "%82%A0"},
      {"a/b\\c", "a%2Fb%5Cc"},
      {"<>\"|?*", "%3C%3E%22%7C%3F%2A"},
      {"tab\t", "tab%09"},
      {"plain_name-1.bin", "plain_name-1.bin"},
      {"\x7F", "%7F"},
  };
  for (const auto& [raw, escaped] : cases) {
    bool changed = false;
    const ByteSpan bytes = bytes_of(raw);
    EXPECT_EQ(escape_fnt_name(bytes, changed), escaped) << raw;
    EXPECT_EQ(changed, raw != escaped) << raw;
  }
}

// A ROM whose FNT (at 0x1000) and FAT (at 0x2000, two empty entries) tests write by hand.
Bytes fnt_rom(const Bytes& fnt) {
  // The FNT has room up to 0x2000; a longer one would be overwritten by or run into the FAT. The
  // four header words give the offset and size of each table.
  Bytes rom(0x3000, 0);
  put32(rom, 0x40, 0x1000);
  put32(rom, 0x44, static_cast<u32>(fnt.size()));
  std::copy(fnt.begin(), fnt.end(), rom.begin() + 0x1000);
  put32(rom, 0x48, 0x2000);
  put32(rom, 0x4C, 16);
  return rom;
}

// FNT directory entries are 8 bytes: the sub-table's offset, the first file id at +4 and, for the
// root, the number of directories at +6.
TEST(RomContents, FileSystemRefusals) {
  // Root: sub-table at 16, first file 0, two directories. Directory 1: sub-table at 24.
  auto two_dirs = [](u16 sub_id) {
    Bytes fnt(8 * 2);
    put32(fnt, 0, 16);
    put16(fnt, 6, 2);
    put32(fnt, 8, 24);
    fnt.resize(16);
    // 0x81 is the directory flag with a name length of 1; the name and a 16-bit directory id
    // follow.
    fnt.insert(fnt.end(), {0x81, 'd'});
    put16(fnt, fnt.size(), sub_id);
    // The zero padding also ends the root's sub-table.
    fnt.resize(24, 0);
    fnt.insert(fnt.end(), {0x81, 'e'});
    put16(fnt, fnt.size(), sub_id);
    fnt.push_back(0);
    return fnt;
  };
  // The root names 0xF001, whose own sub-table names 0xF001 again, so it is refused as repeated.
  // 0xF005 below is index 5 among only two directories.
  EXPECT_EQ(failure_of([&] { read_nitrofs(fnt_rom(two_dirs(0xF001)), parse_rom_header(fnt_rom(two_dirs(0xF001)))); }),
            "the FNT directory 0xf001 is invalid or repeated");
  EXPECT_EQ(failure_of([&] { read_nitrofs(fnt_rom(two_dirs(0xF005)), parse_rom_header(fnt_rom(two_dirs(0xF005)))); }),
            "the FNT directory 0xf005 is invalid or repeated");

  Bytes no_end(8);
  put32(no_end, 0, 8);
  put16(no_end, 6, 1);
  no_end.insert(no_end.end(), {0x01, 'a'});
  // The missing end byte would be at 0xa. Names are read within the FNT's 10 bytes, so the zeros
  // that follow in the ROM do not end the list.
  EXPECT_EQ(failure_of([&] { read_nitrofs(fnt_rom(no_end), parse_rom_header(fnt_rom(no_end))); }),
            "read of 1 bytes at 0xa is outside a 10-byte buffer");

  Bytes reserved(8);
  put32(reserved, 0, 8);
  put16(reserved, 6, 1);
  // 0x80 is the directory flag with a name length of 0.
  reserved.push_back(0x80);
  EXPECT_EQ(failure_of([&] { read_nitrofs(fnt_rom(reserved), parse_rom_header(fnt_rom(reserved))); }),
            "the FNT has a reserved entry type at 0x8");

  Bytes beyond(8);
  put32(beyond, 0, 8);
  put16(beyond, 4, 1);  // first file 1: the second file (id 2) is beyond the FAT's 2
  put16(beyond, 6, 1);
  beyond.insert(beyond.end(), {0x01, 'a', 0x01, 'b', 0x00});
  EXPECT_EQ(failure_of([&] { read_nitrofs(fnt_rom(beyond), parse_rom_header(fnt_rom(beyond))); }),
            "the FNT names file 2, beyond the FAT's 2");

  Bytes zero_dirs(8);
  EXPECT_EQ(failure_of([&] { read_nitrofs(fnt_rom(zero_dirs), parse_rom_header(fnt_rom(zero_dirs))); }),
            "the FNT declares 0 directories");

  // 66 directories in a chain: the 65th level below the root is too deep.
  Bytes chain(8 * 66);
  put16(chain, 6, 66);
  for (u32 d = 0; d < 66; ++d) {
    // Each sub-table starts at the current end of the buffer, so its offset has to be recorded
    // before its entries are appended.
    put32(chain, 8 * d, static_cast<u32>(chain.size()));
    // The last directory has no child, only the end byte.
    if (d + 1 < 66) {
      chain.insert(chain.end(), {0x81, 'x'});
      put16(chain, chain.size(), static_cast<u16>(0xF000 + d + 1));
    }
    chain.push_back(0);
  }
  EXPECT_EQ(failure_of([&] { read_nitrofs(fnt_rom(chain), parse_rom_header(fnt_rom(chain))); }),
            "the FNT directory 0xf041 is invalid or repeated");
  // 64 levels below the root are fine.
  Bytes shorter(8 * 65);
  // The count includes the root, so 65 directories give 64 levels below it.
  put16(shorter, 6, 65);
  for (u32 d = 0; d < 65; ++d) {
    put32(shorter, 8 * d, static_cast<u32>(shorter.size()));
    if (d + 1 < 65) {
      shorter.insert(shorter.end(), {0x81, 'x'});
      put16(shorter, shorter.size(), static_cast<u16>(0xF000 + d + 1));
    }
    shorter.push_back(0);
  }
  EXPECT_NO_THROW(read_nitrofs(fnt_rom(shorter), parse_rom_header(fnt_rom(shorter))));

  // The FNT still lacks its end byte, but the FAT is checked first, so its message is the one
  // expected.
  Bytes rom = fnt_rom(no_end);
  put32(rom, 0x2008, 4);
  put32(rom, 0x200C, 0x3001);  // one past the ROM's end
  EXPECT_EQ(failure_of([&] { read_nitrofs(rom, parse_rom_header(rom)); }),
            "FAT entry 1 (0x4-0x3001) lies outside the ROM");
  put32(rom, 0x4C, 12);
  EXPECT_EQ(failure_of([&] { read_nitrofs(rom, parse_rom_header(rom)); }), "the FAT size 12 is not a multiple of 8");
}

TEST(RomContents, BannerTitles) {
  test_rom::Options options;
  // UTF-16 units: the first surrogate pair becomes one four-byte character, the lone low and lone
  // high halves each become U+FFFD, and the B after the lone high one must not be swallowed.
  options.banner_title = {'A', 0xD83D, 0xDE00, 0xDE00, 0xD83D, 'B', 0xE9};
  const test_rom::Rom rom = test_rom::make_rom(options);
  const Banner banner = read_banner(rom.bytes, parse_rom_header(rom.bytes));
  EXPECT_EQ(banner.version, 1);
  EXPECT_EQ(banner.crc, banner.crc_computed);
  ASSERT_EQ(banner.titles.size(), 6u);
  // The literal is split before B because B is a hex digit and would otherwise be read as part of
  // the preceding escape.
  EXPECT_EQ(banner.titles[5],
            "A\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"
            "B\xC3\xA9");

  // 128 units fill the title completely, so reading has to stop at the field's end without a
  // terminator.
  options.banner_title.assign(128, 'x');
  options.banner_title[127] = 0xD800;  // a high surrogate in the last place has no partner
  const test_rom::Rom full = test_rom::make_rom(options);
  const Banner whole = read_banner(full.bytes, parse_rom_header(full.bytes));
  EXPECT_EQ(whole.titles[0], std::string(127, 'x') + "\xEF\xBF\xBD");

  test_rom::Options none;
  none.banner = false;
  const test_rom::Rom bare = test_rom::make_rom(none);
  // A ROM without a banner is no failure; the result is simply empty, with both CRCs 0.
  const Banner empty = read_banner(bare.bytes, parse_rom_header(bare.bytes));
  EXPECT_EQ(empty.version, 0);
  EXPECT_TRUE(empty.titles.empty());
  EXPECT_EQ(empty.crc, 0);
  EXPECT_EQ(empty.crc_computed, 0);
}

}  // namespace
}  // namespace mvale
