#pragma once
// The program images an extraction writes, and the exact text of images.tsv and entries.tsv.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"
#include "install/image_set.h"
#include "install/rom_header.h"

namespace mvale {

struct ImageRow {
  Cpu cpu = Cpu::arm9;
  std::string name;
  ImageKind kind = ImageKind::code;
  std::string file;  // relative to the rom folder: "arm9/static.bin"
  u32 base = 0;
  u32 size = 0;
  u32 bss = 0;
  u32 sinit_start = 0;
  u32 sinit_end = 0;
  s32 overlay = -1;
  std::string sha256;
};

// The last file an extraction writes into data/local/rom; every reader of the
// folder refuses it without this mark.
inline constexpr const char kExtractionMark[] = "extraction.done";
// The extraction's work folder inside data/local, moved into place at the end.
inline constexpr const char kExtractionWorkFolder[] = ".extraction";

// Fails unless the rom folder holds a complete extraction.
void require_complete_extraction(const std::filesystem::path& rom_folder);

inline constexpr std::string_view kImagesTsvHeader =
    "cpu\tname\tkind\tbase\tsize\tbss\toverlay\tsinit_start\tsinit_end\tfile\tsha256";

// Writes the image's bytes under the rom folder, completes the row and appends it.
void write_image_file(const std::filesystem::path& rom_folder, std::vector<ImageRow>& rows, ImageRow row,
                      ByteSpan bytes);

std::string images_tsv_text(const std::vector<ImageRow>& rows);
std::string entries_tsv_text(const RomHeader& header);

}  // namespace mvale
