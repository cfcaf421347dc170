#pragma once
// What the presenter draws one window from: where each DS screen lies in the
// window's pixels and how the window looks. Plain records; the App fills them.
#include "common/types.h"

namespace mvale {

struct ScreenPlacement {
  bool visible = false;
  float origin_x = 0;  // window position of the screen's corner at DS pixel (0, 0)
  float origin_y = 0;
  float x_axis[2] = {0, 0};  // window displacement for one DS pixel along the screen's x
  float y_axis[2] = {0, 0};
  float scale = 0;  // window pixels per DS pixel of this screen
};

struct ScreenLayout {
  ScreenPlacement top;
  ScreenPlacement bottom;  // the touch screen
  float scale = 0;         // window pixels per content pixel; 0 when nothing fits
  s32 width = 0;
  s32 height = 0;
};

// Sampling filters of the screens.
enum PresentFilter : u8 { kFilterNearest = 0, kFilterSharpBilinear = 1, kFilterBilinear = 2 };

// The looks of the pointer marker (the first three touch cursor kinds).
enum MarkerKind : s32 { kMarkerStylus = 0, kMarkerCrosshair = 1, kMarkerArrow = 2 };

struct WindowView {
  s32 window = 0;  // the presenter's handle of the window (0 for none)
  ScreenLayout layout;
  u8 filter = kFilterNearest;
  bool cursor_shown = false;
  s32 cursor_kind = kMarkerStylus;  // stylus, crosshair or arrow
  float cursor_x = 0;               // window pixels
  float cursor_y = 0;
  s32 mic_state = 0;  // 0 idle, 1 the recording device is open, 2 waiting for push-to-talk
  bool blowing = false;
  float clear_colour[4] = {0.04f, 0.04f, 0.06f, 1.0f};
  s32 pixel_width = 0;
  s32 pixel_height = 0;
  bool vsync = false;
  bool main = false;
};

}  // namespace mvale
