/*
 * Returns the X11 window id SDL holds for a window, or zero when SDL reports another subsystem.
 */
#include "x11_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace mvale::testing_support {

unsigned long x11_window_id(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo checks this version, so it is set first.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

}  // namespace mvale::testing_support
