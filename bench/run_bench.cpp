// Prints the frames per second of an unpaced headless run of an installed game
// (the fixture cartridge by default in a developer's build):
//   bench-run GAME_FOLDER ROM MODULE_FOLDER [FRAMES]
// GAME_FOLDER holds data/local and knowledge as `marrowvale-tool extract` leaves
// them (with knowledge/hints); MODULE_FOLDER holds the built game module.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "common/json_writer.h"
#include "common/text.h"
#include "cpu/dispatch.h"
#include "host/clock.h"
#include "setup/module.h"
#include "system/machine_run.h"

int main(int argc, char** argv) {
  using namespace mvale;
  if (argc < 4) {
    std::fputs("usage: bench-run GAME_FOLDER ROM MODULE_FOLDER [FRAMES]\n", stderr);
    return 2;
  }
  const std::filesystem::path game = argv[1];
  const std::filesystem::path rom = argv[2];
  const std::filesystem::path module = argv[3];
  try {
    const u64 frames = argc > 4 ? parse_number(argv[4]) : 600;
    tables_install(setup::load_module(module));
    const InstallPaths paths = install_paths(game, rom);
    RunConfig config;
    config.frames = frames;
    JsonWriter summary;
    summary.begin_object();
    s64 start = host::monotonic_ns();
    int result = run_machine(paths, config, summary);
    double seconds = static_cast<double>(host::monotonic_ns() - start) / 1e9;
    summary.end_object();
    std::printf("unpaced run: %llu frames in %.3f s (boot included), %.1f frames/s%s\n",
                static_cast<unsigned long long>(frames), seconds, static_cast<double>(frames) / seconds,
                result == 0 ? "" : " (the run was not ok)");
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
}
