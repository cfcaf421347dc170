// The game's windows as a player finds them on the screen: their size and place on
// screens of two sizes, the touch-screen window of the separate layout coming and going,
// full screen, and what a played run keeps of it all in the settings file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <format>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../cartridge/common/test_card.h"
#include "../../common/json_member.h"
#include "../../common/png_image.h"
#include "../input_log_check.h"
#include "app/screen_layout.h"
#include "app/settings_file.h"
#include "close_request.h"
#include "common/file.h"
#include "window_test_support.h"

namespace mvale {
namespace {

using namespace window_test;
using testing_support::Image;
using testing_support::load_png;
using testing_support::member;

// An X server of the test's own with one screen of the given size; no window manager, as
// under the harness's.
class Screen {
 public:
  // With `window_manager`, openbox runs on it: full screen is the window manager's to grant.
  Screen(int width, int height, bool window_manager = false) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_ = ::fork();
    if (server_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string size = std::format("{}x{}x24", width, height);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(121);
    }
    ::close(fds[1]);
    char buffer[16] = {};
    std::string number;
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      number.append(buffer, static_cast<std::size_t>(got));
      if (number.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    if (!window_manager) return;
    manager_ = ::fork();
    if (manager_ == 0) {
      ::setenv("DISPLAY", display_.c_str(), 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(121);
    }
    // It manages the screen once it owns the window manager's selection.
    eventually([&] { return x("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos; },
               20);
  }
  ~Screen() {
    for (const pid_t pid : {manager_, server_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  const std::string& display() const { return display_; }
  // A command of X's tools on this screen.
  std::string x(const std::string& command) const { return command_output("DISPLAY=" + display_ + " " + command); }

 private:
  pid_t server_ = -1;
  pid_t manager_ = -1;
  std::string display_;
};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

// Window 0's title begins with the game's and goes on with the layout; window 1's is its own.
constexpr const char* kMainTitle = "^Marrowvale: Good Fellows($|  )";
constexpr const char* kTouchTitle = "touch screen";

using Tool = std::function<std::string(const std::string&)>;

const Tool kHarness = [](const std::string& command) { return command_output(command); };

// The first window whose name matches, or "" when none is mapped.
std::string window_named(const Tool& x, const char* pattern) {
  const std::string ids = x(std::format("xdotool search --onlyvisible --name '{}' 2>/dev/null", pattern));
  return ids.substr(0, ids.find('\n'));
}

std::optional<Geometry> geometry_of(const Tool& x, const std::string& id) {
  const std::string text = x("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("X=(-?\\d+)\\s+Y=(-?\\d+)\\s+WIDTH=(\\d+)\\s+HEIGHT=(\\d+)")))
    return std::nullopt;
  return Geometry{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// Waits until the game runs: the main window's title counts its frames.
bool playing(const Tool& x) {
  return eventually(
      [&] {
        std::smatch m;
        const std::string title = x(std::format("xdotool search --name '{}' getwindowname 2>/dev/null", kMainTitle));
        return std::regex_search(title, m, std::regex("  ([0-9.]+) Hz")) && std::stod(m[1]) > 1;
      },
      120);
}

// Waits for the window and for its geometry to hold still (it is placed after it is made).
std::optional<Geometry> settled(const Tool& x, const char* pattern, int seconds = 120) {
  std::string id;
  if (!eventually([&] { return !(id = window_named(x, pattern)).empty(); }, seconds)) return std::nullopt;
  std::optional<Geometry> last;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::optional<Geometry> now = geometry_of(x, id);
    if (now && last && *now == *last) return now;
    last = now;
  }
  return last;
}

Settings settings_in(const std::filesystem::path& path) { return load_settings_file(path); }

// On screens of two sizes: the vertical layout's opening size, a remembered place pulled in at
// the right edge or ignored off every display, and the touch-screen window beside the main one
// by the 16-pixel rule, on its right or on its left. What a window shows on the screen is
// what the run then remembers.
TEST(GameWindows, TheyOpenSizedAndPlacedForTheScreen) {
  struct Case {
    const char* what;
    int screen_width, screen_height;
    const char* layout;
    std::string window;  // members of the settings file's "window"
    Geometry main;
    std::optional<Geometry> touch;
  };
  const Case cases[] = {
      {"vertical on 1920x1080", 1920, 1080, "vertical", "", {704, 156, 512, 768}, {}},
      {"vertical on 1366x728", 1366, 728, "vertical", "", {555, 172, 256, 384}, {}},
      {"near the right edge", 1920, 1080, "vertical", "\"x\": 1800, \"y\": 500", {1408, 312, 512, 768}, {}},
      {"on no display", 1920, 1080, "vertical", "\"x\": 5000, \"y\": 5000", {704, 156, 512, 768}, {}},
      {"separate, beside on the right", 1920, 1080, "separate", "", {704, 348, 512, 384}, Geometry{1232, 348, 512, 384}},
      {"separate, beside on the left", 1920, 1080, "separate", "\"x\": 1400, \"y\": 100", {1400, 100, 512, 384},
       Geometry{872, 100, 512, 384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Screen screen(c.screen_width, c.screen_height);
    ASSERT_FALSE(screen.display().empty());
    const Tool x = [&](const std::string& command) { return screen.x(command); };
    const std::filesystem::path game = game_folder();
    const std::filesystem::path settings = game / "data/user/settings.json";
    write_text_file(settings, std::format("{{\"version\": 1, \"layout\": {{\"kind\": \"{}\"}}, \"window\": {{{}}}}}",
                                          c.layout, c.window));
    const Child child =
        start(game / "marrowvale", {"--no-audio", "--no-mic"}, game, {{"DISPLAY", screen.display()}});
    const std::optional<Geometry> main = settled(x, kMainTitle);
    EXPECT_EQ(main, c.main);
    if (c.touch) EXPECT_EQ(settled(x, kTouchTitle), c.touch);
    x(std::format("xdotool search --name '{}' windowfocus key ctrl+q 2>&1", kMainTitle));
    const Ended e = wait(child, 60);
    ASSERT_EQ(e.code, 0) << e.err;
    const WindowSettings kept = settings_in(settings).window;
    EXPECT_EQ(kept.position, (WindowPosition{std::pair{c.main.x, c.main.y}}));
    EXPECT_EQ(std::pair(kept.width, kept.height), std::pair(c.main.width, c.main.height));
    if (c.touch) {
      EXPECT_EQ(kept.second_position, (WindowPosition{std::pair{c.touch->x, c.touch->y}}));
      EXPECT_EQ(std::pair(kept.second_width, kept.second_height), std::pair(c.touch->width, c.touch->height));
    }
  }
}

// The separate layout's touch-screen window in a played run: it opens beside the main window,
// a drag in it touches at the pixels its layout gives, F3 to vertical takes it away once the
// presenter let it go (no validation message, the run goes on) and remembers where the player
// put it, four more F3 bring it back there, and its close request switches to vertical and
// saves that; the main window meanwhile stays where it was.
TEST(GameWindows, TheTouchScreenWindowComesAndGoes) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path ram = game.parent_path() / "ram.bin";
  const std::filesystem::path settings = game / "data/user/settings.json";
  write_text_file(settings, R"({"version": 1, "layout": {"kind": "separate"}, "window": {"x": 0, "y": 0}})");
  const Child child = start(game / "marrowvale", {"--no-audio", "--no-mic", "--vk-validation"}, game,
                            {{"MARROWVALE_TEST_HOOKS", "ram-out=" + ram.string()}});
  const Geometry main{0, 0, 512, 384};
  ASSERT_EQ(settled(kHarness, kMainTitle), main);
  ASSERT_EQ(settled(kHarness, kTouchTitle), (Geometry{528, 0, 512, 384}));
  const std::string touch = window_named(kHarness, kTouchTitle);
  ASSERT_TRUE(playing(kHarness));
  // Window pixels of two DS pixels' centres in the touch-screen window, and back.
  LayoutSettings separate;
  separate.kind = kLayoutSeparate;
  const ScreenLayout layout = compute_screen_layout(512, 384, separate, 1);
  ASSERT_TRUE(layout.bottom.visible);
  ASSERT_FALSE(layout.top.visible);
  std::vector<std::pair<int, int>> points;
  std::vector<std::pair<int, int>> pixels;
  for (const auto& [dx, dy] : {std::pair{40.5f, 30.5f}, std::pair{200.5f, 150.5f}}) {
    float wx = 0, wy = 0, sx = 0, sy = 0;
    screen_to_window(layout.bottom, dx, dy, wx, wy);
    points.emplace_back(static_cast<int>(wx), static_cast<int>(wy));
    ASSERT_TRUE(window_to_screen(layout.bottom, std::floor(wx), std::floor(wy), sx, sy));
    pixels.emplace_back(static_cast<int>(sx), static_cast<int>(sy));
  }
  // A second between the steps: the game stamps each event when its main loop takes it, and a
  // pass that takes the press and the move together would give the press a later place.
  command_output(std::format("xdotool mousemove --window {0} {1} {2} sleep 1 mousedown 1 sleep 1 mousemove "
                             "--window {0} {3} {4} sleep 1 mouseup 1 sleep 0.6 2>&1",
                             touch, points[0].first, points[0].second, points[1].first, points[1].second));
  // The player moves it and makes it smaller.
  command_output(std::format("xdotool windowmove {0} 600 300 windowsize {0} 400 300 sleep 0.5 2>&1", touch));
  ASSERT_EQ(settled(kHarness, kTouchTitle), (Geometry{600, 300, 400, 300}));
  // The keys go to the main window as X events of their own: xdotool's keys through the X
  // server send their release by the other road once the focus moved (the new touch-screen
  // window takes it), and the key the server still holds repeats into a second F3.
  const std::string id = window_named(kHarness, kMainTitle);
  const auto press = [&](const char* key) {
    command_output(std::format("xdotool key --window {} {} sleep 0.5 2>&1", id, key));
  };
  press("F3");
  EXPECT_TRUE(eventually([] { return window_named(kHarness, kTouchTitle).empty(); }, 30));
  EXPECT_EQ(settled(kHarness, kMainTitle), main);
  EXPECT_TRUE(eventually(
      [&] {
        const Settings s = settings_in(settings);
        return s.layout.kind == kLayoutVertical && s.window.second_position == WindowPosition{std::pair{600, 300}} &&
               s.window.second_width == 400 && s.window.second_height == 300;
      },
      10));
  for (int i = 0; i < 4; ++i) press("F3");  // horizontal, focus, single, separate
  EXPECT_EQ(settled(kHarness, kTouchTitle), (Geometry{600, 300, 400, 300}));
  EXPECT_TRUE(eventually([&] { return settings_in(settings).layout.kind == kLayoutSeparate; }, 10));
  ASSERT_TRUE(request_close("", window_named(kHarness, kTouchTitle)));
  EXPECT_TRUE(eventually([] { return window_named(kHarness, kTouchTitle).empty(); }, 20));
  EXPECT_TRUE(eventually([&] { return settings_in(settings).layout.kind == kLayoutVertical; }, 10));
  EXPECT_EQ(settled(kHarness, kMainTitle), main);
  press("ctrl+q");
  const Ended e = wait(child, 60);
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(e.err.find("did not release"), std::string::npos) << e.err;
  EXPECT_EQ(validation_messages(run_report(game)), 0u) << e.err;
  // The drag, as the game logged it: down at the first pixel, on to the second, then up.
  std::vector<std::pair<int, int>> held;
  for (const test::InputLogEntry& entry : test::read_input_log(ram, kManifest / "results.tsv")) {
    const test::InputLogState state = test::log_state(entry);
    if (state.pen) held.emplace_back(static_cast<int>(state.pixel & 0xFFFF), static_cast<int>(state.pixel >> 16));
  }
  ASSERT_FALSE(held.empty());
  const auto near = [](std::pair<int, int> a, std::pair<int, int> b) {
    return std::abs(a.first - b.first) <= 1 && std::abs(a.second - b.second) <= 1;
  };
  EXPECT_TRUE(near(held.front(), pixels[0])) << held.front().first << "," << held.front().second;
  EXPECT_TRUE(near(held.back(), pixels[1])) << held.back().first << "," << held.back().second;
}

// F11 in play covers the screen (a window manager's grant) and the settings say so; a run
// that starts in full screen leaves it on F11 and the settings say that. Hidden and scripted
// runs never go full screen.
TEST(GameWindows, FullScreenFollowsWhatHappened) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path settings = game / "data/user/settings.json";
  {
    const Screen screen(1920, 1080, true);
    ASSERT_FALSE(screen.display().empty());
    const Tool x = [&](const std::string& command) { return screen.x(command); };
    const auto press = [&](const char* key) {
      x(std::format("xdotool search --name '{}' windowfocus key {} sleep 0.5 2>&1", kMainTitle, key));
    };
    const Geometry whole{0, 0, 1920, 1080};
    const std::map<std::string, std::string> env{{"DISPLAY", screen.display()}};
    Child child = start(game / "marrowvale", {"--no-audio", "--no-mic"}, game, env);
    const std::optional<Geometry> windowed = settled(x, kMainTitle);
    ASSERT_TRUE(windowed);
    EXPECT_EQ(std::pair(windowed->width, windowed->height), std::pair(512, 768));
    press("F11");
    EXPECT_EQ(settled(x, kMainTitle), whole);
    press("ctrl+q");
    ASSERT_EQ(wait(child, 60).code, 0);
    EXPECT_TRUE(settings_in(settings).window.fullscreen);
    EXPECT_EQ(settings_in(settings).window.width, 0);  // a full-screen window's size is not the player's

    child = start(game / "marrowvale", {"--no-audio", "--no-mic"}, game, env);
    EXPECT_EQ(settled(x, kMainTitle), whole);
    press("F11");
    EXPECT_TRUE(eventually([&] { return geometry_of(x, window_named(x, kMainTitle)) != whole; }, 20));
    press("ctrl+q");
    ASSERT_EQ(wait(child, 60).code, 0);
    EXPECT_FALSE(settings_in(settings).window.fullscreen);
  }
  write_text_file(settings, R"({"version": 1, "window": {"fullscreen": true}})");
  const std::string script = (kScripts / "peripherals.txt").string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--hidden", "--frames", "90"},
                                               std::vector<std::string>{"--script", script, "--frames", "90"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--no-audio", "--no-mic"});
    const Ended e = run(game, all);
    ASSERT_EQ(e.code, 0) << e.err;
    // The presenter drew the window at its own size on in_xvfb.sh's 1280 x 720.
    const JsonValue presenter = member(run_report(game), "presenter");
    EXPECT_EQ(member(presenter, "width").number, 256);
    EXPECT_EQ(member(presenter, "height").number, 384);
    EXPECT_TRUE(settings_in(settings).window.fullscreen);
  }
}

// What a played run saves: the hotkeys' edits and the windows' geometry, with the option's
// layout put back to the file's. Runs that must not save leave the file as it was, and a file
// that cannot be written is a warning only.
TEST(GameWindows, TheSettingsFileKeepsThePlayersEdits) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path path = game.parent_path() / "own-settings.json";
  const std::string defaults = settings_to_json(Settings());
  write_text_file(path, defaults);
  const std::vector<std::string> keys = {"--press-keys", "30:F6,40:F7,50:],60:]", "--no-audio", "--no-mic"};
  const auto with_keys = [&](std::vector<std::string> args) {
    args.insert(args.end(), keys.begin(), keys.end());
    return args;
  };
  const Ended played = run(game, with_keys({"--settings", path.string(), "--layout", "horizontal", "--frames", "150"}));
  ASSERT_EQ(played.code, 0) << played.err;
  const Settings saved = settings_in(path);
  Settings expected;
  expected.layout.rotation = 1;
  expected.layout.filter = 1;
  expected.layout.gap = 4;
  // The horizontal layout's window, doubled on in_xvfb.sh's 1280 x 720, where SDL centred it.
  expected.window.width = 1024;
  expected.window.height = 384;
  expected.window.position = std::pair{128, 168};
  EXPECT_EQ(saved.layout, expected.layout);
  EXPECT_EQ(saved.window, expected.window);
  EXPECT_EQ(saved, expected);
  EXPECT_NE(read_text(path).find("\"sharp bilinear\""), std::string::npos);

  write_text_file(path, defaults);
  const std::string script = (kScripts / "peripherals.txt").string();
  const std::string inject = (std::filesystem::path(MVALE_SOURCE_DIR) / "tests/app/scripts/inject_all.txt").string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--no-save-settings", "--frames", "100"},
                                               std::vector<std::string>{"--script", script, "--frames", "100"},
                                               std::vector<std::string>{"--inject", inject, "--frames", "100"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> all = with_keys(args);
    all.insert(all.end(), {"--settings", path.string()});
    const Ended e = run(game, all);
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(read_text(path), defaults);
  }

  write_text_file(game.parent_path() / "blocked", "a file where the settings' folder would be");
  const Ended blocked =
      run(game, with_keys({"--settings", (game.parent_path() / "blocked/settings.json").string(), "--frames", "150"}));
  EXPECT_EQ(blocked.code, 0) << blocked.err;
  EXPECT_NE(blocked.err.find("marrowvale: Settings could not be saved. cannot create directory for "),
            std::string::npos)
      << blocked.err;
  EXPECT_EQ(member(run_report(game), "vblanks").number, 150);
}

// The bounding box of the pixels where two window shots differ; empty (right < left) when none.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < left; }
};

Box differing(const Image& a, const Image& b) {
  Box box;
  if (a.width != b.width || a.height != b.height) {
    ADD_FAILURE() << "shots of " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
    return box;
  }
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  return box;
}

// --cursor-at over the still test card: each marker's point (the stylus's and the arrow's tip,
// the crosshair's centre) sits on the window point of the DS pixel's centre; a point off the
// touch screen draws nothing, and with the cursor "none" (or "system") the stylus stands in.
TEST(GameWindows, CursorAtDrawsTheMarkerOnItsPixel) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  const std::string script = (kScripts / "peripherals.txt").string();
  const std::string frame = std::to_string(TEST_CARD_FIRST + 10);
  int n = 0;
  const auto shot = [&](const char* cursor, const char* at) {
    const std::filesystem::path settings = folder / std::format("settings{}.json", n);
    write_text_file(settings, std::format(R"({{"version": 1, "touch": {{"cursor": "{}"}}}})", cursor));
    const std::filesystem::path shots = folder / std::format("shots{}", n++);
    std::vector<std::string> args{"--script", script,         "--frames",   frame,           "--window-shots",
                                  frame,      "--shot-dir",   shots.string(), "--settings", settings.string(),
                                  "--size",   "512x768"};
    if (at[0] != '\0') args.insert(args.end(), {"--cursor-at", at});
    const Ended e = run(game, args);
    EXPECT_EQ(e.code, 0) << cursor << " " << at << "\n" << e.err;
    return load_png(shots / std::format("window_frame_{:06}_window1.png", TEST_CARD_FIRST + 10));
  };
  const Image plain = shot("stylus", "");
  ASSERT_EQ(std::pair(plain.width, plain.height), std::pair(512, 768));
  LayoutSettings vertical;
  const ScreenLayout layout = compute_screen_layout(512, 768, vertical, 0);
  float px = 0, py = 0;
  screen_to_window(layout.bottom, 10.5f, 20.5f, px, py);  // (21, 425)
  const int x = static_cast<int>(px);
  const int y = static_cast<int>(py);
  struct Case {
    const char* cursor;
    std::function<bool(const Box&)> placed;  // where the point lies in the marker's box
  };
  // The shapes' outlines reach about two pixels past their point.
  const auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
  const Case cases[] = {
      {"stylus", [&](const Box& b) { return near(b.left, x) && near(b.bottom, y) && b.right > x + 10 && b.top < y - 30; }},
      {"crosshair",
       [&](const Box& b) { return near((b.left + b.right) / 2, x) && near((b.top + b.bottom) / 2, y) && b.right > x + 10; }},
      {"arrow", [&](const Box& b) { return near(b.left, x) && near(b.top, y) && b.bottom > y + 20; }},
  };
  Image stylus;
  for (const Case& c : cases) {
    const Image marked = shot(c.cursor, "10,20");
    const Box box = differing(marked, plain);
    EXPECT_TRUE(!box.empty() && c.placed(box))
        << c.cursor << ": (" << box.left << ", " << box.top << ")-(" << box.right << ", " << box.bottom << ") for "
        << x << ", " << y;
    if (std::string_view(c.cursor) == "stylus") stylus = marked;
  }
  EXPECT_TRUE(differing(shot("stylus", "256,0"), plain).empty());
  EXPECT_TRUE(differing(shot("none", "10,20"), stylus).empty());
}

}  // namespace
}  // namespace mvale
