#pragma once
// Renderers and check callbacks as function objects: what the video cases hold a
// renderer with, and the counters a check command builds.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "video/frame_records.h"

namespace mvale {

class GpuComposer;

using Renderer = std::function<void(const video::FrameInput&, video::FrameOutput&)>;
using CheckFn = std::function<void(std::string_view name, bool passed)>;

// The CPU reference renderer with no explanation records.
Renderer cpu_reference_renderer();
// The GPU composer as a renderer: each sound input is its next frame, composed and read
// back; the composer is not owned and must outlive the renderer.
Renderer gpu_renderer(GpuComposer& composer);
// A renderer that returns a fresh output whatever the input.
Renderer empty_renderer();
// Counts passed and failed checks and keeps the names of the failed ones.
CheckFn check_counter(u64* passed, u64* failed, std::vector<std::string>* failed_names);
// Counts the failed checks.
CheckFn failure_counter(u64* failed);

}  // namespace mvale
