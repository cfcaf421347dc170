/*
 * Shows an error in an SDL message box, first wrapping its text by turning spaces into line
 * breaks.
 */
#include "host_ui/message_box.h"

#include <SDL.h>

#include "common/file.h"

namespace mvale {

std::string wrap_lines(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t line_start = 0;  // in `out`
  std::size_t last_space = std::string::npos;
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') {
      line_start = out.size();
      last_space = std::string::npos;
      continue;
    }
    if (c == ' ') last_space = out.size() - 1;
    if (out.size() - line_start > width && last_space != std::string::npos) {
      out[last_space] = '\n';
      line_start = last_space + 1;
      last_space = std::string::npos;
    }
  }
  return out;
}

void show_error_box(const std::string& title, const std::string& text) {
  if (get_env("DISPLAY").empty() && get_env("WAYLAND_DISPLAY").empty()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), wrap_lines(text, 80).c_str(), nullptr);
}

}  // namespace mvale
