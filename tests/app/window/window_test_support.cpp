// The helpers of the window tests: the fixture installed once, a game folder per test,
// the game started and waited for, and the X windows read from outside.
#include "window_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <regex>
#include <sstream>
#include <thread>

#include "../../common/json_member.h"
#include "../../common/scratch.h"
#include "../../common/test_support.h"
#include "common/file.h"

extern char** environ;

namespace mvale::window_test {

using testing_support::fresh_folder;
using testing_support::member;

std::string read_text(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return {};
  const Bytes bytes = read_file(path, 1 << 26);
  return std::string(bytes.begin(), bytes.end());
}

// lavapipe prints this when a graphics pipeline is made in a libc++ program.
std::string without_unwind_noise(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find("libunwind: __unw_add_dynamic_fde: bad fde") == std::string::npos) out += line + "\n";
  return out;
}

// Starts `program` in `folder` with `args` and the environment plus `env`.
Child start(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& folder, const std::map<std::string, std::string>& env) {
  // Beside the folder, one pair of files a run, kept for a look when a test fails.
  static int runs = 0;
  ++runs;
  Child child;
  child.out = folder.parent_path() / std::format("out-{}.txt", runs);
  child.err = folder.parent_path() / std::format("err-{}.txt", runs);
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  child.pid = ::fork();
  if (child.pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(120);
    ::dup2(::open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  return child;
}

// Waits for the child (killing it after `seconds`) and reads what it wrote.
Ended wait(const Child& child, int seconds) {
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (::waitpid(child.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Ended e;
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.out = read_text(child.out);
  e.err = without_unwind_noise(read_text(child.err));
  return e;
}

Ended run(const std::filesystem::path& game, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env) {
  return wait(start(game / "marrowvale", args, game, env));
}

namespace {

// The fixture as HarborSetup installs it, once for every test of this program and of
// the build: the first test to get here installs it, under a lock the others wait for.
void install_the_fixture() {
  static bool done = false;
  if (done) return;
  std::filesystem::create_directories(kInstalled.parent_path());
  const std::filesystem::path lock_path = kInstalled.string() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const std::filesystem::path mark = kInstalled.string() + ".done";
  // A build that made a newer program or module installs again.
  const auto newest = std::max(std::filesystem::last_write_time(kHarborSetup), std::filesystem::last_write_time(kRom));
  if (!std::filesystem::exists(mark) || std::filesystem::last_write_time(mark) < newest) {
    std::filesystem::remove(mark);
    std::filesystem::remove_all(kInstalled);
    const Ended e =
        wait(start(kHarborSetup, {"--rom", kRom.string(), "--to", kInstalled.string()}, kInstalled.parent_path()), 900);
    ASSERT_EQ(e.code, 0) << e.err;
    write_text_file(mark, "");
  }
  ::close(lock);
  done = true;
}

}  // namespace

// A game folder of the test's own on the installed fixture: its own program (a hard
// link, so that the program's folder is this one) and data, the rest shared.
std::filesystem::path game_folder() {
  install_the_fixture();
  const std::filesystem::path game = fresh_folder() / "game";
  std::filesystem::create_directories(game / "data/local");
  for (const auto& entry : std::filesystem::directory_iterator(kInstalled)) {
    const std::string name = entry.path().filename().string();
    if (name == "data") continue;
    if (name == "marrowvale") {
      std::filesystem::create_hard_link(entry.path(), game / name);
    } else if (entry.is_directory() && std::filesystem::exists(entry.path() / "fixture.nds")) {
      // The ROM folder is searched for regular files: a folder of its own with the dump in it.
      std::filesystem::create_directories(game / name);
      std::filesystem::create_hard_link(entry.path() / "fixture.nds", game / name / "fixture.nds");
    } else {
      std::filesystem::create_symlink(entry.path(), game / name);
    }
  }
  if (std::filesystem::exists(kInstalled / "data/local"))
    for (const auto& entry : std::filesystem::directory_iterator(kInstalled / "data/local"))
      if (entry.path().filename() != "reports")
        std::filesystem::create_symlink(entry.path(), game / "data/local" / entry.path().filename());
  return game;
}

// The output of a command run to its end (xwininfo, xdotool).
void save_screen(const std::string& name) {
  const char* fb = std::getenv("MVALE_XVFB_FB");
  ASSERT_NE(fb, nullptr);
  const std::filesystem::path png = testing_support::scratch_root() / (name + ".png");
  command_output(std::format("/usr/bin/convert xwd:{}/Xvfb_screen0 {} 2>&1", fb, png.string()));
  EXPECT_TRUE(std::filesystem::exists(png)) << png;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// The X window whose name is exactly `title`, from the whole window tree (a message
// box is not found by xdotool's name search); 0 when there is none.
unsigned long window_titled(const std::string& title) {
  const std::string tree = command_output("xwininfo -root -tree 2>/dev/null");
  const std::regex row("^\\s*(0x[0-9a-f]+) \"([^\"]*)\"");
  std::istringstream in(tree);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row) && m[2] == title) return std::stoul(m[1], nullptr, 16);
  }
  return 0;
}

// Waits up to `seconds` for `ready`.
bool eventually(const std::function<bool()>& ready, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> keys;
  for (const JsonMember& m : v.members) keys.push_back(m.key);
  return keys;
}

JsonValue run_report(const std::filesystem::path& game) {
  return parse_json(read_text(game / "data/local/reports/marrowvale.json"));
}

u64 validation_messages(const JsonValue& report) {
  const JsonValue& layer = member(member(report, "vulkan"), "validation_messages");
  return static_cast<u64>(member(layer, "errors").number + member(layer, "warnings").number);
}

void write_disk_recording(const std::filesystem::path& path) {
  std::string sine;
  for (int i = 0; i < 16000 * 30; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * i / 16000.0));
    sine.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  write_text_file(path, sine);
}

}  // namespace mvale::window_test
