#include "setup/setup_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <string_view>
#include <thread>

#include "common/file.h"
#include "install/supported_release.h"
#include "setup/install.h"

namespace mvale {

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
  if (rom.empty() || destination.empty()) {
    // The installer window comes with the windowed front end.
    std::fputs("marrowvale: the installer window is not built yet; install with --rom FILE --to FOLDER.\n", stderr);
    return 3;
  }

  return setup::install_on_console(setup_folder, rom, destination, kSupportedRelease);
}

int setup::install_on_console(const std::filesystem::path& setup_folder, std::filesystem::path rom,
                              std::filesystem::path destination, const SupportedRelease& release) {
  InstallJob job(setup_folder, release);
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  destination = std::filesystem::absolute(destination);
  rom = std::filesystem::absolute(rom);
  job.start(rom, destination);
  int printed = -1;
  while (!job.finished.load()) {
    for (int i = 0; i < kStepCount; ++i) {
      if (job.steps[static_cast<std::size_t>(i)].load() == kStepRunning && i != printed) {
        std::fputs(std::format("[{}/{}] {} ({:.0f} s)\n", i + 1, kStepCount, kStepNames[static_cast<std::size_t>(i)],
                               seconds())
                       .c_str(),
                   stderr);
        printed = i;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (job.succeeded.load()) {
    std::fputs(std::format("installed in {} ({:.0f} s)\n", display_path(job.destination), seconds()).c_str(), stderr);
    return 0;
  }
  std::fputs(std::format("install failed: {}\n", job.message()).c_str(), stderr);
  return 1;
}

}  // namespace mvale
