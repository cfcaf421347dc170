/*
 * Checks how a DPI becomes the UI scale, first through the bare conversion, then through a display
 * lookup on SDL's dummy driver.
 */
#include "host_ui/ui_scale.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace mvale {
namespace {

// Quarters round down: 150 / 96 is 1.5625 and gives 1.5, while 119.9 falls just short of 1.25 and
// gives 1.
TEST(UiScale, TheDpiOver96InQuartersNeverBelowOne) {
  struct Case {
    bool known;
    float dpi;
    float expected;
  } cases[] = {
      {true, 96.0f, 1.0f},   {true, 144.0f, 1.5f}, {true, 150.0f, 1.5f},   {true, 72.0f, 1.0f},
      {true, 120.0f, 1.25f}, {true, 119.9f, 1.0f}, {true, 192.0f, 2.0f},   {true, 0.0f, 1.0f},
      {true, -96.0f, 1.0f},  {true, NAN, 1.0f},    {true, INFINITY, 1.0f}, {false, 192.0f, 1.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_scale_from_dpi(c.known, c.dpi), c.expected) << c.known << " " << c.dpi;
}

TEST(UiScale, ADisplayThatCannotTellIsScaleOne) {
  // SDL's dummy driver knows no DPI, as Xvfb does not.
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  // SDL picks its driver here, so the variable must be set already.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  EXPECT_EQ(ui_scale(0), 1.0f);
  EXPECT_EQ(ui_scale(7), 1.0f);  // no such display
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace mvale
