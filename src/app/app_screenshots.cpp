// The App's screenshots and frame dumps: the presenter thread's captures stored under the
// capture and hash mutexes, written out as PNG files on the main thread.
#include <cstdio>
#include <format>

#include "app/app.h"
#include "app/screenshots.h"
#include "common/file.h"
#include "common/png.h"
#include "common/system_info.h"

namespace mvale {
namespace {

const u8* bytes_of(const std::vector<u32>& pixels) { return reinterpret_cast<const u8*>(pixels.data()); }

}  // namespace

void App::store_screenshot_capture(ScreenCapture&& capture) {
  std::lock_guard lock(capture_mutex);
  pending_screenshots.push_back(std::move(capture));
}

bool App::wants_window_shot(u64 frame, s32 /*window*/) const { return window_shot_frames.contains(frame); }

void App::store_window_shot(u64 frame, s32 window, WindowCapture&& capture) {
  std::lock_guard lock(capture_mutex);
  window_shots.push_back({frame, window, std::move(capture)});
}

bool App::write_screenshot_file(const std::filesystem::path& path, u32 width, u32 height, const std::vector<u32>& pixels) {
  // A full disk or a blocked folder is the player's to put right: a notice, the game goes on.
  try {
    write_png(path, width, height, bytes_of(pixels));
    return true;
  } catch (const std::exception& e) {
    notify(std::format("The screenshot was not written: {}", e.what()), true);
    return false;
  }
}

void App::write_screenshots() {
  std::vector<ScreenCapture> captures;
  {
    std::lock_guard lock(capture_mutex);
    captures.swap(pending_screenshots);
  }
  for (const ScreenCapture& capture : captures) {
    const std::string base = screenshot_base_name(capture_timestamp(), capture.frame);
    std::error_code ignored;  // the file's own write reports a folder that is not there
    std::filesystem::create_directories(screenshot_dir, ignored);
    const std::filesystem::path stacked = screenshot_dir / (base + ".png");
    const bool written = write_screenshot_file(stacked, 256, 384, stacked_screens(capture));
    if (settings.screenshots.singles) {
      write_screenshot_file(screenshot_dir / (base + "_top.png"), 256, 192, capture.top);
      write_screenshot_file(screenshot_dir / (base + "_bottom.png"), 256, 192, capture.bottom);
    }
    if (written) std::fputs(std::format("screenshot: {}\n", display_path(stacked)).c_str(), stderr);
  }
}

void App::write_frame_dumps() {
  if (screen_frames.empty() && window_shot_frames.empty()) return;
  std::vector<ScreenCapture> screens;
  {
    std::lock_guard lock(hash_mutex);
    screens.swap(screens_captures);
  }
  std::vector<WindowShot> shots;
  {
    std::lock_guard lock(capture_mutex);
    shots.swap(window_shots);
  }
  if (screens.empty() && shots.empty()) return;
  // A script run's dumps are what it was asked for: a folder that cannot be made ends it.
  std::filesystem::create_directories(screenshot_dir);
  for (const ScreenCapture& capture : screens) {
    write_png(screenshot_dir / std::format("frame_{:06}_top.png", capture.frame), 256, 192, bytes_of(capture.top));
    write_png(screenshot_dir / std::format("frame_{:06}_bottom.png", capture.frame), 256, 192,
              bytes_of(capture.bottom));
  }
  for (const WindowShot& shot : shots)
    write_png(screenshot_dir / window_shot_name(shot.frame, shot.window), static_cast<u32>(shot.capture.width),
              static_cast<u32>(shot.capture.height), bytes_of(shot.capture.pixels));
}

}  // namespace mvale
