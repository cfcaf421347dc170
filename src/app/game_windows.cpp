// The game's window: its creation and size, the layout of the screens in it, the
// views handed to the presenter thread, the title and the App's notices.
#include <SDL.h>

#include <cstdio>
#include <format>

#include "app/app.h"
#include "common/failure.h"
#include "common/system_info.h"
#include "gpu/sdl_window.h"

namespace mvale {

void App::create_game_window(int index) {
  s32 width = 0;
  s32 height = 0;
  layout_content_size(settings.layout, index, width, height);
  SDL_Rect usable{0, 0, 1920, 1080};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 1920, 1080};
  if (2 * width <= usable.w * 9 / 10 && 2 * height <= usable.h * 85 / 100) {
    width *= 2;
    height *= 2;
  }
  const s32 remembered_width = index == 0 ? settings.window.width : settings.window.second_width;
  const s32 remembered_height = index == 0 ? settings.window.height : settings.window.second_height;
  if (remembered_width > 0 && remembered_height > 0) {
    width = remembered_width;
    height = remembered_height;
  }
  const std::string title = index == 0 ? kGameTitle : std::format("{} (touch screen)", kGameTitle);
  SDL_Window* window = create_vulkan_window(title.c_str(), width, height, options.hidden);
  windows[index].window = window;
  windows[index].id = SDL_GetWindowID(window);
}

void App::update_window_layout() {
  for (int i = 0; i < 2; ++i) {
    WindowSlot& slot = windows[i];
    if (slot.window == nullptr) continue;
    s32 pixel_width = 0;
    s32 pixel_height = 0;
    window_pixel_size(slot.window, pixel_width, pixel_height);
    int point_width = 0;
    int point_height = 0;
    SDL_GetWindowSize(slot.window, &point_width, &point_height);
    slot.pixel_width = pixel_width;
    slot.pixel_height = pixel_height;
    slot.density_x = point_width > 0 ? static_cast<float>(pixel_width) / static_cast<float>(point_width) : 1.0f;
    slot.density_y = point_height > 0 ? static_cast<float>(pixel_height) / static_cast<float>(point_height) : 1.0f;
    slot.layout = compute_screen_layout(pixel_width, pixel_height, settings.layout, i);
  }
  sync_input_windows();
  publish_window_views();
}

void App::apply_layout_windows() {
  // One window for every layout here; the touch-screen window of the separate layout
  // comes with the window management of a later step.
  update_window_layout();
}

void App::publish_window_views() {
  const PointerMarker no_pointer{.now_ns = host_now_ns()};
  for (int i = 0; i < 2; ++i) {
    const WindowSlot& slot = windows[i];
    if (slot.window == nullptr) continue;
    const WindowView body =
        build_window_view(slot.layout, settings, no_pointer, false, options.cursor_at, 0, false, views_vsync);
    std::lock_guard lock(video_mutex);
    presenter_slots[i].body = body;
  }
  views_generation.fetch_add(1);
}

void App::update_window_title() {
  if (windows[0].window == nullptr) return;
  const s64 now = host_now_ns();
  const u64 vblanks = pacer.vblanks.load();
  double rate = 0;
  if (title_known && last_title_ns < now)
    rate = static_cast<double>(vblanks - last_title_vblanks) * 1e9 / static_cast<double>(now - last_title_ns);
  title_known = true;
  last_title_ns = now;
  last_title_vblanks = vblanks;
  const std::string warning = save_writer ? save_writer->warning_text() : std::string();
  const std::string title = std::format("{}  [{}{}]  {:.2f} Hz{}{}{}", kGameTitle, layout_name(settings.layout.kind),
                                        input.gamepads.pads.empty() ? "" : ", gamepad", rate,
                                        pacer.paused.load() ? "  PAUSED" : "", warning.empty() ? "" : "  ", warning);
  SDL_SetWindowTitle(windows[0].window, title.c_str());
}

void App::notify(const std::string& text, bool warning) {
  std::fputs(std::format("marrowvale: {}\n", text).c_str(), stderr);
  if (overlay_state) overlay_state->show_notice(text, warning);
}

}  // namespace mvale
