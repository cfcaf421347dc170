// The presenter drawing into real SDL windows on an X server of the test's own
// (lavapipe's swap chains under Xvfb), with the validation layer on.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/screen_layout.h"
#include "gpu/presenter.h"
#include "gpu/sdl_window.h"
#include "gpu/vulkan_context.h"
#include "gpu_test_support.h"
#include "present_frames.h"

namespace mvale {
namespace {

constexpr u32 kScreenWords = 256 * 192;
constexpr u32 kClear = 0xFF0F0A0A;  // (10, 10, 15), the clear colour in 8 bits

std::vector<u32> numbered_screens(u64 frame) {
  std::vector<u32> words(2 * kScreenWords);
  for (u32 i = 0; i < words.size(); ++i)
    words[i] = 0xFF000000u | (static_cast<u32>(frame & 0x3F) << 18) | ((i / kScreenWords) << 17) | (i & 0xFFFF);
  return words;
}

LayoutSettings layout_of(u8 kind, s32 rotation = 0, bool integer_scale = false, u8 filter = kFilterNearest) {
  LayoutSettings l;
  l.kind = kind;
  l.rotation = rotation;
  l.integer_scale = integer_scale;
  l.filter = filter;
  return l;
}

class PresenterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = create_vulkan_window("presenter test", 256, 384, false);
    init_vulkan(window_vulkan_options(window, true));
    ring = std::make_unique<PresentRing>(false, 3);
    writer = std::make_unique<SlotWriter>(*ring);
    presenter = std::make_unique<Presenter>(*ring);
  }
  void TearDown() override {
    presenter.reset();
    writer.reset();
    ring.reset();
    for (VkSurfaceKHR s : further_surfaces) destroy_window_surface(s);
    shutdown_vulkan();
    testing_support::expect_no_validation_messages();
    for (SDL_Window* w : further_windows) SDL_DestroyWindow(w);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // The view of a window of w x h pixels in a layout.
  WindowView view_of(s32 id, s32 w, s32 h, const LayoutSettings& layout, bool main = true, s32 window_index = 0) {
    WindowView v;
    v.window = id;
    v.layout = compute_screen_layout(w, h, layout, window_index);
    v.filter = layout.filter;
    v.pixel_width = w;
    v.pixel_height = h;
    v.main = main;
    return v;
  }

  // Window captures of every presented pass, by (frame, window).
  struct Shot {
    u64 frame;
    s32 window;
    WindowCapture capture;
  };
  void capture_every_window() {
    presenter->set_window_capture(
        [](u64, s32) { return true; },
        [this](u64 frame, s32 id, WindowCapture&& c) { shots.push_back({frame, id, std::move(c)}); });
  }

  TickResult tick(const std::vector<WindowView>& views, bool redraw = false) {
    TickResult out;
    return presenter->tick(out, views, 0, redraw);
  }

  SDL_Window* window = nullptr;
  std::vector<SDL_Window*> further_windows;
  std::vector<VkSurfaceKHR> further_surfaces;
  std::unique_ptr<PresentRing> ring;
  std::unique_ptr<SlotWriter> writer;
  std::unique_ptr<Presenter> presenter;
  std::vector<Shot> shots;
};

TEST_F(PresenterWindowTest, TheWindowSurfaceNeedsTheXlibExtensions) {
  const std::vector<std::string> extensions = window_instance_extensions(window);
  EXPECT_NE(std::find(extensions.begin(), extensions.end(), "VK_KHR_surface"), extensions.end());
  EXPECT_NE(std::find(extensions.begin(), extensions.end(), "VK_KHR_xlib_surface"), extensions.end());
  EXPECT_NE(vulkan_context().surface, VK_NULL_HANDLE);
  s32 w = 0, h = 0;
  window_pixel_size(window, w, h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 384);
}

TEST_F(PresenterWindowTest, AFrameAtScaleOneIsPresentedPixelForPixel) {
  const s32 id = presenter->attach_window(vulkan_context().surface);
  EXPECT_EQ(id, 1);
  capture_every_window();
  writer->publish(3, 1, numbered_screens(3));
  const WindowView view = view_of(id, 256, 384, layout_of(kLayoutVertical));
  const TickResult r = tick({view});
  EXPECT_TRUE(r.new_frame);
  EXPECT_EQ(r.windows_presented, 1);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].frame, 3u);
  EXPECT_EQ(shots[0].window, id);
  const WindowCapture& c = shots[0].capture;
  ASSERT_EQ(c.width, 256);
  ASSERT_EQ(c.height, 384);
  const std::vector<u32> want = numbered_screens(3);
  u32 wrong = 0;
  for (u32 i = 0; i < want.size(); ++i) wrong += c.pixels[i] != want[i];
  EXPECT_EQ(wrong, 0u) << std::hex << "first pixel " << c.pixels[0] << " wanted " << want[0];
  const PresenterStats s = presenter->stats();
  EXPECT_EQ(s.presented, 1u);
  EXPECT_EQ(s.swapchains, 1u);
  EXPECT_EQ(s.width, 256u);
  EXPECT_EQ(s.height, 384u);
  EXPECT_EQ(s.present_mode, "mailbox");
  presenter->detach_window(id);
  (void)kClear;
}

}  // namespace
}  // namespace mvale
