/*
 * Checks the geometry that fits two 256 x 192 screens into a window for each arrangement, gap,
 * scale and rotation. A placement is an origin and two axis vectors: a screen point maps to the
 * origin plus x times the first axis plus y times the second. The tests compare computed
 * placements with worked numbers, then map points to the window and back through the same
 * placements. Empty windows, unknown kinds and points that are off the screen or not finite are
 * covered too.
 */
#include "app/screen_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mvale {
namespace {

// The kind is a plain u8, so tests can pass values outside the known kinds. Fields not set here
// keep their defaults, and tests turn on flags such as focus_top in the returned copy.
LayoutSettings layout_of(u8 kind, s32 rotation = 0, s32 gap = 0, bool integer_scale = false) {
  LayoutSettings l;
  l.kind = kind;
  l.rotation = rotation;
  l.gap = gap;
  l.integer_scale = integer_scale;
  return l;
}

struct Expected {
  // The axes already include the scale: an unrotated screen at scale 2 has the axes (2, 0) and (0,
  // 2).
  float origin_x, origin_y, x_axis_x, x_axis_y, y_axis_x, y_axis_y, scale;
};

void expect_placement(const ScreenPlacement& p, const Expected& e) {
  EXPECT_TRUE(p.visible);
  EXPECT_FLOAT_EQ(p.origin_x, e.origin_x);
  EXPECT_FLOAT_EQ(p.origin_y, e.origin_y);
  EXPECT_FLOAT_EQ(p.x_axis[0], e.x_axis_x);
  EXPECT_FLOAT_EQ(p.x_axis[1], e.x_axis_y);
  EXPECT_FLOAT_EQ(p.y_axis[0], e.y_axis_x);
  EXPECT_FLOAT_EQ(p.y_axis[1], e.y_axis_y);
  EXPECT_FLOAT_EQ(p.scale, e.scale);
}

// Compares without tolerance, which suits its two uses: a placement left at its defaults, and two
// results of the same calculation.
bool same(const ScreenPlacement& a, const ScreenPlacement& b) {
  return a.visible == b.visible && a.origin_x == b.origin_x && a.origin_y == b.origin_y && a.x_axis[0] == b.x_axis[0] &&
         a.x_axis[1] == b.x_axis[1] && a.y_axis[0] == b.y_axis[0] && a.y_axis[1] == b.y_axis[1] && a.scale == b.scale;
}

// Hidden means equal to a default ScreenPlacement in every field, not just visible being false.
void expect_hidden(const ScreenPlacement& p) { EXPECT_TRUE(same(p, ScreenPlacement())); }

TEST(ScreenLayout, VerticalScalesAndCentres) {
  struct Case {
    s32 width, height, gap;
    bool integer_scale;
    float scale, top_x, top_y, bottom_x, bottom_y;
  };
  // For 600 x 1000 with whole-number scaling, the 256 x 384 content would fit at about 2.34, which
  // is floored to 2. That leaves (600 - 512) / 2 = 44 and (1000 - 768) / 2 = 116 as margins, and
  // the bottom screen starts 192 * 2 = 384 below the top one.
  const Case cases[] = {
      {256, 384, 0, false, 1, 0, 0, 0, 192},
      {512, 768, 0, false, 2, 0, 0, 0, 384},
      {272, 400, 16, false, 1, 8, 0, 8, 208},
      {700, 384, 0, true, 1, 222, 0, 222, 192},
      {600, 1000, 0, true, 2, 44, 116, 44, 116 + 384},
      // Smaller than the content: the scale stays fractional even with whole-number scaling.
      {128, 192, 0, true, 0.5f, 0, 0, 0, 96},
      // A negative gap counts as none.
      {256, 384, -7, false, 1, 0, 0, 0, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " gap " << c.gap);
    const ScreenLayout l =
        compute_screen_layout(c.width, c.height, layout_of(kLayoutVertical, 0, c.gap, c.integer_scale), 0);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    EXPECT_FLOAT_EQ(l.scale, c.scale);
    expect_placement(l.top, {c.top_x, c.top_y, c.scale, 0, 0, c.scale, c.scale});
    expect_placement(l.bottom, {c.bottom_x, c.bottom_y, c.scale, 0, 0, c.scale, c.scale});
  }
}

TEST(ScreenLayout, FractionalCentringIsNotFloored) {
  // One spare pixel is split evenly, which gives half a pixel on each side.
  const ScreenLayout l = compute_screen_layout(257, 384, layout_of(kLayoutVertical), 0);
  EXPECT_FLOAT_EQ(l.top.origin_x, 0.5f);
}

TEST(ScreenLayout, EveryArrangement) {
  // The content is 256 + 10 + 256 = 522 wide, so the right-hand screen starts at 266.
  LayoutSettings horizontal = layout_of(kLayoutHorizontal, 0, 10);
  ScreenLayout l = compute_screen_layout(522, 192, horizontal, 0);
  expect_placement(l.top, {0, 0, 1, 0, 0, 1, 1});
  expect_placement(l.bottom, {266, 0, 1, 0, 0, 1, 1});
  horizontal.horizontal_top_right = true;
  l = compute_screen_layout(522, 192, horizontal, 0);
  expect_placement(l.top, {266, 0, 1, 0, 0, 1, 1});
  expect_placement(l.bottom, {0, 0, 1, 0, 0, 1, 1});

  LayoutSettings focus = layout_of(kLayoutFocus, 0, 4);
  // The content is 256 + 4 + 128 = 388 by 192, so this window gives a layout scale of 2. The small
  // screen has half that scale and starts at (256 + 4) * 2 = 520.
  l = compute_screen_layout(388 * 2, 192 * 2, focus, 0);
  expect_placement(l.bottom, {0, 0, 2, 0, 0, 2, 2});
  expect_placement(l.top, {520, 0, 1, 0, 0, 1, 1});  // 128 x 96 content pixels at (256 + g, 0)
  focus.focus_top = true;
  l = compute_screen_layout(388 * 2, 192 * 2, focus, 0);
  expect_placement(l.top, {0, 0, 2, 0, 0, 2, 2});
  expect_placement(l.bottom, {520, 0, 1, 0, 0, 1, 1});

  LayoutSettings single = layout_of(kLayoutSingle);
  l = compute_screen_layout(256, 192, single, 0);
  expect_hidden(l.top);
  expect_placement(l.bottom, {0, 0, 1, 0, 0, 1, 1});
  single.single_top = true;
  l = compute_screen_layout(256, 192, single, 0);
  expect_placement(l.top, {0, 0, 1, 0, 0, 1, 1});
  expect_hidden(l.bottom);

  const LayoutSettings separate = layout_of(kLayoutSeparate);
  l = compute_screen_layout(512, 384, separate, 0);
  expect_placement(l.top, {0, 0, 2, 0, 0, 2, 2});
  expect_hidden(l.bottom);
  // With separate windows the last argument picks the screen: 0 shows the top one and 1 the bottom
  // one.
  l = compute_screen_layout(512, 384, separate, 1);
  expect_hidden(l.top);
  expect_placement(l.bottom, {0, 0, 2, 0, 0, 2, 2});

  // An unknown kind still has the content size of one screen, hence the scale of 2, but neither
  // screen is placed.
  l = compute_screen_layout(512, 384, layout_of(9), 0);
  EXPECT_FLOAT_EQ(l.scale, 2);
  expect_hidden(l.top);
  expect_hidden(l.bottom);
}

TEST(ScreenLayout, RotationTurnsTheWholeArrangement) {
  // Vertical in a 384 x 256 window: each rotation's top-screen placement.
  const Expected top[4] = {
      {320.0f / 3, 0, 2.0f / 3, 0, 0, 2.0f / 3, 2.0f / 3},  // unrotated: 256 x 384 fits at 2/3, centred
      {384, 0, 0, 1, -1, 0, 1},
      {832.0f / 3, 256, -2.0f / 3, 0, 0, -2.0f / 3, 2.0f / 3},
      {0, 256, 0, -1, 1, 0, 1},
  };
  // Odd rotations turn the 256 x 384 content into 384 x 256, which fills this window at scale 1.
  // In rotation 2 the origin is the opposite corner of the unrotated screen: 320/3 + 256 * 2/3 =
  // 832/3.
  for (s32 r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const ScreenLayout l = compute_screen_layout(384, 256, layout_of(kLayoutVertical, r), 0);
    expect_placement(l.top, top[r]);
  }
  // With rotation 1 the top screen is on the right, its DS origin at the window's top-right corner.
  const ScreenLayout l = compute_screen_layout(384, 256, layout_of(kLayoutVertical, 1), 0);
  float wx = 0;
  float wy = 0;
  screen_to_window(l.top, 0, 0, wx, wy);
  EXPECT_FLOAT_EQ(wx, 384);
  EXPECT_FLOAT_EQ(wy, 0);
  // The y axis points left, so the bottom screen starts 192 pixels left of the top screen's
  // origin: 384 - 192 = 192.
  expect_placement(l.bottom, {192, 0, 0, 1, -1, 0, 1});
  // Only the low two bits count.
  const ScreenLayout five = compute_screen_layout(384, 256, layout_of(kLayoutVertical, 5), 0);
  EXPECT_TRUE(same(five.top, l.top));
}

TEST(ScreenLayout, ContentSize) {
  struct Case {
    u8 kind;
    s32 rotation, gap, width, height;
  };
  // Odd rotations swap width and height, and the gap counts only where both screens share the
  // window. Horizontal with rotation 3 and gap -5 is 512 x 192 with no gap, swapped to 192 x 512.
  const Case cases[] = {
      {kLayoutVertical, 0, 16, 256, 400},  {kLayoutVertical, 1, 16, 400, 256},
      {kLayoutHorizontal, 0, 8, 520, 192}, {kLayoutHorizontal, 3, -5, 192, 512},
      {kLayoutFocus, 0, 2, 386, 192},      {kLayoutSingle, 1, 50, 192, 256},
      {kLayoutSeparate, 0, 50, 256, 192},  {200, 0, 0, 256, 192},
  };
  for (const Case& c : cases) {
    s32 w = 0;
    s32 h = 0;
    layout_content_size(layout_of(c.kind, c.rotation, c.gap), 0, w, h);
    EXPECT_EQ(w, c.width) << int(c.kind) << " " << c.rotation;
    EXPECT_EQ(h, c.height) << int(c.kind) << " " << c.rotation;
  }
}

TEST(ScreenLayout, WindowToScreenInvertsScreenToWindow) {
  for (u8 kind = 0; kind < 4; ++kind) {
    for (s32 r = 0; r < 4; ++r) {
      const ScreenLayout l = compute_screen_layout(999, 701, layout_of(kind, r, 12), 0);
      for (const ScreenPlacement* p : {&l.top, &l.bottom}) {
        if (!p->visible) continue;
        // The samples stop short of 256 and 192, since those coordinates are already outside the
        // screen.
        for (float sx : {0.0f, 0.5f, 100.25f, 255.5f}) {
          for (float sy : {0.0f, 33.75f, 191.5f}) {
            float wx = 0;
            float wy = 0;
            screen_to_window(*p, sx, sy, wx, wy);
            // Starting at -1 exposes a call that returns true without writing its results.
            float bx = -1;
            float by = -1;
            ASSERT_TRUE(window_to_screen(*p, wx, wy, bx, by)) << int(kind) << " " << r;
            EXPECT_NEAR(bx, sx, 1e-3) << int(kind) << " " << r;
            EXPECT_NEAR(by, sy, 1e-3) << int(kind) << " " << r;
          }
        }
      }
    }
  }
}

TEST(ScreenLayout, PointsOffTheScreen) {
  const ScreenLayout l = compute_screen_layout(256, 384, layout_of(kLayoutVertical), 0);
  float sx = 0;
  float sy = 0;
  // The top screen sits at (0, 0) with scale 1, so window and screen coordinates agree. The right
  // and lower edges are exclusive: row 192 already belongs to the bottom screen.
  EXPECT_FALSE(window_to_screen(l.top, 256, 10, sx, sy));
  EXPECT_FALSE(window_to_screen(l.top, 10, 192, sx, sy));
  EXPECT_FALSE(window_to_screen(l.top, -0.01f, 10, sx, sy));
  // Comparisons with NaN are false, so a test that only rejects values below 0 or from 256 up
  // would let it through.
  EXPECT_FALSE(window_to_screen(l.top, std::numeric_limits<float>::quiet_NaN(), 10, sx, sy));
  EXPECT_FALSE(window_to_screen(l.top, std::numeric_limits<float>::infinity(), 10, sx, sy));
  EXPECT_TRUE(window_to_screen(l.top, 255.9f, 191.9f, sx, sy));

  window_to_screen_clamped(l.bottom, 5000, 5000, sx, sy);
  // The upper limit stays just under 256, so truncating the result still gives pixel 255.
  EXPECT_FLOAT_EQ(sx, 255.999f);
  EXPECT_FLOAT_EQ(sy, 191.999f);
  EXPECT_LT(sx, 256.0f);
  EXPECT_LT(sy, 192.0f);
  window_to_screen_clamped(l.bottom, -5000, -5000, sx, sy);
  EXPECT_EQ(sx, 0);
  EXPECT_EQ(sy, 0);
  // This point is inside the bottom screen, which starts at row 192, so nothing is clamped: 200 -
  // 192 = 8.
  window_to_screen_clamped(l.bottom, 20.5f, 200, sx, sy);
  EXPECT_FLOAT_EQ(sx, 20.5f);
  EXPECT_FLOAT_EQ(sy, 8);

  // Nothing fits in an empty window.
  const ScreenLayout empty = compute_screen_layout(0, 0, layout_of(kLayoutVertical), 0);
  EXPECT_EQ(empty.scale, 0);
  expect_hidden(empty.top);
  expect_hidden(empty.bottom);
  EXPECT_FALSE(window_to_screen(empty.bottom, 0, 0, sx, sy));
  // Values other than zero show that the clamped call writes both results even for a hidden
  // screen.
  sx = sy = 7;
  window_to_screen_clamped(empty.bottom, 10, 10, sx, sy);
  EXPECT_EQ(sx, 0);
  EXPECT_EQ(sy, 0);
}

TEST(ScreenLayout, NamesAndCycle) {
  EXPECT_EQ(next_layout(kLayoutVertical), kLayoutHorizontal);
  EXPECT_EQ(next_layout(kLayoutSingle), kLayoutSeparate);
  EXPECT_EQ(next_layout(kLayoutSeparate), kLayoutVertical);
  // Values past the last kind or filter are accepted: the cycle goes back to vertical, and the
  // name functions below fall back to a fixed name.
  EXPECT_EQ(next_layout(200), kLayoutVertical);
  EXPECT_STREQ(layout_name(2), "focus");
  EXPECT_STREQ(layout_name(7), "separate");
  EXPECT_STREQ(filter_name(1), "sharp bilinear");
  EXPECT_STREQ(filter_name(9), "bilinear");
}

}  // namespace
}  // namespace mvale
