/*
 * Packs the two frame renderers, a blank one and two check counters into std::function objects.
 * The GPU path validates each input itself and stops at the first problem list that is not empty,
 * while the CPU path leaves validation to render_frame. The counters write through the caller's
 * pointers, which must outlive the callbacks.
 */
#include "video/renderer_callbacks.h"

#include <numeric>

#include "video/frame_validation.h"
#include "video/gpu_composer.h"
#include "video/reference_renderer.h"

namespace mvale {
namespace {

struct GpuRenderer {
  GpuComposer* composer;
  // Advances only for inputs that pass validation, so the first composed frame is number 1.
  u64 frames = 0;
  // Every page, every frame: inputs that follow one another need not share any VRAM.
  std::vector<u32> changed_pages = std::vector<u32>(kVramPages);

  void operator()(const video::FrameInput& input, video::FrameOutput& output) {
    output = video::FrameOutput{};
    output.problems = validate_frame_input(input);
    if (!output.problems.empty()) return;
    ++frames;
    composer->compose_frame(input, frames, changed_pages, &output);
  }
};

}  // namespace

Renderer gpu_renderer(GpuComposer& composer) {
  GpuRenderer renderer{&composer};
  std::iota(renderer.changed_pages.begin(), renderer.changed_pages.end(), 0u);
  // The function object owns a copy: copies of the returned Renderer count frames separately but
  // drive the same composer.
  return renderer;
}

Renderer cpu_reference_renderer() {
  return
      [](const video::FrameInput& input, video::FrameOutput& output) { render_frame(input, output, nullptr, nullptr); };
}

Renderer empty_renderer() {
  return [](const video::FrameInput&, video::FrameOutput& output) { output = video::FrameOutput{}; };
}

CheckFn check_counter(u64* passed, u64* failed, std::vector<std::string>* failed_names) {
  return [passed, failed, failed_names](std::string_view name, bool ok) {
    if (ok) {
      ++*passed;
    } else {
      ++*failed;
      failed_names->emplace_back(name);
    }
  };
}

CheckFn failure_counter(u64* failed) {
  return [failed](std::string_view, bool ok) {
    if (!ok) ++*failed;
  };
}

}  // namespace mvale
