/*
 * Checks how a ROM dump is found, verified and unpacked, with ROMs built in memory and written to
 * a fresh folder for each test. The Verify tests damage a good ROM or its surroundings and compare
 * the refusal text, which also pins the order of the checks, because an early refusal hides the
 * later ones. The Extract tests run extract_rom on an accepted dump and compare what it writes
 * with the bytes and addresses the ROM was built from. Expected numbers such as 35 images or file
 * id 30 follow from make_rom and its default options and must change with them.
 */
#include <gtest/gtest.h>

#include <format>
#include <functional>

#include <filesystem>

#include "../common/test_support.h"
#include "common/bytes.h"
#include "common/crc.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/sha256.h"
#include "common/tsv.h"
#include "install/extract.h"
#include "install/image_set.h"
#include "install/rom_verify.h"
#include "test_rom.h"

namespace mvale {
namespace {

using test_rom::put16;
using test_rom::put32;
using testing_support::failure_of;
using testing_support::fresh_folder;

// Must stay larger than the built ROM by more than 0x100 bytes, so that the padded dumps in these
// tests fall between the trimmed and the full size.
constexpr u64 kFullSize = 0x20000;

// Member order matters: release is initialized from rom.bytes, so rom has to be declared first.
struct Fixture {
  test_rom::Rom rom = test_rom::make_rom();
  test_rom::TestRelease release = test_rom::release_for(rom.bytes, kFullSize);
  // Returns a copy filled up with 0xFF, the only padding the verifier accepts after the used area.
  // A size below the ROM's own would cut it short.
  Bytes padded(std::size_t size) const {
    Bytes b = rom.bytes;
    b.resize(size, 0xFF);
    return b;
  }
};

// Names one explicit file, so the search considers just that file and the refusals speak of 1
// candidate.
InstallPaths file_paths(const std::filesystem::path& file, const std::filesystem::path& dir) {
  return {dir / "roms", file, dir / "data/local", dir / "knowledge"};
}

TEST(Verify, DumpKinds) {
  const Fixture f;
  const auto dir = fresh_folder();
  // The size alone decides the kind: the used size is trimmed, the release's full size is full,
  // and one byte over the used size is already padded.
  const std::pair<Bytes, const char*> dumps[] = {
      {f.rom.bytes, "trimmed"}, {f.padded(f.rom.bytes.size() + 1), "padded"}, {f.padded(kFullSize), "full"}};
  for (const auto& [bytes, kind] : dumps) {
    write_file(dir / "game.bin", bytes);  // an explicit file's extension is not checked
    const SupportedRom rom = find_supported_rom(file_paths(dir / "game.bin", dir), f.release.release);
    EXPECT_EQ(rom.kind, kind);
    EXPECT_EQ(rom.bytes, bytes);
    // The used-area digest is the same for all three dumps, while sha256 below covers the whole
    // file and so changes with the padding.
    EXPECT_EQ(rom.used_sha256, f.release.used_sha256);
    EXPECT_EQ(rom.sha256, to_hex(sha256(bytes)));
    EXPECT_EQ(rom.header.game_code, "AMVE");
  }
}

TEST(Verify, EveryRefusalHasItsSentence) {
  const Fixture f;
  const auto dir = fresh_folder();
  struct Case {
    std::function<void(Bytes&)> mutate;
    std::string reason;
  };
  // The ARM9 binary's offset in the ROM, 0x4000 here, read from the header so that the secure area
  // case follows the layout.
  const u32 arm9 = load_u32(f.rom.bytes, 0x20) & 0xFFFFFF;
  // Each mutation starts from a good copy, and the expected sentence belongs to the first check
  // that fails. Changing the game code at 0xF also breaks the header CRC and the digest, yet the
  // refusal names the game code. The byte at 0x3000 lies outside both CRC ranges and the binaries,
  // so only the digest notices it.
  const Case cases[] = {
      {[](Bytes& b) { b.resize(100); }, "x.nds is too small to be a DS ROM"},
      {[](Bytes& b) { b[0xF] = 'X'; },
       "x.nds is \"FIXTURE\" (game code AMVX), not Marrowvale: Good Fellows (USA) (game code AMVE)"},
      {[](Bytes& b) { b[0xF] = 0; },
       "x.nds is \"FIXTURE\" (game code AMV), not Marrowvale: Good Fellows (USA) (game code AMVE)"},
      {[](Bytes& b) { b[0x1E] = 9; }, "x.nds is ROM version 9; only version 2 is supported"},
      {[](Bytes& b) { b.pop_back(); },
       std::format("x.nds is {} bytes, shorter than the game's {} used bytes: the dump is incomplete",
                   f.rom.bytes.size() - 1, f.rom.bytes.size())},
      {[arm9](Bytes& b) { b[arm9 + 1] = 0x12; },
       "x.nds has an encrypted secure area; the supported dump stores it decrypted"},
      {[](Bytes& b) { b[0x3000] ^= 1; },
       "x.nds is game code AMVE but its contents differ from the supported dump (SHA-256 of the used area "},
      {[](Bytes& b) {
         // The first extra byte is valid padding and the second is not, which shows that the check
         // reads past the first byte.
         b.push_back(0xFF);
         b.push_back(0x00);
       },
       "x.nds has data after the game's used area (the padding should be 0xFF)"},
      {[](Bytes& b) {
         b.resize(kFullSize, 0xFF);
         b.back() = 0xFF;
       },
       ""},  // the full dump passes
  };
  for (const Case& c : cases) {
    Bytes bytes = f.rom.bytes;
    c.mutate(bytes);
    write_file(dir / "x.nds", bytes);
    // failure_of yields the refusal's text, or an empty string when the ROM is accepted.
    const std::string message =
        failure_of([&] { find_supported_rom(file_paths(dir / "x.nds", dir), f.release.release); });
    if (c.reason.empty()) {
      EXPECT_EQ(message, "");
    } else {
      // rfind with position 0 can match only at the start, so this is a prefix test. It lets the
      // digest case leave out the hash values that end its sentence.
      EXPECT_EQ(message.rfind("no supported ROM was found (1 candidate):\n  " + c.reason, 0), 0u) << message;
    }
  }
}

TEST(Verify, CrcAndFullDigestRefusals) {
  // These checks come after the used-area digest, so the release is made from each mutated ROM.
  const auto dir = fresh_folder();
  // Hashing the already mutated bytes makes the used-area digest match, so the search gets as far
  // as the CRC checks.
  auto reason_for = [&](Bytes bytes, u64 full_size, const Bytes* full_release_bytes) {
    test_rom::TestRelease r = test_rom::release_for(bytes, full_size);
    if (full_release_bytes) r = test_rom::release_for(*full_release_bytes, full_size);
    write_file(dir / "y.nds", bytes);
    return failure_of([&] { find_supported_rom(file_paths(dir / "y.nds", dir), r.release); });
  };
  Bytes bad_header = test_rom::make_rom().bytes;
  // Replacing the stored value after sealing leaves the logo and its CRC intact, so the header CRC
  // is the one that fails.
  put16(bad_header, 0x15E, 0x1234);
  EXPECT_EQ(reason_for(bad_header, kFullSize, nullptr),
            "no supported ROM was found (1 candidate):\n  y.nds fails its header CRC");
  Bytes bad_logo = test_rom::make_rom().bytes;
  bad_logo[0xC0] ^= 0xFF;
  // The header CRC covers the logo bytes too. Without this recomputation the ROM would be refused
  // for its header CRC and the logo check would not be reached.
  put16(bad_logo, 0x15E, crc16(ByteSpan(bad_logo.data(), 0x15E), 0xFFFF));
  EXPECT_EQ(reason_for(bad_logo, kFullSize, nullptr),
            "no supported ROM was found (1 candidate):\n  y.nds fails its logo CRC");

  // A full-size file whose used area matches but whose whole digest does not.
  const Bytes trimmed = test_rom::make_rom().bytes;
  test_rom::TestRelease r = test_rom::release_for(trimmed, kFullSize);
  // The new digest is stored in r, which outlives the search, and then given to the release. The
  // used-area digest stays correct, so the whole-file comparison is what refuses the dump.
  r.full_sha256 = std::string(64, '0');
  r.release.full_sha256 = r.full_sha256;
  Bytes full = trimmed;
  full.resize(kFullSize, 0xFF);
  write_file(dir / "z.nds", full);
  EXPECT_EQ(failure_of([&] { find_supported_rom(file_paths(dir / "z.nds", dir), r.release); }),
            "no supported ROM was found (1 candidate):\n  z.nds does not match the supported dump's SHA-256");
}

TEST(Verify, FolderSearch) {
  const Fixture f;
  const auto dir = fresh_folder();
  // An empty file path selects the folder search instead of one explicit file.
  const InstallPaths paths{dir / "roms", {}, dir / "data/local", dir / "knowledge"};
  EXPECT_EQ(failure_of([&] { find_supported_rom(paths, f.release.release); }),
            std::format("no .nds file was found in \"{}\". Put your dump of Marrowvale: Good Fellows (USA) there.",
                        display_path(dir / "roms")));
  // Neither name ends in .nds, so the search still reports that it found no such file, although
  // both hold a good ROM.
  write_file(dir / "roms" / "notes.nds.bak", f.rom.bytes);
  write_file(dir / "roms" / "game.nd", f.rom.bytes);
  EXPECT_NE(failure_of([&] { find_supported_rom(paths, f.release.release); }).find("no .nds file was found"),
            std::string::npos);

  Bytes other = f.rom.bytes;
  other[0xF] = 'Z';
  write_file(dir / "roms" / "a.nds", other);
  // The good ROM sits in a subfolder under an upper-case extension, so finding it needs a search
  // that descends and ignores case.
  write_file(dir / "roms" / "sub" / "GAME.NDS", f.rom.bytes);
  write_file(dir / "roms" / "c.nds", Bytes(100));
  // A link to the good ROM must not count as a candidate; the file found below is the real one.
  std::filesystem::create_symlink(dir / "roms" / "sub" / "GAME.NDS", dir / "roms" / "link.nds");
  const SupportedRom found = find_supported_rom(paths, f.release.release);
  EXPECT_EQ(found.path.filename(), "GAME.NDS");

  // With the good ROM gone, the link dangles and is still not counted, so two candidates remain.
  // Each gets its own line, a.nds before c.nds.
  std::filesystem::remove(dir / "roms" / "sub" / "GAME.NDS");
  EXPECT_EQ(failure_of([&] { find_supported_rom(paths, f.release.release); }),
            "no supported ROM was found (2 candidates):\n"
            "  a.nds is \"FIXTURE\" (game code AMVZ), not Marrowvale: Good Fellows (USA) (game code AMVE)\n"
            "  c.nds is too small to be a DS ROM");

  // A folder that is a link is not searched.
  std::filesystem::create_directory_symlink(dir / "roms", dir / "linked");
  const InstallPaths linked{dir / "linked", {}, dir / "data/local", dir / "knowledge"};
  EXPECT_NE(failure_of([&] { find_supported_rom(linked, f.release.release); }).find("no .nds file was found"),
            std::string::npos);

  // An unreadable candidate ends the search with the reader's message.
  const InstallPaths missing{dir / "roms", dir / "nothing.nds", dir / "data/local", dir / "knowledge"};
  EXPECT_EQ(failure_of([&] { find_supported_rom(missing, f.release.release); }),
            "cannot open " + display_path(dir / "nothing.nds") + " (errno 2: No such file or directory)");
}

// Builds the string from both ends of the buffer, so zero bytes in a file are kept.
std::string text_of(const std::filesystem::path& path) {
  const Bytes b = read_file(path, 1 << 26);
  return std::string(b.begin(), b.end());
}

TEST(Extract, WritesImagesTablesFilesAndTarget) {
  const Fixture f;
  const auto dir = fresh_folder();
  // 0x100 bytes of padding make this a padded dump, the kind that the progress line and the
  // summary report.
  write_file(dir / "game.nds", f.padded(f.rom.bytes.size() + 0x100));
  const InstallPaths paths = file_paths(dir / "game.nds", dir);
  JsonWriter summary;
  // extract_rom adds its members to an object that the caller opens and closes, so the summary is
  // complete only after end_object.
  summary.begin_object();
  testing::internal::CaptureStderr();
  EXPECT_EQ(extract_rom(paths, summary, f.release.release), 0);
  const std::string progress = testing::internal::GetCapturedStderr();
  summary.end_object();
  // 35 images are three for the ARM9 (static, itcm, dtcm), two for the ARM7 (static, wram) and 30
  // overlays.
  EXPECT_EQ(progress, "verified game.nds (padded dump); unpacking\nunpacked 35 images and 4 files\n");

  const JsonValue s = parse_json(summary.text());
  ASSERT_EQ(s.members.size(), 8u);
  EXPECT_EQ(s.members[0].key, "ok");
  EXPECT_EQ(s.members[2].value.string, "padded");
  EXPECT_EQ(s.members[3].value.number, 35);
  EXPECT_EQ(s.members[4].value.number, 30);
  EXPECT_EQ(s.members[5].value.number, 4);
  // The sum of the file sizes: readme.txt 3, maps/x.bin 6, the empty file 0 and a:b 1.
  EXPECT_EQ(s.members[6].value.number, 3 + 6 + 0 + 1);
  EXPECT_EQ(s.members[7].value.string,
            "data/local/rom, data/local/files, knowledge/supported_target.json, knowledge/nitrofs_index.tsv");

  const auto rom_dir = dir / "data/local/rom";
  const std::string images = text_of(rom_dir / "images.tsv");
  // The column line is 70 characters long with its newline.
  EXPECT_EQ(images.substr(0, 70), "cpu\tname\tkind\tbase\tsize\tbss\toverlay\tsinit_start\tsinit_end\tfile\tsha256\n");
  const TsvTable table = parse_tsv(images);
  ASSERT_EQ(table.rows.size(), 35u);
  // Overlays follow the five binary images, so overlay n is on row 5 + n and overlay_03 on row 8.
  const std::vector<std::string> order = {"static", "itcm", "dtcm", "static", "wram", "overlay_00"};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(table.rows[i][1], order[i]) << i;
  EXPECT_EQ(table.rows[0][0], "arm9");
  EXPECT_EQ(table.rows[0][3], "02000000");
  EXPECT_EQ(table.rows[0][6], "-1");
  EXPECT_EQ(table.rows[2][2], "data");
  EXPECT_EQ(table.rows[3][0], "arm7");
  EXPECT_EQ(table.rows[8][1], "overlay_03");
  // Overlay 3 is the one built with an initializer range, starting at 0x0215A0C0 + 0x10.
  EXPECT_EQ(table.rows[8][7], "0215a0d0");
  EXPECT_EQ(table.rows[8][9], "arm9/overlay_03.bin");
  EXPECT_EQ(text_of(rom_dir / "entries.tsv"),
            "cpu\tkind\taddress\narm9\tentry\t02000800\narm9\tautoload_hook\t02000900\narm7\tentry\t037f8010\n"
            "arm7\tautoload_hook\t037f8020\n");
  // The comparison covers the whole binary, including the compressed-end parameter that make_rom
  // patches into its expected copy.
  EXPECT_EQ(read_file(rom_dir / "arm9/binary_unpacked.bin", 1 << 20), f.rom.arm9_unpacked);
  EXPECT_EQ(read_file(rom_dir / "banner.bin", 1 << 20).size(), 0x840u);

  // The images read back, and their bytes are what the binaries put at their addresses.
  const ImageSet set = read_images(dir / "data/local");
  ASSERT_EQ(set.images.size(), 35u);
  EXPECT_EQ(set.overlay_base, 0x0215A0C0u);
  const ProgramImage& itcm = set.images[1];
  EXPECT_EQ(image_name(itcm), "arm9.itcm");
  EXPECT_EQ(itcm.base, 0x01FF8000u);
  const u32 autoload_offset = 0x400;  // the test ROM's static part
  // The itcm block is the first autoload, so its 0x40 bytes come directly after the static part,
  // at 0x400 to 0x43F of the unpacked binary.
  EXPECT_EQ(itcm.bytes,
            Bytes(f.rom.arm9_unpacked.begin() + autoload_offset, f.rom.arm9_unpacked.begin() + autoload_offset + 0x40));
  EXPECT_EQ(set.images[0].bytes, Bytes(f.rom.arm9_unpacked.begin(), f.rom.arm9_unpacked.begin() + autoload_offset));
  const std::vector<EntryPoint> entries = read_entries(dir / "data/local");
  ASSERT_EQ(entries.size(), 4u);
  // Entries keep the order of entries.tsv, two for the ARM9 and then two for the ARM7, so index 2
  // is the ARM7's entry point.
  EXPECT_EQ(entries[2].cpu, Cpu::arm7);
  EXPECT_EQ(entries[2].address, 0x037F8010u);

  // The file tree and its index.
  EXPECT_EQ(text_of(dir / "data/local/files/maps/x.bin"), std::string("\1\2\3\4\5\6"));
  // The colon is written as its hex code, %3A, in the name on disk.
  EXPECT_TRUE(std::filesystem::exists(dir / "data/local/files/a%3Ab"));
  EXPECT_EQ(std::filesystem::file_size(dir / "data/local/files/maps/deep/empty.dat"), 0u);
  const TsvTable index = parse_tsv(text_of(dir / "knowledge/nitrofs_index.tsv"));
  EXPECT_EQ(index.columns, std::vector<std::string>({"id", "path", "rom_offset", "size", "sha256", "magic"}));
  ASSERT_EQ(index.rows.size(), 4u);
  // Ids 0 to 29 belong to the overlays, so the first named file, readme.txt, has id 30.
  EXPECT_EQ(index.rows[0][0], "30");
  // The magic column shows a file's leading bytes in hex: 68 69 0a is "hi" and a newline.
  EXPECT_EQ(index.rows[0][5], "68690a");
  EXPECT_EQ(index.rows[3][1], "maps/deep/empty.dat");
  EXPECT_EQ(index.rows[3][4], to_hex(sha256({})));
  // The empty file has no leading bytes to show, but its row must still have all six fields.
  EXPECT_EQ(index.rows[3].size(), 6u);
  EXPECT_EQ(index.rows[0][2].size(), 9u);  // 0x and seven digits

  const JsonValue target = parse_json(text_of(dir / "knowledge/supported_target.json"));
  ASSERT_EQ(target.members.size(), 9u);
  const std::vector<std::string> keys = {"game", "note",          "rom",     "header", "arm9",
                                         "arm7", "arm9_overlays", "nitrofs", "banner"};
  // Checking the key order here is what lets the lines below pick members by index.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(target.members[i].key, keys[i]);
  EXPECT_EQ(json_string_member(target.members[3].value, "game_code", ""), "AMVE");
  const JsonValue& arm7 = target.members[5].value;
  // The fallback value "absent" comes back when the key does not exist, so the ARM7 object must
  // have no secure_area while the ARM9 object reports one.
  EXPECT_EQ(json_string_member(arm7, "secure_area", "absent"), "absent");
  EXPECT_EQ(json_string_member(target.members[4].value, "secure_area", "absent"), "decrypted");
  for (const JsonMember& m : target.members[3].value.members) {
    // 16777216 follows from the capacity byte 7 in the header: 131072 << 7.
    if (m.key == "capacity_bytes") EXPECT_EQ(m.value.number, 16777216);
  }
  EXPECT_EQ(target.members[6].value.array.size(), 30u);
  const JsonValue& nitrofs = target.members[7].value;
  EXPECT_EQ(nitrofs.members.back().key, "escaped_names");
  // Only a:b needs escaping among the default files; its original bytes are kept as hex, 61 3a 62.
  ASSERT_EQ(nitrofs.members.back().value.array.size(), 1u);
  EXPECT_EQ(json_string_member(nitrofs.members.back().value.array[0], "name_bytes", ""), "613a62");
}

// Without a banner make_rom leaves the header's banner offset at 0x68 zero. The target file still
// has its ninth member for the banner, with a zero first value and an empty array, while
// banner.bin is not written.
TEST(Extract, RomWithoutBannerWritesNoBannerFile) {
  test_rom::Options options;
  options.banner = false;
  const test_rom::Rom rom = test_rom::make_rom(options);
  const test_rom::TestRelease release = test_rom::release_for(rom.bytes, kFullSize);
  const auto dir = fresh_folder();
  write_file(dir / "game.nds", rom.bytes);
  JsonWriter summary;
  summary.begin_object();
  testing::internal::CaptureStderr();
  extract_rom(file_paths(dir / "game.nds", dir), summary, release.release);
  // The capture has to be ended even though the progress text is not compared here.
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(dir / "data/local/rom/banner.bin"));
  const JsonValue target = parse_json(text_of(dir / "knowledge/supported_target.json"));
  const JsonValue& banner = target.members[8].value;
  EXPECT_EQ(banner.members[0].value.number, 0);
  EXPECT_TRUE(banner.members[1].value.boolean);
  EXPECT_TRUE(banner.members[2].value.array.empty());
}

}  // namespace
}  // namespace mvale
