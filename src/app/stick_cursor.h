#pragma once
// The cursor that a gamepad's right stick moves over the touch screen, faster the further the
// stick is pushed.
#include "app/settings.h"

namespace mvale {

inline constexpr float kScreenMaxX = 255.999f;
inline constexpr float kScreenMaxY = 191.999f;

struct StickCursor {
  Settings settings;  // its touch section's pointer settings
  float x = 128;      // DS pixels
  float y = 96;
  bool moved = false;  // by the last update

  // dt in seconds; the stick's x and y in -1..1.
  void update(float dt, float stick_x, float stick_y);
};

}  // namespace mvale
