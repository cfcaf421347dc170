// bench-install SETUP_FOLDER ROM GENERATED SCRATCH: the install's wall time per
// step, then the module compile of a generated source set (GENERATED, the same
// translation) with the install's three compiler slots against one slot per core.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <format>
#include <thread>

#include "host/clock.h"
#include "setup/install.h"

namespace fs = std::filesystem;
using namespace mvale;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bench-install SETUP_FOLDER ROM GENERATED SCRATCH\n", stderr);
    return 2;
  }
  const fs::path setup = fs::absolute(argv[1]), rom = fs::absolute(argv[2]), generated = fs::absolute(argv[3]),
                 scratch = fs::absolute(argv[4]);
  fs::remove_all(scratch);
  fs::create_directories(scratch);

  // Steps, timed by polling the job every millisecond.
  setup::InstallJob job(setup);
  const s64 start = host::monotonic_ns();
  double began[setup::kStepCount] = {}, ended[setup::kStepCount] = {};
  u8 seen[setup::kStepCount] = {};
  job.start(rom, scratch / "game");
  while (!job.finished.load()) {
    for (int i = 0; i < setup::kStepCount; ++i) {
      const u8 state = job.steps[static_cast<std::size_t>(i)].load();
      if (state != seen[i]) {
        if (state == setup::kStepRunning) began[i] = host::seconds_since(start);
        if (state >= setup::kStepDone) ended[i] = host::seconds_since(start);
        seen[i] = state;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (job.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!job.succeeded.load()) {
    std::fprintf(stderr, "install failed: %s\n", job.message().c_str());
    return 1;
  }
  const double total = host::seconds_since(start);
  std::printf("{\"steps\": [");
  for (int i = 0; i < setup::kStepCount; ++i) {
    const double end = ended[i] > 0 ? ended[i] : total;
    std::printf("%s{\"name\": \"%s\", \"seconds\": %.3f}", i ? ", " : "",
                setup::kStepNames[static_cast<std::size_t>(i)].data(), end - began[i]);
  }
  std::printf("], \"total_seconds\": %.3f", total);

  // The compile alone: the installed game keeps no sources, so a copy of GENERATED.
  std::printf(", \"compile\": [");
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  bool first = true;
  for (const int slots : {3, static_cast<int>(cores)}) {
    const fs::path copy = scratch / std::format("compile-{}", slots);
    fs::create_directories(copy);
    for (const fs::directory_entry& e : fs::directory_iterator(generated)) {
      if (e.path().extension() == ".cpp") fs::copy_file(e.path(), copy / e.path().filename());
    }
    std::atomic<bool> cancel{false};
    std::atomic<double> progress{0.0};
    const s64 t = host::monotonic_ns();
    setup::compile_module(setup, copy, cancel, progress, slots);
    std::printf("%s{\"slots\": %d, \"seconds\": %.3f}", first ? "" : ", ", slots, host::seconds_since(t));
    first = false;
  }
  std::printf("]}\n");
  fs::remove_all(scratch);
  return 0;
}
