// libFuzzer target for the tab-separated readers: any input is a table for the
// common parser, and is read back as the extraction's images.tsv and entries.tsv
// from a folder of its own. Every reader must refuse bad input with a Failure,
// never crash or read outside its buffer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/failure.h"
#include "common/file.h"
#include "common/tsv.h"
#include "install/image_set.h"
#include "install/image_tables.h"
#include "refused_or_read.h"
#include "scratch_folder.h"

namespace {

// The folder of this process, holding a complete extraction's mark and one small
// image; two files are written into it per input.
const std::filesystem::path& folder() {
  static const struct Made {
    mvale::fuzzing::ScratchFolder scratch{"mvale-fuzz-tsv"};
    Made() {
      mvale::write_file(scratch.path() / "rom" / mvale::kExtractionMark, {});
      mvale::write_text_file(scratch.path() / "rom" / "arm9" / "static.bin", "0123456789abcdef");
    }
  } made;
  return made.scratch.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mvale;
  using fuzzing::refused_or_read;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  refused_or_read([&] {
    const TsvTable table = parse_tsv(text);
    for (const std::string& column : table.columns) (void)tsv_column(table, column);
  });
  write_text_file(folder() / "rom" / "images.tsv", text);
  write_text_file(folder() / "rom" / "entries.tsv", text);
  refused_or_read([&] { (void)read_images(folder()); });
  refused_or_read([&] { (void)read_entries(folder()); });
  return 0;
}
