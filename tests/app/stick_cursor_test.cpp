#include "app/stick_cursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mvale {
namespace {

TEST(StickCursor, SpeedFollowsTheStick) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float dt, x, y;
    float dx, dy;  // DS pixels moved from the centre
  };
  const Case cases[] = {
      {0.1f, 1, 0, 52, 0},        // full right: 520 pixels a second
      {0.1f, 0, -2, 0, -52},      // beyond full counts as full
      {0.1f, 0.5f, 0, 11.4f, 0},  // half way: about 114 a second
      {0.1f, 0.18f, 0, 0, 0},     // at the dead zone
      {0.1f, 0.1f, 0.1f, 0, 0},   // below it
      {0, 1, 0, 0, 0},            // no time passed
      {-0.1f, 1, 0, 0, 0},       {nan, 1, 0, 0, 0},
      {0.1f, nan, 0, 0, 0},      {0.1f, 0.6f, 0.8f, 31.2f, 41.6f},  // full, along the stick's direction
  };
  for (const Case& c : cases) {
    StickCursor s;
    s.update(c.dt, c.x, c.y);
    EXPECT_NEAR(s.x - 128, c.dx, 0.15f) << c.dt << " " << c.x << "," << c.y;
    EXPECT_NEAR(s.y - 96, c.dy, 0.15f) << c.dt << " " << c.x << "," << c.y;
    EXPECT_EQ(s.moved, c.dx != 0 || c.dy != 0);
  }
}

TEST(StickCursor, HeldToTheScreenAndMovedOnlyWhenItMoves) {
  StickCursor s;
  s.update(1, 1, 0);
  EXPECT_FLOAT_EQ(s.x, 255.999f);
  EXPECT_TRUE(s.moved);
  s.update(1, 1, 0);  // pushed against the edge: nothing moves
  EXPECT_FALSE(s.moved);
  s.update(1, -1, -1);
  EXPECT_GE(s.x, 0);
  s.update(5, 0, -1);
  EXPECT_FLOAT_EQ(s.y, 0);
}

TEST(StickCursor, SettingsShapeTheSpeed) {
  StickCursor s;
  s.settings.touch.pointer_base_speed = 600;  // above the maximum: the maximum is the floor too
  s.settings.touch.pointer_max_speed = 100;
  s.update(0.1f, 0.5f, 0);
  EXPECT_NEAR(s.x - 128, 10, 1e-3);
  StickCursor none;
  none.settings.touch.pointer_base_speed = 0;
  none.settings.touch.pointer_max_speed = 0;
  none.update(0.1f, 1, 0);
  EXPECT_FALSE(none.moved);
  StickCursor whole;
  whole.settings.touch.pointer_deadzone = 1;
  whole.update(0.1f, 1, 0);
  EXPECT_FALSE(whole.moved);
}

}  // namespace
}  // namespace mvale
