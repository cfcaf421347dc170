#pragma once
// The F10 performance capture: five seconds of the emulation thread sampled every
// 200 us, with the frame pacer's VBlank lateness, the CPU time of the emulation and
// presenter threads and the presenter's passes, written as one report into the
// debug folder. It runs on a thread of its own beside the game.
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

class FramePacer;

// The part of the presenter's statistics the capture reads.
struct PresenterPassStats {
  u64 passes = 0;
  u64 frames_presented = 0;
  double total_pass_ms = 0;
};

// What the capture reads of the App and the presenter, and where it leaves its
// result. A member left empty reads as zeros (no pacer: no VBlanks).
struct PerformanceCaptureLink {
  FramePacer* pacer = nullptr;
  std::function<PresenterPassStats()> presenter_stats;
  bool has_emulation_thread = false;
  pthread_t emulation_thread{};
  bool has_presenter_thread = false;
  pthread_t presenter_thread{};
  std::filesystem::path debug_folder;
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::mutex mutex;  // guards result and error
  std::string result;
  std::string error;
};

// The capture thread's body: writes debug/perf_YYYYmmdd_HHMMSS.json, then sets the
// result (or the error) and clears the running flag.
void performance_capture_thread(PerformanceCaptureLink& link);

// Samples the published emulation thread for `seconds` (or until `stop` is set) and
// returns the sampling report; `top` bounds its two function lists.
std::string write_sampling_report(double seconds, u64 top, const std::atomic<bool>* stop);

// The report's members on given measurements (the capture's step 6).
struct CaptureMeasurements {
  std::string taken_at;
  double seconds = 0;
  u64 first_vblank = 0;         // the series position of lateness[0], counted from 0
  std::vector<float> lateness;  // microseconds, in VBlank order
  double emulation_cpu_seconds = 0;
  double presenter_cpu_seconds = 0;
  PresenterPassStats presenter_start;
  PresenterPassStats presenter_end;
  std::string sampling_report;
};
std::string performance_capture_report(const CaptureMeasurements& m);

}  // namespace mvale
