#pragma once
// The folders and files of one game folder, as the process entry and the install
// pipeline build them.
#include <filesystem>
#include <string_view>

namespace mvale {

// The folder inside a game folder where the player puts the dump (the title as a
// folder name: no colon, so that it is a valid folder name everywhere).
inline constexpr std::string_view kRomFolderName = "Marrowvale - Good Fellows";

struct InstallPaths {
  std::filesystem::path rom_folder;         // searched for the player's dump when rom_file is empty
  std::filesystem::path rom_file;           // one ROM file, or empty
  std::filesystem::path local_data_folder;  // "data/local"
  std::filesystem::path knowledge_folder;   // "knowledge"
};

// The paths of the game folder `game`; `rom_file` empty to search its ROM folder.
inline InstallPaths install_paths(const std::filesystem::path& game, const std::filesystem::path& rom_file = {}) {
  return InstallPaths{game / kRomFolderName, rom_file, game / "data" / "local", game / "knowledge"};
}

}  // namespace mvale
