#include "setup/installer_window.h"

#include <SDL.h>

#include <exception>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/png.h"
#include "gpu/present_ring.h"
#include "gpu/presenter.h"
#include "gpu/queue_lock.h"
#include "gpu/sdl_window.h"
#include "gpu/vulkan_context.h"
#include "host/child_process.h"
#include "host_ui/file_dialog.h"
#include "host_ui/imgui/overlay_layer.h"
#include "host_ui/ui_scale.h"
#include "setup/installer_pages.h"

namespace mvale::setup {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 760;
constexpr int kHeight = 560;
constexpr u64 kShotPass = 12;
constexpr u32 kPassDelayMs = 16;  // FIFO does not wait everywhere (Xvfb): this paces the loop
constexpr u32 kJobLookMs = 50;

// SDL from SDL_Init to SDL_Quit, and the window, however the window's road ends.
struct SdlWindow {
  SdlWindow() {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fail("SDL could not start: {}", SDL_GetError());
    window = SDL_CreateWindow("Harbor Setup", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                              SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
      const std::string why = SDL_GetError();
      SDL_Quit();
      fail("SDL could not open the window: {}", why);
    }
  }
  ~SdlWindow() {
    SDL_DestroyWindow(window);
    SDL_Quit();
  }
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  SDL_Window* window = nullptr;
};

struct VulkanUp {
  explicit VulkanUp(SDL_Window* window) { init_vulkan(window_vulkan_options(window, false)); }
  ~VulkanUp() { shutdown_vulkan(); }
  VulkanUp(const VulkanUp&) = delete;
  VulkanUp& operator=(const VulkanUp&) = delete;
};

// The installed game, left running on its own in its folder.
void start_game(const fs::path& destination) {
  const fs::path program = destination / kProgramName;
  std::string ignored;
  host::spawn_detached_quietly(program, {program.string()}, destination, ignored);
}

}  // namespace

void handle_installer_event(InstallerState& state, const SDL_Event& event) {
  const bool close = event.type == SDL_QUIT ||
                     (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
  if (close) {
    // Closing during an install stops the install; the window stays to say so.
    if (state.job.running.load()) {
      state.job.cancel.store(true);
    } else {
      state.close_requested = true;
    }
  } else if (event.type == SDL_DROPFILE) {
    drop_file(state, event.drop.file);
  }
}

int run_installer_window(const fs::path& setup_files, const fs::path& rom) {
  // Without either, SDL falls back on a driver without Vulkan, and nothing would show.
  if (get_env("DISPLAY").empty() && get_env("WAYLAND_DISPLAY").empty())
    fail("Setup's window needs a display. Install on the console with --rom FILE --to FOLDER.");
  const std::string shot = get_env("HARBOR_SETUP_SHOT");
  const std::string pretend = get_env("HARBOR_SETUP_PRETEND");

  InstallerState state(setup_files);
  state.rom = rom;
  apply_pretend(state, pretend);
  state.dialogs = make_file_dialogs();

  SdlWindow sdl;
  SDL_Window* window = sdl.window;
  state.window = window;
  const float scale = ui_scale(SDL_GetWindowDisplayIndex(window));
  SDL_SetWindowSize(window, static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);

  VulkanUp vulkan(window);
  {
    PresentRing ring(false, 1);
    Presenter presenter(ring);
    presenter.present_without_frames = true;
    OverlayLayer overlay(
        window, [&state](float ui_scale) { draw_installer(state, ui_scale); }, [] { return true; });
    presenter.overlay = &overlay;
    // ImGui goes down before the presenter and Vulkan do, on every way out.
    struct OverlayDown {
      OverlayLayer& layer;
      ~OverlayDown() {
        try {
          layer.shutdown();
        } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): already on the way out with a failure
        }
      }
    } overlay_down{overlay};
    bool shot_taken = false;
    if (!shot.empty()) {
      presenter.set_window_capture([](u64 pass, s32) { return pass == kShotPass; },
                                   [&](u64, s32, WindowCapture&& capture) {
                                     write_png(path_from_utf8(shot), static_cast<u32>(capture.width),
                                               static_cast<u32>(capture.height),
                                               reinterpret_cast<const u8*>(capture.pixels.data()));
                                     shot_taken = true;
                                   });
    }
    const s32 id = presenter.attach_window(vulkan_context().surface);
    SDL_ShowWindow(window);

    WindowView view;
    view.window = id;
    view.clear_colour[0] = 251.0f / 255.0f;
    view.clear_colour[1] = 248.0f / 255.0f;
    view.clear_colour[2] = 240.0f / 255.0f;
    view.clear_colour[3] = 1.0f;
    view.vsync = true;
    view.main = true;  // the overlay is drawn
    std::vector<WindowView> views(1, view);
    TickResult out;
    while (!state.close_requested && !shot_taken) {
      SDL_Event event;
      while (SDL_PollEvent(&event) != 0) {
        handle_installer_event(state, event);
        overlay.feed_event(event);
        if (event.type == SDL_DROPFILE) SDL_free(event.drop.file);
      }
      take_pending_paths(state);
      overlay.begin_frame();
      window_pixel_size(window, views[0].pixel_width, views[0].pixel_height);
      presenter.tick(out, views, 0, true);
      SDL_Delay(kPassDelayMs);
    }

    // The loop can end during an install (the shot, or Close on a pretend page): an
    // install nobody waits for any more stops, rather than leave a folder behind.
    if (state.job.running.load()) state.job.cancel.store(true);
    while (state.job.running.load()) SDL_Delay(kJobLookMs);
    // A dialog still open goes with the window.
    state.dialogs.reset();
    {
      const QueueLock lock(QueueUser::presenter);
      vkDeviceWaitIdle(vulkan_context().device);
    }
    presenter.detach_window(id);
    overlay.shutdown();
    presenter.overlay = nullptr;
    if (state.play_requested && state.job.succeeded.load()) start_game(state.job.destination);
  }
  return state.pretend == kPretendNone && !state.job.succeeded.load() ? 1 : 0;
}

}  // namespace mvale::setup
