// Screenshots, window shots and the input recording of the game program under Xvfb, on the
// fixture's still test card: where each screen lands in a window is read from the card's
// corner marks, and held against the layout the App computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <format>
#include <regex>
#include <string>
#include <vector>

#include "../../cartridge/common/test_card.h"
#include "../../common/json_member.h"
#include "../../common/png_image.h"
#include "../../common/test_support.h"
#include "app/screen_layout.h"
#include "common/file.h"
#include "window_test_support.h"

namespace mvale {
namespace {

using namespace window_test;
using testing_support::Image;
using testing_support::load_png;
using testing_support::member;

// A machine frame of the still card (its main-loop frames lag the machine's by two).
constexpr u64 kCardFrame = TEST_CARD_FIRST + 10;
constexpr u32 kClear = 0xFF0F0A0A;  // the windows' background, (10, 10, 15)

// The card's colours as the screens show them: read from the App's own capture of the
// card's top and bottom screen, and checked against the card's BGR555 values.
struct CardColours {
  u32 screen[2] = {};
  u32 origin = 0;
  u32 corner = 0;
};

// The screens are 18-bit: a 5-bit component doubled to 6 bits, then widened to 8.
u32 rgb_of_bgr555(u32 c) {
  auto eight = [](u32 five) { return (five * 2) << 2 | (five * 2) >> 4; };
  return 0xFF000000u | eight(c & 31) | eight((c >> 5) & 31) << 8 | eight((c >> 10) & 31) << 16;
}

struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The window rectangle a placement covers.
Rect placement_rect(const ScreenPlacement& p) {
  Rect r{1e9f, 1e9f, -1e9f, -1e9f};
  for (const float sx : {0.0f, 256.0f})
    for (const float sy : {0.0f, 192.0f}) {
      float wx = 0, wy = 0;
      screen_to_window(p, sx, sy, wx, wy);
      r.left = std::min(r.left, wx);
      r.top = std::min(r.top, wy);
      r.right = std::max(r.right, wx);
      r.bottom = std::max(r.bottom, wy);
    }
  return r;
}

// The bounding box of the pixels of one colour; empty (right < left) when there is none.
Rect pixels_of(const Image& image, u32 colour) {
  Rect r{1e9f, 1e9f, -1, -1};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) == colour) {
        r.left = std::min(r.left, static_cast<float>(x));
        r.top = std::min(r.top, static_cast<float>(y));
        r.right = std::max(r.right, static_cast<float>(x + 1));
        r.bottom = std::max(r.bottom, static_cast<float>(y + 1));
      }
  return r;
}

bool near(const Rect& a, const Rect& b, float within) {
  return std::abs(a.left - b.left) <= within && std::abs(a.top - b.top) <= within &&
         std::abs(a.right - b.right) <= within && std::abs(a.bottom - b.bottom) <= within;
}

std::string text_of(const Rect& r) { return std::format("({}, {})-({}, {})", r.left, r.top, r.right, r.bottom); }

u32 pixel_at(const Image& image, const ScreenPlacement& p, float sx, float sy) {
  float wx = 0, wy = 0;
  screen_to_window(p, sx, sy, wx, wy);
  return image.at(static_cast<int>(wx), static_cast<int>(wy));
}

// The case's window against its layout: size, each screen's rectangle from its colour,
// the two marks inside it (which turn it has), the background everywhere else.
void expect_card_window(const Image& shot, const ScreenLayout& layout, const CardColours& colours, bool exact,
                        const std::string& name) {
  const float within = exact ? 0.0f : 1.0f;
  const ScreenPlacement* placements[2] = {&layout.top, &layout.bottom};
  std::vector<Rect> shown;
  for (int s = 0; s < 2; ++s) {
    const ScreenPlacement& p = *placements[s];
    const Rect seen = pixels_of(shot, colours.screen[s]);
    if (!p.visible) {
      EXPECT_LT(seen.right, seen.left) << name << ": screen " << s << " is not shown, yet seen at " << text_of(seen);
      continue;
    }
    const Rect want = placement_rect(p);
    shown.push_back(want);
    EXPECT_TRUE(near(seen, want, within)) << name << ": screen " << s << " at " << text_of(seen) << ", not "
                                          << text_of(want);
    EXPECT_EQ(pixel_at(shot, p, TEST_CARD_ORIGIN_SIZE / 2.0f, TEST_CARD_ORIGIN_SIZE / 2.0f), colours.origin)
        << name << ": the mark at (0, 0) of screen " << s;
    EXPECT_EQ(pixel_at(shot, p, 256 - TEST_CARD_CORNER_SIZE / 2.0f, TEST_CARD_CORNER_SIZE / 2.0f), colours.corner)
        << name << ": the mark at (255, 0) of screen " << s;
    EXPECT_EQ(pixel_at(shot, p, 128, 96), colours.screen[s]) << name << ": the middle of screen " << s;
  }
  u64 stray = 0;
  std::string first;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const bool inside = std::any_of(shown.begin(), shown.end(), [&](const Rect& r) {
        return fx + 1 > r.left - within && fx < r.right + within && fy + 1 > r.top - within && fy < r.bottom + within;
      });
      if (!inside && shot.at(x, y) != kClear) {
        if (stray++ == 0) first = std::format("({}, {}) is {:08x}", x, y, shot.at(x, y));
      }
    }
  EXPECT_EQ(stray, 0u) << name << ": pixels off the screens that are not the background, first " << first;
}

LayoutSettings layout_of(u8 kind, s32 rotation, s32 gap, bool integer_scale, bool swap) {
  LayoutSettings l;
  l.kind = kind;
  l.rotation = rotation;
  l.gap = gap;
  l.integer_scale = integer_scale;
  l.horizontal_top_right = l.focus_top = l.single_top = swap;
  l.filter = kFilterNearest;
  return l;
}

CardColours card_colours(const std::filesystem::path& shots) {
  CardColours c;
  const Image top = load_png(shots / std::format("frame_{:06}_top.png", kCardFrame));
  const Image bottom = load_png(shots / std::format("frame_{:06}_bottom.png", kCardFrame));
  if (top.pixels.empty() || bottom.pixels.empty()) return c;
  c.screen[0] = top.at(128, 96);
  c.screen[1] = bottom.at(128, 96);
  c.origin = top.at(2, 2);
  c.corner = top.at(253, 2);
  EXPECT_EQ(bottom.at(2, 2), c.origin);
  EXPECT_EQ(bottom.at(253, 2), c.corner);
  EXPECT_EQ(c.screen[0], rgb_of_bgr555(TEST_CARD_TOP));
  EXPECT_EQ(c.screen[1], rgb_of_bgr555(TEST_CARD_BOTTOM));
  EXPECT_EQ(c.origin, rgb_of_bgr555(TEST_CARD_ORIGIN));
  EXPECT_EQ(c.corner, rgb_of_bgr555(TEST_CARD_CORNER));
  // The marks' sizes: the last pixel of each block and the first past it.
  EXPECT_EQ(top.at(TEST_CARD_ORIGIN_SIZE - 1, TEST_CARD_ORIGIN_SIZE - 1), c.origin);
  EXPECT_EQ(top.at(TEST_CARD_ORIGIN_SIZE, 0), c.screen[0]);
  EXPECT_EQ(top.at(0, TEST_CARD_ORIGIN_SIZE), c.screen[0]);
  EXPECT_EQ(top.at(256 - TEST_CARD_CORNER_SIZE, TEST_CARD_CORNER_SIZE - 1), c.corner);
  EXPECT_EQ(top.at(255 - TEST_CARD_CORNER_SIZE, 0), c.screen[0]);
  EXPECT_EQ(top.at(255, TEST_CARD_CORNER_SIZE), c.screen[0]);
  return c;
}

struct ShotCase {
  u8 kind;
  s32 rotation;
  s32 gap;
  bool integer_scale;
  bool swap;
  s32 width, height;
};

// --window-shots of a card frame: every window is the asked size and shows each screen where
// the layout puts it, turned as it says, on the background.
void expect_window_shots(const std::vector<ShotCase>& cases) {
  const std::filesystem::path game = game_folder();
  const std::string script = (kScripts / "peripherals.txt").string();
  const std::filesystem::path folder = game.parent_path();
  const std::string frame = std::to_string(kCardFrame);
  int n = 0;
  for (const ShotCase& c : cases) {
    const std::string name = std::format("{}{} r{} gap {} {} {}x{}", layout_name(c.kind), c.swap ? " swapped" : "",
                                         c.rotation, c.gap, c.integer_scale ? "integer" : "fit", c.width, c.height);
    const std::filesystem::path shots = folder / std::format("shots{}", n++);
    std::vector<std::string> args{"--script",       script,         "--frames",  frame,
                                  "--window-shots", frame,          "--screens", frame,
                                  "--shot-dir",     shots.string(), "--layout",  layout_name(c.kind),
                                  "--rotation",     std::to_string(c.rotation), "--gap", std::to_string(c.gap),
                                  "--filter",       "nearest",      "--size",    std::format("{}x{}", c.width, c.height),
                                  c.integer_scale ? "--integer-scale" : "--fit"};
    if (c.swap) args.push_back("--swap");
    const Ended e = run(game, args);
    ASSERT_EQ(e.code, 0) << name << "\n" << e.err;
    const CardColours colours = card_colours(shots);
    const LayoutSettings settings = layout_of(c.kind, c.rotation, c.gap, c.integer_scale, c.swap);
    for (s32 window = 0; window < 2; ++window) {
      const std::filesystem::path file = shots / std::format("window_frame_{:06}_window{}.png", kCardFrame, window + 1);
      if (window == 1) {
        // Only the separate layout has a second window (its touch screen), once it is made.
        if (c.kind != kLayoutSeparate) EXPECT_FALSE(std::filesystem::exists(file)) << name;
        if (!std::filesystem::exists(file)) continue;
      }
      const Image shot = load_png(file);
      ASSERT_EQ(shot.width, c.width) << name;
      ASSERT_EQ(shot.height, c.height) << name;
      const ScreenLayout layout = compute_screen_layout(c.width, c.height, settings, window);
      expect_card_window(shot, layout, colours, c.integer_scale, std::format("{}, window {}", name, window + 1));
    }
  }
}

// The cases in three tests, so that they run beside each other.
TEST(AppWindow, WindowShotsOfTheCardInTheVerticalLayoutTurnedFourWays) {
  expect_window_shots({{kLayoutVertical, 0, 0, true, false, 600, 900},      // scale 2, centred
                       {kLayoutVertical, 1, 16, false, false, 900, 600},    // a quarter turn, at a fraction
                       {kLayoutVertical, 2, 16, true, false, 600, 900},     // upside down
                       {kLayoutVertical, 3, 0, false, false, 1000, 700}});  // three quarters
}

TEST(AppWindow, WindowShotsOfTheCardSideBySideAndInFocus) {
  expect_window_shots({{kLayoutHorizontal, 0, 0, true, false, 1100, 400},  // the top screen left
                       {kLayoutHorizontal, 2, 16, false, true, 900, 330},  // the top screen right, upside down
                       {kLayoutFocus, 0, 0, false, false, 900, 600},       // the bottom screen large
                       {kLayoutFocus, 1, 16, true, true, 700, 900}});      // the top screen large, turned
}

TEST(AppWindow, WindowShotsOfTheCardAloneAndSeparate) {
  expect_window_shots({{kLayoutSingle, 0, 0, true, false, 700, 500},        // the bottom screen alone
                       {kLayoutSingle, 3, 16, false, true, 450, 650},       // the top screen alone, turned
                       {kLayoutSeparate, 0, 16, false, false, 600, 500}});  // the top screen in the main window
}

struct Shot {
  std::filesystem::path file;
  std::string timestamp;
  u64 frame = 0;
};

// The stacked screenshots in a folder, by their names.
std::vector<Shot> screenshots_in(const std::filesystem::path& folder) {
  std::vector<Shot> shots;
  const std::regex name("marrowvale_(\\d{8}_\\d{6})_frame(\\d+)\\.png");
  if (!std::filesystem::is_directory(folder)) return shots;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::smatch m;
    const std::string file = entry.path().filename().string();
    if (std::regex_match(file, m, name)) shots.push_back({entry.path(), m[1], std::stoull(m[2])});
  }
  std::sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.frame < b.frame; });
  return shots;
}

// Whether `image` holds `reference` at (0, top).
bool holds(const Image& image, const Image& reference, int top) {
  if (image.width != reference.width || image.height < top + reference.height) return false;
  for (int y = 0; y < reference.height; ++y)
    for (int x = 0; x < reference.width; ++x)
      if (image.at(x, y + top) != reference.at(x, y)) return false;
  return true;
}

// F12 in play, with each screen alone too: the card's pixels as the reference renderer
// draws them, and the file named on stderr.
TEST(AppWindow, F12InPlayWritesTheStackedScreenshotAndEachScreen) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  const std::filesystem::path shots = folder / "shots";
  const Ended e = run(game,
                      {"--press-keys", std::format("{}:F12", kCardFrame), "--screenshot-singles", "--shot-dir",
                       shots.string(), "--frames", std::to_string(kCardFrame + 20), "--no-audio", "--no-mic",
                       "--no-save-settings"},
                      {{"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<Shot> taken = screenshots_in(shots);
  ASSERT_EQ(taken.size(), 1u) << e.err;
  const Shot& shot = taken[0];
  // The card is still from two frames past its set-up to its tear-down.
  EXPECT_GE(shot.frame, TEST_CARD_FIRST + 3u);
  EXPECT_LE(shot.frame, TEST_CARD_LAST + 1u);
  EXPECT_NE(e.err.find(std::format("\nscreenshot: {}\n", shot.file.string())), std::string::npos) << e.err;
  const std::string base = shot.file.string().substr(0, shot.file.string().size() - 4);
  const Image stacked = load_png(shot.file);
  const Image top = load_png(base + "_top.png");
  const Image bottom = load_png(base + "_bottom.png");
  EXPECT_EQ(stacked.width, 256);
  EXPECT_EQ(stacked.height, 384);
  EXPECT_EQ(top.height, 192);
  EXPECT_EQ(bottom.height, 192);
  const std::string pictures = (folder / "reference").string();
  const Ended tool = wait(start(kTool,
                                {"run", "--game", game.string(), "--script", (kScripts / "peripherals.txt").string(),
                                 "--frames", std::to_string(kCardFrame), "--reference", "--png-frames",
                                 std::to_string(kCardFrame), "--png-folder", pictures},
                                game));
  ASSERT_EQ(tool.code, 0) << tool.err;
  const Image reference_top = load_png(folder / "reference" / std::format("frame_{:06}_top.png", kCardFrame));
  const Image reference_bottom = load_png(folder / "reference" / std::format("frame_{:06}_bottom.png", kCardFrame));
  EXPECT_TRUE(holds(stacked, reference_top, 0));
  EXPECT_TRUE(holds(stacked, reference_bottom, 192));
  EXPECT_TRUE(holds(top, reference_top, 0));
  EXPECT_TRUE(holds(bottom, reference_bottom, 0));
  EXPECT_NE(reference_top.at(128, 96), reference_bottom.at(128, 96));
}

// --screenshot-at in a script run: one screenshot a frame. A folder blocked by a file: the
// warning for each file, and the run goes on to its end.
TEST(AppWindow, ScreenshotsAtFramesAndAFolderThatCannotBeMade) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  const std::string script = (kScripts / "peripherals.txt").string();
  const std::filesystem::path shots = folder / "shots";
  Ended e = run(game, {"--script", script, "--frames", "600", "--screenshot-at", "500,540", "--shot-dir", shots.string()});
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<Shot> taken = screenshots_in(shots);
  ASSERT_EQ(taken.size(), 2u) << e.err;
  // The frame the presenter holds once the pacer has counted the VBlank, or a later one.
  EXPECT_GE(taken[0].frame, 499u);
  EXPECT_GE(taken[1].frame, 539u);
  EXPECT_LT(taken[0].frame, taken[1].frame);
  for (const Shot& shot : taken) EXPECT_FALSE(std::filesystem::exists(shot.file.string().substr(0, shot.file.string().size() - 4) + "_top.png"));
  const std::filesystem::path blocked = folder / "blocked";
  write_text_file(blocked, "a file where the folder should be");
  e = run(game, {"--script", script, "--frames", "600", "--screenshot-at", "500", "--screenshot-singles", "--shot-dir",
                 (blocked / "shots").string()});
  EXPECT_EQ(e.code, 0) << e.err;
  const std::regex warning("\nmarrowvale: The screenshot was not written: [^\n]+");
  EXPECT_EQ(std::distance(std::sregex_iterator(e.err.begin(), e.err.end(), warning), std::sregex_iterator()), 3)
      << e.err;
  EXPECT_EQ(e.err.find("\nscreenshot: "), std::string::npos) << e.err;
  const JsonValue report = run_report(game);
  EXPECT_EQ(member(report, "exit_code").number, 0);
  EXPECT_EQ(member(report, "vblanks").number, 600);
}

}  // namespace
}  // namespace mvale
