/*
 * Loads the unpacked images and entry points back from their tables and answers address lookups
 * over them. read_images checks each row alone and against the rows before it, and only then reads
 * the file it names, whose size and hash must match. A mismatch throws, so a returned set has one
 * row for each overlay number and no duplicate names. Overlays share one region, so a lookup there
 * also needs the image it is made from.
 */
#include "install/image_set.h"

#include <algorithm>
#include <array>
#include <bit>
#include <format>
#include <set>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/sha256.h"
#include "common/tsv.h"
#include "cpu/layout.h"
#include "install/image_tables.h"

namespace mvale {
namespace {

constexpr u64 kTableLimit = 0x40000000;

// A view into `bytes`, so the caller must keep them alive while the text is in use.
std::string_view as_text(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

bool parse_unsigned(std::string_view text, unsigned base, u32& value) {
  u64 wide = 0;
  if (!parse_digits(text, base, 0xFFFFFFFF, wide)) return false;
  value = static_cast<u32>(wide);
  return true;
}

// The negative side reaches one further. For "-2147483648" the magnitude is 0x80000000, and 0
// minus it in unsigned arithmetic is 0x80000000 again, the lowest s32; without the minus the same
// digits are refused.
bool parse_signed(std::string_view text, s32& value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  u32 magnitude = 0;
  if (!parse_unsigned(text, 10, magnitude)) return false;
  if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return false;
  value = negative ? static_cast<s32>(0u - magnitude) : static_cast<s32>(magnitude);
  return true;
}

// No dot, slash or capital gets through. The name becomes part of a file path, and a dot would
// blur the "cpu.name" form that duplicates are found by.
bool valid_image_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// One row of images.tsv, its fields read but not yet checked against each other.
ProgramImage parse_image_row(const std::vector<std::string>& f) {
  if (f.size() != 11) fail("images.tsv: expected 11 fields, found {}", f.size());
  ProgramImage image;
  if (f[0] == "arm9") {
    image.cpu = Cpu::arm9;
  } else if (f[0] == "arm7") {
    image.cpu = Cpu::arm7;
  } else {
    fail("images.tsv: unknown CPU {}", f[0]);
  }
  image.name = f[1];
  // An unknown kind is refused with the row's other fields, in read_images.
  image.kind = parse_image_kind(f[2]).value_or(ImageKind::data);
  auto bad = [](const char* label, std::string_view text) { fail("images.tsv: bad {} \"{}\"", label, text); };
  if (!parse_unsigned(f[3], 16, image.base)) bad("base", f[3]);
  if (!parse_unsigned(f[4], 10, image.size)) bad("size", f[4]);
  if (!parse_unsigned(f[5], 10, image.bss)) bad("bss", f[5]);
  if (!parse_signed(f[6], image.overlay)) bad("overlay", f[6]);
  if (!parse_unsigned(f[7], 16, image.sinit_start)) bad("sinit start", f[7]);
  if (!parse_unsigned(f[8], 16, image.sinit_end)) bad("sinit end", f[8]);
  image.file = f[9];
  image.sha256 = f[10];
  // The column may hold only the path that CPU and name give. With the name check in read_images,
  // no row can point outside its CPU's folder.
  if (image.file != std::format("{}/{}.bin", f[0], image.name)) {
    fail("images.tsv: invalid or duplicate image {}", image_name(image));
  }
  return image;
}

// An overlay's own rules: its number seen once, at the overlay region, with its
// initializer table inside it.
void check_overlay_row(const ProgramImage& image, std::array<bool, layout::kOverlayCount>& overlays_seen) {
  // The range tests stand before overlays_seen is indexed; short-circuiting keeps a number outside
  // the list from reaching the array.
  if (image.base != layout::kOverlayBase || image.cpu != Cpu::arm9 || image.overlay < 0 ||
      image.overlay >= static_cast<s32>(layout::kOverlayCount) ||
      overlays_seen[static_cast<std::size_t>(image.overlay)]) {
    fail("images.tsv: invalid or duplicate overlay {}", image.overlay);
  }
  overlays_seen[static_cast<std::size_t>(image.overlay)] = true;
  // An overlay without initializers has equal bounds, such as 0 and 0, which need not lie in the
  // image. Otherwise the table must fit the stored bytes; bss does not count.
  const bool empty_table = image.sinit_start == image.sinit_end;
  if (image.sinit_start > image.sinit_end || image.sinit_start % 4 != 0 || image.sinit_end % 4 != 0 ||
      (!empty_table && (image.sinit_start < image.base || u64{image.sinit_end} > u64{image.base} + image.size))) {
    fail("images.tsv: invalid initializer table for {}", image_name(image));
  }
}

// The image's bytes, which must be those the manifest describes.
void read_image_bytes(ProgramImage& image, const std::filesystem::path& rom_folder) {
  image.bytes = read_file(rom_folder / path_from_utf8(image.file), kTableLimit);
  if (image.bytes.size() != image.size) {
    fail("{} is {} bytes; the manifest says {}. Run extract again.", image.file, image.bytes.size(), image.size);
  }
  if (to_hex(sha256(image.bytes)) != image.sha256)
    fail("{} does not match its SHA-256. Run extract again.", image.file);
}

}  // namespace

ImageSet read_images(const std::filesystem::path& local_data_folder) {
  const std::filesystem::path rom_folder = local_data_folder / "rom";
  const std::filesystem::path table = rom_folder / "images.tsv";
  require_complete_extraction(rom_folder);
  const Bytes content = read_file(table, kTableLimit);
  ImageSet set;
  std::set<std::string> names;
  std::array<bool, layout::kOverlayCount> overlays_seen{};
  u32 overlay_count = 0;

  const TsvTable rows = parse_tsv(as_text(content));
  if (!rows.columns.empty() && rows.columns != parse_tsv(kImagesTsvHeader).columns) {
    fail("images.tsv: unexpected header. Run extract again.");
  }
  for (const std::vector<std::string>& f : rows.rows) {
    ProgramImage image = parse_image_row(f);
    const std::string full_name = image_name(image);
    // The full name carries the CPU, so arm9.static and arm7.static may both exist.
    if (!valid_image_name(image.name) || !names.insert(full_name).second) {
      fail("images.tsv: invalid or duplicate image {}", full_name);
    }
    // In 64 bits the sum cannot wrap. An end of exactly 0x100000000, just past the last address,
    // is allowed.
    const u64 end = u64{image.base} + image.size + image.bss;
    if (image.base % 4 != 0 || image.size == 0 || end > 0x100000000ull) {
      fail("images.tsv: invalid range for {}", full_name);
    }
    // parse_image_row stores an unknown kind as data, so the text is looked at again to keep it
    // from passing as a data image.
    const bool known_kind = parse_image_kind(f[2]).has_value();
    const bool plain = known_kind && image.kind != ImageKind::overlay && image.overlay == -1 &&
                       image.sinit_start == 0 && image.sinit_end == 0;
    if (known_kind && image.kind == ImageKind::overlay) {
      check_overlay_row(image, overlays_seen);
      ++overlay_count;
    } else if (!plain) {
      fail("images.tsv: invalid image kind or overlay fields for {}", full_name);
    }
    read_image_bytes(image, rom_folder);
    if (image.kind == ImageKind::overlay) {
      // Zero stands for no overlay yet. The end is that of the longest overlay with its bss:
      // lengths 0x8000 and 0xC000 put it 0xC000 past the base.
      if (set.overlay_base == 0 || image.base < set.overlay_base) set.overlay_base = image.base;
      set.overlay_end = std::max(set.overlay_end, static_cast<u32>(end));
    }
    set.images.push_back(std::move(image));
  }
  // check_overlay_row has refused repeats and numbers out of range, so the right count means each
  // number is there.
  if (overlay_count != layout::kOverlayCount) {
    fail("incomplete overlay list in {}. Run extract again.", display_path(std::filesystem::absolute(table)));
  }
  return set;
}

// read_images demands the overlays but not these two, so their presence is a separate check.
void require_static_images(const ImageSet& set) {
  for (const Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    const bool found = std::any_of(set.images.begin(), set.images.end(), [&](const ProgramImage& image) {
      return image.cpu == cpu && image.name == "static";
    });
    if (!found) fail("images.tsv: no row for {}.static. Run extract again.", cpu_name(cpu));
  }
}

std::vector<EntryPoint> read_entries(const std::filesystem::path& local_data_folder) {
  require_complete_extraction(local_data_folder / "rom");
  const Bytes content = read_file(local_data_folder / "rom" / "entries.tsv", kTableLimit);
  std::string_view text = as_text(content);
  constexpr std::string_view kHeader = "cpu\tkind\taddress";
  // 16 is the length of the header. A line break must follow it at once, which refuses a further
  // column.
  if (text.size() <= 16 || !text.starts_with(kHeader) ||
      !(text.substr(16).starts_with("\n") || text.substr(16).starts_with("\r\n"))) {
    fail("entries.tsv: unexpected header");
  }
  std::vector<EntryPoint> entries;
  std::array<bool, 4> seen{};
  for (const std::vector<std::string>& f : parse_tsv(text).rows) {
    if (f.size() < 3) fail("entries.tsv: malformed row");
    EntryPoint entry;
    const std::string_view cpu = f[0];
    if (cpu == "arm9") {
      entry.cpu = Cpu::arm9;
    } else if (cpu == "arm7") {
      entry.cpu = Cpu::arm7;
    } else {
      fail("entries.tsv: unknown CPU");
    }
    const std::string_view kind = f[1];
    if (kind == "entry") {
      entry.kind = EntryKind::entry;
    } else if (kind == "autoload_hook") {
      entry.kind = EntryKind::autoload_hook;
    } else {
      fail("entries.tsv: unknown entry kind");
    }
    // Two slots per CPU, one per kind. This needs both enums to number the values used here 0 and
    // 1, so that the last slot is 1 * 2 + 1 = 3.
    bool& pair_seen = seen[static_cast<std::size_t>(entry.cpu) * 2 + static_cast<std::size_t>(entry.kind)];
    if (pair_seen) fail("entries.tsv: duplicate entry");
    pair_seen = true;
    // Everything after the second tab is the address, so a further tab makes it invalid.
    if (f.size() != 3 || !parse_unsigned(f[2], 16, entry.address)) fail("entries.tsv: invalid address");
    entries.push_back(entry);
  }
  for (bool pair_seen : seen) {
    if (!pair_seen) fail("entries.tsv: expected an entry and an autoload hook for each CPU");
  }
  return entries;
}

// Images that are no overlays are tried first, whatever the context. In the overlay region the
// address alone cannot tell which overlay is meant, so only the context image is tried. When that
// is no overlay or does not hold the address, in_other_overlay tells this -1 apart from one for an
// address outside the region.
s32 ImageSet::find_image(Cpu cpu, u32 address, s32 context_image, bool* in_other_overlay) const {
  if (in_other_overlay) *in_other_overlay = false;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ProgramImage& image = images[i];
    if (image.cpu == cpu && image.overlay == -1 && image.holds(address)) return static_cast<s32>(i);
  }
  if (cpu != Cpu::arm9 || !in_overlay_region(address)) return -1;
  if (context_image >= 0 && static_cast<std::size_t>(context_image) < images.size() &&
      images[static_cast<std::size_t>(context_image)].overlay >= 0) {
    if (images[static_cast<std::size_t>(context_image)].holds(address)) return context_image;
  }
  if (in_other_overlay) *in_other_overlay = true;
  return -1;
}

// Follows the ARM word load: the aligned word is rotated right by 8 bits per byte of misalignment.
// With bytes 11 22 33 44 at 0x02000000, address 0x02000001 gives 0x44332211 rotated to 0x11443322.
// `image_index` is not checked, so it must be valid.
std::optional<u32> ImageSet::read_word(s32 image_index, u32 address) const {
  const u32 aligned = address & ~3u;
  const s32 holder = find_image(images[static_cast<std::size_t>(image_index)].cpu, aligned, image_index);
  if (holder < 0) return std::nullopt;
  const ProgramImage& image = images[static_cast<std::size_t>(holder)];
  const u32 offset = aligned - image.base;
  // An image size need not be a multiple of 4: size 10 with offset 8 leaves two bytes, which make
  // no word.
  if (image.size - offset < 4) return std::nullopt;
  const u32 word = le32(image.bytes.data() + offset);
  return std::rotr(word, static_cast<int>(8 * (address & 3)));
}

std::string_view image_kind_name(ImageKind kind) {
  switch (kind) {
    case ImageKind::code: return "code";
    case ImageKind::data: return "data";
    case ImageKind::overlay: return "overlay";
  }
  return "?";
}

// Goes through image_kind_name so that both directions share one spelling. A new kind must be
// added to this list too, or its rows are refused.
std::optional<ImageKind> parse_image_kind(std::string_view text) {
  for (const ImageKind kind : {ImageKind::code, ImageKind::data, ImageKind::overlay}) {
    if (text == image_kind_name(kind)) return kind;
  }
  return std::nullopt;
}

std::string image_name(const ProgramImage& image) { return std::format("{}.{}", cpu_name(image.cpu), image.name); }

std::string_view entry_kind_name(EntryKind kind) {
  // Indexed by the enum's value, so the order must be that of EntryKind.
  static constexpr std::string_view kNames[] = {
      "entry",           "autoload_hook", "sinit",       "call",    "tail", "literal_branch",
      "register_target", "jump_table",    "irq_handler", "pointer", "gap"};
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kNames) ? kNames[index] : "?";
}

}  // namespace mvale
