#pragma once
// The windowed run of the game.
#include "app/command_line.h"
#include "install/install_paths.h"

namespace mvale {

// Plays the installed game with its module's tables already installed; returns the
// process's exit code.
int run_game(const InstallPaths& paths, const Options& options);

}  // namespace mvale
