// The game's windows: their creation, size and place, the touch-screen window of the
// separate layout and its hand-over to the presenter, full screen, the layout of the
// screens in them, the views handed to the presenter thread, the title and the notices.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <format>
#include <optional>

#include "app/app.h"
#include "app/window_placement.h"
#include "common/failure.h"
#include "common/system_info.h"
#include "gpu/sdl_window.h"

namespace mvale {

namespace {

// How long remove_touch_window waits for the presenter to let go of the window's surface before it
// gives up.
constexpr auto kReleaseWait = std::chrono::seconds(5);

// SDL2 numbers displays from 0, the primary first.
std::optional<PointRect> usable_bounds(int display) {
  // SDL's lookups return a negative index on failure. Testing for it here lets callers pass their
  // result on directly and get an empty optional.
  SDL_Rect r{};
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return std::nullopt;
  return PointRect{r.x, r.y, r.w, r.h};
}

// The usable area that holds the point, when one does: SDL names the nearest display for a
// point on none, so the bounds decide.
std::optional<PointRect> display_holding(s32 x, s32 y) {
  const SDL_Point point{x, y};
  const std::optional<PointRect> bounds = usable_bounds(SDL_GetPointDisplayIndex(&point));
  if (!bounds || !holds_point(*bounds, x, y)) return std::nullopt;
  return bounds;
}

}  // namespace

// The return value speaks for the place alone: a hidden window may update the size and still
// return false. Both stay untouched when the window is missing, full screen, minimised or
// maximised.
bool remember_window_geometry(SDL_Window* window, bool hidden, s32& width, s32& height, WindowPosition& position) {
  // Full screen, minimised or maximised: neither size nor place is the player's own.
  if (window == nullptr ||
      (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) != 0)
    return false;
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (w > 0 && h > 0) {
    width = w;
    height = h;
  }
  if (hidden) return false;
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(window, &x, &y);
  position = std::pair{x, y};
  return true;
}

// Opens the main window (0) or the touch-screen window (1). The size comes from the layout's
// content unless one is remembered. The place is the remembered one if a display still holds it;
// otherwise the touch window goes beside the main one, which therefore has to be opened first.
void App::create_game_window(int index) {
  s32 content_width = 0;
  s32 content_height = 0;
  layout_content_size(settings.layout, index, content_width, content_height);
  auto [width, height] =
      opening_size(content_width, content_height, usable_bounds(0).value_or(PointRect{0, 0, 1920, 1080}));
  WindowSettings& remembered = settings.window;
  const s32 remembered_width = index == 0 ? remembered.width : remembered.second_width;
  const s32 remembered_height = index == 0 ? remembered.height : remembered.second_height;
  // Both sides have to be remembered; a 0 in either keeps the size computed above.
  if (remembered_width > 0 && remembered_height > 0) {
    width = remembered_width;
    height = remembered_height;
  }
  const std::string title = index == 0 ? kGameTitle : std::format("{} (touch screen)", kGameTitle);
  SDL_Window* window = create_vulkan_window(title.c_str(), width, height, options.hidden);
  // The slot has to be filled before apply_full_screen runs below, because that reads the window
  // from it.
  windows[index].window = window;
  windows[index].id = SDL_GetWindowID(window);
  // A place remembered by a played run; unattended runs open where SDL puts them.
  bool placed = false;
  const WindowPosition& place = index == 0 ? remembered.position : remembered.second_position;
  if (place && !options.hidden && !script_mode && !inject_mode) {
    const auto [x, y] = *place;
    // A place on a display that is gone belongs to no usable area, so `placed` stays false and the
    // window isn't opened out of sight.
    if (const std::optional<PointRect> bounds = display_holding(x, y)) {
      const auto [fit_x, fit_y] = *fit_remembered_place(x, y, width, height, *bounds);
      SDL_SetWindowPosition(window, fit_x, fit_y);
      placed = true;
    }
  }
  if (index == 1 && !placed && windows[0].window != nullptr) {
    PointRect main;
    SDL_GetWindowPosition(windows[0].window, &main.x, &main.y);
    SDL_GetWindowSize(windows[0].window, &main.width, &main.height);
    const PointRect bounds =
        usable_bounds(SDL_GetWindowDisplayIndex(windows[0].window)).value_or(PointRect{0, 0, 1920, 1080});
    const auto [x, y] = place_beside(main, width, height, bounds);
    SDL_SetWindowPosition(window, x, y);
  }
  // A new main window starts out windowed. The flag is cleared first so that apply_full_screen
  // doesn't try to leave a full screen that ended with an earlier window.
  if (index == 0) {
    fullscreen_active = false;
    apply_full_screen();
  }
}

// Measures both windows again and brings everything that depends on their layout into line. The
// order matters: the layouts come first, then the stylus and hover state that are tested against
// them, and last the views, which are built from both.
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
    // Pixels per window point: 2560 pixels over 1280 points give 2.0. A width of 0 points gives
    // 1.0 instead of a division by zero.
    slot.density_x = point_width > 0 ? static_cast<float>(pixel_width) / static_cast<float>(point_width) : 1.0f;
    slot.density_y = point_height > 0 ? static_cast<float>(pixel_height) / static_cast<float>(point_height) : 1.0f;
    slot.layout = compute_screen_layout(pixel_width, pixel_height, settings.layout, i);
  }
  StylusState& stylus = input.stylus;
  const s64 now = host_now_ns();
  // A stylus held on a touch screen that went away lets go.
  if (stylus.down && (stylus.window < 0 || stylus.window > 1 || !windows[stylus.window].layout.bottom.visible))
    pointer_to_stylus(input, stylus.source, false, 0, 0, now);
  // The screens can move under a resting mouse, so the last hover position is tested again. Off
  // the touch screen, the system cursor is made visible again.
  if (stylus.hover_window >= 0 && stylus.hover_window <= 1) {
    float sx = 0;
    float sy = 0;
    stylus.hover_on_screen = window_to_screen(windows[stylus.hover_window].layout.bottom, stylus.hover_x,
                                              stylus.hover_y, sx, sy);
    if (!stylus.hover_on_screen) SDL_ShowCursor(SDL_ENABLE);
  }
  sync_input_windows();
  publish_window_views();
}

// Makes the touch window exist exactly when the separate layout is chosen. When that already
// holds, it just refreshes the layout, so repeated calls do no harm.
void App::apply_layout_windows() {
  WindowSlot& touch = windows[1];
  if (settings.layout.kind == kLayoutSeparate && touch.window == nullptr) {
    create_game_window(1);
    touch.surface = create_window_surface(vulkan_context().instance, touch.window);
    // Fills in the new window's layout and view before the presenter is told to draw it. It must
    // come before the lock, because publish_window_views takes video_mutex itself.
    update_window_layout();
    std::lock_guard lock(video_mutex);
    presenter_slots[1].surface = touch.surface;
    presenter_slots[1].present = true;
    views_generation.fetch_add(1);
  } else if (settings.layout.kind != kLayoutSeparate && touch.window != nullptr) {
    remove_touch_window();
  }
  update_window_layout();
}

// Takes the touch window down in a fixed order: the stylus lets go, the size and place are saved
// while the window exists, the presenter releases it, and then the surface goes before the window
// it belongs to.
void App::remove_touch_window() {
  WindowSlot& touch = windows[1];
  StylusState& stylus = input.stylus;
  if (stylus.down && stylus.window == 1) pointer_to_stylus(input, stylus.source, false, 0, 0, host_now_ns());
  remember_window_geometry(touch.window, options.hidden, settings.window.second_width, settings.window.second_height,
                           settings.window.second_position);
  {
    // The surface goes only once the presenter has let go of it.
    std::unique_lock lock(video_mutex);
    // This and the new generation ask the presenter to let go. The wait gives up the mutex
    // meanwhile, so the presenter can take it and clear the handle.
    presenter_slots[1].present = false;
    views_generation.fetch_add(1);
    video_changed.wait_until(lock, std::chrono::steady_clock::now() + kReleaseWait,
                             [this] { return presenter_slots[1].handle == 0 || presenter_stop.load(); });
    // Reached with a handle still set after the time limit or when the presenter is stopping.
    // Failing here keeps the surface from being destroyed while it is in use.
    if (presenter_slots[1].handle != 0) fail("the presenter did not release window {}", 1);
    presenter_slots[1].surface = VK_NULL_HANDLE;
  }
  destroy_window_surface(touch.surface);
  if (stylus.hover_window == 1) stylus.hover_window = -1;
  SDL_DestroyWindow(touch.window);
  // The emptied slot has a null window, which apply_layout_windows and the loops over the windows
  // take to mean that there is none.
  touch = WindowSlot();
}

// Brings the main window into line with the settings: leave full screen if needed, move to the
// chosen display, select the mode, then enter. When SDL refuses a step, the setting is changed to
// what the window really does and the player gets a notice.
void App::apply_full_screen() {
  SDL_Window* window = windows[0].window;
  if (window == nullptr) return;
  WindowSettings& w = settings.window;
  // A display number that doesn't exist now falls back to 0 for this call; the setting keeps its
  // number.
  const int display = w.display >= 0 && w.display < SDL_GetNumVideoDisplays() ? w.display : 0;
  const bool wanted = w.fullscreen && !script_mode && !options.hidden;
  const bool elsewhere = SDL_GetWindowDisplayIndex(window) != display;
  // Full screen is also left to change displays, so that the window is moved as an ordinary one
  // and enters again further down.
  if (fullscreen_active && (!wanted || elsewhere)) {
    if (SDL_SetWindowFullscreen(window, 0) != 0) {
      notify(std::format("Could not leave full screen. {}", SDL_GetError()), true);
      w.fullscreen = true;
      return;
    }
    fullscreen_active = false;
  }
  if (elsewhere) {
    const int centred = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(static_cast<u32>(display)));
    SDL_SetWindowPosition(window, centred, centred);
  }
  // Exclusive mode uses the display's own desktop mode, so its resolution stays the same. If that
  // can't be set, the borderless mode takes over.
  if (w.fullscreen_mode == FullscreenMode::exclusive) {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(display, &mode) != 0 || SDL_SetWindowDisplayMode(window, &mode) != 0) {
      notify(std::format("Could not select the full screen mode. {}", SDL_GetError()), true);
      w.fullscreen_mode = FullscreenMode::borderless;
    }
  }
  if (!wanted) {
    fullscreen_active = false;
    return;
  }
  const u32 flag =
      w.fullscreen_mode == FullscreenMode::exclusive ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (SDL_SetWindowFullscreen(window, flag) == 0) {
    fullscreen_active = true;
  } else {
    notify(std::format("Could not enter full screen. {}", SDL_GetError()), true);
    fullscreen_active = false;
    w.fullscreen = false;
  }
}

// Hands the presenter a fresh view of each open window. The view is built before the lock is taken
// and only stored under it, which keeps the time the presenter may have to wait short. Callers
// must not hold video_mutex.
void App::publish_window_views() {
  const StylusState& s = input.stylus;
  const s64 now = host_now_ns();
  for (int i = 0; i < 2; ++i) {
    const WindowSlot& slot = windows[i];
    if (slot.window == nullptr) continue;
    const PointerMarker pointer{.now_ns = now,
                                .last_activity_ns = s.last_activity,
                                .stylus_held = s.down,
                                .stylus_in_this_window = s.window == i,
                                .stylus_x = s.x,
                                .stylus_y = s.y,
                                .stick_active = s.stick_active,
                                .stick_x = input.stick_cursor.x,
                                .stick_y = input.stick_cursor.y,
                                .hovering = s.hover_window == i && s.hover_on_screen,
                                .hover_x = s.hover_x,
                                .hover_y = s.hover_y};
    const WindowView body = build_window_view(slot.layout, settings, pointer, input.overlay_open, options.cursor_at,
                                              mic_status_shown, mic_blowing_shown, views_vsync);
    std::lock_guard lock(video_mutex);
    presenter_slots[i].body = body;
  }
  // Raised after both windows are done, so that the new number stands for a complete set of views.
  views_generation.fetch_add(1);
}

// The rate is the average since the last call: 30 VBlanks in half a second show as 60.00 Hz. The
// first call has nothing to compare with and shows 0.00.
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
  // Before the overlay exists, the line on stderr is the only trace of the notice.
  if (overlay_state) overlay_state->show_notice(text, warning);
}

}  // namespace mvale
