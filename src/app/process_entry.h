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
// reopened (standard error into data/local/reports when nobody reads it) and the
// crash handler is installed.
void prepare_process();

// The whole program; returns the process's exit code.
int game_main(int argc, char** argv);

}  // namespace mvale
