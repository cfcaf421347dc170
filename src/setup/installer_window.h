#pragma once
// The installer window: "Harbor Setup" in a window of its own, where the player picks
// the ROM and a folder, watches the install and then plays. Main thread only: SDL's
// events, the page drawing and the presenter's passes all run in its loop.
#include <filesystem>

union SDL_Event;

namespace mvale::setup {

struct InstallerState;

// Shows the window until the player closes it; 0 when its install succeeded or a
// pretend page showed, 1 otherwise. Without a display, and when SDL or Vulkan cannot
// start, it throws.
int run_installer_window(const std::filesystem::path& setup_files, const std::filesystem::path& rom);

// What one SDL event does to the installer (before ImGui sees it): a close request
// cancels a running install, else closes the window; a dropped file becomes the ROM.
void handle_installer_event(InstallerState& state, const SDL_Event& event);

}  // namespace mvale::setup
