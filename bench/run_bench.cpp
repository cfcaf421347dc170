// Prints the frames per second of an unpaced headless run of an installed game
// (the fixture cartridge by default in a developer's build), with video tracking off
// and on, and the tracking's milliseconds per frame; with --profile, a profiled run's
// frames per second beside the unprofiled run's, and the sampler's samples per second:
//   bench-run [--profile] GAME_FOLDER ROM MODULE_FOLDER [FRAMES]
// GAME_FOLDER holds data/local and knowledge as `marrowvale-tool extract` leaves
// them (with knowledge/hints); MODULE_FOLDER holds the built game module.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "bench_folder.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "cpu/dispatch.h"
#include "host/clock.h"
#include "run/machine_run.h"
#include "setup/module.h"

namespace {

// One unpaced run; its summary and its host seconds (boot included).
int timed_run(const mvale::InstallPaths& paths, const mvale::RunConfig& config, mvale::JsonValue& summary_out,
              double& seconds) {
  using namespace mvale;
  JsonWriter summary;
  summary.begin_object();
  s64 start = host::monotonic_ns();
  int result = run_machine(paths, config, summary);
  seconds = static_cast<double>(host::monotonic_ns() - start) / 1e9;
  summary.end_object();
  summary_out = parse_json(summary.text());
  return result;
}

const mvale::JsonValue* member(const mvale::JsonValue& v, std::string_view name) {
  for (const mvale::JsonMember& m : v.members)
    if (m.key == name) return &m.value;
  return nullptr;
}

// The profiled run beside the unprofiled one.
int profile_bench(const mvale::InstallPaths& paths, mvale::u64 frames) {
  using namespace mvale;
  int result = 0;
  double plain_seconds = 0, profiled_seconds = 0;
  JsonValue plain, profiled;
  RunConfig config;
  config.frames = frames;
  result |= timed_run(paths, config, plain, plain_seconds);
  config.profile = true;
  result |= timed_run(paths, config, profiled, profiled_seconds);
  const JsonValue* profile = member(profiled, "profile");
  const JsonValue* samples = profile != nullptr ? member(*profile, "samples") : nullptr;
  const JsonValue* total = samples != nullptr ? member(*samples, "total") : nullptr;
  const JsonValue* timing = profile != nullptr ? member(*profile, "timing") : nullptr;
  const JsonValue* loop = timing != nullptr ? member(*timing, "loop_seconds") : nullptr;
  const double sample_count = total != nullptr ? total->number : 0;
  const double loop_seconds = loop != nullptr ? loop->number : 0;
  std::printf(
      "unpaced run: %llu frames, %.1f frames/s; profiled: %.1f frames/s (%.1f%%), %.0f samples, "
      "%.0f samples/s of the run loop\n",
      static_cast<unsigned long long>(frames), static_cast<double>(frames) / plain_seconds,
      static_cast<double>(frames) / profiled_seconds, 100.0 * plain_seconds / profiled_seconds, sample_count,
      loop_seconds > 0 ? sample_count / loop_seconds : 0.0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mvale;
  const bool profile = argc > 1 && std::string_view(argv[1]) == "--profile";
  if (profile) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::fputs("usage: bench-run [--profile] GAME_FOLDER ROM MODULE_FOLDER [FRAMES]\n", stderr);
    return 2;
  }
  const std::filesystem::path game = argv[1];
  const std::filesystem::path rom = argv[2];
  const std::filesystem::path module = argv[3];
  try {
    // The fixture's display capture scene (from frame 422) needs a renderer, which these runs leave out.
    const u64 frames = argc > 4 ? parse_number(argv[4]) : 410;
    tables_install(setup::load_module(module));
    const InstallPaths paths = install_paths(game, rom);
    if (profile) return profile_bench(paths, frames);
    int result = 0;
    const std::filesystem::path folder = bench::own_folder("bench-run");
    // Twice: without video tracking, and with it (the per-frame table asks for it, no renderer runs).
    for (const bool tracking : {false, true}) {
      RunConfig config;
      config.frames = frames;
      const std::filesystem::path table = folder / "frames.tsv";
      if (tracking) config.video.frame_tsv_path = table;
      JsonWriter summary;
      summary.begin_object();
      s64 start = host::monotonic_ns();
      result |= run_machine(paths, config, summary);
      double seconds = static_cast<double>(host::monotonic_ns() - start) / 1e9;
      summary.end_object();
      std::printf("unpaced run, tracking %s: %llu frames in %.3f s (boot included), %.1f frames/s%s\n",
                  tracking ? "on " : "off", static_cast<unsigned long long>(frames), seconds,
                  static_cast<double>(frames) / seconds, result == 0 ? "" : " (the run was not ok)");
      if (!tracking) continue;
      const JsonValue json = parse_json(summary.text());
      for (const JsonMember& video : json.members) {
        if (video.key != "video") continue;
        for (const JsonMember& part : video.value.members) {
          if (part.key != "per_frame_ms") continue;
          std::printf("  per_frame_ms:");
          for (const JsonMember& figure : part.value.members)
            std::printf(" %s %.4f", figure.key.c_str(), figure.value.number);
          std::printf("\n");
        }
      }
    }
    std::filesystem::remove_all(folder);
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
}
