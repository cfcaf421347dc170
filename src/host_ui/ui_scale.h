#pragma once
// How much larger than at 96 dpi text and controls are drawn on a display.

namespace mvale {

// The scale for a display of `dpi` dots per inch across: dpi / 96 rounded down to a
// quarter, at least 1. `known` false (the display would not tell) gives 1.
float ui_scale_from_dpi(bool known, float dpi);

// The scale of display `display_index` (SDL's video subsystem must be up).
float ui_scale(int display_index);

}  // namespace mvale
