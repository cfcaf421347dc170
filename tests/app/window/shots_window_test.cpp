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
#include "../input_log_check.h"
#include "app/screen_layout.h"
#include "common/file.h"
#include "system/input_script.h"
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
      // --size is the main window's; the touch-screen window opens at its layout's own size,
      // doubled on in_xvfb.sh's 1280 x 720.
      const s32 width = window == 0 ? c.width : 512;
      const s32 height = window == 0 ? c.height : 384;
      ASSERT_EQ(shot.width, width) << name;
      ASSERT_EQ(shot.height, height) << name;
      const ScreenLayout layout = compute_screen_layout(width, height, settings, window);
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

// The session scripts a folder holds, oldest name first.
std::vector<std::filesystem::path> sessions_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  const std::regex name("session_\\d{8}_\\d{6}\\.txt");
  if (std::filesystem::is_directory(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (std::regex_match(entry.path().filename().string(), name)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

const char* const kHeaderStart = "mvale-input-script 1\n# Recorded by marrowvale on ";

// The main window's X id, once it is there.
std::string main_window_id() {
  std::string id;
  eventually(
      [&] {
        id = command_output("xdotool search --name '^Marrowvale: Good Fellows' 2>/dev/null");
        return !id.empty();
      },
      120);
  return id.substr(0, id.find('\n'));
}

// A recording in play: started and stopped by the overlay's requests (the test hook's), with
// keys and a drag of the mouse over the touch screen between them. Played back by --script it
// gives the game the same changes at the recorded frames, the same frames twice, and the
// reference renderer's frames.
TEST(AppWindow, ARecordingInPlayPlaysBackAsTheGameHeardIt) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  const Child child = start(game / "marrowvale", {"--no-audio", "--no-mic", "--no-save-settings", "--size", "512x768"},
                            game, {{"MARROWVALE_TEST_HOOKS", "action@60=4,action@660=5"}});
  const std::string id = main_window_id();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return read_text(child.err).find("marrowvale: Recording the input as a script.\n") !=
                                      std::string::npos; },
                         60));
  const ScreenLayout layout = compute_screen_layout(512, 768, LayoutSettings{}, 0);
  auto point = [&](float x, float y) {
    float wx = 0, wy = 0;
    screen_to_window(layout.bottom, x, y, wx, wy);
    return std::format("{} {}", static_cast<int>(wx), static_cast<int>(wy));
  };
  command_output(std::format(
      "xdotool windowfocus {} sleep 0.3 keydown x sleep 0.4 keydown z sleep 0.4 keyup x sleep 0.4 keyup z sleep 0.4 "
      "mousemove --window {} {} mousedown 1 sleep 0.4 mousemove --window {} {} sleep 0.4 mousemove --window {} {} "
      "sleep 0.4 mouseup 1 sleep 0.4 2>&1",
      id, id, point(40.5f, 30.5f), id, point(100.5f, 90.5f), id, point(200.5f, 150.5f)));
  ASSERT_TRUE(eventually(
      [&] { return read_text(child.err).find("marrowvale: The input script is ") != std::string::npos; }, 240));
  command_output(std::format("xdotool key --window {} ctrl+q", id));
  const Ended e = wait(child);
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<std::filesystem::path> sessions = sessions_in(game / "data/user/scripts");
  ASSERT_EQ(sessions.size(), 1u) << e.err;
  EXPECT_NE(e.err.find(std::format("marrowvale: The input script is {}.\n",
                                   display_path(std::filesystem::path("data/user/scripts") / sessions[0].filename()))),
            std::string::npos)
      << e.err;
  const std::string text = read_text(sessions[0]);
  EXPECT_TRUE(text.starts_with(kHeaderStart)) << text;
  EXPECT_NE(text.find(" from data/user/save/marrowvale.sav: the buttons"), std::string::npos) << text;
  // Each button's press before its release, the stylus's lines in the order of the drag (the
  // lines are in the order the game got them, which across devices follows the events' stamps).
  for (const std::vector<const char*>& chain :
       {std::vector<const char*>{"\nkey a down\n", "\nkey a up\n"}, {"\nkey b down\n", "\nkey b up\n"},
        {"\ntouch down 40 30\n", "\ntouch move ", "\ntouch move 200 150\n", "\ntouch up\n"}}) {
    std::size_t at = 0;
    for (const char* line : chain) {
      const std::size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << " after byte " << at << " of\n" << text;
      if (found != std::string::npos) at = found + 1;
    }
  }
  const InputScript script = parse_input_script(text, "session");
  const std::string frames = std::to_string(script.last_event_frame + 30);
  const std::filesystem::path ram = folder / "ram.bin";
  std::vector<std::string> tables;
  for (int i = 0; i < 2; ++i) {
    const std::string table = (folder / std::format("replay{}.tsv", i)).string();
    const Ended replay = run(game, {"--script", sessions[0].string(), "--frames", frames, "--frame-hashes", table},
                             {{"MARROWVALE_TEST_HOOKS", "ram-out=" + ram.string()}});
    ASSERT_EQ(replay.code, 0) << replay.err;
    tables.push_back(read_text(table));
    for (const std::string& problem :
         test::hold_log_to_script(test::read_input_log(ram, kManifest / "results.tsv"), script, 2))
      ADD_FAILURE() << "replay " << i << ": " << problem;
  }
  EXPECT_EQ(tables[0], tables[1]);
  const std::string reference = (folder / "reference.tsv").string();
  const Ended tool = wait(start(kTool,
                                {"run", "--game", game.string(), "--script", sessions[0].string(), "--frames", frames,
                                 "--reference", "--frame-hashes", reference},
                                game));
  ASSERT_EQ(tool.code, 0) << tool.err;
  EXPECT_EQ(read_text(reference), tables[0]);
}

// A stop or a hang ends the process before the main loop ends: the recording is written
// first, from the thread that stopped, before any box; under --inject (whose keys it
// records) the same without a box. A recording still held elsewhere is not waited for.
TEST(AppWindow, ARecordingIsWrittenWhenTheRunStops) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  const std::filesystem::path scripts = game / "data/user/scripts";
  struct Case {
    const char* hooks;
    const char* box;  // nullptr: none, the run is unattended
    bool written;
  };
  write_text_file(folder / "keys.txt", "mvale-input-script 1\nat 100\nkey a down\nat 110\nkey a up\nkey b down\n");
  for (const Case& c : {Case{"action@30=4,stop-at=300", "The game stopped", true},
                        Case{"action@30=4,hang-at=300", "The game stopped responding", true},
                        Case{"action@30=4,stop-at=300", nullptr, true},
                        Case{"action@30=4,hold-recording,stop-at=300", "The game stopped", false}}) {
    const std::string what = std::format("{} {}", c.hooks, c.box == nullptr ? "--inject" : "played");
    std::filesystem::remove_all(scripts);
    std::vector<std::string> args{"--no-audio", "--no-mic", "--no-save-settings"};
    if (c.box == nullptr) args.insert(args.end(), {"--inject", (folder / "keys.txt").string()});
    const Child child = start(game / "marrowvale", args, game, {{"MARROWVALE_TEST_HOOKS", c.hooks}});
    if (c.box != nullptr) {
      const std::string id = main_window_id();
      ASSERT_TRUE(eventually([&] { return read_text(child.err).find("marrowvale: Recording the input as a script.\n") !=
                                          std::string::npos; },
                             60))
          << what;
      command_output(std::format(
          "xdotool windowfocus {} sleep 0.3 keydown x sleep 0.2 keyup x sleep 0.3 keydown z sleep 0.2 keyup z 2>&1", id));
      unsigned long box = 0;
      ASSERT_TRUE(eventually([&] { return (box = window_titled(c.box)) != 0; }, 60)) << what;
      // By the time the box shows, what was recorded is on disk, or said not to be.
      const std::string err = read_text(child.err);
      const std::vector<std::filesystem::path> sessions = sessions_in(scripts);
      if (c.written) {
        ASSERT_EQ(sessions.size(), 1u) << what << "\n" << err;
        const std::string text = read_text(sessions[0]);
        EXPECT_TRUE(text.starts_with(kHeaderStart)) << what;
        for (const char* line : {"\nkey a down\n", "\nkey a up\n", "\nkey b down\n", "\nkey b up\n"})
          EXPECT_NE(text.find(line), std::string::npos) << what << ": " << line << "\n" << text;
        EXPECT_NE(err.find("marrowvale: The input script is "), std::string::npos) << what << "\n" << err;
      } else {
        EXPECT_TRUE(sessions.empty()) << what;
        EXPECT_NE(err.find("marrowvale: the input recording was not written: the game was busy\n"), std::string::npos)
            << what << "\n" << err;
      }
      command_output(std::format("xdotool key --window {} Return", box));
    }
    const Ended e = wait(child, 60);
    EXPECT_EQ(e.code, 1) << what << "\n" << e.err;
    if (c.box == nullptr) {
      const std::vector<std::filesystem::path> sessions = sessions_in(scripts);
      ASSERT_EQ(sessions.size(), 1u) << what << "\n" << e.err;
      const std::string text = read_text(sessions[0]);
      EXPECT_NE(text.find("\nkey a down\n"), std::string::npos) << text;
      const std::size_t up = text.find("\nkey a up\n");
      EXPECT_NE(up, std::string::npos) << text;
      EXPECT_NE(text.find("\nkey b down\n", up), std::string::npos) << text;
      EXPECT_EQ(window_titled("The game stopped"), 0u);
    }
  }
}

}  // namespace
}  // namespace mvale
