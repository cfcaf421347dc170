#pragma once
// The ROM's file system written out as plain files, with its index table.
#include <filesystem>
#include <vector>

#include "common/types.h"
#include "install/rom_contents.h"

namespace mvale {

struct NitroFsWritten {
  u64 named_bytes = 0;
  std::vector<const NitroFsFile*> escaped;  // files whose names needed escaping, by id
};

// Writes every named file under `files_folder` and nitrofs_index.tsv into `knowledge_folder`.
NitroFsWritten write_nitrofs_files(ByteSpan rom, const NitroFs& fs, const std::filesystem::path& files_folder,
                                   const std::filesystem::path& knowledge_folder);

}  // namespace mvale
