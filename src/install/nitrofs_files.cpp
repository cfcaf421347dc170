#include "install/nitrofs_files.h"

#include <format>
#include <string>

#include "common/file.h"
#include "common/sha256.h"

namespace mvale {

NitroFsWritten write_nitrofs_files(ByteSpan rom, const NitroFs& fs, const std::filesystem::path& files_folder,
                                   const std::filesystem::path& knowledge_folder) {
  NitroFsWritten written;
  std::string index = "id\tpath\trom_offset\tsize\tsha256\tmagic\n";
  for (const NitroFsFile& file : fs.files) {
    // The FAT reader guarantees start <= end <= the ROM's length.
    const ByteSpan bytes = rom.subspan(file.fat.start, file.fat.end - file.fat.start);
    // Escaped names hold no separator, no "." or ".." component: the path stays below files_folder.
    write_file(files_folder / path_from_utf8(file.path), bytes);
    std::string magic;
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 4); ++i) magic += std::format("{:02x}", bytes[i]);
    index += std::format("{}\t{}\t0x{:07x}\t{}\t{}\t{}\n", file.id, file.path, file.fat.start, bytes.size(),
                         to_hex(sha256(bytes)), magic);
    written.named_bytes += bytes.size();
    if (!file.name_bytes.empty()) written.escaped.push_back(&file);
  }
  write_text_file(knowledge_folder / "nitrofs_index.tsv", index);
  return written;
}

}  // namespace mvale
