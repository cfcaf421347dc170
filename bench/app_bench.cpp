// bench-app GAME_FOLDER [FRAMES]: the game program of an installed game in its window
// (on the display the caller gives it; xvfb-run with lavapipe where there is none),
// measured from its run report: a scripted run's frames per second, the presenter's
// pass and present milliseconds, and a paced run's VBlank lateness.
//   xvfb-run -a build/bin/bench-app "$HOME/Games/Good Fellows" 400
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/json_reader.h"
#include "host/child_process.h"

namespace {

using mvale::JsonValue;

const JsonValue& member(const JsonValue& object, const char* name) {
  static const JsonValue none;
  for (const mvale::JsonMember& m : object.members)
    if (m.key == name) return m.value;
  return none;
}

// Runs the game with `args`; its run report, or an empty value when it failed.
JsonValue run_game(const std::filesystem::path& game, const std::vector<std::string>& args) {
  std::string error;
  const int pid = mvale::host::start_program(game / "marrowvale", args, game, error);
  if (pid < 0) {
    std::fprintf(stderr, "bench-app: could not start the game (%s)\n", error.c_str());
    return {};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench-app: the game ended with status %d\n", status);
    return {};
  }
  const mvale::Bytes text = mvale::read_file(game / "data/local/reports/marrowvale.json", 1 << 24);
  return mvale::parse_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bench-app GAME_FOLDER [FRAMES]\n", stderr);
    return 2;
  }
  const std::filesystem::path game = std::filesystem::absolute(argv[1]);
  const std::string frames = argc > 2 ? argv[2] : "400";
  // A script with no input: the game as it plays by itself, unpaced.
  const std::filesystem::path script = game / "data/local/bench-app-script.txt";
  mvale::write_text_file(script, "mvale-input-script 1\n");
  const JsonValue scripted = run_game(game, {"--script", script.string(), "--frames", frames, "--hidden"});
  if (scripted.kind != mvale::JsonKind::object) return 1;
  const double wall = member(member(scripted, "threads_cpu_seconds"), "wall").number;
  const double vblanks = member(scripted, "vblanks").number;
  const JsonValue& presenter = member(scripted, "presenter");
  std::printf("script run: %.0f frames in %.2f s, %.1f frames/s\n", vblanks, wall, wall > 0 ? vblanks / wall : 0);
  std::printf("presenter: %.0f passes, pass %.3f ms mean (%.3f max), present %.3f ms mean (%.3f max), %s\n",
              member(presenter, "passes").number, member(presenter, "pass_ms_mean").number,
              member(presenter, "pass_ms_max").number, member(presenter, "present_ms_mean").number,
              member(presenter, "present_ms_max").number, member(presenter, "present_mode").string.c_str());
  const JsonValue paced =
      run_game(game, {"--frames", frames, "--hidden", "--no-audio", "--no-mic", "--no-save-settings"});
  if (paced.kind != mvale::JsonKind::object) return 1;
  const JsonValue& pacing = member(paced, "pacing");
  std::printf("paced run: %.0f VBlanks measured, lateness mean %.1f us, p99 %.1f us, max %.1f us\n",
              member(pacing, "vblanks_measured").number, member(pacing, "lateness_mean_us").number,
              member(pacing, "lateness_p99_us").number, member(pacing, "lateness_max_us").number);
  return 0;
}
