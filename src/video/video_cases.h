#pragma once
// The 2D video cases: a renderer held to known answers, case by case.
#include <functional>
#include <string_view>

#include "video/frame_records.h"
#include "video/renderer_callbacks.h"

namespace mvale {

using ReportFn = std::function<void(std::string_view text, bool passed)>;

// One case as it ran: its name, its failure items (empty: passed) and the output.
struct VideoCaseResult {
  std::string_view name;
  std::string_view failures;
  const video::FrameOutput& output;
};

// Runs every case with the renderer, in the families' order.
void run_video_cases(const Renderer& renderer, const std::function<void(const VideoCaseResult&)>& each);

// Reports each case with the reference renderer (or the one given): its name when it
// passed, its name, ": " and its failure items when not.
void video_selftests(const ReportFn& report);
void video_selftests(const ReportFn& report, const Renderer& renderer);

}  // namespace mvale
