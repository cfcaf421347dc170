/*
 * Builds the rows and text of the extraction's tables. Each image file is written first and its
 * row collected in a shared vector, which is later turned into tab-separated text in the order the
 * rows were added.
 */
#include "install/image_tables.h"

#include <format>

#include "common/failure.h"
#include "common/file.h"
#include "common/sha256.h"
#include "host/file.h"

namespace mvale {

void write_image_file(const std::filesystem::path& rom_folder, std::vector<ImageRow>& rows, ImageRow row,
                      ByteSpan bytes) {
  row.size = static_cast<u32>(bytes.size());
  row.sha256 = to_hex(sha256(bytes));
  // The row joins the list after the write, so a write that throws leaves no row for a missing
  // file.
  write_file(rom_folder / path_from_utf8(row.file), bytes);
  rows.push_back(std::move(row));
}

void require_complete_extraction(const std::filesystem::path& rom_folder) {
  // lstat only: the mark is never opened, so nothing put in its place can block.
  const host::LinkStatus mark = host::link_status(rom_folder / kExtractionMark);
  // A folder or a symlink under the mark's name counts as missing too.
  if (!mark.is_regular)
    fail("{} holds no complete extraction ({} is missing). Run extract again.", display_path(rom_folder),
         kExtractionMark);
}

std::string images_tsv_text(const std::vector<ImageRow>& rows) {
  std::string text(kImagesTsvHeader);
  text += '\n';
  for (const ImageRow& r : rows) {
    // The argument order must match the columns of kImagesTsvHeader. Addresses are eight hex
    // digits without 0x, sizes are decimal.
    text += std::format("{}\t{}\t{}\t{:08x}\t{}\t{}\t{}\t{:08x}\t{:08x}\t{}\t{}\n", cpu_name(r.cpu), r.name,
                        image_kind_name(r.kind), r.base, r.size, r.bss, r.overlay, r.sinit_start, r.sinit_end, r.file,
                        r.sha256);
  }
  return text;
}

std::string entries_tsv_text(const RomHeader& h) {
  return std::format(
      "cpu\tkind\taddress\narm9\tentry\t{:08x}\narm9\tautoload_hook\t{:08x}\narm7\tentry\t{:08x}\narm7\tautoload_"
      "hook\t{:08x}\n",
      h.binary(Cpu::arm9).entry, h.autoload_hooks[0], h.binary(Cpu::arm7).entry, h.autoload_hooks[1]);
}

}  // namespace mvale
