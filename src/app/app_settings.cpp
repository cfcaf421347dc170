// The App's saves of the settings file: after the player's or the hotkeys' edits, and
// at the end of a played run with the windows' sizes and places.
#include <SDL.h>

#include <format>

#include "app/app.h"
#include "app/settings_file.h"
#include "app/start_checks.h"

namespace mvale {

void App::save_settings() {
  // Unattended runs and --no-save-settings leave the player's file alone.
  if (options.no_save_settings || script_mode || inject_mode) return;
  try {
    save_settings_file(settings_path, settings_to_save(options, settings, file_settings));
  } catch (const std::exception& e) {
    notify(std::format("Settings could not be saved. {}", e.what()), true);
  }
}

void App::save_window_geometry() {
  if (options.no_save_settings || script_mode || inject_mode) return;
  WindowSettings& w = settings.window;
  if (remember_window_geometry(windows[0].window, options.hidden, w.width, w.height, w.position)) {
    const int display = SDL_GetWindowDisplayIndex(windows[0].window);
    if (display >= 0) w.display = display;
  }
  remember_window_geometry(windows[1].window, options.hidden, w.second_width, w.second_height, w.second_position);
  save_settings();
}

}  // namespace mvale
