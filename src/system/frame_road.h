#pragma once
// The VBlank frame road: the frame input built from what the visible lines recorded,
// checked, rendered by the renderers the run enables, held against each other, the
// per-frame tables and pictures, and the frame's stop. The renderers and the display
// capture reach it through seams their libraries fill.
#include <string>

#include "common/types.h"
#include "system/video_state.h"
#include "video/gpu_composer.h"

namespace mvale {

class Machine;

// The CPU reference renderer and the comparison of two outputs.
struct ReferenceRendererSeam {
  void (*render)(const video::FrameInput& input, video::FrameOutput& output) = nullptr;
  // Whether two outputs differ; when they do, the description and the difference as JSON.
  bool (*differ)(const video::FrameOutput& reference, const video::FrameOutput& other, std::string& description,
                 std::string& json) = nullptr;
};
void set_reference_renderer(const ReferenceRendererSeam& seam);
const ReferenceRendererSeam& reference_renderer();

// Display capture into guest VRAM; with no `apply`, a capturing frame is refused.
struct CaptureSeam {
  void (*protect_destination)(Machine& m) = nullptr;  // line 0 of a capturing frame
  void (*release_destination)(Machine& m) = nullptr;  // the start of every frame road
  // The capture step of a frame without problems, with the frame's output (null when none was read back).
  void (*apply)(Machine& m, const video::FrameOutput* output) = nullptr;
  void (*sync)(Machine& m) = nullptr;  // pages left on the GPU back into guest VRAM
};
void set_display_capture(const CaptureSeam& seam);
const CaptureSeam& display_capture();

// Copies every page held by the GPU back into guest VRAM (nothing when none is held).
void video_sync_captures(Machine& m);

void render_video_frame(Machine& m);
void end_video_frame(Machine& m);
void finish_gpu_frames(Machine& m);
void collect_frame_problems(VideoState& v, const ComposeResult& result, std::string& pending);
void raise_video_stop(Machine& m, VideoState& v);
[[noreturn]] void stop_for_gpu_fault(const std::string& text);

// FNV-1a 64 over bytes R, G and B of each pixel.
u64 screen_hash(const std::vector<u32>& pixels);

// The per-frame table's header line.
inline constexpr const char* kFrameTsvHeader =
    "frame\tvirtual_cycle\tgx_commands\tpolygons\tshadow_polygons\tregister_writes_on_visible_lines\tpalette_"
    "versions\toam_versions\tvram_pages_changed\tmid_frame_vram_pages\tdisplay_capture\tproblems\n";
inline constexpr const char* kFrameHashHeader = "frame\ttop\tbottom\n";

}  // namespace mvale
