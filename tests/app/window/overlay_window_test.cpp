// The settings overlay in the game's window under Xvfb with lavapipe: opened by
// --overlay-page on each page of a scripted run, and played with xdotool: F1, Escape,
// the close box, PageDown, the sidebar, "Quit game" and "Restart game". What the screen
// shows is read from the X server's frame buffer (in_xvfb.sh's -fbdir).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <format>
#include <string>
#include <vector>

#include "../../common/json_member.h"
#include "../../common/scratch.h"
#include "common/file.h"
#include "window_test_support.h"

namespace mvale {
namespace {

using namespace window_test;
using testing_support::has_member;
using testing_support::member;

namespace fs = std::filesystem;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

// Where things are in the game window of 1280 x 720 (the test's whole screen): the
// settings window is 900 x 640 in its middle.
constexpr int kTitleX = 300, kTitleY = 54;  // the title bar, left of the title
constexpr int kCloseBoxX = 1069, kCloseBoxY = 54;
constexpr int kQuitX = 955, kQuitY = 643;
constexpr int kRestartX = 836, kRestartY = 643;
// The confirmation, in the middle: its title bar and its "Restart".
constexpr int kConfirmTitleX = 480, kConfirmTitleY = 315;
constexpr int kRestartButtonX = 513, kRestartButtonY = 390;
// The sidebar's rows, one frame height and one item spacing apart.
constexpr int kRowX = 360, kRowY = 105, kRowStep = 37;

struct Rgb {
  int r, g, b;
};

bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 4 && std::abs(a.g - b.g) <= 4 && std::abs(a.b - b.b) <= 4; }

constexpr Rgb kTitleBar{0xC3, 0xB2, 0x92};
constexpr Rgb kSelectedRow{214, 194, 169};  // the header colour over the sidebar's
constexpr Rgb kHoveredRow{246, 205, 132};   // the hovered header's

// What the X server shows now.
class Screen {
 public:
  Screen() {
    const fs::path raw = testing_support::scratch_root() / "screen.rgb";
    const char* fb = std::getenv("MVALE_XVFB_FB");
    if (fb == nullptr) return;
    command_output(std::format("/usr/bin/convert xwd:{}/Xvfb_screen0 -depth 8 rgb:{} 2>&1", fb, raw.string()));
    pixels_ = read_text(raw);
  }
  bool valid() const { return pixels_.size() == static_cast<std::size_t>(kScreenWidth * kScreenHeight * 3); }
  Rgb at(int x, int y) const {
    if (!valid()) return {-100, -100, -100};
    const std::size_t i = static_cast<std::size_t>((y * kScreenWidth + x) * 3);
    return {static_cast<u8>(pixels_[i]), static_cast<u8>(pixels_[i + 1]), static_cast<u8>(pixels_[i + 2])};
  }
  bool overlay_shown() const { return near(at(kTitleX, kTitleY), kTitleBar); }
  // The page whose sidebar row is selected; -1 for none.
  int page() const {
    for (int i = 0; i < 9; ++i)
      if (near(at(kRowX, kRowY + i * kRowStep), kSelectedRow)) return i;
    return -1;
  }
  // The row under the pointer counts as well when it is the selected one.
  int page_or_hovered() const {
    for (int i = 0; i < 9; ++i) {
      const Rgb row = at(kRowX, kRowY + i * kRowStep);
      if (near(row, kSelectedRow) || near(row, kHoveredRow)) return i;
    }
    return -1;
  }

 private:
  std::string pixels_;
};

bool screen_shows(const std::function<bool(const Screen&)>& what, int seconds = 30) {
  return eventually([&] { return what(Screen()); }, seconds);
}

// Held for a moment, as a hand does: ImGui sees a key only in the frames it is down, and
// lavapipe on a busy machine draws few of them.
void tap(const std::string& key) { command_output(std::format("xdotool keydown {0} sleep 0.6 keyup {0} 2>&1", key)); }
// The pointer stays where it clicked: ImGui takes a press where the pointer is at its next frame.
void click(int x, int y) {
  command_output(std::format("xdotool mousemove {} {} sleep 0.6 mousedown 1 sleep 0.6 mouseup 1 2>&1", x, y));
}

std::vector<std::string> played_args() { return {"--no-audio", "--no-mic", "--size", "1280x720"}; }

// A scripted run of the fixture with --overlay-page P: the window opens on page P (a page
// past the last on the last), shows the sidebar and the page's header, and closes after
// --overlay-hold; the run report says when.
TEST(SettingsOverlay, OverlayPageOpensEachPageOfAScriptedRun) {
  const fs::path game = game_folder();
  const std::string script = (kScripts / "peripherals.txt").string();
  for (int page = 0; page <= 9; ++page) {
    const int option = page == 9 ? 12 : page;
    Child child = start(game / "marrowvale",
                        {"--script", script, "--frames", "50", "--size", "1280x720", "--overlay-page",
                         std::to_string(option), "--overlay-hold", "1000", "--vk-validation"},
                        game);
    int seen = -1;
    const bool shown = screen_shows(
        [&](const Screen& s) {
          seen = s.page();
          return s.overlay_shown() && seen >= 0;
        },
        60);
    if (shown) save_screen(std::format("overlay_page_{}", option));
    const Ended e = wait(child);
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_TRUE(shown) << option;
    EXPECT_EQ(seen, std::min(option, 8)) << option;
    const JsonValue report = run_report(game);
    EXPECT_EQ(validation_messages(report), 0u) << option;
    const JsonValue& overlay = member(report, "overlay");
    EXPECT_GE(member(overlay, "opened_at_vblank").number, 1) << option;
    EXPECT_GT(member(overlay, "vblank_when_closed").number, member(overlay, "opened_at_vblank").number) << option;
    EXPECT_GE(member(overlay, "held_ms").number, 1000) << option;
    EXPECT_TRUE(member(overlay, "closed").boolean) << option;
  }
  // A run that ends first leaves it open; a run without the option has no member.
  Ended e = run(game, {"--script", script, "--frames", "20", "--overlay-page", "3", "--overlay-hold", "600000"});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_FALSE(member(member(run_report(game), "overlay"), "closed").boolean);
  e = run(game, {"--script", script, "--frames", "5"});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_FALSE(has_member(run_report(game), "overlay"));
}

// Played: F1 opens and closes it, Escape and the close box close it, PageDown and the
// sidebar turn the page, "Quit game" ends the game with exit code 0.
TEST(SettingsOverlay, PlayedWithKeysAndTheMouse) {
  const fs::path game = game_folder();
  Child child = start(game / "marrowvale", played_args(), game);
  ASSERT_TRUE(eventually([] { return !command_output("xdotool search --name Marrowvale 2>/dev/null").empty(); }, 120));
  command_output("xdotool search --name Marrowvale windowfocus 2>&1");
  // Out of the way of the sidebar's rows.
  command_output("xdotool mousemove 1200 40 2>&1");
  ASSERT_TRUE(screen_shows([](const Screen& s) { return s.valid() && !s.overlay_shown(); }));

  tap("F1");
  ASSERT_TRUE(screen_shows([](const Screen& s) { return s.overlay_shown() && s.page() == 0; }));
  save_screen("played_open");
  tap("F1");
  EXPECT_TRUE(screen_shows([](const Screen& s) { return !s.overlay_shown(); }));

  tap("F1");
  ASSERT_TRUE(screen_shows([](const Screen& s) { return s.overlay_shown(); }));
  tap("Next");
  EXPECT_TRUE(screen_shows([](const Screen& s) { return s.page() == 1; }));
  click(kRowX, kRowY + 6 * kRowStep);
  EXPECT_TRUE(screen_shows([](const Screen& s) { return s.page_or_hovered() == 6; }));
  command_output("xdotool mousemove 1200 40 2>&1");
  save_screen("played_saves");
  tap("Escape");
  EXPECT_TRUE(screen_shows([](const Screen& s) { return !s.overlay_shown(); }));

  // The page survives closing.
  tap("F1");
  EXPECT_TRUE(screen_shows([](const Screen& s) { return s.overlay_shown() && s.page() == 6; }));
  click(kCloseBoxX, kCloseBoxY);
  EXPECT_TRUE(screen_shows([](const Screen& s) { return !s.overlay_shown(); }));

  tap("F1");
  ASSERT_TRUE(screen_shows([](const Screen& s) { return s.overlay_shown(); }));
  click(kQuitX, kQuitY);
  const Ended e = wait(child, 60);
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(e.err.find("error"), std::string::npos) << e.err;
}

// "Restart game", then "Restart" in the confirmation: this game ends with exit code 0 and
// a new game process opens its window.
TEST(SettingsOverlay, RestartGameStartsANewGame) {
  const fs::path game = game_folder();
  Child child = start(game / "marrowvale", played_args(), game);
  ASSERT_TRUE(eventually([] { return !command_output("xdotool search --name Marrowvale 2>/dev/null").empty(); }, 120));
  const std::string first = command_output("xdotool search --name Marrowvale getwindowpid 2>/dev/null");
  command_output("xdotool search --name Marrowvale windowfocus 2>&1");
  tap("F1");
  ASSERT_TRUE(screen_shows([](const Screen& s) { return s.overlay_shown(); }));
  click(kRestartX, kRestartY);
  ASSERT_TRUE(screen_shows([](const Screen& s) { return near(s.at(kConfirmTitleX, kConfirmTitleY), kTitleBar); }));
  save_screen("restart_confirmation");
  click(kRestartButtonX, kRestartButtonY);
  const Ended e = wait(child, 60);
  EXPECT_EQ(e.code, 0) << e.err;
  // The new game, a process of its own, then ended from its keyboard.
  std::string pid;
  EXPECT_TRUE(eventually(
      [&] {
        pid = command_output("xdotool search --name '^Marrowvale: Good Fellows' getwindowpid 2>/dev/null");
        return !pid.empty() && pid != first;
      },
      120));
  // Asked again until it goes: a key may come while the new game is still starting.
  EXPECT_TRUE(eventually(
      [] {
        command_output("xdotool search --name '^Marrowvale: Good Fellows' windowfocus keydown ctrl+q sleep 0.3 "
                       "keyup ctrl+q 2>&1");
        return eventually([] { return command_output("xdotool search --name Marrowvale 2>/dev/null").empty(); }, 5);
      },
      90));
  // Not left behind whatever happened.
  if (const int left = std::atoi(pid.c_str()); left > 0 && pid != first) ::kill(left, SIGKILL);
}

}  // namespace
}  // namespace mvale
