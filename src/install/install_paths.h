#pragma once
// The folders and files of one game folder, as the process entry and the install
// pipeline build them.
#include <filesystem>

namespace mvale {

struct InstallPaths {
  std::filesystem::path rom_folder;         // searched for the player's dump when rom_file is empty
  std::filesystem::path rom_file;           // one ROM file, or empty
  std::filesystem::path local_data_folder;  // "data/local"
  std::filesystem::path knowledge_folder;   // "knowledge"
};

}  // namespace mvale
