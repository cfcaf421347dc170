#pragma once
// The extracted program images read back, with the CPUs' entry points.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

// What an image holds, as the images table names it.
enum class ImageKind : u8 { code = 0, data = 1, overlay = 2 };

// "code", "data", "overlay".
std::string_view image_kind_name(ImageKind kind);
// The kind the images table's text names, or nothing for any other text.
std::optional<ImageKind> parse_image_kind(std::string_view text);

struct ProgramImage {
  Cpu cpu = Cpu::arm9;
  std::string name;
  ImageKind kind = ImageKind::code;
  u32 base = 0;
  u32 size = 0;
  u32 bss = 0;
  s32 overlay = -1;
  u32 sinit_start = 0;
  u32 sinit_end = 0;
  std::string file;
  std::string sha256;
  Bytes bytes;

  bool holds(u32 address) const { return address >= base && address - base < size; }
};

struct ImageSet {
  std::vector<ProgramImage> images;
  u32 overlay_base = 0;
  u32 overlay_end = 0;

  // The index of the image that holds `address` for `cpu`, or -1. In the ARM9
  // overlay region only the context overlay counts; `in_other_overlay` is then set
  // when that overlay does not hold the address.
  s32 find_image(Cpu cpu, u32 address, s32 context_image, bool* in_other_overlay = nullptr) const;

  // The word an ARM word load of `address` delivers, read from the images.
  std::optional<u32> read_word(s32 image_index, u32 address) const;

  bool in_overlay_region(u32 address) const { return address >= overlay_base && address < overlay_end; }
};

enum class EntryKind : u8 {
  entry = 0,
  autoload_hook = 1,
  sinit = 2,
  call = 3,
  tail = 4,
  literal_branch = 5,
  register_target = 6,
  jump_table = 7,
  irq_handler = 8,
  pointer = 9,
  gap = 10,
};

struct EntryPoint {
  u32 address = 0;
  EntryKind kind = EntryKind::entry;
  Cpu cpu = Cpu::arm9;
};

ImageSet read_images(const std::filesystem::path& local_data_folder);

// Every extraction writes both CPUs' static images, without which nothing can be
// explored or booted: fails "images.tsv: no row for arm7.static. Run extract again."
void require_static_images(const ImageSet& set);
std::vector<EntryPoint> read_entries(const std::filesystem::path& local_data_folder);

std::string image_name(const ProgramImage& image);
std::string_view entry_kind_name(EntryKind kind);

}  // namespace mvale
