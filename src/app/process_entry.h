#pragma once
// The entry of the game program: the process is prepared, then `--install` takes
// the install road and anything else the play road.
#include <filesystem>

namespace mvale {

// The folder to work in: `current` when it holds a "knowledge" entry, else the
// first of the program's folder and its five parents that holds one, else `current`.
std::filesystem::path choose_game_folder(const std::filesystem::path& current,
                                         const std::filesystem::path& program_folder);

// The game folder becomes the working folder, closed standard streams are
// reopened (standard error into the game folder's data/local/reports when nobody
// reads it) and the crash handler is installed.
void prepare_process();

// A path the player typed, as seen from `folder` (the one it was typed in): absolute,
// normalised, without a trailing separator, so that "D/" and "." name folders. An
// empty path stays empty.
std::filesystem::path path_as_typed(const std::filesystem::path& folder, const std::filesystem::path& typed);

// The whole program; returns the process's exit code.
int game_main(int argc, char** argv);

}  // namespace mvale
