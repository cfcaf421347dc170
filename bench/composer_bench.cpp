// bench-composer: the GPU composer's construction time and its milliseconds per frame
// (wall time of compose_frame with a read-back, and GPU time) beside the CPU reference
// renderer's, on the busiest 2D frame and on the frames of the video cases; given an
// installed game (the fixture), the bytes its GPU run uploads a frame.
//   bench-composer [ROUNDS] [SCALE] [GAME_FOLDER ROM MODULE_FOLDER [FRAMES]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numeric>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "cpu/dispatch.h"
#include "frame_bench.h"
#include "gpu/composer.h"
#include "gpu/vulkan_context.h"
#include "run/machine_run.h"
#include "setup/module.h"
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

const JsonValue* member(const JsonValue& v, std::string_view name) {
  for (const JsonMember& m : v.members)
    if (m.key == name) return &m.value;
  return nullptr;
}

// The fixture's uploads: a GPU run of the installed game, its composer statistics.
int fixture_uploads(const char* game, const char* rom, const char* module, u64 frames) {
  tables_install(setup::load_module(module));
  RunConfig config;
  config.frames = frames;
  config.survey = 1;  // what the run cannot do is counted, not stopped at
  config.video.render = 1;
  JsonWriter summary;
  summary.begin_object();
  run_machine(install_paths(game, rom), config, summary);
  summary.end_object();
  const JsonValue json = parse_json(summary.text());
  const JsonValue* video = member(json, "video");
  const JsonValue* stats = video != nullptr ? member(*video, "gpu_composer") : nullptr;
  if (stats == nullptr) {
    std::fputs("the run wrote no composer statistics\n", stderr);
    return 1;
  }
  const auto figure = [&](std::string_view name) {
    const JsonValue* value = member(*stats, name);
    return value != nullptr ? value->number : 0.0;
  };
  const double composed = figure("frames");
  const double palettes = figure("palette_versions_uploaded"), oams = figure("oam_versions_uploaded");
  // Every frame stages its line registers and versions; VRAM only where pages changed.
  const double fixed = 0xC000 + 0xC00 + 1280;
  const double per_frame = (figure("vram_bytes_uploaded") + fixed * composed + (palettes + oams) * 2048) / composed;
  std::printf(
      "fixture, %.0f frames composed: VRAM %.0f bytes a frame after the first frame's whole mirror (%.0f pages in "
      "all), %.2f palette and %.2f OAM versions a frame; %.0f bytes uploaded a frame with the line records\n",
      composed, figure("vram_bytes_uploaded") / std::max(1.0, composed - 1), figure("vram_pages_uploaded"),
      palettes / composed, oams / composed, per_frame);
  return 0;
}

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  using namespace mvale;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const u32 scale = argc > 2 ? static_cast<u32>(std::clamp(std::atoi(argv[2]), 1, 4)) : 1;
  install_gpu_composer();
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
  if (argc < 6) return 0;
  try {
    return fixture_uploads(argv[3], argv[4], argv[5], argc > 6 ? parse_number(argv[6]) : 600);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
}
