// bench-composer: the GPU composer's construction time and its milliseconds per frame
// (wall time of compose_frame with a read-back, and GPU time) beside the CPU reference
// renderer's, on the busiest 2D frame and on the frames of the video cases.
//   bench-composer [ROUNDS] [SCALE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "frame_bench.h"
#include "gpu/composer.h"
#include "gpu/vulkan_context.h"
#include "video/reference_renderer.h"
#include "video/video_cases.h"

namespace mvale {
namespace {

// Wall, GPU and reference milliseconds of a set of frames.
struct Timings {
  std::vector<double> wall, gpu, reference;

  void print(const char* what) const {
    const Figures w = figures(wall), g = figures(gpu), r = figures(reference);
    std::printf(
        "%s over %zu frames: compose_frame median %.3f ms, worst %.3f ms; GPU median %.3f ms, worst %.3f ms; "
        "render_frame median %.3f ms, worst %.3f ms\n",
        what, wall.size(), w.median, w.worst, g.median, g.worst, r.median, r.worst);
  }
};

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  using namespace mvale;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const u32 scale = argc > 2 ? static_cast<u32>(std::clamp(std::atoi(argv[2]), 1, 4)) : 1;
  init_vulkan({});
  const auto built = std::chrono::steady_clock::now();
  {
    VulkanComposer composer({.validation = false, .max_scale = scale, .scale = scale});
    std::printf("construction: %.1f ms (max scale %u, on %s)\n", ms_since(built), scale,
                vulkan_context().device_name.c_str());
    std::vector<u32> pages(kVramPages);
    std::iota(pages.begin(), pages.end(), 0u);
    u64 frame = 0;
    const auto time_frame = [&](const video::FrameInput& in, video::FrameOutput& out, Timings& t) {
      const ComposeResult r = composer.compose_frame(in, ++frame, pages, &out);
      t.wall.push_back(r.cpu_seconds * 1000);
      t.gpu.push_back(r.frames[r.count - 1].gpu_seconds * 1000);
      video::FrameOutput reference;
      const auto start = std::chrono::steady_clock::now();
      render_frame(in, reference, nullptr, nullptr);
      t.reference.push_back(ms_since(start));
    };
    const video::FrameInput busiest = busiest_frame();
    video::FrameOutput out;
    composer.compose_frame(busiest, ++frame, pages, &out);  // warm up
    Timings busy;
    for (int i = 0; i < rounds; ++i) time_frame(busiest, out, busy);
    busy.print("busiest 2D frame (4 BGs an engine, 128 sprites a third affine, both windows, blending)");
    Timings cases;
    const Renderer timed = [&](const video::FrameInput& in, video::FrameOutput& output) {
      output = video::FrameOutput{};
      time_frame(in, output, cases);
    };
    for (int i = 0; i < std::max(1, rounds / 20); ++i) run_video_cases(timed, [](const VideoCaseResult&) {});
    cases.print("video case frames");
    composer.drain();
  }
  shutdown_vulkan();
  return 0;
}
