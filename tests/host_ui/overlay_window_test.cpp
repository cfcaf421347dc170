// The overlay layer as the presenter draws it: a real SDL window on the test's X server,
// lavapipe's swap chain, validation on; the window shot shows the screens with an ImGui
// window over them.
#define NO_SDL_VULKAN_TYPEDEFS
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "../common/scratch.h"
#include "app/screen_layout.h"
#include "common/png.h"
#include "gpu/presenter.h"
#include "gpu/sdl_window.h"
#include "gpu/vulkan_context.h"
#include "gpu_test_support.h"
#include "host_ui/imgui/overlay_layer.h"
#include "present_frames.h"

namespace mvale {
namespace {

constexpr size_t kScreenWords = size_t{256} * 192;
constexpr u32 kScreens = 0xFF305020u;  // one colour over both screens

TEST(OverlayWindow, ThePresenterDrawsTheOverlayOverTheScreens) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = create_vulkan_window("overlay test", 256, 384, false);
  init_vulkan(window_vulkan_options(window, true));
  {
    PresentRing ring(false, 3);
    SlotWriter writer(ring);
    Presenter presenter(ring);
    bool open = true;
    int built = 0;
    OverlayLayer layer(
        window,
        [&](float) {
          ++built;
          ImGui::SetNextWindowPos(ImVec2(16, 40));
          ImGui::SetNextWindowSize(ImVec2(200, 90));
          ImGui::Begin("Settings");
          ImGui::TextUnformatted("Display");
          ImGui::End();
        },
        [&] { return open; });
    presenter.overlay = &layer;
    std::vector<WindowCapture> shots;
    presenter.set_window_capture([](u64, s32) { return true; },
                                 [&](u64, s32, WindowCapture&& c) { shots.push_back(std::move(c)); });
    const s32 id = presenter.attach_window(vulkan_context().surface);
    WindowView view;
    view.window = id;
    view.layout = compute_screen_layout(256, 384, LayoutSettings{}, 0);
    view.pixel_width = 256;
    view.pixel_height = 384;
    view.main = true;

    layer.begin_frame();
    writer.publish(1, 1, std::vector<u32>(2 * kScreenWords, kScreens));
    TickResult out;
    presenter.tick(out, {view}, 0, false);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(built, 1);
    const WindowCapture& shot = shots[0];
    ASSERT_EQ(shot.width, 256);
    ASSERT_EQ(shot.height, 384);
    write_png(testing_support::scratch_root() / "overlay_window_shot.png", 256, 384,
              reinterpret_cast<const u8*>(shot.pixels.data()));
    auto at = [&](s32 x, s32 y) { return shot.pixels[static_cast<size_t>(y) * 256 + static_cast<size_t>(x)]; };
    // The screens around the ImGui window and below it, untouched.
    EXPECT_EQ(at(8, 8), kScreens);
    EXPECT_EQ(at(240, 300), kScreens);
    // Over the window's body the screens no longer show.
    EXPECT_NE(at(150, 110), kScreens);

    // Closed: the next pass shows the screens alone.
    open = false;
    shots.clear();
    writer.publish(2, 1, std::vector<u32>(2 * kScreenWords, kScreens));
    presenter.tick(out, {view}, 0, false);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].pixels[size_t{110} * 256 + 150], kScreens);

    presenter.detach_window(id);
    presenter.overlay = nullptr;
    layer.shutdown();
  }
  shutdown_vulkan();
  testing_support::expect_no_validation_messages();
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace mvale
