#pragma once
// The X window behind an SDL window, kept apart from the tests: X's headers define
// macros (None, Bool, Status) that clash with other headers.
struct SDL_Window;

namespace mvale::testing_support {

// 0 when the window is not an X11 window.
unsigned long x11_window_id(SDL_Window* window);

}  // namespace mvale::testing_support
