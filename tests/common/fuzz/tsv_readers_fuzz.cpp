// libFuzzer target for the tab-separated readers: any input is a table for the
// common parser, and is read back as the extraction's images.tsv and entries.tsv
// from a folder of its own. Every reader must refuse bad input with a Failure,
// never crash or read outside its buffer.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <string_view>

#include "common/failure.h"
#include "common/file.h"
#include "common/tsv.h"
#include "install/image_set.h"
#include "install/image_tables.h"
#include "refused_or_read.h"

namespace {

// One folder per process, holding a complete extraction's mark and one small
// image. libFuzzer ends without running destructors, so each run first removes
// the folders of runs that are gone.
struct Folder {
  // In memory where the machine has it: two files are written per input.
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                         : std::filesystem::temp_directory_path();
  std::filesystem::path path = base / std::format("mvale-fuzz-tsv-{}", ::getpid());
  Folder() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("mvale-fuzz-tsv-")) continue;
      const int pid = std::atoi(name.c_str() + 15);
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), error);
    }
    mvale::write_file(path / "rom" / mvale::kExtractionMark, {});
    mvale::write_text_file(path / "rom" / "arm9" / "static.bin", "0123456789abcdef");
  }
};

const std::filesystem::path& folder() {
  static const Folder made;
  return made.path;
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
