/*
 * Shows SDL's modal error box with no parent window, after looking for an X11 or Wayland display
 * in the environment.
 */
#include "app/message_box.h"

#include <SDL.h>

#include "common/file.h"

namespace mvale {

void show_error_box(const std::string& title, const std::string& text) {
  if (get_env("DISPLAY").empty() && get_env("WAYLAND_DISPLAY").empty()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr);
}

}  // namespace mvale
