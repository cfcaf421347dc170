// The App's input recording: started and stopped by the overlay's requests, written when the
// main loop ends with it on, and at a stop of the run from the thread that stopped it.
#include <chrono>
#include <cstdio>
#include <format>

#include "app/app.h"
#include "common/file.h"
#include "common/system_info.h"

namespace mvale {
namespace {

constexpr auto kStopWait = std::chrono::milliseconds(500);

void print_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

// The recording's file, or the reason it is not written. The caller holds the mutex.
std::string write_recording(InputRecording& r, bool& written) {
  written = false;
  try {
    const std::filesystem::path path = write_recording_file(r, kRecordingFolder);
    written = true;
    return std::format("The input script is {}.", display_path(path));
  } catch (const std::exception& e) {
    return std::format("The input script was not written: {}", e.what());
  }
}

}  // namespace

void App::start_recording() {
  const std::string header = input_script_header(capture_timestamp(), display_path(save_path));
  if (start_input_recording(recording, input, pacer, host_now_ns(), header))
    notify("Recording the input as a script.", false);
}

void App::write_input_script() {
  std::string notice;
  bool written = false;
  {
    std::lock_guard lock(recording.mutex);
    if (!recording.on) return;
    notice = write_recording(recording, written);
  }
  notify(notice, !written);
}

void App::run_hook_actions() {
  while (next_hook_action < hooks.actions.size() && pacer.started &&
         pacer.vblanks.load() >= hooks.actions[next_hook_action].vblank)
    run_overlay_action({hooks.actions[next_hook_action++].kind, {}});
  if (!hooks.hold_recording || recording_hold.joinable()) return;
  {
    std::lock_guard lock(recording.mutex);
    if (!recording.on) return;
  }
  // The test hook's hold: the recording stays taken from its start until the run ends.
  recording_hold = std::thread([this] {
    std::lock_guard lock(recording.mutex);
    while (!quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
}

void write_recording_at_stop(App& app) {
  InputRecording& r = app.recording;
  std::unique_lock lock(r.mutex, std::defer_lock);
  if (!lock.try_lock_for(kStopWait)) {
    print_line("marrowvale: the input recording was not written: the game was busy");
    return;
  }
  if (!r.on) return;
  bool written = false;
  print_line("marrowvale: " + write_recording(r, written));
}

}  // namespace mvale
