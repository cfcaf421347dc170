#pragma once
// Everything the presenter draws one window from, and the pure part of building
// it: the layout, the look, and where the pointer marker sits.
#include <string>

#include "app/screen_layout.h"
#include "app/settings.h"
#include "common/types.h"
#include "gpu/window_view.h"

namespace mvale {

// What the App knows of the pointers when it publishes one window's view.
struct PointerMarker {
  s64 now_ns = 0;
  s64 last_activity_ns = 0;
  bool stylus_held = false;
  bool stylus_in_this_window = false;
  float stylus_x = 0;  // DS pixels of the bottom screen
  float stylus_y = 0;
  bool stick_active = false;
  float stick_x = 0;  // DS pixels of the bottom screen
  float stick_y = 0;
  bool hovering = false;  // over this window's touch screen
  float hover_x = 0;      // window pixels
  float hover_y = 0;
};

// The view body of one window (everything but the presenter's own fields).
// `cursor_at` is the --cursor-at text ("X,Y" in DS pixels, or empty); it shows the
// marker there even while the overlay is open.
WindowView build_window_view(const ScreenLayout& layout, const Settings& settings, const PointerMarker& pointer,
                             bool overlay_open, const std::string& cursor_at, s32 mic_state, bool blowing, bool vsync);

}  // namespace mvale
