// The install road's stop signals: HarborSetup installing the fixture gets SIGINT,
// SIGTERM or SIGHUP (itself, its install, or its whole process group) as the
// console shows a step starting. Every case must end cancelled with nothing left:
// the temporary folder empty, no work folder beside the destination, no compiler
// running, no game installed. A signal that comes after the final move may find
// the game installed, which is then whole.
// Run as: install-signal-matrix HARBOR_SETUP ROM SCRATCH STEP...
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/child_process.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names such as self or meminfo in /proc are turned away, and so is an empty one, so std::stoi in
// the scan below is given digits only.
bool is_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The processes whose command line names `text`, or whose parent is `parent`.
std::vector<int> processes(const std::string& text, int parent) {
  std::vector<int> found;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (!is_number(pid)) continue;
    std::string cmdline = read_text(e.path() / "cmdline");
    const std::string stat = read_text(e.path() / "stat");
    // The stat line reads pid, (name), state letter, parent pid. The name may itself hold spaces
    // and brackets, so the count starts from the last bracket: in "812 (sh) S 790" the parent's
    // number begins four characters after it.
    const std::size_t close = stat.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && close + 4 < stat.size()) ppid = std::atoi(stat.c_str() + close + 4);
    // An empty text would be found in every command line, so it switches that test off, as 0 does
    // for the parent. A process that ends during the scan reads as empty text with parent 0 and
    // matches neither.
    if ((!text.empty() && cmdline.find(text) != std::string::npos) || (parent != 0 && ppid == parent))
      found.push_back(std::stoi(pid));
  }
  return found;
}

struct Case {
  int signal;
  const char* target;  // "HarborSetup", "install" or "group"
  int step;
};

// Empty when the case holds; else what went wrong.
std::string run_case(const fs::path& harbor, const fs::path& rom, const fs::path& scratch, const Case& c,
                     std::string& outcome) {
  const fs::path dir = scratch / std::format("{}-{}-{}", sigabbrev_np(c.signal), c.target, c.step);
  // A failed case keeps its folder, so a rerun has to clear it before the checks for leftovers
  // mean anything.
  fs::remove_all(dir);
  const fs::path tmp = dir / "tmp";
  const fs::path games = dir / "games";
  fs::create_directories(tmp);
  fs::create_directories(games);
  // Both variables are replaced by the case's own folder, so that temporary files land where the
  // emptiness check looks. The log stays outside tmp and games and does not count as a leftover.
  std::vector<std::string> env = mvale::host::environment_without({"TMPDIR", "XDG_RUNTIME_DIR"});
  env.push_back("TMPDIR=" + tmp.string());
  env.push_back("XDG_RUNTIME_DIR=" + tmp.string());
  mvale::host::ChildProcess setup;
  std::string error;
  const fs::path log = dir / "setup.log";
  if (!setup.start(harbor, {"--rom", rom.string(), "--to", (games / "game").string()}, env, dir, log, error))
    return error;
  const std::string line = std::format("[{}/6] ", c.step);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  int code = -1;
  bool sent = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (setup.poll(code)) break;
    if (!sent && read_text(log).find(line) != std::string::npos) {
      // A negative number makes kill signal the whole process group of that id, which reaches the
      // setup only if it leads its own group.
      int target = -setup.pid();
      if (std::string(c.target) == "HarborSetup") target = setup.pid();
      if (std::string(c.target) == "install") {
        // The install is taken to be the setup's only child. With none or several the target would
        // be a guess, so the case ends with an error.
        const std::vector<int> children = processes({}, setup.pid());
        if (children.size() != 1) return std::format("HarborSetup has {} children", children.size());
        target = children[0];
      }
      ::kill(target, c.signal);
      sent = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // code keeps its -1 until poll reports an end, so a negative value here means the deadline
  // passed.
  if (code < 0) return "did not end within 3 minutes";
  if (!sent) return std::format("ended ({}) before step {} was shown", code, c.step);
  const std::string said = read_text(log);
  std::string problems;
  if (!fs::is_empty(tmp)) problems += "; the temporary folder is not empty";
  for (const fs::directory_entry& e : fs::directory_iterator(games)) {
    if (e.path().filename() != "game") problems += "; left " + e.path().filename().string();
  }
  // The destination path on a command line contains the case folder, which is how leftover
  // processes are found. This runner's own arguments name only SCRATCH, so it does not find
  // itself.
  if (!processes(dir.string(), 0).empty()) problems += "; a process of the install still runs";
  if (code == 0) {
    outcome = "installed";
    // Exit code 0 is accepted for step 6 alone, where the signal can come after the final move.
    if (c.step != 6) problems += "; installed although cancelled before the last step";
    if (!fs::exists(games / "game" / "marrowvale-guest.so")) problems += "; the game folder is not whole";
  } else {
    outcome = std::format("exit {}", code);
    if (code != 1) problems += std::format("; exit code {}", code);
    if (said.find("install failed: Installation cancelled.\n") == std::string::npos) problems += "; no cancel sentence";
    if (fs::exists(games / "game")) problems += "; the game was installed";
  }
  if (!problems.empty()) return problems.substr(2) + "\n" + said;
  fs::remove_all(dir);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: install-signal-matrix HARBOR_SETUP ROM SCRATCH STEP...\n", stderr);
    return 2;
  }
  const fs::path harbor = fs::absolute(argv[1]), rom = fs::absolute(argv[2]), scratch = fs::absolute(argv[3]);
  std::vector<int> steps;
  for (int i = 4; i < argc; ++i) steps.push_back(std::atoi(argv[i]));
  int failed = 0;
  for (const int step : steps) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      for (const char* target : {"HarborSetup", "install", "group"}) {
        std::string outcome;
        const std::string problem = run_case(harbor, rom, scratch, {signal, target, step}, outcome);
        // The strings built for the last argument live until the end of the whole printf
        // statement, so their c_str() pointers stay valid while it prints.
        std::printf("step %d  SIG%-4s to %-11s  %s\n", step, sigabbrev_np(signal), target,
                    problem.empty() ? ("held (" + outcome + ")").c_str() : ("FAILED: " + problem).c_str());
        std::fflush(stdout);
        failed += problem.empty() ? 0 : 1;
      }
    }
  }
  return failed == 0 ? 0 : 1;
}
