#pragma once
// The install road of the game program: `marrowvale --install [--rom FILE] [--to FOLDER]`.
#include <filesystem>

namespace mvale {

// Reads the install options from argv[first] on and returns the install's exit
// code: 2 for options it cannot read. `setup_folder` is the folder of Setup's own
// files (the running program's). Errors it does not handle escape as exceptions.
int setup_main(const std::filesystem::path& setup_folder, int argc, char** argv, int first);

struct SupportedRelease;

namespace setup {

// The console install: a step line as each step starts, then the final line, all on
// standard error; 0 installed, 1 failed. SIGINT, SIGTERM and SIGHUP cancel it (1,
// "Installation cancelled."). `release` is the one the ROM must match.
int install_on_console(const std::filesystem::path& setup_folder, std::filesystem::path rom,
                       std::filesystem::path destination, const SupportedRelease& release);

}  // namespace setup

}  // namespace mvale
