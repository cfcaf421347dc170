#include "setup/setup_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <string_view>

#include "common/file.h"
#include "common/types.h"
#include "host/stop_signals.h"
#include "install/supported_release.h"
#include "setup/install.h"
#include "setup/installer_window.h"

namespace mvale {
namespace {

// How often the console looks at the job.
constexpr int kConsoleLookMs = 20;

}  // namespace

int setup_main(const std::filesystem::path& setup_folder, int argc, char** argv, int first) {
  std::filesystem::path rom;
  std::filesystem::path destination;
  for (int i = first; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if ((option != "--rom" && option != "--to") || i + 1 >= argc) {
      std::fputs(std::format("--install takes --rom FILE and --to FOLDER, not {}\n", option).c_str(), stderr);
      return 2;
    }
    (option == "--rom" ? rom : destination) = path_from_utf8(argv[i + 1]);
  }
  // Both paths: the console; otherwise the window, with the ROM chosen when one was given.
  if (rom.empty() || destination.empty()) return setup::run_installer_window(setup_folder, rom);
  return setup::install_on_console(setup_folder, rom, destination, kSupportedRelease);
}

int setup::install_on_console(const std::filesystem::path& setup_folder, std::filesystem::path rom,
                              std::filesystem::path destination, const SupportedRelease& release) {
  // Ctrl-C, a closed terminal or a stop request cancels the install: taken here, before
  // the worker starts, so that no thread of the install ends on them.
  host::StopSignals stop_signals;
  InstallJob job(setup_folder, release);
  const auto start = std::chrono::steady_clock::now();
  auto seconds_at = [&](std::chrono::steady_clock::time_point t) {
    return std::max(0.0, std::chrono::duration<double>(t - start).count());
  };
  destination = std::filesystem::absolute(destination);
  rom = std::filesystem::absolute(rom);
  job.start(rom, destination);
  // Every step that has started since the last look, in order, with its own start
  // time: a step that begins and ends between two looks is still shown.
  std::size_t printed = 0;
  auto print_started_steps = [&] {
    for (; printed < kStepCount && job.steps[printed].load() != kStepPending; ++printed) {
      const s64 started = job.step_started_ns[printed].load();
      const auto at = started != 0 ? std::chrono::steady_clock::time_point(std::chrono::nanoseconds(started))
                                   : std::chrono::steady_clock::now();
      std::fputs(
          std::format("[{}/{}] {} ({:.0f} s)\n", printed + 1, kStepCount, kStepNames[printed], seconds_at(at)).c_str(),
          stderr);
    }
  };
  while (!job.finished.load()) {
    print_started_steps();
    if (stop_signals.wait(kConsoleLookMs) != 0) job.cancel.store(true);
  }
  print_started_steps();
  const double seconds = seconds_at(std::chrono::steady_clock::now());
  if (job.succeeded.load()) {
    std::fputs(std::format("installed in {} ({:.0f} s)\n", display_path(job.destination), seconds).c_str(), stderr);
    return 0;
  }
  std::fputs(std::format("install failed: {}\n", job.message()).c_str(), stderr);
  return 1;
}

}  // namespace mvale
