// The installer window under Xvfb with lavapipe, driven from outside as a player
// would: the pretend pages' shots, the fixture installed in the window (through
// HarborSetup and through Setup's own files), Play and "Open folder", a cancel by the
// button and by the window's close, the same folder twice, and the dialogs. Where the
// buttons are comes from the pages drawn headless at the window's size and scale.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../common/test_support.h"
#include "../../setup/headless_installer.h"
#include "common/file.h"
#include "common/sha256.h"
#include "host/child_process.h"
#include "host_ui/open_folder.h"
#include "setup/installer_pages.h"
#include "window_test_support.h"

namespace mvale {
namespace {

namespace fs = std::filesystem;
using testing_support::HeadlessInstaller;
using testing_support::UiRect;

using window_test::command_output;
using window_test::eventually;
using window_test::kHarborSetup;
using window_test::kRom;
using window_test::kTool;
using window_test::read_text;
using window_test::without_unwind_noise;

const fs::path kSetupProgram = MVALE_SETUP_PROGRAM;
constexpr int kWidth = 760;
constexpr int kHeight = 560;

// A file of /proc, whose size says nothing of its length.
std::string read_text_quietly(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path shots_folder() {
  const char* shots = std::getenv("MVALE_TEST_SHOTS");
  const fs::path folder = shots && *shots ? fs::path(shots) : testing_support::scratch_root() / "shots";
  fs::create_directories(folder);
  return folder;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

class Picture {
 public:
  explicit Picture(const fs::path& png) { pixels_ = stbi_load(png.c_str(), &width_, &height_, nullptr, 3); }
  ~Picture() { stbi_image_free(pixels_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  bool loaded() const { return pixels_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(float fx, float fy) const {
    const int x = std::clamp(static_cast<int>(fx), 0, width_ - 1);
    const int y = std::clamp(static_cast<int>(fy), 0, height_ - 1);
    const stbi_uc* p = pixels_ + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    return {p[0], p[1], p[2]};
  }
  // How many pixels inside `r` are near `c` (each channel within `by`).
  int count_near(const UiRect& r, Rgb c, int by = 24) const {
    int n = 0;
    if (!loaded()) return n;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
      for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
        const Rgb p = at(static_cast<float>(x), static_cast<float>(y));
        if (std::abs(p.r - c.r) < by && std::abs(p.g - c.g) < by && std::abs(p.b - c.b) < by) ++n;
      }
    return n;
  }

 private:
  stbi_uc* pixels_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

const Rgb kAccent{235, 105, 32};
// An accent button, hovered or not, is mostly of its colour; a disabled one is paler.
bool accent_button(const Picture& picture, const UiRect& button) {
  const float area = (button.max.x - button.min.x) * (button.max.y - button.min.y);
  return static_cast<float>(picture.count_near(button, kAccent, 40)) > 0.6f * area;
}
const Rgb kError{192, 58, 34};

// What the icon of a step shows at its centre: the logo of a done step ('d'), the dot
// of a pending one ('p'), the red cross of a failed one ('x'), or the hole in the
// middle of a running step's spinner ('r').
char step_seen(const Picture& picture, const UiRect& icon) {
  const Rgb c = picture.at(icon.centre().x, icon.centre().y);
  if (std::abs(c.r - 195) < 16 && std::abs(c.g - 178) < 16 && std::abs(c.b - 146) < 16) return 'p';
  if (c.r > 150 && c.b < 100 && c.g < 90) return 'x';
  if (c.r > 200 && c.b < 100 && c.g < 170) return 'd';
  return 'r';
}

// Where the pages put their rows and buttons in a window of 760 x 560 at scale 1, as
// `pretend` shows them (the installing, ready and stopped pages share their steps).
std::map<std::string, UiRect> layout(s32 pretend, bool dialogs) {
  setup::InstallerState state(fs::path("/none"));
  state.pretend = pretend;
  state.rom = "/x.nds";
  state.folder = "/y";
  if (dialogs) state.dialogs = std::make_unique<RecordingDialogs>();
  HeadlessInstaller ui;
  ui.pass(state);
  ui.pass(state);
  return ui.items;
}

std::string steps_seen(const Picture& picture, const std::map<std::string, UiRect>& items) {
  std::string seen;
  for (const std::string_view name : setup::kStepNames) seen += step_seen(picture, items.at(std::string(name)));
  return seen;
}

// The processes whose command line holds `text` (the test's folders are in every
// command line the install gives its compilers).
std::vector<int> processes_naming(const std::string& text) {
  std::vector<int> found;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
    std::string cmdline = read_text_quietly(e.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(pid));
  }
  return found;
}

// The folder an install makes and what it leaves beside it, in the data home of a test.
struct Places {
  Places() {
    root = testing_support::fresh_folder();
    data_home = root / "data home";
    stubs = root / "stubs";
    tmp = root / "tmp";
    fs::create_directories(data_home);
    fs::create_directories(stubs);
    fs::create_directories(tmp);
  }
  fs::path game() const { return data_home / setup::kGameFolderName; }
  // Everything in the data home but the game folder: a work folder left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(data_home))
      if (e.path().filename() != setup::kGameFolderName) names.push_back(e.path().filename().string());
    return names;
  }
  void stub(const char* name, const std::string& body) const {
    const fs::path file = stubs / name;
    // The installer's PATH holds the stubs alone.
    write_text_file(file, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  }
  fs::path root, data_home, stubs, tmp;
};

// One run of the install mode (or of HarborSetup) with its window, its standard
// streams in one log.
class Installer {
 public:
  Installer(const Places& places, const fs::path& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}) {
    static int runs = 0;
    log_ = places.root / std::format("installer-{}.log", ++runs);
    std::vector<std::string> environment = host::environment_without(
        {"XDG_DATA_HOME", "HARBOR_SETUP_PRETEND", "HARBOR_SETUP_SHOT", "PATH", "TMPDIR", "XDG_RUNTIME_DIR"});
    environment.push_back("XDG_DATA_HOME=" + places.data_home.string());
    // Only the stubs: no zenity, no xdg-open but the test's.
    environment.push_back("PATH=" + places.stubs.string());
    environment.push_back("TMPDIR=" + places.tmp.string());
    environment.push_back("XDG_RUNTIME_DIR=" + places.tmp.string());
    environment.push_back("VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation");
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<std::string> arguments = args;
    if (program == kSetupProgram) arguments.insert(arguments.begin(), "--install");
    std::string error;
    started_ = process_.start(program, arguments, environment, places.root, log_, error);
    EXPECT_TRUE(started_) << error;
  }

  // Waits for the end (at most `seconds`): the exit code, -1 for none.
  int wait(int seconds) {
    eventually([&] { return !running(); }, seconds);
    if (!ended_) process_.kill();
    return ended_ ? code_ : -1;
  }
  // Whether it still runs; a run that ended keeps its code for wait.
  bool running() {
    if (ended_) return false;
    ended_ = process_.poll(code_);
    return !ended_;
  }
  std::string log() const { return without_unwind_noise(read_text(log_)); }
  int pid() const { return process_.pid(); }

  // The window: named "Harbor Setup" and as large as the installer's (not the splash).
  unsigned long window(int seconds = 60) {
    if (window_ != 0) return window_;
    const std::regex row("^\\s*(0x[0-9a-f]+) \"Harbor Setup\".*\\s760x560\\+");
    eventually(
        [&] {
          std::istringstream in(command_output("xwininfo -root -tree 2>/dev/null"));
          for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, row)) {
              window_ = std::stoul(m[1], nullptr, 16);
              return true;
            }
          }
          return false;
        },
        seconds);
    return window_;
  }

  // The window as it shows now, kept as `name`.png.
  std::unique_ptr<Picture> shot(const std::string& name) {
    const fs::path png = shots_folder() / (name + ".png");
    command_output(std::format("xwd -silent -id {} | /usr/bin/convert xwd:- '{}' 2>&1", window(), png.string()));
    return std::make_unique<Picture>(png);
  }

  void click(const UiRect& at) {
    const ImVec2 c = at.centre();
    command_output(std::format("xdotool mousemove --window {} {} {}", window(), static_cast<int>(c.x),
                               static_cast<int>(c.y)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    command_output("xdotool click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // The steps as the window shows them, once `ready` holds for them, else the last seen.
  std::string steps_when(const std::function<bool(const std::string&)>& ready, int seconds,
                         const std::string& name) {
    const auto items = layout(setup::kPretendWorking, true);
    std::string seen;
    int kept = 0;
    eventually(
        [&] {
          const auto picture = shot(name + "-now");
          const std::string steps = picture->loaded() ? steps_seen(*picture, items) : "";
          // One shot kept for each change of the steps.
          if (steps != seen)
            fs::copy_file(shots_folder() / (name + "-now.png"), shots_folder() / std::format("{}-{}.png", name, kept++),
                          fs::copy_options::overwrite_existing);
          seen = steps;
          return ready(seen);
        },
        seconds);
    fs::remove(shots_folder() / (name + "-now.png"));
    return seen;
  }

 private:
  host::ChildProcess process_;
  fs::path log_;
  bool started_ = false;
  bool ended_ = false;
  int code_ = -1;
  unsigned long window_ = 0;
};

// The compile runs: the compilers of the install work on files beside the destination.
bool compiling(const Places& places) {
  for (const int pid : processes_naming(places.data_home.string()))
    if (read_text_quietly(fs::path("/proc") / std::to_string(pid) / "cmdline").find("clang") != std::string::npos)
      return true;
  return false;
}

// The pretend pages, shot by the window itself at its twelfth pass.
TEST(InstallerWindow, PretendPagesAreShotAndClose) {
  struct Case {
    std::string pretend;
    std::vector<std::string> args;
    int code;
    const char* steps;  // as the icons show them; empty for the choose page
  };
  const Case cases[] = {
      {"working", {}, 0, "ddddrp"}, {"done", {}, 0, "dddddd"},  {"failed", {}, 0, "xppppp"},
      {"x", {}, 0, ""},             {"", {}, 1, ""},            {"Done", {}, 0, ""},
      {"", {"--to", "X"}, 1, ""},
  };
  const auto steps = layout(setup::kPretendWorking, false);
  const auto choose = layout(setup::kPretendChoose, false);
  for (const Case& c : cases) {
    const Places places;
    const std::string name = std::format("pretend-{}{}", c.pretend.empty() ? "unset" : c.pretend, c.args.size());
    const fs::path png = shots_folder() / (name + ".png");
    fs::remove(png);
    std::map<std::string, std::string> env{{"HARBOR_SETUP_SHOT", png.string()}};
    if (!c.pretend.empty()) env["HARBOR_SETUP_PRETEND"] = c.pretend;
    Installer installer(places, kSetupProgram, c.args, env);
    EXPECT_EQ(installer.wait(60), c.code) << name << "\n" << installer.log();
    EXPECT_EQ(installer.log(), "") << name;
    const Picture picture(png);
    ASSERT_TRUE(picture.loaded()) << name;
    EXPECT_EQ(picture.width(), kWidth) << name;
    EXPECT_EQ(picture.height(), kHeight) << name;
    if (*c.steps != 0) {
      EXPECT_EQ(steps_seen(picture, steps), c.steps) << name;
    } else {
      // Install in its accent colour with a ROM and a folder; without a ROM, dimmed.
      EXPECT_EQ(accent_button(picture, choose.at("Install")), !c.pretend.empty()) << name;
    }
    EXPECT_FALSE(fs::exists(places.game())) << name;
  }
}

// The fixture installed in the window of HarborSetup: Install, the steps as they
// advance, Close; the folder is the one a console install makes, and it runs.
TEST(InstallerWindow, HarborSetupInstallsTheFixtureInItsWindow) {
  const Places places;
  Installer installer(places, kHarborSetup, {"--rom", kRom.string()});
  ASSERT_NE(installer.window(), 0u) << installer.log();
  const auto choose = layout(setup::kPretendChoose, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  installer.shot("harbor-choose");
  installer.click(choose.at("Install"));
  std::vector<std::string> seen;
  const std::string last = installer.steps_when(
      [&](const std::string& steps) {
        if (seen.empty() || seen.back() != steps) seen.push_back(steps);
        return steps == "dddddd";
      },
      600, "harbor-steps");
  ASSERT_EQ(last, "dddddd") << installer.log();
  // The steps only advance: done, then running, then pending, at every look.
  EXPECT_GE(seen.size(), 3u);
  for (const std::string& steps : seen) EXPECT_TRUE(std::regex_match(steps, std::regex("d*r?p*"))) << steps;
  const auto picture = installer.shot("harbor-ready");
  const auto ready = layout(setup::kPretendDone, false);
  EXPECT_TRUE(accent_button(*picture, ready.at("Play")));
  installer.click(ready.at("Close"));
  EXPECT_EQ(installer.wait(60), 0) << installer.log();
  EXPECT_EQ(installer.log(), "");

  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(places.game())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Marrowvale - Good Fellows", "data", "knowledge", "licenses", "marrowvale",
                                             "marrowvale-guest.so"}));
  // The module the loader will check is the one recorded.
  const Bytes module = read_file(places.game() / "marrowvale-guest.so", u64{1} << 30);
  EXPECT_EQ(read_text(places.game() / "knowledge/module.sha256"), to_hex(sha256(module)) + "\n");
  EXPECT_EQ(places.leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(places.tmp));
  const std::string run = command_output(
      std::format("'{}' run --game '{}' --frames 600 --reference >/dev/null 2>&1; echo $?", kTool.string(), places.game().string()));
  EXPECT_EQ(run, "0\n");
}

// After an install from Setup's files: "Open folder" shows the game folder, and Play
// starts the game on its own; the installer is gone before the game is.
TEST(InstallerWindow, OpenFolderAndPlay) {
  const Places places;
  const fs::path opened = places.root / "opened.txt";
  places.stub("xdg-open", std::format("printf '%s\\n' \"$@\" >> '{}'\n", opened.string()));
  Installer installer(places, kSetupProgram, {"--rom", kRom.string()});
  ASSERT_NE(installer.window(), 0u) << installer.log();
  const auto choose = layout(setup::kPretendChoose, false);
  const auto ready = layout(setup::kPretendDone, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  installer.click(choose.at("Install"));
  ASSERT_EQ(installer.steps_when([](const std::string& s) { return s == "dddddd"; }, 600, "play-steps"), "dddddd")
      << installer.log();
  installer.click(ready.at("Open folder"));
  ASSERT_TRUE(eventually([&] { return !read_text(opened).empty(); }, 30));
  EXPECT_EQ(read_text(opened), folder_url(places.game()) + "\n");

  installer.click(ready.at("Play"));
  EXPECT_EQ(installer.wait(60), 0) << installer.log();
  EXPECT_EQ(installer.log(), "");
  std::string id;
  ASSERT_TRUE(eventually(
      [&] {
        id = command_output("xdotool search --name '^Marrowvale: Good Fellows' 2>/dev/null | head -n 1");
        return !id.empty();
      },
      120));
  id.pop_back();
  const std::string pid_text = command_output("xdotool getwindowpid " + id);
  const int pid = std::atoi(pid_text.c_str());
  ASSERT_GT(pid, 0) << pid_text;
  // A session of its own, in the game folder.
  const std::string stat = read_text_quietly(fs::path("/proc") / std::to_string(pid) / "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  int parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  EXPECT_EQ(session, pid) << stat;
  EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd"), places.game());
  // Again now and then: a game still starting up takes no hotkeys yet.
  int tries = 0;
  const bool ended = eventually(
      [&] {
        if (tries++ % 50 == 0) command_output(std::format("xdotool key --window {} ctrl+q", id));
        // Ended, or a zombie that nobody has reaped yet (its parent, the installer, is gone).
        const std::string now = read_text_quietly(fs::path("/proc") / std::to_string(pid) / "stat");
        return now.empty() || now.substr(now.rfind(')') + 2, 1) == "Z";
      },
      180);
  if (!ended) ::kill(pid, SIGKILL);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(fs::exists(places.game() / "data/local/reports/marrowvale.json"));
}

// A cancel during the compile, by the button and by the window's close (SIGTERM,
// which SDL turns into a quit): the window stays on the stopped page until a second
// close, and nothing of the install is left.
TEST(InstallerWindow, ACancelDuringTheCompileLeavesNothing) {
  const auto choose = layout(setup::kPretendChoose, false);
  const auto installing = layout(setup::kPretendWorking, false);
  for (const bool by_button : {true, false}) {
    const Places places;
    Installer installer(places, kSetupProgram, {"--rom", kRom.string()});
    ASSERT_NE(installer.window(), 0u) << installer.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    installer.click(choose.at("Install"));
    ASSERT_TRUE(eventually([&] { return compiling(places); }, 300)) << installer.log();
    if (by_button) {
      installer.click(installing.at("Cancel"));
    } else {
      ::kill(installer.pid(), SIGTERM);
    }
    const std::string name = by_button ? "cancel-button" : "cancel-close";
    const std::string steps =
        installer.steps_when([](const std::string& s) { return s.find('x') != std::string::npos; }, 60, name);
    EXPECT_EQ(steps, "ddddxp") << name;
    // Still there a moment later, with nothing left of the install.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(installer.running()) << name;
    const auto picture = installer.shot(name + "-stopped");
    EXPECT_GT(picture->count_near(UiRect{ImVec2(0, 0), ImVec2(kWidth, kHeight)}, kError), 100) << name;
    EXPECT_FALSE(fs::exists(places.game())) << name;
    EXPECT_EQ(places.leftovers(), std::vector<std::string>{}) << name;
    EXPECT_EQ(processes_naming(places.data_home.string()), std::vector<int>{}) << name;
    ::kill(installer.pid(), SIGTERM);
    EXPECT_EQ(installer.wait(30), 1) << name;
    EXPECT_EQ(installer.log(), "") << name;
  }
}

// The game folder exists: the first step stops with its sentence, Back shows both
// paths again and Install stops the same way.
TEST(InstallerWindow, TheSameFolderTwiceStopsAtTheFirstStep) {
  const Places places;
  fs::create_directories(places.game());
  Installer installer(places, kSetupProgram, {"--rom", kRom.string()});
  ASSERT_NE(installer.window(), 0u) << installer.log();
  const auto choose = layout(setup::kPretendChoose, false);
  const auto stopped = layout(setup::kPretendFailed, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int round = 0; round < 2; ++round) {
    installer.click(choose.at("Install"));
    const std::string name = std::format("same-folder-{}", round);
    EXPECT_EQ(installer.steps_when([](const std::string& s) { return s == "xppppp"; }, 60, name), "xppppp");
    installer.click(stopped.at("Back"));
    const auto picture = installer.shot(name + "-back");
    EXPECT_TRUE(accent_button(*picture, choose.at("Install"))) << name;
  }
  installer.click(choose.at("Close"));
  EXPECT_EQ(installer.wait(30), 1);
  EXPECT_EQ(installer.log(), "");
  EXPECT_TRUE(fs::is_empty(places.game()));
  EXPECT_EQ(places.leftovers(), std::vector<std::string>{});
}

// A pretend choose page keeps showing while the install it started runs; its Close
// stops that install rather than wait for it.
TEST(InstallerWindow, ClosingAPretendPageStopsTheInstallItStarted) {
  const Places places;
  Installer installer(places, kSetupProgram, {"--rom", kRom.string()}, {{"HARBOR_SETUP_PRETEND", "x"}});
  ASSERT_NE(installer.window(), 0u) << installer.log();
  const auto choose = layout(setup::kPretendChoose, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  installer.click(choose.at("Install"));
  ASSERT_TRUE(eventually([&] { return compiling(places); }, 300)) << installer.log();
  installer.click(choose.at("Close"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(installer.wait(60), 0) << installer.log();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(places.game()));
  EXPECT_EQ(places.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(processes_naming(places.data_home.string()), std::vector<int>{});
}

// zenity's dialogs, stood in for by a script that notes its arguments and waits for
// the test's answer: where each starts, the buttons meanwhile, a cancel, a dialog
// left open at the close.
TEST(InstallerWindow, TheDialogsOfZenity) {
  const Places places;
  const fs::path asked = places.root / "asked.txt";
  const fs::path answer = places.root / "answer.txt";
  places.stub("zenity", std::format("echo \"$*\" >> '{0}'\n"
                                    "while [ ! -e '{1}' ]; do sleep 0.05; done\n"
                                    "a=$(cat '{1}'); rm -f '{1}'\n"
                                    "[ \"$a\" = cancel ] && exit 1\n"
                                    "echo \"$a\"\n",
                                    asked.string(), answer.string()));
  auto asked_lines = [&] {
    std::vector<std::string> lines;
    std::istringstream in(read_text(asked));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto reply = [&](const std::string& text) {
    write_text_file(places.root / "answer.tmp", text + "\n");
    fs::rename(places.root / "answer.tmp", answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  Installer installer(places, kSetupProgram, {});
  ASSERT_NE(installer.window(), 0u) << installer.log();
  const auto choose = layout(setup::kPretendChoose, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string filter = "--file-selection --file-filter=A DS ROM (.nds) | *.nds";

  // No ROM: no start folder. While it shows, the buttons do nothing.
  installer.click(choose.at("Browse..."));
  ASSERT_TRUE(eventually([&] { return asked_lines().size() == 1; }, 30));
  EXPECT_EQ(asked_lines()[0], filter);
  installer.shot("dialog-open");
  installer.click(choose.at("Browse..."));
  installer.click(choose.at("Change..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(asked_lines().size(), 1u);
  reply("cancel");
  installer.click(choose.at("Browse..."));
  ASSERT_TRUE(eventually([&] { return asked_lines().size() == 2; }, 30));
  EXPECT_EQ(asked_lines()[1], filter);
  reply(kRom.string());
  installer.shot("dialog-rom-chosen");

  // With a ROM, its folder; the folder dialog in the chosen parent. Cancels keep both.
  const std::string rom_folder = "--filename=" + kRom.parent_path().string() + "/";
  const std::string parent = "--filename=" + places.data_home.string() + "/";
  for (std::size_t i = 0; i < 2; ++i) {
    installer.click(choose.at("Browse..."));
    ASSERT_TRUE(eventually([&] { return asked_lines().size() == 3u + 2 * i; }, 30));
    EXPECT_EQ(asked_lines().back(), "--file-selection " + rom_folder + " --file-filter=A DS ROM (.nds) | *.nds");
    reply("cancel");
    installer.click(choose.at("Change..."));
    ASSERT_TRUE(eventually([&] { return asked_lines().size() == 4u + 2 * i; }, 30));
    EXPECT_EQ(asked_lines().back(), "--file-selection --directory " + parent);
    reply("cancel");
  }
  installer.shot("dialog-cancelled");

  // Open at the close: the dialog goes with the window.
  installer.click(choose.at("Change..."));
  ASSERT_TRUE(eventually([&] { return asked_lines().size() == 7; }, 30));
  ::kill(installer.pid(), SIGTERM);
  EXPECT_EQ(installer.wait(30), 1);
  EXPECT_EQ(installer.log(), "");
  EXPECT_TRUE(eventually([&] { return processes_naming(places.stubs.string()).empty(); }, 10));
}

// Without zenity the rows take typed paths, and a path that is not whole is refused.
TEST(InstallerWindow, WithoutZenityTheRowsAreTyped) {
  const Places places;
  Installer installer(places, kSetupProgram, {});
  ASSERT_NE(installer.window(), 0u) << installer.log();
  const auto choose = layout(setup::kPretendChoose, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  installer.shot("typed-rows");
  installer.click(choose.at("rom"));
  // The keyboard goes where the pointer is (no window manager): to the row just clicked.
  command_output("xdotool type 'games/fixture.nds'");
  // Held a moment: this ImGui sees a key only when it is down at a pass.
  command_output("xdotool keydown Return sleep 0.1 keyup Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto refused = installer.shot("typed-refused");
  const UiRect below{ImVec2(choose.at("rom").min.x, choose.at("rom").max.y),
                     ImVec2(choose.at("rom").max.x, choose.at("rom").max.y + 30)};
  EXPECT_GT(refused->count_near(below, kError), 20);
  ::kill(installer.pid(), SIGTERM);
  EXPECT_EQ(installer.wait(30), 1);
  EXPECT_EQ(installer.log(), "");
}

}  // namespace
}  // namespace mvale
