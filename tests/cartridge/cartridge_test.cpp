// Re-reads the packed fixture cartridge with readers of its own (not the packer's code) and
// checks it against the DS cartridge format, the SDK's layout and the knowledge tables.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/tsv.h"
#include "common/types.h"
#include "fixture_files.h"

namespace mvale {
namespace {

using cart::kDir;
const std::string kOut = kDir + "/out";
// The tests hold all thirty overlays to this load address, and the ARM9's own bss has to end at or
// below it.
constexpr u32 kOverlayBase = 0x0215A0C0;

Bytes load(const std::string& path) { return cart::load_bytes(path); }

// Past the end of the span this records a non-fatal failure and yields 0, because gtest's fatal
// ASSERT macros can't be used in a function that returns a value. A test walking bad data
// therefore goes on with zeros but still ends as failed.
u32 u32_at(ByteSpan b, size_t at) {
  if (at + 4 > b.size()) ADD_FAILURE() << "word at " << at << " outside " << b.size() << " bytes";
  if (at + 4 > b.size()) return 0;
  return le32(b.data() + at);
}

// Unlike u32_at this has no range check: the caller must make sure that at + 2 lies within the
// span.
u16 u16_at(ByteSpan b, size_t at) { return le16(b.data() + at); }

// The unpacker as a loader runs it, from the end. In place, `in` is the output buffer itself, as
// the programs unpack their binary and their overlays; a stream that overtook its own reading
// would then unpack to other bytes than into a copy.
std::optional<Bytes> unblz(ByteSpan image, bool in_place = false) {
  Bytes copy(image.begin(), image.end());
  const size_t length = image.size();
  if (length < 8) return std::nullopt;
  Bytes out(image.begin(), image.end());
  // The last word says by how many bytes the image grows. The new room goes at the end, since
  // unpacking writes downwards from there.
  out.resize(length + u32_at(image, length - 4), 0);
  const Bytes& in = in_place ? out : copy;
  if (length < 8) return std::nullopt;
  const u32 extra = u32_at(in, length - 4);
  const u32 word = u32_at(in, length - 8);
  // The top byte is the trailer's own length and the low 24 bits the length of the packed part,
  // trailer included. For 0x0A000120 the trailer takes 10 bytes and the last 288 bytes of the
  // image are packed.
  const size_t trailer = word >> 24, packed = word & 0xFFFFFF;
  // Lengths that contradict each other are refused here, so that the subtractions below can't wrap
  // around.
  if (extra == 0 || trailer < 8 || trailer > packed || packed > length) return std::nullopt;
  // The bytes below this offset are stored unpacked and are already in place in the output; both
  // cursors come down towards it.
  const size_t stored = length - packed;
  size_t read = length - trailer, write = length + extra;
  while (read > stored) {
    // A flag byte governs up to eight items, from its top bit down. The stream may end in the
    // middle of a group, so the inner loop also stops at the stored prefix and ignores the bits
    // left over.
    const u8 flags = in[--read];
    for (int bit = 7; bit >= 0 && read > stored; --bit) {
      if (flags >> bit & 1) {
        if (read < stored + 2) return std::nullopt;
        // The two declarators are evaluated in order, so high is the byte at the higher address.
        const u8 high = in[--read], low = in[--read];
        // The high nibble of the pair gives the count and the other 12 bits the distance, both
        // less 3. With high 0x21 and low 0x05 the count is 2 + 3 = 5 and the distance 0x105 + 3 =
        // 264.
        const size_t count = size_t{high} / 16 + 3, distance = (size_t{high} % 16 << 8 | low) + 3;
        // The copy's first source byte is at write - 1 + distance, the highest index it touches,
        // so this one test keeps the whole run inside the output.
        if (write < count || write + distance > out.size()) return std::nullopt;
        // Copying must go byte by byte from the top: when the count exceeds the distance, the
        // later bytes repeat ones this same loop has just written.
        for (size_t i = 0; i < count; ++i, --write) out[write - 1] = out[write - 1 + distance];
      } else {
        if (write == 0) return std::nullopt;
        out[--write] = in[--read];
      }
    }
  }
  // A sound stream fills the gap exactly, so the write cursor has to meet the stored prefix at the
  // moment the input runs out.
  if (write != stored) return std::nullopt;
  return out;
}

// The table's header line, then its rows, each padded to the header's width.
std::vector<std::vector<std::string>> tsv(const std::string& path) {
  TsvTable table = read_tsv(path);
  std::vector<std::vector<std::string>> rows{table.columns};
  for (auto& row : table.rows) {
    // Only short rows are filled up with empty cells; a row wider than the header keeps its extra
    // cells, so a caller can still notice it.
    row.resize(std::max(row.size(), table.columns.size()));
    rows.push_back(row);
  }
  return rows;
}

// Base 0 lets the prefix decide, so both "0x20" and "32" give 32. Text that doesn't begin with a
// number makes std::stoul throw, which fails the test.
u32 number(const std::string& text) { return static_cast<u32>(std::stoul(text, nullptr, 0)); }

// The trimmed dump is loaded once before the first test of the suite and freed after the last. The
// tests share it and must leave it unchanged, as they may run in any order; those that need
// altered bytes work on copies.
class Cartridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rom_ = new Bytes(load(kOut + "/fixture.nds")); }
  static void TearDownTestSuite() { delete rom_; }
  static const Bytes& rom() { return *rom_; }
  static u32 word(size_t at) { return u32_at(*rom_, at); }
  static Bytes slice(size_t at, size_t n) {
    EXPECT_LE(at + n, rom_->size());
    return Bytes(rom_->begin() + static_cast<std::ptrdiff_t>(at), rom_->begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  // Finds the ARM9 binary through the header, checks that the parameter block's compressed end is
  // the RAM address just behind the stored bytes, and unpacks it both into a copy and in place. On
  // failure the result is empty, so callers compare its size before indexing it.
  static Bytes arm9_unpacked() {
    const u32 offset = word(0x20), size = word(0x2C);
    Bytes stored = slice(offset, size);
    // Two words lie right behind the binary, outside its size: a marker, then the offset of the
    // parameter block from the binary's start.
    const u32 params = word(offset + size + 4);
    const u32 compressed_end = u32_at(stored, params + 20);
    EXPECT_EQ(compressed_end, word(0x28) + size);
    auto unpacked = unblz(stored);
    EXPECT_TRUE(unpacked.has_value());
    EXPECT_EQ(unblz(stored, true), unpacked) << "unpacking in place";
    return unpacked.value_or(Bytes{});
  }
  static inline Bytes* rom_ = nullptr;
};

TEST_F(Cartridge, HeaderCarriesBothCrcsAndTheForgedLogo) {
  ASSERT_GE(rom().size(), 0x4000u);
  EXPECT_EQ(u16_at(rom(), 0x15C), 0xCF56);
  EXPECT_EQ(crc16(ByteSpan(rom()).subspan(0xC0, 156), 0xFFFF), 0xCF56);
  // The header CRC covers all bytes before itself, including the logo CRC at 0x15C, so it has to
  // be computed after that one is written.
  EXPECT_EQ(u16_at(rom(), 0x15E), crc16(ByteSpan(rom()).subspan(0, 0x15E), 0xFFFF));
  // The chip holds 0x20000 << capacity bytes, so the codes 3 to 11 stand for 1 MiB to 256 MiB.
  const u8 capacity = rom()[0x14];
  EXPECT_GE(capacity, 3);
  EXPECT_LE(capacity, 11);
  EXPECT_NE(word(0x68), 0u) << "banner offset";
  EXPECT_EQ(word(0x58), 0u) << "ARM7 overlay table offset";
  EXPECT_EQ(word(0x5C), 0u) << "ARM7 overlay table size";
  EXPECT_EQ(word(0x80), rom().size()) << "the trimmed dump is the used area";
  // This CRC is taken over ROM bytes 0x4000 to 0x7FFF as they lie in the dump.
  EXPECT_EQ(u16_at(rom(), 0x6C), crc16(ByteSpan(rom()).subspan(0x4000, 0x4000), 0xFFFF));
}

TEST_F(Cartridge, Arm9BinaryHasMarkerFooterParametersAndUnpacks) {
  const u32 offset = word(0x20), ram = word(0x28), size = word(0x2C);
  EXPECT_EQ(word(offset), 0xE7FFDEFFu);
  EXPECT_EQ(word(offset + 4), 0xE7FFDEFFu);
  EXPECT_EQ(word(offset + size), 0xDEC00621u);
  const u32 params = word(offset + size + 4);
  const Bytes stored = slice(offset, size);
  EXPECT_EQ(u32_at(stored, params + 28), 0xDEC00621u);
  EXPECT_EQ(u32_at(stored, params + 32), 0x2106C0DEu);
  // The parameter block lies in the stored prefix, which a loader reads before unpacking.
  const u32 packed = u32_at(stored, size - 8) & 0xFFFFFF;
  EXPECT_LE(params + 36, size - packed);
  const Bytes unpacked = arm9_unpacked();
  // The packer wrote the compressed end into the stored parameters; the linked binary has 0.
  Bytes linked = load(kDir + "/arm9.bin");
  ASSERT_EQ(linked.size(), unpacked.size());
  for (u32 i = 0; i < 4; ++i) linked[params + 20 + i] = unpacked[params + 20 + i];
  EXPECT_EQ(unpacked, linked) << "the unpacked binary differs from the linked one";
  // The block holds RAM addresses, not offsets; subtracting ram turns them into positions in the
  // unpacked bytes.
  const u32 list_start = u32_at(unpacked, params), list_end = u32_at(unpacked, params + 4);
  const u32 autoload_start = u32_at(unpacked, params + 8), bss_end = u32_at(unpacked, params + 16);
  ASSERT_LT(list_start, list_end);
  EXPECT_EQ((list_end - list_start) % 12, 0u);
  EXPECT_LE(list_end, ram + unpacked.size());
  EXPECT_LE(bss_end, kOverlayBase);
  std::set<u32> places;
  u32 source = autoload_start;
  // A list entry is three words: destination, byte count and bss size. The blocks' bytes lie one
  // after another from autoload_start, so adding up the counts gives where the last block ends.
  for (u32 e = list_start; e < list_end; e += 12) {
    const u32 to = u32_at(unpacked, e - ram), n = u32_at(unpacked, e - ram + 4);
    EXPECT_GT(n, 0u) << std::hex << to;
    EXPECT_TRUE(places.insert(to).second);
    source += n;
  }
  EXPECT_EQ(places, (std::set<u32>{0x01FF8000, 0x027C0000}));
  EXPECT_EQ(source, list_start) << "the list follows the autoload bytes";
  EXPECT_EQ(word(0x24), ram + 0x800) << "the entry follows the secure area";
}

// No footer is used to find the ARM7's block, so the test tries each aligned offset as a candidate
// and keeps those whose fields agree with each other. More than one match would make such a search
// ambiguous, which is why the count must be exactly one.
TEST_F(Cartridge, Arm7HasExactlyOneParameterBlock) {
  const u32 offset = word(0x30), ram = word(0x38), size = word(0x3C);
  const Bytes b = slice(offset, size);
  const u32 end = ram + size;
  std::vector<u32> found;
  for (u32 o = 0; o + 28 <= size; o += 4) {
    u32 ls = u32_at(b, o), le = u32_at(b, o + 4), as = u32_at(b, o + 8), bs = u32_at(b, o + 12),
        be = u32_at(b, o + 16), ce = u32_at(b, o + 20);
    // A candidate needs a non-empty list inside the binary, of at most 16 entries of 12 bytes, an
    // autoload start inside it too, an ordered bss range and a compressed end of 0, meaning not
    // packed.
    if (ls < ram || le > end || ls >= le || le - ls > 192 || (le - ls) % 12 || as < ram || as > end || bs > be || ce)
      continue;
    u32 source = as;
    bool inside = true;
    for (u32 e = ls; e < le && inside; e += 12) {
      u32 n = u32_at(b, e - ram + 4);
      // For a chance match n can be any word, so the sum is made in 64 bits; in 32 bits a huge
      // count could wrap round and seem to fit.
      inside = source - ram + static_cast<u64>(n) <= size;
      source += n;
    }
    // The strongest condition: the blocks' bytes must end exactly where the list begins.
    if (inside && source == ls) found.push_back(o);
  }
  ASSERT_EQ(found.size(), 1u);
  const u32 o = found[0];
  const u32 list = u32_at(b, o);
  EXPECT_EQ(u32_at(b, o + 4) - list, 12u) << "one autoload block";
  EXPECT_EQ(u32_at(b, list - ram), 0x037F8000u);
  // Destination, stored bytes and bss add up to the end of the WRAM region, so the single block
  // claims all 0x10000 bytes from 0x037F8000.
  EXPECT_EQ(u32_at(b, list - ram) + u32_at(b, list - ram + 4) + u32_at(b, list - ram + 8), 0x03808000u);
}

TEST_F(Cartridge, ThirtyOverlaysAtTheRegionBaseRoundTrip) {
  const u32 table = word(0x50), size = word(0x54), fat = word(0x48);
  ASSERT_EQ(size, 30u * 32);
  int packed = 0, plain = 0, with_initialisers = 0;
  for (u32 i = 0; i < 30; ++i) {
    // An overlay table entry takes 32 bytes and names its image by file id; the FAT turns that id
    // into a start and an end offset, 8 bytes a file.
    const u32 e = table + 32 * i;
    SCOPED_TRACE(i);
    EXPECT_EQ(word(e), i);
    EXPECT_EQ(word(e + 4), kOverlayBase);
    const u32 ram_size = word(e + 8), sinit_start = word(e + 16), sinit_end = word(e + 20);
    const u32 file = word(e + 24), flags = word(e + 28);
    const u32 start = word(fat + 8 * file), end = word(fat + 8 * file + 4);
    ASSERT_LE(start, end);
    ASSERT_LE(end, rom().size());
    Bytes image = slice(start, end - start);
    // Bit 24 marks a packed image, and the low 24 bits then repeat its size in the ROM.
    if (flags & 0x01000000) {
      ++packed;
      EXPECT_EQ(flags & 0xFFFFFF, end - start);
      auto unpacked = unblz(image);
      ASSERT_TRUE(unpacked.has_value());
      EXPECT_EQ(unblz(image, true), unpacked) << "unpacking in place";
      image = *unpacked;
    } else {
      ++plain;
    }
    ASSERT_EQ(image.size(), ram_size);
    char name[32];
    std::snprintf(name, sizeof name, "/overlays/ov%02u.bin", i);
    Bytes linked = load(kDir + name);
    // Brings the linked file to the size the table promises, with zeros for any bytes it lacks, so
    // the whole images can be compared.
    linked.resize(ram_size);
    EXPECT_EQ(image, linked);
    EXPECT_EQ(sinit_start % 4, 0u);
    if (sinit_start != sinit_end) {
      ++with_initialisers;
      EXPECT_GE(sinit_start, kOverlayBase);
      EXPECT_LE(sinit_end, kOverlayBase + ram_size);
      for (u32 w = sinit_start; w < sinit_end; w += 4) {
        const u32 f = u32_at(image, w - kOverlayBase);
        // The initialiser list holds function addresses whose bit 0 selects Thumb, so the bit is
        // cleared before the range check.
        EXPECT_GE(f & ~1u, kOverlayBase);
        EXPECT_LT(f & ~1u, kOverlayBase + ram_size);
      }
    }
  }
  // These totals make sure that the fixture exercises both branches above, and overlays both with
  // and without initialisers.
  EXPECT_GT(packed, 0);
  EXPECT_GT(plain, 0);
  EXPECT_GT(with_initialisers, 0);
  EXPECT_LT(with_initialisers, 30);
}

// Walks the file name table recursively and collects raw paths with their file ids. The span must
// outlive the walk. A fatal assertion in dir() leaves just that call; the directories above it
// carry on.
struct FsWalk {
  ByteSpan fnt;
  std::vector<std::pair<std::string, u32>> files;  // raw path, file id
  std::set<u32> seen;
  void dir(u32 id, const std::string& path) {
    // Directory ids start at 0xF000 and their low 12 bits index the main table. Refusing an id
    // seen before also stops a table that loops back on itself from recursing for ever.
    ASSERT_TRUE(seen.insert(id & 0xFFF).second);
    u32 p = u32_at(fnt, 8 * (id & 0xFFF));
    // The table stores an id for the first file only; the directory's other files take the
    // following ids in the order of their names, hence file++ below.
    u32 file = u16_at(fnt, 8 * (id & 0xFFF) + 4);
    for (;;) {
      ASSERT_LT(p, fnt.size());
      // The low 7 bits are the name's length and the top bit marks a subdirectory, whose id
      // follows the name. So 0x05 announces a file with a 5-byte name, 0x85 a directory with one;
      // 0 ends the list and 0x80, a directory without a name, is not allowed.
      const u8 t = fnt[p];
      if (t == 0) return;
      ASSERT_NE(t, 0x80);
      std::string name(fnt.begin() + p + 1, fnt.begin() + p + 1 + (t & 0x7F));
      p += 1 + (t & 0x7F);
      if (t & 0x80) {
        const u32 sub = u16_at(fnt, p);
        p += 2;
        dir(sub, path + name + "/");
      } else {
        files.emplace_back(path + name, file++);
      }
    }
  }
};

TEST_F(Cartridge, FileSystemHasSubfoldersAnEmptyFileAndNamesToEscape) {
  const Bytes fnt = slice(word(0x40), word(0x44));
  const u32 fat = word(0x48), fat_size = word(0x4C);
  ASSERT_EQ(fat_size % 8, 0u);
  for (u32 i = 0; i < fat_size / 8; ++i) {
    EXPECT_LE(word(fat + 8 * i), word(fat + 8 * i + 4)) << i;
    EXPECT_LE(word(fat + 8 * i + 4), rom().size()) << i;
  }
  FsWalk walk{fnt, {}, {}};
  walk.dir(0xF000, "");
  // In the root's entry the halfword at 6 is the number of directories rather than a parent id, so
  // a directory that can't be reached shows up as a difference.
  EXPECT_EQ(walk.seen.size(), u16_at(fnt, 6));
  std::map<std::string, u32> by_path(walk.files.begin(), walk.files.end());
  EXPECT_TRUE(by_path.count("data/maps/a:b.map"));
  EXPECT_TRUE(by_path.count("data/maps/.."));
  EXPECT_TRUE(by_path.count("100%.txt"));
  EXPECT_TRUE(by_path.count(std::string("data/maps/\x82\xA0.txt")));
  // Fatal on purpose: the lookup below would otherwise insert the path with id 0 and test another
  // file's range.
  ASSERT_TRUE(by_path.count("data/empty.bin"));
  const u32 empty = by_path["data/empty.bin"];
  EXPECT_EQ(word(fat + 8 * empty), word(fat + 8 * empty + 4));
  for (auto& [path, id] : walk.files) EXPECT_GE(id, 30u) << path << ": overlay files have no names";
  const Bytes readme = slice(word(fat + 8 * by_path["readme.txt"]), 10);
  EXPECT_EQ(std::string(readme.begin(), readme.end()), "Marrowvale");
}

TEST_F(Cartridge, BannerCrcAndSixTitles) {
  const Bytes banner = slice(word(0x68), 0x840);
  // The banner's CRC skips the first 0x20 bytes, which hold the CRC itself.
  EXPECT_EQ(u16_at(banner, 2), crc16(ByteSpan(banner).subspan(0x20, 0x820), 0xFFFF));
  // The titles take 0x100 bytes each from 0x240; a first character of 0 would mean an empty title.
  for (size_t i = 0; i < 6; ++i) EXPECT_NE(u16_at(banner, 0x240 + 0x100 * i), 0) << i;
}

TEST_F(Cartridge, DumpVariantsArePaddedWithFF) {
  const Bytes padded = load(kOut + "/fixture_padded.nds");
  const Bytes full = load(kOut + "/fixture_full.nds");
  const size_t used = rom().size();
  EXPECT_EQ(full.size(), size_t{0x20000} << rom()[0x14]);
  // Besides checking the order of the sizes, these fatal checks guarantee that the comparisons
  // below never read past a shorter dump.
  ASSERT_GT(padded.size(), used);
  ASSERT_GT(full.size(), padded.size());
  for (const Bytes* b : {&padded, &full}) {
    EXPECT_TRUE(std::equal(rom().begin(), rom().end(), b->begin()));
    EXPECT_TRUE(std::all_of(b->begin() + static_cast<std::ptrdiff_t>(used), b->end(), [](u8 v) { return v == 0xFF; }));
  }
}

// The second column of the manifest names the check a copy is meant to fail. Where another check
// could fail first, the test makes sure that it still holds, for example that the header CRC is
// right in the copy with another game code.
TEST_F(Cartridge, MutatedCopiesEachBreakOneCheck) {
  const auto rows = tsv(kOut + "/manifest/dumps.tsv");
  std::map<std::string, Bytes> m;
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i][0].starts_with("mutated/")) m[rows[i][1]] = load(kOut + "/" + rows[i][0]);
  auto header_ok = [](const Bytes& b) { return u16_at(b, 0x15E) == crc16(ByteSpan(b).subspan(0, 0x15E), 0xFFFF); };
  EXPECT_LT(m["too small"].size(), 512u);
  EXPECT_NE(std::string(m["game code"].begin() + 12, m["game code"].begin() + 16), "MVFX");
  EXPECT_TRUE(header_ok(m["game code"]));
  EXPECT_NE(m["rom version"][0x1E], rom()[0x1E]);
  EXPECT_LT(m["incomplete"].size(), rom().size());
  EXPECT_NE(u32_at(m["secure area"], word(0x20)), 0xE7FFDEFFu);
  EXPECT_EQ(m["used digest"].size(), rom().size());
  EXPECT_NE(m["used digest"], rom());
  EXPECT_TRUE(header_ok(m["used digest"]));
  EXPECT_TRUE(std::equal(rom().begin(), rom().end(), m["padding"].begin()));
  EXPECT_FALSE(std::all_of(m["padding"].begin() + static_cast<std::ptrdiff_t>(rom().size()), m["padding"].end(),
                           [](u8 v) { return v == 0xFF; }));
  EXPECT_FALSE(header_ok(m["header crc"]));
  EXPECT_TRUE(header_ok(m["logo crc"]));
  EXPECT_NE(crc16(ByteSpan(m["logo crc"]).subspan(0xC0, 156), 0xFFFF), 0xCF56);
}

// ---- the routines the knowledge tables name ----

struct Program {
  u32 base;       // guest address of the binary's first byte
  Bytes bytes;
  std::map<std::string, u32> symbols;
  // The ARM7's WRAM block is linked at 0x037F8000 but stored after the start-up part.
  u32 wram_offset = 0;
  u32 word_at(u32 address) const {
    // Addresses in the WRAM window go to the stored copy of that block, all others count from
    // base. An address outside the binary ends in u32_at's failure and reads as 0.
    u32 at = address >= 0x037F8000 && address < 0x03808000 ? address - 0x037F8000 + wram_offset : address - base;
    return u32_at(bytes, at);
  }
  // Target of an ARM BL at `address`, if it is one.
  std::optional<u32> bl_target(u32 address) const {
    const u32 w = word_at(address);
    // Condition 0xF is excluded because that encoding is BLX, which switches to Thumb.
    if ((w & 0x0F000000) != 0x0B000000 || (w >> 28) == 0xF) return std::nullopt;
    // Shifting left by 8 drops the opcode and brings the sign bit to the top; shifting back by 6
    // leaves the word offset times 4. For 0xEBFFFFFE that is -8, which cancels the 8 the ARM's pc
    // is ahead: a branch to itself.
    const s32 offset = static_cast<s32>(w << 8) >> 6;
    return address + 8 + static_cast<u32>(offset);
  }
};

Program program(const std::string& cpu) {
  Program p;
  p.base = cpu == "arm9" ? 0x02000000 : 0x02380000;
  p.bytes = load(kDir + "/" + cpu + ".bin");
  p.symbols = cart::fixture_symbols(cpu);
  if (cpu == "arm7") p.wram_offset = p.symbols.at("__autoload_start") - p.base;
  return p;
}

std::vector<std::vector<std::string>> hint_rows(const std::string& file) {
  auto rows = tsv(std::string(MVALE_SOURCE_DIR) + "/knowledge/hints/" + file);
  EXPECT_FALSE(rows.empty());
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

TEST(CartridgeRoutines, HintTablesHaveTheirExactHeaders) {
  const std::pair<const char*, const char*> tables[] = {
      {"bindings.tsv", "cpu\taddress\tkind\tname\tevidence\tdata"},
      {"outer_frame_returns.tsv", "cpu\tsite\tcallee\tunwinds_to\tevidence"},
      {"system_state.tsv", "key\tcpu\tvalue\tevidence"},
      {"thread_switch.tsv", "cpu\tload_return\tsave_resume\tmodes\tevidence"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\tevidence"}};
  for (auto [file, header] : tables) {
    // Opened in binary mode so that a carriage return reaches the check below instead of being
    // translated away.
    std::ifstream in(std::string(MVALE_SOURCE_DIR) + "/knowledge/hints/" + file, std::ios::binary);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, header) << file;
    for (std::string line; std::getline(in, line);) {
      EXPECT_FALSE(line.empty() || line.back() == '\r') << file;
      EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), std::count(first.begin(), first.end(), '\t')) << file << ": " << line;
    }
  }
}

TEST(CartridgeRoutines, EveryBindingSitsAtItsAddress) {
  const Program cpus[2] = {program("arm9"), program("arm7")};
  const auto rows = hint_rows("bindings.tsv");
  EXPECT_EQ(rows.size(), 10u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 6u);
    const Program& p = cpus[row[0] == "arm7"];
    SCOPED_TRACE(row[0] + " " + row[3]);
    ASSERT_TRUE(p.symbols.count(row[3]));
    EXPECT_EQ(p.symbols.at(row[3]), number(row[1]));
    if (row[3] == "cache_flush_range") {
      ASSERT_TRUE(row[5].starts_with("call_site=") && row[5].ends_with(":arm"));
      // Cuts off the 10 characters of "call_site=" and the 4 of ":arm". "call_site=0x100:arm" has
      // 19 characters, so 5 are kept: "0x100".
      const u32 site = number(row[5].substr(10, row[5].size() - 14));
      EXPECT_EQ(p.bl_target(site), number(row[1])) << "the listed flush call";
      EXPECT_EQ(p.symbols.at("overlay_flush_call"), site);
    }
  }
}

TEST(CartridgeRoutines, ThreadSwitchSitesMatchTheTable) {
  for (const auto& row : hint_rows("thread_switch.tsv")) {
    const Program p = program(row[0]);
    SCOPED_TRACE(row[0]);
    const u32 load_return = number(row[1]), save_resume = number(row[2]);
    const u32 load = p.symbols.at("thread_context_load");
    EXPECT_EQ(p.symbols.at("thread_load_return"), load_return);
    // The return address is the word after the BL, so the call itself lies 4 bytes before it.
    EXPECT_EQ(p.bl_target(load_return - 4), load);
    EXPECT_EQ(p.symbols.at("thread_save_resume"), save_resume);
    EXPECT_EQ(p.word_at(save_resume), 0xE12FFF1Eu) << "contexts resume at the save routine's return";
    // The save and load routines have one call site each in all of the program.
    for (const char* routine : {"thread_context_save", "thread_context_load"}) {
      const u32 target = p.symbols.at(routine);
      int calls = 0;
      for (u32 a = p.base; a + 4 <= p.base + p.bytes.size(); a += 4)
        if (p.bl_target(a) == target) ++calls;
      // BL offsets are relative, so calls inside the WRAM block give their true targets only when
      // decoded at the addresses they are linked for. The scan above passes over the same words at
      // their storage addresses.
      if (row[0] == "arm7")
        for (u32 a = 0x037F8000; a < p.symbols.at("__wram_end"); a += 4)
          if (p.bl_target(a) == target) ++calls;
      EXPECT_EQ(calls, 1) << routine;
    }
  }
}

TEST(CartridgeRoutines, SystemStateWordsAreTheProgramsOwn) {
  for (const auto& row : hint_rows("system_state.tsv")) {
    const Program p = program(row[1]);
    SCOPED_TRACE(row[0] + " " + row[1]);
    if (row[0] == "thread_current") {
      EXPECT_EQ(p.symbols.at("os_current_thread"), number(row[2]));
    } else {
      ASSERT_EQ(row[0], "irq_handler_pointer");
      // The ARM9's table value is an offset from 0x027C0000, one of its two autoload destinations,
      // while the ARM7's is already an absolute address.
      const u32 vector = row[1] == "arm9" ? 0x027C0000 + number(row[2]) : number(row[2]);
      bool literal = false;
      for (u32 a = p.base; a + 4 <= p.base + p.bytes.size(); a += 4) literal |= p.word_at(a) == vector;
      for (u32 a = 0x037F8000; row[1] == "arm7" && a < p.symbols.at("__wram_end"); a += 4)
        literal |= p.word_at(a) == vector;
      EXPECT_TRUE(literal) << "the start-up code stores the dispatcher through a literal of the vector";
    }
  }
}

TEST(CartridgeRoutines, ReleaseManifestDescribesTheTrimmedDump) {
  std::map<std::string, std::string> release;
  // Rows become key and value pairs; a key that is missing reads as an empty string in the checks
  // below.
  for (auto& row : tsv(kOut + "/manifest/release.tsv"))
    if (row.size() == 2) release[row[0]] = row[1];
  const Bytes trimmed = load(kOut + "/fixture.nds");
  EXPECT_EQ(release["game_code"], std::string(trimmed.begin() + 12, trimmed.begin() + 16));
  EXPECT_EQ(number(release["rom_version"]), trimmed[0x1E]);
  EXPECT_EQ(number(release["used_size"]), trimmed.size());
  EXPECT_EQ(number(release["full_size"]), load(kOut + "/fixture_full.nds").size());
  EXPECT_EQ(release["used_sha256"].size(), 64u);
  EXPECT_EQ(release["full_sha256"].size(), 64u);
  EXPECT_NE(release["used_sha256"], release["full_sha256"]);
}

}  // namespace
}  // namespace mvale
