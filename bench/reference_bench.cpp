// bench-reference: milliseconds per frame of the CPU reference renderer, 2D on both
// engines, for the busiest frame we draw (four BGs an engine, 128 sprites of which a
// third affine, both windows, alpha blending) and for the frames of the video cases:
//   bench-reference [ROUNDS]
// With --scenes, for each of the fixture's five 2D scenes: its frames taken from an
// unpaced run of the installed fixture, each drawn ROUNDS times (the best kept):
//   bench-reference --scenes GAME_FOLDER ROM [ROUNDS]
// GAME_FOLDER is an installed fixture (its module, data/local and knowledge), ROM the
// packed cartridge with its manifest/ beside it (build/tests/cartridge/out/fixture.nds).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/json_writer.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "frame_bench.h"
#include "run/machine_run.h"
#include "setup/module.h"
#include "system/frame_road.h"
#include "system/machine.h"
#include "video/frame_comparison.h"
#include "video/reference_renderer.h"
#include "video/video_cases.h"

namespace mvale {
namespace {

constexpr u32 kScenes = 5;
constexpr u32 kSceneFrames = 60;
constexpr u64 kRunFrames = 420;            // past the last scene (main-loop frames 100-399)
constexpr u64 kFirstKept = 100;            // no scene frame comes before the main loop's frame 100
constexpr u32 kMainLoopFrames = 0x153004;  // the main loop's own frame count, in main RAM

// The frames the run rendered, from kFirstKept on, each with its VRAM copied in and the
// hashes of the screens the run drew.
struct Captured {
  u64 frame;
  video::FrameInput input;
  u64 top_hash, bottom_hash;
};
std::vector<Captured> g_captured;
u64 g_frames = 0;
u32 g_main_loop_frames = 0;
u32 g_scene_began[kScenes] = {};
u32 g_scene_began_address = 0;

// The frame road's first render of a frame is its frame (a capture renders it again at its end).
void render_and_keep(const video::FrameInput& input, video::FrameOutput& output) {
  render_reference_frame(input, output);
  const u64 frame = current_machine()->frames;
  if (frame < kFirstKept || (!g_captured.empty() && g_captured.back().frame == frame)) return;
  Captured& c = g_captured.emplace_back(Captured{frame, input, screen_hash(output.top), screen_hash(output.bottom)});
  if (c.input.own_vram.empty() && input.frame_vram() != nullptr)
    c.input.own_vram.assign(input.frame_vram(), input.frame_vram() + kVramSize);
  c.input.vram = nullptr;
}

void read_scene_frames(Machine& m, void*) {
  g_frames = m.frames;
  const u8* ram = m.ds_memory->host();
  std::memcpy(&g_main_loop_frames, ram + kMainLoopFrames, 4);
  std::memcpy(g_scene_began, ram + (g_scene_began_address - 0x02000000), 4 * kScenes);
}

u32 result_address(const std::filesystem::path& rom, const std::string& region, const std::string& field) {
  for (const auto& row : read_tsv(rom.parent_path() / "manifest/results.tsv").rows)
    if (row.size() >= 3 && row[0] == region && row[1] == field)
      return static_cast<u32>(std::stoul(row[2], nullptr, 16));
  fail("the cartridge's manifest has no result field {}.{}", region, field);
}

// A digest of everything a frame's output holds, to hold two renderers' outputs alike.
u64 output_digest(const video::FrameOutput& out, u64 h = 1469598103934665603ull) {
  const auto mix = [&h](const void* data, std::size_t size) {
    const u8* bytes = static_cast<const u8*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  };
  mix(out.top.data(), out.top.size() * 4);
  mix(out.bottom.data(), out.bottom.size() * 4);
  mix(out.before_brightness.data(), out.before_brightness.size() * 4);
  mix(out.image_3d.data(), out.image_3d.size() * 4);
  mix(out.vram_after_capture.data(), out.vram_after_capture.size());
  for (const std::string& problem : out.problems) mix(problem.data(), problem.size());
  mix(out.sprite_limit_lines, sizeof out.sprite_limit_lines);
  mix(&out.problem_flags, sizeof out.problem_flags);
  mix(out.pages_read, sizeof out.pages_read);
  return h;
}

int scenes_bench(const std::filesystem::path& game, const std::filesystem::path& rom, int rounds) {
  g_scene_began_address = result_address(rom, "scenes", "scene_began");
  char scratch_name[] = "/tmp/bench-reference-XXXXXX";
  if (::mkdtemp(scratch_name) == nullptr) fail("bench-reference: cannot make a scratch folder");
  const std::filesystem::path scratch(scratch_name);

  tables_install(setup::load_module(game));
  set_reference_renderer({.render = &render_and_keep, .differ = &frames_differ});
  const InstallPaths paths{scratch / "roms", rom, game / "data/local", game / "knowledge"};
  PlayLink link;
  link.first_save_image.assign(kBackupFlashSize, 0xFF);
  link.on_machine_detached = &read_scene_frames;
  RunConfig config;
  config.frames = kRunFrames;
  config.video.reference = 1;
  config.play_link = &link;
  JsonWriter summary;
  summary.begin_object();
  const int result = run_machine(paths, config, summary);
  summary.end_object();
  std::filesystem::remove_all(scratch);
  if (result != 0) {
    std::fprintf(stderr, "bench-reference: the fixture's run ended with %d\n%s\n", result, summary.text().c_str());
    return 1;
  }

  // The main loop counts its own frames; the machine's are ahead by the frames before it started.
  const u64 ahead = g_frames - g_main_loop_frames;
  video::FrameOutput out;
  std::vector<double> all;
  u32 mismatches = 0;
  u64 digest = 0;
  for (u32 s = 0; s < kScenes; ++s) {
    std::vector<double> scene;
    for (const Captured& c : g_captured) {
      const u64 first = g_scene_began[s] + ahead + 1, last = g_scene_began[s] + ahead + kSceneFrames - 1;
      if (c.frame < first || c.frame > last) continue;
      double best = 1e9;
      for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        render_frame(c.input, out, nullptr, nullptr);
        best = std::min(best, ms_since(start));
      }
      if (screen_hash(out.top) != c.top_hash || screen_hash(out.bottom) != c.bottom_hash) ++mismatches;
      digest = output_digest(out, digest);
      scene.push_back(best);
      all.push_back(best);
    }
    const Figures f = figures(scene);
    std::printf("scene %u (frames %llu-%llu): median %.3f ms, worst %.3f ms a frame over %zu frames\n", s + 1,
                static_cast<unsigned long long>(g_scene_began[s] + ahead + 1),
                static_cast<unsigned long long>(g_scene_began[s] + ahead + kSceneFrames - 1), f.median, f.worst,
                scene.size());
  }
  const Figures f = figures(all);
  std::printf("all scene frames: median %.3f ms, worst %.3f ms a frame over %zu frames (best of %d each)\n", f.median,
              f.worst, all.size(), rounds);
  std::printf("digest of the scene frames' outputs: %016llx\n", static_cast<unsigned long long>(digest));
  if (mismatches != 0) {
    std::printf("%u frames drawn again differ from the run's\n", mismatches);
    return 1;
  }
  return 0;
}

int frames_bench(int rounds) {
  const video::FrameInput busiest = busiest_frame();
  video::FrameOutput out;
  render_frame(busiest, out, nullptr, nullptr);  // warm up
  std::vector<double> busy;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    render_frame(busiest, out, nullptr, nullptr);
    busy.push_back(ms_since(start));
  }
  const u64 busiest_digest = output_digest(out);
  std::vector<double> cases;
  u64 cases_digest = 0;
  const Renderer timed = [&cases, &cases_digest](const video::FrameInput& in, video::FrameOutput& output) {
    const auto start = std::chrono::steady_clock::now();
    render_frame(in, output, nullptr, nullptr);
    cases.push_back(ms_since(start));
    cases_digest = output_digest(output, cases_digest);
  };
  for (int i = 0; i < std::max(1, rounds / 20); ++i) run_video_cases(timed, [](const VideoCaseResult&) {});
  const Figures b = figures(busy), c = figures(cases);
  std::printf(
      "busiest frame (4 BGs an engine, 128 sprites a third affine, both windows, blending): median %.3f ms, "
      "worst %.3f ms over %d frames\n",
      b.median, b.worst, rounds);
  std::printf("video case frames: median %.3f ms, worst %.3f ms over %zu frames\n", c.median, c.worst, cases.size());
  std::printf("digests of the outputs: busiest frame %016llx, video case frames %016llx\n",
              static_cast<unsigned long long>(busiest_digest), static_cast<unsigned long long>(cases_digest));
  return 0;
}

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string_view(argv[1]) == "--scenes") {
      if (argc < 4) {
        std::fputs("usage: bench-reference --scenes GAME_FOLDER ROM [ROUNDS]\n", stderr);
        return 2;
      }
      return mvale::scenes_bench(argv[2], argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 5);
    }
    return mvale::frames_bench(argc > 1 ? std::max(1, std::atoi(argv[1])) : 200);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-reference: %s\n", e.what());
    return 1;
  }
}
