// The settings overlay's exchange while the player drags a slider: the drawing thread
// changes the draft at every frame (60 a second), the main loop takes each change at its
// next pass, applies it and saves the settings file. Prints the passes' times, those of the
// passes that applied a change, and how many times the file was written.
//
//   build/bin/bench-overlay [SECONDS]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench_folder.h"
#include "common/system_info.h"

namespace {

using namespace mvale;

struct Figures {
  double mean = 0;
  double p99 = 0;
  double max = 0;
};

Figures figures(std::vector<double> ms) {
  Figures f;
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  for (const double v : ms) f.mean += v;
  f.mean /= static_cast<double>(ms.size());
  f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  f.max = ms.back();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::filesystem::path folder = bench::own_folder("bench-overlay");
  std::filesystem::create_directories(folder / "data/local");
  std::filesystem::current_path(folder);
  Options options;
  options.settings = (folder / "settings.json").string();
  const InstallPaths paths = install_paths(folder);
  App app(paths, options);
  app.settings_path = options.settings;
  app.start_input();
  load_key_bindings(app.input.key_bindings, app.settings);
  app.start_overlay();
  app.open_overlay();

  std::atomic<bool> done{false};
  std::atomic<u64> frames{0};
  // The drawing thread: a frame every 1/60 s, each moving the volume.
  std::thread drawing([&] {
    OverlayState& s = *app.overlay_state;
    auto next = std::chrono::steady_clock::now();
    while (!done.load()) {
      {
        std::lock_guard lock(s.mutex);
        s.take_incoming();
        s.draft.audio.volume = s.draft.audio.volume >= 1.0f ? 0.0f : s.draft.audio.volume + 0.01f;
        s.draft_changed = true;
        s.hand_back_draft();
      }
      frames.fetch_add(1);
      next += std::chrono::microseconds(16'667);
      std::this_thread::sleep_until(next);
    }
  });

  std::vector<double> passes;
  std::vector<double> applying;
  u64 writes = 0;
  std::filesystem::file_time_type last_write{};
  const s64 end = host_now_ns() + static_cast<s64>(seconds * 1e9);
  while (host_now_ns() < end) {
    const float before = app.settings.audio.volume;
    const s64 start = host_now_ns();
    app.apply_overlay_changes(start);
    const double ms = static_cast<double>(host_now_ns() - start) / 1e6;
    passes.push_back(ms);
    if (app.settings.audio.volume != before) applying.push_back(ms);
    std::error_code error;
    const auto written = std::filesystem::last_write_time(options.settings, error);
    if (!error && written != last_write) {
      last_write = written;
      ++writes;
    }
    // The loop's wait for events.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done.store(true);
  drawing.join();

  const Figures all = figures(passes);
  const Figures changed = figures(applying);
  std::printf("%.1f s: %llu frames changed the draft, %zu main-loop passes, %zu applied a change\n", seconds,
              static_cast<unsigned long long>(frames.load()), passes.size(), applying.size());
  std::printf("pass: mean %.3f ms, p99 %.3f ms, max %.3f ms\n", all.mean, all.p99, all.max);
  std::printf("pass that applied and saved: mean %.3f ms, p99 %.3f ms, max %.3f ms\n", changed.mean, changed.p99,
              changed.max);
  std::printf("settings file written %llu times (%.1f a second)\n", static_cast<unsigned long long>(writes),
              static_cast<double>(writes) / seconds);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
  return 0;
}
