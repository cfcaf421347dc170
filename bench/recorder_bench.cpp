// Prints what the run recorder costs: frames per second of an unpaced headless run
// with state hashes off and on, the hashing speed in GiB/s over one frame's regions,
// and the time of one video snapshot:
//   bench-recorder GAME_FOLDER ROM MODULE_FOLDER [FRAMES]
// The folders as for bench-run; the hashes and the snapshot go to a fresh temporary folder.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "bench_folder.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "cpu/dispatch.h"
#include "diagnostics/run_recorder.h"
#include "diagnostics/state_hash.h"
#include "diagnostics/video_snapshot.h"
#include "host/clock.h"
#include "run/machine_run.h"
#include "setup/module.h"

namespace {

// The machine after the run: its regions hashed again and again, and one snapshot taken
// into the run's own folder.
void measure_machine(mvale::Machine& m, void* user) {
  using namespace mvale;
  constexpr int kRounds = 200;
  const s64 start = host::monotonic_ns();
  u64 sink = 0;
  for (int i = 0; i < kRounds; ++i) sink ^= state_hash_row(m).all;
  const double seconds = host::seconds_since(start);
  const double bytes = static_cast<double>(0x400000 + 0x8000 + 0x10000 + kDsVramSize + 0x800 + 0x800 + 0x8000 + 0x4000 +
                                           0x40000 + kDisplayRegsSize);
  std::printf("state_hash_row: %.3f ms each, %.2f GiB/s over %.2f MiB of regions, flash and registers (%llx)\n",
              1000 * seconds / kRounds, bytes * kRounds / seconds / (1 << 30), bytes / (1 << 20),
              static_cast<unsigned long long>(sink & 0xF));
  // A recorder of its own: the run's records nothing around a snapshot, as this one.
  RunRecorder recorder;
  recorder.snapshot_folder = *static_cast<const std::filesystem::path*>(user) / "snapshots";
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const s64 at = host::monotonic_ns();
    write_snapshot(m, recorder, "bench");
    best = std::min(best, host::seconds_since(at));
  }
  std::printf("write_snapshot: %.2f ms (best of 5, %llu bytes)\n", 1000 * best,
              static_cast<unsigned long long>(recorder.snapshots.back().bytes));
  std::filesystem::remove_all(recorder.snapshot_folder);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mvale;
  if (argc < 4) {
    std::fputs("usage: bench-recorder GAME_FOLDER ROM MODULE_FOLDER [FRAMES]\n", stderr);
    return 2;
  }
  try {
    const u64 frames = argc > 4 ? parse_number(argv[4]) : 600;
    tables_install(setup::load_module(argv[3]));
    InstallPaths paths = install_paths(argv[1], argv[2]);
    // The reports of the hashed run and the snapshots go to a folder of the run's own.
    std::filesystem::path folder = bench::own_folder("bench-recorder");
    paths.local_data_folder = folder / "local";
    std::filesystem::create_directories(paths.local_data_folder);
    std::filesystem::copy(std::filesystem::path(argv[1]) / "data/local/rom", paths.local_data_folder / "rom",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
    int result = 0;
    for (const bool hashes : {false, true}) {
      RunConfig config;
      config.frames = frames;
      config.state_hashes = hashes;
      PlayLink link;
      link.first_save_image.assign(kBackupFlashSize, 0xFF);
      if (hashes) link.on_machine_detached = &measure_machine;
      link.user = &folder;
      config.play_link = &link;
      JsonWriter summary;
      summary.begin_object();
      const s64 start = host::monotonic_ns();
      result |= run_machine(paths, config, summary);
      const double seconds = host::seconds_since(start);
      std::printf("unpaced run, state hashes %s: %llu frames in %.3f s (boot included), %.1f frames/s\n",
                  hashes ? "on " : "off", static_cast<unsigned long long>(frames), seconds,
                  static_cast<double>(frames) / seconds);
    }
    std::filesystem::remove_all(folder);
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
}
