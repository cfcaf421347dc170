#include "video/renderer_callbacks.h"

#include "video/reference_renderer.h"

namespace mvale {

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
