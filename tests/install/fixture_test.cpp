// The ROM reader on the fixture cartridge: its dumps, its mutated copies and an
// extraction whose images must hold exactly what the cartridge's ELF files put
// at their addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <format>
#include <map>

#include "../common/test_support.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "common/sha256.h"
#include "common/tsv.h"
#include "install/cpu_binary.h"
#include "install/extract.h"
#include "install/image_set.h"
#include "install/rom_header.h"
#include "install/rom_verify.h"
#include "install/supported_release.h"

namespace mvale {
namespace {

using testing_support::failure_of;

// MVALE_BINARY_DIR is a string macro that comes from the build, so the cartridge must already have
// been built there before these tests run.
const std::filesystem::path kCartridge = std::filesystem::path(MVALE_BINARY_DIR) / "tests/cartridge";
const std::filesystem::path kOut = kCartridge / "out";

// Names one ROM explicitly; the roms folder beside it is never filled by these tests. The folder
// search further down does the reverse, with a real folder and an empty ROM path.
InstallPaths paths_for(const std::filesystem::path& rom, const std::filesystem::path& dir) {
  return {dir / "roms", rom, dir / "data/local", dir / "knowledge"};
}

// Driven by the manifest: each row names a file and what must come of it, either the kind that
// find_supported_rom reports or the mutation that selects a sentence. The files are tried one by
// one first, then the mutated folder is searched as a whole.
TEST(Fixture, DumpsPassAndMutatedCopiesAreRefusedWithTheirSentences) {
  // The sentence each kind of mutation must draw, after the file's name.
  const std::map<std::string, std::string> sentence = {
      {"too small", " is too small to be a DS ROM"},
      {"game code", " is \""},
      {"rom version", " is ROM version "},
      {"incomplete", " bytes, shorter than the game's "},
      {"secure area", " has an encrypted secure area; the supported dump stores it decrypted"},
      {"used digest", " but its contents differ from the supported dump (SHA-256 of the used area "},
      {"padding", " has data after the game's used area (the padding should be 0xFF)"},
      {"header crc", " fails its header CRC"},
      {"logo crc", " fails its logo CRC"},
  };
  const TsvTable dumps = read_tsv(kOut / "manifest/dumps.tsv");
  // Columns are looked up by name, so their order in the manifest is free. A missing one yields a
  // negative index and stops the test before the casts to size_t.
  const int file = tsv_column(dumps, "file"), expect = tsv_column(dumps, "expect");
  ASSERT_GE(file, 0);
  ASSERT_GE(expect, 0);
  const auto dir = testing_support::fresh_folder();
  std::size_t mutated = 0;
  const std::size_t file_at = static_cast<std::size_t>(file), expect_at = static_cast<std::size_t>(expect);
  for (const auto& row : dumps.rows) {
    const std::filesystem::path rom = kOut / row[file_at];
    const std::string& kind = row[expect_at];
    // For an accepted dump the expect column holds the very word that the finder returns as its
    // kind.
    if (kind == "trimmed" || kind == "padded" || kind == "full") {
      EXPECT_EQ(find_supported_rom(paths_for(rom, dir)).kind, kind) << row[file_at];
      continue;
    }
    ++mutated;
    ASSERT_TRUE(sentence.count(kind)) << kind;
    // The used-area digest covers the header, so a broken CRC is only reached by a
    // release whose digest is that of the broken dump itself.
    const Bytes bytes = read_file(rom, kRomFileLimit);
    // The digest spans the entire file, which agrees with own declaring the file's full length as
    // its used size.
    const std::string used = to_hex(sha256(bytes)), full = std::string(64, '0');
    const SupportedRelease own = {
        kSupportedGameCode, kSupportedRomVersion, bytes.size(), kSupportedFullSize, used, full};
    const bool crc = kind == "header crc" || kind == "logo crc";
    const std::string message =
        failure_of([&] { find_supported_rom(paths_for(rom, dir), crc ? own : kSupportedRelease); });
    const std::string reason = "no supported ROM was found (1 candidate):\n  " + rom.filename().string();
    // rfind at position 0 can match only at the start, so this is a prefix test. The next search
    // begins after that prefix, so the sentence has to follow the file name.
    EXPECT_EQ(message.rfind(reason, 0), 0u) << message;
    EXPECT_NE(message.find(sentence.at(kind), reason.size()), std::string::npos) << row[file_at] << ": " << message;
  }
  // Compares counts, so a manifest that lost some mutated rows fails even when each remaining row
  // passes.
  EXPECT_EQ(mutated, sentence.size());

  // A folder search takes the .nds files in sorted order and gives every reason.
  const InstallPaths folder{kOut / "mutated", {}, dir / "data/local", dir / "knowledge"};
  const std::string all = failure_of([&] { find_supported_rom(folder); });
  EXPECT_EQ(all.rfind(std::format("no supported ROM was found ({} candidates):", mutated), 0), 0u) << all;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kOut / "mutated"))
    names.push_back(entry.path().filename());
  // directory_iterator promises no order, so the names are sorted before they are compared with
  // the report.
  std::sort(names.begin(), names.end());
  std::size_t at = 0;
  for (const std::string& name : names) {
    // Each search resumes at the previous hit, so a name reported out of order is not found. The
    // line break before and the space after keep a name from matching inside a longer one.
    at = all.find("\n  " + name + " ", at);
    EXPECT_NE(at, std::string::npos) << name;
  }
}

// The loadable bytes of a 32-bit ELF file: (virtual address, physical address, bytes).
struct Segment {
  // Overlays share one vaddr, so paddr is what tells them apart.
  u32 vaddr, paddr;
  Bytes bytes;
};

// Walks the program header table by its fixed ELF32 offsets. The loads are bounds-checked and fail
// on a position outside the file.
std::vector<Segment> elf_segments(const std::filesystem::path& path) {
  const Bytes elf = read_file(path, 1 << 26);
  std::vector<Segment> segments;
  const u32 phoff = load_u32(elf, 0x1C);
  const u16 phentsize = load_u16(elf, 0x2A), phnum = load_u16(elf, 0x2C);
  for (u32 i = 0; i < phnum; ++i) {
    // Computed in 64 bits so that a large table offset plus the entry's distance cannot wrap back
    // into the file.
    const u64 at = phoff + u64{i} * phentsize;
    if (load_u32(elf, at) != 1) continue;  // PT_LOAD
    const u32 offset = load_u32(elf, at + 4), vaddr = load_u32(elf, at + 8), paddr = load_u32(elf, at + 12);
    const u32 filesz = load_u32(elf, at + 16);
    // A segment without file bytes is pure bss and leaves nothing to compare.
    if (filesz == 0) continue;
    const ByteSpan bytes = span_range(elf, offset, filesz);
    segments.push_back({vaddr, paddr, Bytes(bytes.begin(), bytes.end())});
  }
  return segments;
}

// Checks both directions: each ELF segment must be found byte for byte in an image, and each image
// must be accounted for by at least one segment.
TEST(Fixture, ExtractedImagesHoldWhatTheElfFilesPutThere) {
  const auto dir = testing_support::fresh_folder();
  JsonWriter summary;
  summary.begin_object();
  testing::internal::CaptureStderr();
  extract_rom(paths_for(kOut / "fixture.nds", dir), summary);
  testing::internal::GetCapturedStderr();
  const ImageSet set = read_images(dir / "data/local");
  // One entry and one autoload hook for each of the two CPUs.
  ASSERT_EQ(read_entries(dir / "data/local").size(), 4u);

  const Bytes rom = read_file(kOut / "fixture.nds", kRomFileLimit);
  const RomHeader header = parse_rom_header(rom);
  std::vector<bool> covered(set.images.size(), false);
  for (const Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    const CpuBinary binary = read_cpu_binary(rom, header, cpu);
    std::vector<Segment> segments = elf_segments(kCartridge / (std::string(cpu_name(cpu)) + ".elf"));
    for (Segment& s : segments) {
      // The packer fills in the compressed end, which the linked program leaves 0.
      const u32 field = binary.params.address + 20;
      // Patched only when all four bytes of the field lie in this segment. The value goes in
      // little-endian, so 0x02004000 is stored as 00 40 00 02.
      if (binary.compressed && field >= s.vaddr && field + 4 <= s.vaddr + s.bytes.size()) {
        for (u32 i = 0; i < 4; ++i)
          s.bytes[field - s.vaddr + i] = static_cast<u8>(binary.params.compressed_end >> (8 * i));
      }
    }
    // Pointers into segments stay valid because the vector is not resized after this point.
    std::vector<const Segment*> overlays;
    for (const Segment& s : segments) {
      if (cpu == Cpu::arm9 && s.vaddr == 0x0215A0C0) overlays.push_back(&s);
    }
    // The rank in physical address order is taken as the overlay id, because the shared virtual
    // address cannot supply one.
    std::sort(overlays.begin(), overlays.end(), [](const Segment* a, const Segment* b) { return a->paddr < b->paddr; });
    for (const Segment& s : segments) {
      s32 index = -1;
      if (cpu == Cpu::arm9 && s.vaddr == 0x0215A0C0) {
        // Compares addresses, not contents, so overlays with equal bytes still get their own rank.
        const auto rank = std::find(overlays.begin(), overlays.end(), &s) - overlays.begin();
        for (std::size_t i = 0; i < set.images.size(); ++i) {
          if (set.images[i].overlay == rank) index = static_cast<s32>(i);
        }
      } else if (s.vaddr == binary.params.autoload_list_start) {
        continue;  // the autoload list itself lies in no image
      } else {
        // Other segments are looked up by run address with no overlay context (-1).
        index = set.find_image(cpu, s.vaddr, -1);
      }
      ASSERT_GE(index, 0) << cpu_name(cpu) << " segment at " << std::hex << s.vaddr;
      const ProgramImage& image = set.images[static_cast<std::size_t>(index)];
      // An overlay's segment also covers its bss; the image holds the bytes before it.
      const std::size_t count = std::min<std::size_t>(s.bytes.size(), image.base + image.size - s.vaddr);
      // std::equal does not check the image's length, so this must stop the test before the
      // comparison reads past the end.
      ASSERT_LE(s.vaddr - image.base + count, image.bytes.size());
      EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(count),
                             image.bytes.begin() + (s.vaddr - image.base)))
          << image_name(image) << " differs from the segment at " << std::hex << s.vaddr;
      covered[static_cast<std::size_t>(index)] = true;
    }
  }
  // Catches an image that no segment explains, which the loop over segments alone would miss.
  for (std::size_t i = 0; i < set.images.size(); ++i) EXPECT_TRUE(covered[i]) << image_name(set.images[i]);
}

}  // namespace
}  // namespace mvale
