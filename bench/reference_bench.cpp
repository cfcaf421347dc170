// bench-reference: milliseconds per frame of the CPU reference renderer, 2D on both
// engines, for the busiest frame we draw (four BGs an engine, 128 sprites of which a
// third affine, both windows, alpha blending) and for the frames of the video cases.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "frame_bench.h"
#include "video/reference_renderer.h"
#include "video/video_cases.h"

int main(int argc, char** argv) {
  using namespace mvale;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const video::FrameInput busiest = busiest_frame();
  video::FrameOutput out;
  render_frame(busiest, out, nullptr, nullptr);  // warm up
  std::vector<double> busy;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    render_frame(busiest, out, nullptr, nullptr);
    busy.push_back(ms_since(start));
  }
  std::vector<double> cases;
  const Renderer timed = [&cases](const video::FrameInput& in, video::FrameOutput& output) {
    const auto start = std::chrono::steady_clock::now();
    render_frame(in, output, nullptr, nullptr);
    cases.push_back(ms_since(start));
  };
  for (int i = 0; i < std::max(1, rounds / 20); ++i) run_video_cases(timed, [](const VideoCaseResult&) {});
  const Figures b = figures(busy), c = figures(cases);
  std::printf(
      "busiest frame (4 BGs an engine, 128 sprites a third affine, both windows, blending): median %.3f ms, "
      "worst %.3f ms over %d frames\n",
      b.median, b.worst, rounds);
  std::printf("video case frames: median %.3f ms, worst %.3f ms over %zu frames\n", c.median, c.worst, cases.size());
  return 0;
}
