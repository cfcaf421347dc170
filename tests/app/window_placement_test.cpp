// Where a new game window opens, on display rectangles of the test's own.
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include "app/screen_layout.h"
#include "app/settings.h"

namespace mvale {
namespace {

using Place = std::pair<s32, s32>;

TEST(WindowPlacement, TheLayoutOpensDoubledWhereTwiceItLeavesRoom) {
  LayoutSettings vertical;
  s32 w = 0;
  s32 h = 0;
  layout_content_size(vertical, 0, w, h);
  EXPECT_EQ(opening_size(w, h, {0, 0, 1920, 1080}), (Place{512, 768}));  // 768 <= 918
  EXPECT_EQ(opening_size(w, h, {0, 0, 1366, 728}), (Place{256, 384}));   // 768 > 618
  // Both sides must fit: 512 <= 1366 * 9 / 10, but 768 > 903 * 85 / 100 (767).
  EXPECT_EQ(opening_size(w, h, {0, 0, 1366, 903}), (Place{256, 384}));
  EXPECT_EQ(opening_size(w, h, {0, 0, 1366, 904}), (Place{512, 768}));
  EXPECT_EQ(opening_size(w, h, {0, 0, 568, 904}), (Place{256, 384}));  // 512 > 511
}

TEST(WindowPlacement, ARememberedPlaceIsPulledInOrIgnored) {
  const PointRect second{1920, 0, 1280, 1024};  // a display right of the first
  struct Case {
    s32 x, y;
    std::optional<Place> place;
  };
  const Case cases[] = {
      {2000, 100, Place{2000, 100}},
      {3100, 900, Place{1920 + 1280 - 512, 1024 - 768}},  // near the right edge: pulled in
      {1920, 0, Place{1920, 0}},                          // left and top edges belong to it
      {3200, 10, std::nullopt},                           // the right edge does not
      {2000, 1024, std::nullopt},                         // nor the bottom one
      {1919, 10, std::nullopt},
      {5000, 5000, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_remembered_place(c.x, c.y, 512, 768, second), c.place) << c.x << "," << c.y;
  // Larger than the display: its top left corner, never left of it.
  EXPECT_EQ(fit_remembered_place(3000, 500, 2000, 2000, second), (Place{1920, 0}));
}

TEST(WindowPlacement, TheTouchWindowOpensBesideTheMainWindow) {
  const PointRect usable{0, 0, 1920, 1080};
  struct Case {
    const char* what;
    PointRect main;
    Place place;
  };
  const Case cases[] = {
      {"right", {704, 348, 512, 384}, {704 + 512 + 16, 348}},
      {"right, to the pixel", {880, 100, 512, 384}, {880 + 512 + 16, 100}},  // 1920 exactly
      {"left", {1300, 100, 512, 384}, {1300 - 512 - 16, 100}},
      {"left, to the pixel", {528, 100, 1000, 384}, {0, 100}},
      {"over it by 32", {400, 100, 1200, 384}, {432, 100}},
      {"over it, held to the area", {100, 900, 1800, 384}, {132, 1080 - 384}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_beside(c.main, 512, 384, usable), c.place) << c.what;
  // On a display that does not start at 0, 0 the area's own edges count.
  EXPECT_EQ(place_beside({2000, -50, 512, 384}, 512, 384, {1920, 0, 1280, 1024}), (Place{2000 + 512 + 16, 0}));
}

}  // namespace
}  // namespace mvale
