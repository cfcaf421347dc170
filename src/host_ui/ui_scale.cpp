#include "host_ui/ui_scale.h"

#include <SDL.h>

#include <cmath>

namespace mvale {

float ui_scale_from_dpi(bool known, float dpi) {
  // SDL2 has no content scale: the DPI stands in for it, in the quarter steps desktops
  // offer. A figure that is no DPI (zero, negative, not finite) counts as unknown.
  if (!known || !(dpi > 0.0f) || !std::isfinite(dpi)) return 1.0f;
  const float quarters = std::floor(dpi / 96.0f * 4.0f);
  return quarters < 4.0f ? 1.0f : quarters / 4.0f;
}

float ui_scale(int display_index) {
  float horizontal = 0.0f;
  const bool known = SDL_GetDisplayDPI(display_index, nullptr, &horizontal, nullptr) == 0;
  return ui_scale_from_dpi(known, horizontal);
}

}  // namespace mvale
