#pragma once
// What a window manager sends when the player clicks a window's close button: the
// WM_DELETE_WINDOW message of X's window-manager protocol. (Kept apart: Xlib's macros
// clash with GoogleTest's names.)
#include <string>

namespace mvale::window_test {

// To the X window `id` (xdotool's decimal id) on `display` ("" for $DISPLAY); false when the
// display cannot be opened.
bool request_close(const std::string& display, const std::string& id);

}  // namespace mvale::window_test
