/*
 * Checks how the layout, settings and pointer state become the values of one window view. The
 * fixture holds these inputs as fields; a test changes some, builds a view and compares it. Each
 * view is a snapshot, so a changed field shows only after another build.
 */
#include "app/window_view.h"

#include <gtest/gtest.h>

namespace mvale {
namespace {

struct ViewTest : ::testing::Test {
  Settings settings;
  PointerMarker pointer;
  ScreenLayout layout = compute_screen_layout(512, 768, LayoutSettings(), 0);  // scale 2, bottom at (0, 384)

  // The fixed 2 comes back as mic_state, the two trues as blowing and vsync.
  WindowView view(bool overlay_open = false, const std::string& cursor_at = "") const {
    return build_window_view(layout, settings, pointer, overlay_open, cursor_at, 2, true, true);
  }
};

TEST_F(ViewTest, BodyCarriesTheLayoutAndTheLook) {
  settings.layout.filter = 2;
  const WindowView v = view();
  EXPECT_EQ(v.pixel_width, 512);
  EXPECT_EQ(v.pixel_height, 768);
  EXPECT_EQ(v.filter, 2);
  EXPECT_EQ(v.mic_state, 2);
  EXPECT_TRUE(v.blowing && v.vsync);
  EXPECT_FLOAT_EQ(v.clear_colour[0], 0.04f);
  EXPECT_FLOAT_EQ(v.clear_colour[2], 0.06f);
  EXPECT_FLOAT_EQ(v.clear_colour[3], 1.0f);
  EXPECT_FALSE(v.cursor_shown);
}

TEST_F(ViewTest, MarkerFirstMatchWins) {
  settings.touch.cursor = CursorKind::crosshair;
  pointer.hovering = true;
  // Hover is in window pixels and comes back unscaled, unlike the stick and stylus below.
  pointer.hover_x = 33;
  pointer.hover_y = 444;
  WindowView v = view();
  EXPECT_TRUE(v.cursor_shown);
  EXPECT_EQ(v.cursor_kind, kMarkerCrosshair);
  EXPECT_FLOAT_EQ(v.cursor_x, 33);
  EXPECT_FLOAT_EQ(v.cursor_y, 444);

  // Hovering stays set, so this shows the stick winning over it. Its place is in touch screen
  // pixels: 20 * 2 + 384 = 424.
  pointer.stick_active = true;
  pointer.stick_x = 10;
  pointer.stick_y = 20;
  v = view();
  EXPECT_FLOAT_EQ(v.cursor_x, 20);
  EXPECT_FLOAT_EQ(v.cursor_y, 384 + 40);

  pointer.stylus_held = true;
  pointer.stylus_in_this_window = true;
  pointer.stylus_x = 100;
  pointer.stylus_y = 0;
  v = view();
  EXPECT_FLOAT_EQ(v.cursor_x, 200);
  EXPECT_FLOAT_EQ(v.cursor_y, 384);

  // Idle: only a held stylus keeps the marker.
  pointer.now_ns = 4'000'000'000;
  v = view();
  EXPECT_TRUE(v.cursor_shown);
  // The stick and hover flags are still set here, yet neither keeps an idle marker.
  pointer.stylus_held = false;
  v = view();
  EXPECT_FALSE(v.cursor_shown);
  settings.touch.cursor_idle_hide_seconds = 0;  // never hides
  EXPECT_TRUE(view().cursor_shown);

  settings.touch.cursor = CursorKind::system;  // no marker of ours
  EXPECT_FALSE(view().cursor_shown);
  settings.touch.cursor = CursorKind::crosshair;
  EXPECT_FALSE(view(true).cursor_shown);  // the overlay removes it
}

TEST_F(ViewTest, CursorAtHoldsEvenOverTheOverlay) {
  settings.touch.cursor = CursorKind::none;  // drawn as the stylus
  WindowView v = view(true, "10,20");
  EXPECT_TRUE(v.cursor_shown);
  EXPECT_EQ(v.cursor_kind, kMarkerStylus);
  // The marker sits on the middle of the named pixel: (10 + 0.5) * 2 = 21.
  EXPECT_FLOAT_EQ(v.cursor_x, 21);
  EXPECT_FLOAT_EQ(v.cursor_y, 384 + 41);
  // The ranges are 0 to 255 and 0 to 191, so 256 and 192 are the first values outside.
  for (const char* refused : {"256,0", "0,192", "-1,5", "5", "a,b"})
    EXPECT_FALSE(view(false, refused).cursor_shown) << refused;
  // Not on a window without the touch screen.
  LayoutSettings single;
  single.kind = kLayoutSingle;
  single.single_top = true;
  layout = compute_screen_layout(256, 192, single, 0);
  EXPECT_FALSE(view(false, "10,20").cursor_shown);
}

}  // namespace
}  // namespace mvale
