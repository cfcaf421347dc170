/*
 * Moves the cursor by one time step, with a speed that grows from the deadzone's edge to full
 * push, and reports whether the position changed.
 */
#include "app/stick_cursor.h"

#include <algorithm>
#include <cmath>

namespace mvale {

void StickCursor::update(float dt, float stick_x, float stick_y) {
  moved = false;
  if (!std::isfinite(dt) || dt <= 0 || !std::isfinite(stick_x) || !std::isfinite(stick_y)) return;
  const TouchSettings& t = settings.touch;
  const float m = std::sqrt(stick_x * stick_x + stick_y * stick_y);
  const float c = std::min(m, 1.0f);
  // With a deadzone of 0 a centred stick leaves here, before the divisions by m; a deadzone of 1
  // leaves before 1 - deadzone could be zero.
  if (t.pointer_deadzone >= c) return;
  const float along = std::min((c - t.pointer_deadzone) / (1 - t.pointer_deadzone), 1.0f);
  const float low = std::min(t.pointer_base_speed, t.pointer_max_speed);
  const float speed = low + (t.pointer_max_speed - low) * std::pow(along, t.pointer_acceleration);
  if (!(speed > 0)) return;
  // Dividing by the unclipped length gives a pure direction, so a diagonal push is no faster than
  // a straight one.
  const float nx = std::clamp(x + stick_x / m * speed * dt, 0.0f, kScreenMaxX);
  const float ny = std::clamp(y + stick_y / m * speed * dt, 0.0f, kScreenMaxY);
  moved = nx != x || ny != y;
  x = nx;
  y = ny;
}

}  // namespace mvale
