#pragma once
// The App's run report, data/local/reports/marrowvale.json: how a windowed run went,
// built from snapshots once the threads are joined. The snapshot record is plain so
// that the text can be checked without a window.
#include <functional>
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "common/types.h"
#include "gpu/present_ring.h"
#include "system/frame_pacer.h"
#include "system/save_file.h"

namespace mvale {

// What the report writes of the presenter's statistics.
struct PresenterReport {
  u64 passes = 0;
  u64 frames_taken = 0;
  u64 presented = 0;
  u64 redraws = 0;
  u64 swapchains = 0;
  u64 out_of_date = 0;
  std::string present_mode;
  s32 width = 0;
  s32 height = 0;
  double pass_ms_total = 0;
  double pass_ms_max = 0;
  double present_ms_total = 0;
  double present_ms_max = 0;
};

// How long --overlay-page kept the overlay open.
struct OverlayReport {
  u64 opened_at_vblank = 0;
  u64 vblank_when_closed = 0;
  double held_ms = 0;
  bool closed = false;
};

struct AppReport {
  const char* mode = "play";  // "script", "inject" or "play"
  int exit_code = 0;
  std::string error;
  bool paced = true;
  PacerStats pacing;
  std::optional<PresenterReport> presenter;
  std::optional<PresentRingStats> ring;
  std::string save_file;  // display form
  SaveStats save;
  double wall_seconds = 0;
  double emulation_cpu_seconds = 0;
  double presenter_cpu_seconds = 0;
  double main_cpu_seconds = 0;
  u64 vblanks = 0;
  // Each writes its own member into the open object; empty: left out.
  std::function<void(JsonWriter&)> inject;  // "inject_stamping_jitter" and "inject_ignored"
  std::function<void(JsonWriter&)> vulkan_and_queue_lock;
  std::function<void(JsonWriter&)> audio;
  std::function<void(JsonWriter&)> microphone;
  std::optional<OverlayReport> overlay;  // with --overlay-page
  u64 input_events_dropped = 0;
  std::string gamepads = "none";
};

std::string app_report_text(const AppReport& report);

}  // namespace mvale
