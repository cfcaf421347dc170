#include "app/settings_window.h"

#include <gtest/gtest.h>

namespace mvale {
namespace {

TEST(SettingsWindow, TakesItsSizeOrWhatTheDisplayLeaves) {
  struct Case {
    ImVec2 display;
    float scale;
    ImVec2 size;
  };
  const Case cases[] = {
      {{1280, 720}, 1, {900, 640}},
      {{800, 600}, 1, {752, 552}},
      {{3840, 2160}, 2, {1800, 1280}},
      {{1280, 720}, 2, {1203.2f, 662.4f}},
  };
  for (const Case& c : cases) {
    const ImVec2 size = settings_window_size(c.display, c.scale);
    EXPECT_FLOAT_EQ(size.x, c.size.x) << c.display.x << "x" << c.display.y << " at " << c.scale;
    EXPECT_FLOAT_EQ(size.y, c.size.y) << c.display.x << "x" << c.display.y << " at " << c.scale;
  }
}

TEST(SettingsWindow, PagesWrapAroundTheNine) {
  EXPECT_EQ(previous_page(0), 8);
  EXPECT_EQ(next_page(8), 0);
  EXPECT_EQ(next_page(4), 5);
  EXPECT_EQ(previous_page(5), 4);
  EXPECT_STREQ(kOverlayPageTitles[4], "Controls");
  EXPECT_STREQ(kOverlayPageTitles[8], "Advanced");
}

}  // namespace
}  // namespace mvale
