/*
 * Builds small extraction folders by hand and checks how read_images and read_entries accept or
 * refuse them. The helpers write an image file and return its matching table row, so a test joins
 * rows under the header, writes images.tsv and reads the folder back. Refusal tests start from a
 * table known to be accepted and change one thing, so the message can be tied to that change. An
 * empty string from failure_of means that nothing was refused.
 */
#include "install/image_set.h"

#include <gtest/gtest.h>

#include <format>

#include "../common/test_support.h"
#include "common/file.h"
#include "common/sha256.h"
#include "install/image_tables.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;

// The eleven column names must match exactly. The column numbers passed to with_field below count
// from 0 in this order, so 3 is base and 10 is sha256.
const char* kHeader = "cpu\tname\tkind\tbase\tsize\tbss\toverlay\tsinit_start\tsinit_end\tfile\tsha256\n";

// Writes an image file and returns its row.
std::string row(const std::filesystem::path& dir, const std::string& cpu, const std::string& name,
                const std::string& kind, u32 base, const Bytes& bytes, u32 bss = 0, int overlay = -1, u32 s0 = 0,
                u32 s1 = 0) {
  const std::string file = cpu + "/" + name + ".bin";
  // The file is written before its row is formed, and the row's size and digest come from the same
  // bytes, so an unedited row agrees with the disk.
  write_file(dir / "rom" / file, bytes);
  write_file(dir / "rom" / kExtractionMark, {});
  // Base and initializer bounds are eight hex digits without a prefix; size, bss and overlay are
  // decimal.
  return std::format("{}\t{}\t{}\t{:08x}\t{}\t{}\t{}\t{:08x}\t{:08x}\t{}\t{}\n", cpu, name, kind, base, bytes.size(),
                     bss, overlay, s0, s1, file, to_hex(sha256(bytes)));
}

// Overlays share one base but differ in length and fill: overlay 3 has 0x20 + 12 = 0x2C bytes of
// value 3. Only overlay 0 has a bss. The default skip of -1 matches no id, so the list is
// complete.
std::string overlay_rows(const std::filesystem::path& dir, int count, int skip = -1) {
  std::string rows;
  for (int id = 0; id < count; ++id) {
    if (id == skip) continue;
    rows += row(dir, "arm9", std::format("overlay_{:02}", id), "overlay", 0x0215A0C0,
                Bytes(static_cast<std::size_t>(0x20 + id * 4), u8(id)), id == 0 ? 0x100 : 0, id, 0, 0);
  }
  return rows;
}

// Lookup depends on context: find_image takes the index of the image from which the address is
// seen, or -1 for none, and reports through other when the address belongs to overlays that this
// context does not select.
TEST(ImageSet, ReadsImagesAndLooksThemUp) {
  const auto dir = fresh_folder();
  Bytes code(0x100);
  // Each byte equals its offset, so a word read back shows where it came from.
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<u8>(i);
  // Blank lines before the header and between rows, with either line ending, must be skipped.
  std::string text = "\r\n" + std::string(kHeader);
  text += row(dir, "arm9", "static", "code", 0x02000000, code);
  text += "\n\r\n";
  text += row(dir, "arm7", "wram", "code", 0x037F8000, Bytes(8, 7), 16);
  text += overlay_rows(dir, 30);
  write_text_file(dir / "rom/images.tsv", text);
  const ImageSet set = read_images(dir);
  // The static image, the ARM7 image and 30 overlays.
  ASSERT_EQ(set.images.size(), 32u);
  EXPECT_EQ(set.overlay_base, 0x0215A0C0u);
  // 0x20 bytes plus 0x100 of bss reach further than the longest other overlay, which is number 29
  // with 0x94 bytes.
  EXPECT_EQ(set.overlay_end, 0x0215A0C0u + 0x120);  // overlay 0 with its bss tail
  EXPECT_EQ(image_name(set.images[1]), "arm7.wram");
  EXPECT_EQ(set.images[1].bss, 16u);

  // Starts as true so that the first check proves the call writes false rather than leaving it
  // alone.
  bool other = true;
  // 0x020000FF is the last byte of the image and 0x02000100 the first one after it.
  EXPECT_EQ(set.find_image(Cpu::arm9, 0x020000FF, -1, &other), 0);
  EXPECT_FALSE(other);
  EXPECT_EQ(set.find_image(Cpu::arm9, 0x02000100, -1, &other), -1);
  EXPECT_FALSE(other);
  EXPECT_EQ(set.find_image(Cpu::arm7, 0x02000000, -1), -1);
  // Images keep the order of their rows: two images come before the overlays, so overlay 3 sits at
  // index 5.
  const s32 overlay3 = 5;
  ASSERT_EQ(set.images[overlay3].overlay, 3);
  EXPECT_EQ(set.find_image(Cpu::arm9, 0x0215A0C4, overlay3, &other), overlay3);
  EXPECT_FALSE(other);
  // Index 0 is the static image, which does not say which overlay is loaded, so the shared address
  // stays unresolved.
  EXPECT_EQ(set.find_image(Cpu::arm9, 0x0215A0C4, 0, &other), -1);
  EXPECT_TRUE(other);
  // Overlay 0 stores only 0x20 bytes, so offset 0x30 is in its bss and no image is returned, even
  // with overlay 0 as the context.
  EXPECT_EQ(set.find_image(Cpu::arm9, 0x0215A0C0 + 0x30, 2, &other), -1);  // overlay 0's bss tail
  EXPECT_TRUE(other);

  EXPECT_EQ(set.read_word(0, 0x02000004), 0x07060504u);
  // The word is taken from the aligned address 0x02000004 and rotated right: 0x07060504 becomes
  // 0x05040706.
  EXPECT_EQ(set.read_word(0, 0x02000006), 0x05040706u);  // rotated by 16 bits
  EXPECT_EQ(set.read_word(0, 0x020000FC), 0xFFFEFDFCu);
  // 0x02000102 aligns down to 0x02000100, just past the image.
  EXPECT_FALSE(set.read_word(0, 0x020000FE + 4).has_value());
  EXPECT_FALSE(set.read_word(0, 0x0215A0C0).has_value());  // no overlay context
  EXPECT_EQ(set.read_word(overlay3, 0x0215A0C0), 0x03030303u);
}

TEST(ImageSet, RowRefusals) {
  const auto dir = fresh_folder();
  // The full overlay list goes into each table, otherwise a line without faults would be refused
  // for an incomplete list.
  const std::string overlays = overlay_rows(dir, 30);
  const std::string good = row(dir, "arm9", "static", "code", 0x02000000, Bytes(16, 1));
  auto refusal = [&](const std::string& line) {
    write_text_file(dir / "rom/images.tsv", std::string(kHeader) + line + overlays);
    return failure_of([&] { read_images(dir); });
  };
  // Replaces one field of the good row and leaves the image file alone, so the table and the disk
  // may disagree on purpose.
  auto with_field = [&](std::size_t column, const std::string& value) {
    std::vector<std::string> fields;
    // Drops the line break, which would otherwise become part of the last field.
    std::string line = good.substr(0, good.size() - 1);
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    fields[column] = value;
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + fields[i];
    return out + "\n";
  };
  EXPECT_EQ(refusal(good), "");
  // Each row must fail at the check named in its message. Size 15 gets past the range check and is
  // refused only against the 16 bytes on disk, and 2147483648 is one more than a signed 32-bit
  // overlay number can hold.
  const std::pair<std::string, std::string> cases[] = {
      {"arm9\tstatic\n", "images.tsv: expected 11 fields, found 2"},
      {with_field(0, "arm11"), "images.tsv: unknown CPU arm11"},
      {with_field(3, "0x02000000"), "images.tsv: bad base \"0x02000000\""},
      {with_field(3, ""), "images.tsv: bad base \"\""},
      {with_field(3, "100000000"), "images.tsv: bad base \"100000000\""},
      {with_field(4, "+16"), "images.tsv: bad size \"+16\""},
      {with_field(5, "-1"), "images.tsv: bad bss \"-1\""},
      {with_field(6, "--1"), "images.tsv: bad overlay \"--1\""},
      {with_field(6, "2147483648"), "images.tsv: bad overlay \"2147483648\""},
      {with_field(7, "g"), "images.tsv: bad sinit start \"g\""},
      {with_field(8, " 0"), "images.tsv: bad sinit end \" 0\""},
      {with_field(1, "Static"), "images.tsv: invalid or duplicate image arm9.Static"},
      {with_field(1, "st.atic"), "images.tsv: invalid or duplicate image arm9.st.atic"},
      {with_field(1, ""), "images.tsv: invalid or duplicate image arm9."},
      {with_field(9, "arm9/Static.bin"), "images.tsv: invalid or duplicate image arm9.static"},
      {good + good, "images.tsv: invalid or duplicate image arm9.static"},
      {with_field(3, "02000002"), "images.tsv: invalid range for arm9.static"},
      {with_field(4, "0"), "images.tsv: invalid range for arm9.static"},
      {with_field(2, "text"), "images.tsv: invalid image kind or overlay fields for arm9.static"},
      {with_field(6, "3"), "images.tsv: invalid image kind or overlay fields for arm9.static"},
      {with_field(4, "15"), "arm9/static.bin is 16 bytes; the manifest says 15. Run extract again."},
      {with_field(10, std::string(64, 'a')), "arm9/static.bin does not match its SHA-256. Run extract again."},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(refusal(line), message) << line;
  // An image that ends exactly at 2^32 is accepted; one byte more is not.
  EXPECT_EQ(refusal(with_field(3, "fffffff0")), "");
  // 0xFFFFFFF0 plus 16 bytes ends at 2^32, and the single bss byte goes over, so bss counts
  // towards the range.
  const std::string edge = row(dir, "arm9", "top", "data", 0xFFFFFFF0, Bytes(16, 2), 1);
  EXPECT_EQ(refusal(edge), "images.tsv: invalid range for arm9.top");

  write_text_file(dir / "rom/images.tsv", "cpu\tname\n");
  EXPECT_EQ(failure_of([&] { read_images(dir); }), "images.tsv: unexpected header. Run extract again.");
}

// The base table lacks overlay 7, and each case supplies it, supplies something else or leaves the
// gap open.
TEST(ImageSet, OverlayRefusals) {
  const auto dir = fresh_folder();
  const std::string base = overlay_rows(dir, 30, 7);
  auto refusal = [&](const std::string& line) {
    write_text_file(dir / "rom/images.tsv", std::string(kHeader) + base + line);
    return failure_of([&] { read_images(dir); });
  };
  // 0x40 bytes put the end of the image at 0x0215A100, the highest end an initializer table may
  // have.
  const Bytes seven(0x40, 7);
  EXPECT_EQ(refusal(row(dir, "arm9", "overlay_07", "overlay", 0x0215A0C0, seven, 0, 7)), "");
  EXPECT_EQ(refusal(row(dir, "arm9", "overlay_07", "overlay", 0x0215A0C0, seven, 0, 7, 0x0215A0C0, 0x0215A100)), "");
  // An empty table is accepted even though 0x10 lies outside the image.
  EXPECT_EQ(refusal(row(dir, "arm9", "overlay_07", "overlay", 0x0215A0C0, seven, 0, 7, 0x10, 0x10)), "");
  // Rows are built before the loop runs, and those with the same CPU and name write the same
  // bytes, so no case spoils another's file. The table ending at 0x0215A104 is one word too long,
  // the one at 0x0215A0C2 is misaligned, and the last one ends before it starts.
  const std::pair<std::string, std::string> cases[] = {
      {row(dir, "arm9", "overlay_07", "overlay", 0x0215A0C4, seven, 0, 7),
       "images.tsv: invalid or duplicate overlay 7"},
      {row(dir, "arm7", "overlay_07", "overlay", 0x0215A0C0, seven, 0, 7),
       "images.tsv: invalid or duplicate overlay 7"},
      {row(dir, "arm9", "overlay_30", "overlay", 0x0215A0C0, seven, 0, 30),
       "images.tsv: invalid or duplicate overlay 30"},
      {row(dir, "arm9", "overlay_x", "overlay", 0x0215A0C0, seven, 0, 3), "images.tsv: invalid or duplicate overlay 3"},
      {row(dir, "arm9", "overlay_07", "overlay", 0x0215A0C0, seven, 0, 7, 0x0215A0C0, 0x0215A104),
       "images.tsv: invalid initializer table for arm9.overlay_07"},
      {row(dir, "arm9", "overlay_07", "overlay", 0x0215A0C0, seven, 0, 7, 0x0215A0C2, 0x0215A0C6),
       "images.tsv: invalid initializer table for arm9.overlay_07"},
      {row(dir, "arm9", "overlay_07", "overlay", 0x0215A0C0, seven, 0, 7, 0x0215A0D0, 0x0215A0C8),
       "images.tsv: invalid initializer table for arm9.overlay_07"},
      {"", std::format("incomplete overlay list in {}. Run extract again.",
                       display_path(std::filesystem::absolute(dir / "rom/images.tsv")))},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(refusal(line), message) << line;
}

TEST(ImageSet, Entries) {
  const auto dir = fresh_folder();
  // Hex digits may be in either case, and the odd address must come back with its low bit intact.
  const std::string body =
      "arm9\tentry\t02000800\narm9\tautoload_hook\t02000900\narm7\tentry\t037F8000\n"
      "arm7\tautoload_hook\t037f8001\n";
  write_file(dir / "rom" / kExtractionMark, {});
  // A header ending in CRLF may stand above rows that end in LF.
  write_text_file(dir / "rom/entries.tsv", "cpu\tkind\taddress\r\n" + body);
  const std::vector<EntryPoint> entries = read_entries(dir);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].kind, EntryKind::autoload_hook);
  EXPECT_EQ(entries[2].address, 0x037F8000u);
  EXPECT_EQ(entries[3].address, 0x037F8001u);

  // A header without a line break is refused as well. Whatever follows the second tab is the
  // address, so a trailing tab makes the address invalid rather than adding a field. The last case
  // is a valid row, refused because the other three entries are absent.
  const std::pair<std::string, std::string> cases[] = {
      {"cpu\tkind\taddress \n" + body, "entries.tsv: unexpected header"},
      {"cpu\tkind\taddress", "entries.tsv: unexpected header"},
      {"cpu\tkind\taddress\narm9\tentry\n", "entries.tsv: malformed row"},
      {"cpu\tkind\taddress\narm9\t\n", "entries.tsv: malformed row"},
      {"cpu\tkind\taddress\narm11\tentry\t0\n", "entries.tsv: unknown CPU"},
      {"cpu\tkind\taddress\narm9\tsinit\t0\n", "entries.tsv: unknown entry kind"},
      {"cpu\tkind\taddress\narm9\tentry\t0\narm9\tentry\t4\n", "entries.tsv: duplicate entry"},
      {"cpu\tkind\taddress\narm9\tentry\t02000800\t\n", "entries.tsv: invalid address"},
      {"cpu\tkind\taddress\narm9\tentry\t0x2000800\n", "entries.tsv: invalid address"},
      {"cpu\tkind\taddress\narm9\tentry\t100000000\n", "entries.tsv: invalid address"},
      {"cpu\tkind\taddress\narm9\tentry\t\n", "entries.tsv: invalid address"},
      {"cpu\tkind\taddress\narm9\tentry\t0\n", "entries.tsv: expected an entry and an autoload hook for each CPU"},
  };
  for (const auto& [text, message] : cases) {
    write_text_file(dir / "rom/entries.tsv", text);
    EXPECT_EQ(failure_of([&] { read_entries(dir); }), message) << text;
  }
  EXPECT_EQ(entry_kind_name(EntryKind::gap), "gap");
  EXPECT_EQ(entry_kind_name(EntryKind::register_target), "register_target");
  // A value without a name of its own yields a question mark instead of a failure.
  EXPECT_EQ(entry_kind_name(static_cast<EntryKind>(11)), "?");
}

}  // namespace
}  // namespace mvale
