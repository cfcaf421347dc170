// bench-install SETUP_FOLDER ROM GENERATED SCRATCH [SLOTS...]: the install's wall time
// per step, then the module compile of a generated source set (GENERATED, the same
// translation) with each number of compiler slots (default: the install's three, and
// one per core), then the largest shard's compile beside the smallest source.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "setup/install.h"

namespace fs = std::filesystem;
using namespace mvale;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: bench-install SETUP_FOLDER ROM GENERATED SCRATCH [SLOTS...]\n", stderr);
    return 2;
  }
  std::vector<int> slot_counts;
  for (int i = 5; i < argc; ++i) slot_counts.push_back(std::max(1, std::atoi(argv[i])));
  if (slot_counts.empty()) slot_counts = {3, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))};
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
  std::vector<fs::path> sources;
  for (const fs::directory_entry& e : fs::directory_iterator(generated))
    if (e.path().extension() == ".cpp") sources.push_back(e.path());
  auto compile = [&](const fs::path& copy, const std::vector<fs::path>& files, int slots) {
    fs::create_directories(copy);
    for (const fs::path& file : files) fs::copy_file(file, copy / file.filename());
    std::atomic<bool> cancel{false};
    std::atomic<double> progress{0.0};
    const s64 t = host::monotonic_ns();
    setup::compile_module(setup, copy, cancel, progress, slots);
    return host::seconds_since(t);
  };
  std::printf(", \"compile\": [");
  bool first = true;
  for (const int slots : slot_counts) {
    const double seconds = compile(scratch / std::format("compile-{}", slots), sources, slots);
    std::printf("%s{\"slots\": %d, \"seconds\": %.3f}", first ? "" : ", ", slots, seconds);
    first = false;
  }
  // The largest shard bounds the compile however many slots run: it is compiled with the
  // smallest source in a second slot, and the link.
  std::sort(sources.begin(), sources.end(),
            [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
  if (sources.size() >= 2) {
    const fs::path& largest = sources.back();
    const double seconds = compile(scratch / "largest", {sources.front(), largest}, 2);
    std::printf("], \"largest_shard\": {\"file\": \"%s\", \"bytes\": %llu, \"seconds\": %.3f}",
                largest.filename().string().c_str(), static_cast<unsigned long long>(fs::file_size(largest)), seconds);
  } else {
    std::printf("]");
  }
  std::printf("}\n");
  fs::remove_all(scratch);
  return 0;
}
