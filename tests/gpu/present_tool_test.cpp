// `marrowvale-tool present` on the test's own X server: the presenter with the game's
// three threads, its windows read back as PNG files and held pixel by pixel against
// the frames it was given.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <format>
#include <string>
#include <thread>
#include <vector>

#include "../common/json_member.h"
#include "../common/png_image.h"
#include "../common/scratch.h"
#include "app/screen_layout.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "host/child_process.h"
#include "present_frames.h"
#include "video/reference_renderer.h"

// The POSIX environment of this process, a list ended by a null pointer; present copies it for the
// child.
extern char** environ;

namespace mvale {
namespace {

using testing_support::Image;
using testing_support::load_png;
using testing_support::member;

// Red sits in the lowest byte and alpha in the highest: 0x0A red, 0x0A green, 0x0F blue, 0xFF
// alpha. blended unpacks pixels in the same order.
constexpr u32 kClear = 0xFF0F0A0A;  // (10, 10, 15)

struct ToolRun {
  // Stays -1 when the tool could not be started, so expect_clean fails as well.
  int exit_code = -1;
  std::string log;   // stdout and stderr
  JsonValue report;  // the printed object
  std::filesystem::path dir;
  // Frame 2 of window 1 is window_frame_000002_window1.png. Window 2 exists in the separate layout
  // and shows the bottom screen.
  std::filesystem::path shot(u64 frame, s32 window) const {
    return dir / std::format("window_frame_{:06}_window{}.png", frame, window);
  }
};

// Runs the tool with validation in a fresh folder of the test's scratch folder.
ToolRun present(const std::string& name, std::vector<std::string> args, const char* without_variable = nullptr) {
  ToolRun run;
  run.dir = testing_support::scratch_root() / name;
  // Images left by an earlier run would otherwise satisfy the load and existence checks. It also
  // lets several runs share one name, as the refusal rows do.
  std::filesystem::remove_all(run.dir);
  std::filesystem::create_directories(run.dir);
  std::vector<std::string> argv = {"present", "--vk-validation", "--shot-dir", run.dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  // The "=" is part of the compared prefix, so leaving out DISPLAY does not also drop a variable
  // whose name merely begins with DISPLAY.
  for (char** e = environ; *e != nullptr; ++e)
    if (without_variable == nullptr || !std::string_view(*e).starts_with(std::string(without_variable) + "="))
      environment.emplace_back(*e);
  host::ChildProcess child;
  std::string error;
  const std::filesystem::path log = run.dir / "log.txt";
  // ADD_FAILURE rather than a FAIL, because fatal assertions need a function that returns void.
  // The caller gets the run as it stands, with its log and report empty.
  if (!child.start(MVALE_TOOL, argv, environment, run.dir, log, error)) {
    ADD_FAILURE() << error;
    return run;
  }
  // Bounds a tool that hangs: it is killed and the test fails, instead of blocking the whole test
  // run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!child.poll(run.exit_code)) {
    if (std::chrono::steady_clock::now() > deadline) {
      child.kill();
      ADD_FAILURE() << name << ": the tool did not end within 3 minutes";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const Bytes text = read_file(log, 1 << 24);
  run.log.assign(text.begin(), text.end());
  // The report is the one block from a line "{" to a line "}"; lavapipe's unwinder
  // notes go to stderr before it.
  const size_t begin = run.log.find("{\n");
  // The closing brace is looked for from the end and at the start of a line, so the indented
  // braces of nested objects do not match. The + 3 below takes in the newline, the brace and the
  // newline after it.
  const size_t end = run.log.rfind("\n}\n");
  if (run.exit_code == 0 && begin != std::string::npos && end != std::string::npos)
    run.report = parse_json(std::string_view(run.log).substr(begin, end + 3 - begin));
  return run;
}

// Errors, warnings and infos beyond the two every start brings.
void expect_clean(const ToolRun& run) {
  // Comes first because present parses the report only after exit code 0; with any other code
  // there are no members to look up.
  ASSERT_EQ(run.exit_code, 0) << run.log;
  const JsonValue& messages = member(member(run.report, "vulkan"), "validation_messages");
  EXPECT_EQ(member(messages, "errors").number, 0) << run.log;
  EXPECT_EQ(member(messages, "warnings").number, 0) << run.log;
  // Infos do not count as errors or warnings, so their ids are checked one by one; an id other
  // than these two fails the test.
  for (const JsonMember& m : member(messages, "by_id").members)
    EXPECT_TRUE(m.key == "info Loader Message" ||
                m.key == "info UNASSIGNED-khronos-validation-createinstance-status-message")
        << m.key;
}

double presenter_number(const ToolRun& run, const char* key) {
  return member(member(run.report, "presenter"), key).number;
}

// The screens a built-in frame shows, as the reference renderer draws them.
struct Screens {
  std::vector<u32> top, bottom;
  // Rows of 256 pixels: (3, 2) is element 2 * 256 + 3 = 515. Any screen other than 0 reads the
  // bottom one, so callers must sort out -1 before they ask.
  u32 at(int screen, int x, int y) const { return (screen == 0 ? top : bottom)[static_cast<size_t>(y * 256 + x)]; }
};
Screens reference_screens(const video::FrameInput& input) {
  video::FrameOutput out;
  render_reference_frame(input, out);
  return {out.top, out.bottom};
}

// Sets the fields that the tool's command line also sets in these tests; the others keep the
// defaults of LayoutSettings.
LayoutSettings layout_of(u8 kind, s32 rotation, bool integer_scale, u8 filter) {
  LayoutSettings l;
  l.kind = kind;
  l.rotation = rotation;
  l.integer_scale = integer_scale;
  l.filter = filter;
  return l;
}

// Counts the window pixels that differ from `want` (called with the screen and the
// DS pixel under a pixel centre inside a placement, or -1 outside both).
template <typename Want>
u64 count_wrong(const Image& image, const ScreenLayout& layout, Want want, std::string& first) {
  // Each window pixel is mapped back to a screen by its centre, x + 0.5 and y + 0.5, and the
  // result is cut down to a whole DS pixel. At scale 2 with the screen at the window's corner,
  // pixels 0 and 1 have centres 0.5 and 1.5, which map to 0.25 and 0.75, so both expect DS pixel
  // 0.
  u64 wrong = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      int screen = -1;
      float sx = 0, sy = 0;
      const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
      if (window_to_screen(layout.top, cx, cy, sx, sy))
        screen = 0;
      else if (window_to_screen(layout.bottom, cx, cy, sx, sy))
        screen = 1;
      // With screen -1 the coordinates mean nothing, so `want` has to return the clear colour
      // without using them.
      const u32 expected = want(screen, static_cast<int>(sx), static_cast<int>(sy));
      if (image.at(x, y) != expected) {
        // Only the first wrong pixel is described; a shifted picture would otherwise print
        // thousands of lines.
        if (wrong == 0) first = std::format("({}, {}) is {:08x}, not {:08x}", x, y, image.at(x, y), expected);
        ++wrong;
      }
    }
  return wrong;
}

// Indexed by the value of LayoutSettings::filter, so the order has to follow the filter constants.
const char* kFilterNames[3] = {"nearest", "sharp-bilinear", "bilinear"};

TEST(PresentTool, SolidScreensFillTheirPlacementsExactlyUnderEachFilter) {
  // Each screen has one colour, so filtering between neighbouring texels cannot change it and all
  // three filters must give exact values. One pixel of each screen is enough to compare with.
  const Screens solid = reference_screens(solid_frame());
  struct Row {
    bool integer_scale;
    s32 width, height;
  };
  // Integer scale 2 (centred in a larger window), and scale 1.5 exactly.
  for (const Row& r : {Row{true, 600, 800}, Row{false, 384, 576}})
    for (u8 filter = 0; filter < 3; ++filter) {
      const std::string name = std::format("solid-{}-{}", filter, r.width);
      std::vector<std::string> args = {
          "--source", "solid",    "--frames",           "3",      "--window-shots",
          "2",        "--filter", kFilterNames[filter], "--size", std::format("{}x{}", r.width, r.height)};
      if (r.integer_scale) args.push_back("--integer-scale");
      const ToolRun run = present(name, args);
      expect_clean(run);
      const Image shot = load_png(run.shot(2, 1));
      ASSERT_EQ(shot.width, r.width) << name;
      ASSERT_EQ(shot.height, r.height);
      const ScreenLayout layout =
          compute_screen_layout(r.width, r.height, layout_of(kLayoutVertical, 0, r.integer_scale, filter), 0);
      // The stacked screens measure 256 x 384. For 600 x 800 the ratios are 2.34 and 2.08, and the
      // integer scale rounds down to 2; for 384 x 576 both ratios are exactly 1.5.
      EXPECT_EQ(layout.scale, r.integer_scale ? 2.0f : 1.5f);
      std::string first;
      const u64 wrong = count_wrong(
          shot, layout, [&](int screen, int, int) { return screen < 0 ? kClear : solid.at(screen, 0, 0); }, first);
      EXPECT_EQ(wrong, 0u) << name << ": " << first;
    }
}

TEST(PresentTool, PatternPixelsArrivePixelForPixelAtIntegerScaleTwo) {
  const Screens pattern = reference_screens(pattern_frame());
  // Sizes that scale 2 fills completely: side by side 512 x 192 becomes 1024 x 384, and the stack
  // of 256 x 384 turned on its side is 384 x 256, which becomes 768 x 512. Plain bilinear is left
  // out below because it mixes neighbouring pattern pixels even at a whole scale.
  struct Row {
    u8 kind;
    s32 rotation, width, height;
  };
  // Both fit the test's 1280 x 720 screen: side by side unturned, stacked and turned.
  for (const Row& r : {Row{kLayoutHorizontal, 0, 1024, 384}, Row{kLayoutVertical, 1, 768, 512}})
    for (u8 filter : {kFilterNearest, kFilterSharpBilinear}) {
      const std::string name = std::format("pattern-{}-{}", r.rotation, filter);
      const ToolRun run =
          present(name, {"--source", "pattern", "--frames", "2", "--window-shots", "2", "--layout", layout_name(r.kind),
                         "--rotation", std::to_string(r.rotation), "--integer-scale", "--filter", kFilterNames[filter],
                         "--size", std::format("{}x{}", r.width, r.height)});
      expect_clean(run);
      const Image shot = load_png(run.shot(2, 1));
      ASSERT_EQ(shot.width, r.width);
      const ScreenLayout layout =
          compute_screen_layout(r.width, r.height, layout_of(r.kind, r.rotation, true, filter), 0);
      ASSERT_EQ(layout.scale, 2.0f);
      std::string first;
      const u64 wrong = count_wrong(
          shot, layout, [&](int screen, int x, int y) { return screen < 0 ? kClear : pattern.at(screen, x, y); },
          first);
      EXPECT_EQ(wrong, 0u) << name << ": " << first;
    }
}

TEST(PresentTool, LargerSlotsAreShownFromTheirLargeScreens) {
  struct Row {
    const char* source;
    u32 scale;
    u8 kind;
    s32 width, height;
  };
  // Both windows fit their layout exactly: 2 * 512 x 2 * 192 for two screens side by side, and 3 *
  // 256 x 3 * 192 for a single one.
  for (const Row& r : {Row{"scale2", 2, kLayoutHorizontal, 1024, 384}, Row{"scale3", 3, kLayoutSingle, 768, 576}}) {
    const ToolRun run =
        present(r.source, {"--source", r.source, "--frames", "2", "--window-shots", "1", "--layout",
                           layout_name(r.kind), "--integer-scale", "--size", std::format("{}x{}", r.width, r.height)});
    expect_clean(run);
    const Image shot = load_png(run.shot(1, 1));
    const ScreenLayout layout = compute_screen_layout(r.width, r.height, layout_of(r.kind, 0, true, kFilterNearest), 0);
    // The window scale must equal the slot's scale, or a large texel would not cover exactly one
    // window pixel and the comparison below would lose its meaning.
    ASSERT_EQ(layout.scale, static_cast<float>(r.scale));
    // One window pixel per large texel: the pixel's place in its screen, at the large size.
    u64 wrong = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        // window_to_screen only decides whether the pixel lies in a placement. Its sx and sy count
        // DS pixels, too coarse here, so the large texel is found by subtracting the placement's
        // origin; that works because the layout is not turned.
        u32 want = kClear;
        for (u32 screen = 0; screen < 2; ++screen) {
          const ScreenPlacement& p = screen == 0 ? layout.top : layout.bottom;
          float sx = 0, sy = 0;
          if (window_to_screen(p, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, sx, sy))
            want = large_pixel(screen, static_cast<u32>(x - static_cast<int>(p.origin_x)),
                               static_cast<u32>(y - static_cast<int>(p.origin_y)));
        }
        wrong += shot.at(x, y) != want;
      }
    EXPECT_EQ(wrong, 0u) << r.source;
  }
}

TEST(PresentTool, ScreenDumpsHoldTheFramesPixelsAndRepeatExactly) {
  const Screens pattern = reference_screens(pattern_frame());
  const ToolRun first = present("screens-1", {"--source", "pattern", "--frames", "4", "--screens", "2-3"});
  // The same run again in its own folder; the files are compared byte for byte below, so the PNG
  // encoding has to repeat as well as the pixels.
  const ToolRun second = present("screens-2", {"--source", "pattern", "--frames", "4", "--screens", "2-3"});
  expect_clean(first);
  expect_clean(second);
  for (u64 frame : {u64{2}, u64{3}})
    for (const char* screen : {"top", "bottom"}) {
      const std::string file = std::format("frame_{:06}_{}.png", frame, screen);
      const Image image = load_png(first.dir / file);
      ASSERT_EQ(image.width, 256);
      ASSERT_EQ(image.height, 192);
      EXPECT_EQ(image.pixels, screen[0] == 't' ? pattern.top : pattern.bottom) << file;
      EXPECT_EQ(read_file(first.dir / file, 1 << 22), read_file(second.dir / file, 1 << 22)) << file;
    }
  // The range 2-3 includes both ends, so the frames just before and just after it must have left
  // no file.
  EXPECT_FALSE(std::filesystem::exists(first.dir / "frame_000001_top.png"));
  EXPECT_FALSE(std::filesystem::exists(first.dir / "frame_000004_top.png"));
}

TEST(PresentTool, AResizeMakesASecondSwapChainOfTheNewSize) {
  // One shot is taken well before the resize at frame 60 and one 18 frames after it, which leaves
  // the window system time to deliver the new size.
  const ToolRun run = present(
      "resize", {"--source", "solid", "--frames", "80", "--resize-at", "60:800x600", "--window-shots", "30,78"});
  expect_clean(run);
  EXPECT_EQ(presenter_number(run, "swapchains"), 2);
  EXPECT_EQ(presenter_number(run, "width"), 800);
  EXPECT_EQ(presenter_number(run, "height"), 600);
  EXPECT_EQ(presenter_number(run, "frames_taken"), 80);
  const Image before = load_png(run.shot(30, 1));
  const Image after = load_png(run.shot(78, 1));
  // No --size is given, so the window starts with the two stacked screens at scale 1.
  EXPECT_EQ(before.width, 256);
  EXPECT_EQ(before.height, 384);
  EXPECT_EQ(after.width, 800);
  EXPECT_EQ(after.height, 600);
  // The new layout reached the new swap chain: the screens are centred in it.
  const ScreenLayout layout = compute_screen_layout(800, 600, layout_of(kLayoutVertical, 0, false, 0), 0);
  const Screens solid = reference_screens(solid_frame());
  std::string first;
  // The height limits the scale: 600 / 384 = 1.5625 against 800 / 256 = 3.125. The screens are
  // then 400 pixels wide, and the clear colour has to fill the rest of the 800.
  EXPECT_EQ(count_wrong(
                after, layout, [&](int s, int, int) { return s < 0 ? kClear : solid.at(s, 0, 0); }, first),
            0u)
      << first;
}

TEST(PresentTool, WithoutFramesTheClearColourIsPresentedAndShotsCountPasses) {
  // With no frame to number the shots by, 4 means the fourth of the six presenter passes.
  const ToolRun run = present("no-frames", {"--frames", "0", "--passes", "6", "--window-shots", "4"});
  expect_clean(run);
  EXPECT_EQ(presenter_number(run, "frames_taken"), 0);
  EXPECT_GE(presenter_number(run, "presented"), 6);
  const Image shot = load_png(run.shot(4, 1));
  ASSERT_EQ(shot.width, 256);
  EXPECT_EQ(std::count(shot.pixels.begin(), shot.pixels.end(), kClear), 256 * 384);
}

TEST(PresentTool, TheSeparateLayoutPresentsTwoWindowsUntilTheTouchScreenOneGoes) {
  const ToolRun run =
      present("separate", {"--source", "pattern", "--layout", "separate", "--frames", "20", "--window-shots", "3,18"});
  expect_clean(run);
  const Screens pattern = reference_screens(pattern_frame());
  // Comparing the whole pixel vectors also pins the size: each window shows its one screen at
  // scale 1, with no border.
  EXPECT_EQ(load_png(run.shot(3, 1)).pixels, pattern.top);
  EXPECT_EQ(load_png(run.shot(3, 2)).pixels, pattern.bottom);
  EXPECT_TRUE(std::filesystem::exists(run.shot(18, 1)));
  EXPECT_FALSE(std::filesystem::exists(run.shot(18, 2)));  // detached at frame 10
  // Presents of both windows are added up. The first window brings about 20, and the second about
  // 10 until it goes at frame 10; 40 would mean that it was never detached, 20 that it never
  // presented.
  const double presented = presenter_number(run, "presented");
  EXPECT_GT(presented, 20);
  EXPECT_LT(presented, 40);
}

TEST(PresentTool, EveryFrameIsPresentedOnceInMailboxOrFifoMode) {
  struct Row {
    bool vsync;
    const char* mode;
  };
  for (const Row& r : {Row{false, "mailbox"}, Row{true, "FIFO (vsync)"}}) {
    std::vector<std::string> args = {"--source", "solid", "--frames", "300"};
    if (r.vsync) args.push_back("--vsync");
    const ToolRun run = present(r.vsync ? "fifo" : "mailbox", args);
    expect_clean(run);
    EXPECT_EQ(presenter_number(run, "frames_taken"), 300);
    // Equal counts of frames taken and presents show that no frame was skipped and none shown
    // twice. The ring's own counters have to agree, with nothing dropped.
    EXPECT_EQ(presenter_number(run, "presented"), 300);
    EXPECT_EQ(presenter_number(run, "swapchains"), 1);
    EXPECT_EQ(member(member(run.report, "presenter"), "present_mode").string, r.mode);
    EXPECT_EQ(member(member(run.report, "ring"), "taken").number, 300);
    EXPECT_EQ(member(member(run.report, "ring"), "dropped").number, 0);
  }
}

TEST(PresentTool, RefusalsEndWithAnErrorLine) {
  // Exit code 2 stands for arguments the tool refuses, 1 for a run that fails after they were
  // accepted. The text is searched for anywhere in the log, since other output may surround it.
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    const char* text;
  };
  const Row rows[] = {
      {{"--source", "plaid"}, 2, "--source is solid, pattern, scale2 or scale3, not plaid"},
      {{"--size", "0x10"}, 2, "--size needs a size above 0, not 0x10"},
      {{"--cursor", "3,4,pointer"}, 2, "--cursor: the marker is stylus, crosshair or arrow, not pointer"},
  };
  for (const Row& r : rows) {
    const ToolRun run = present("refusal", r.args);
    EXPECT_EQ(run.exit_code, r.exit_code) << run.log;
    EXPECT_NE(run.log.find(r.text), std::string::npos) << run.log;
  }
  // A failure of the run itself: no display to open a window on.
  const ToolRun run = present("no-display", {"--frames", "1"}, "DISPLAY");
  EXPECT_EQ(run.exit_code, 1) << run.log;
  // SDL falls back to its offscreen driver, which has no Vulkan windows.
  EXPECT_NE(run.log.find("error: SDL could not create the game window: "), std::string::npos) << run.log;
}

// The marker and badge shapes as their formulas give them, on the CPU: a signed
// distance in window pixels from the centre (y downwards), negative inside.
struct Point {
  double x, y;
};
double length(Point p) { return std::hypot(p.x, p.y); }
// Distance to the nearest point of the line from a to b. t is that point's place along the line,
// held to 0..1 so that points beyond an end measure to the end itself. a and b must differ, or the
// division is 0 / 0.
double segment(Point p, Point a, Point b) {
  const Point ab{b.x - a.x, b.y - a.y};
  const double t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / (ab.x * ab.x + ab.y * ab.y), 0.0, 1.0);
  return length({p.x - a.x - ab.x * t, p.y - a.y - ab.y * t});
}
// A line thickened by r, which gives it round ends.
double capsule(Point p, Point a, Point b, double r) { return segment(p, a, b) - r; }
double ring(Point p, Point c, double radius, double half) {
  return std::abs(length({p.x - c.x, p.y - c.y}) - radius) - half;
}
// The distance to the nearest edge, made negative inside. A point is inside when it lies on the
// same side of all three edges; accepting both signs makes the order of the corners irrelevant.
double triangle(Point p, Point a, Point b, Point c) {
  const double outline = std::min({segment(p, a, b), segment(p, b, c), segment(p, c, a)});
  auto side = [&](Point u, Point v) { return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x); };
  const double e0 = side(a, b), e1 = side(b, c), e2 = side(c, a);
  const bool inside = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
  return inside ? -outline : outline;
}
// A line from a to b that runs on into a curl, a circle of radius 2.4 around c. The quarter to the
// lower left of c is left open, and there the distance is taken to the curl's end e. For this to
// join up, b must be 2.4 below c and e 2.4 to its left, as with b (-1.5, -4), c (-1.5, -6.4) and e
// (-3.9, -6.4). This is the bare centre line; the caller subtracts the half thickness.
double stroke(Point p, Point a, Point b, Point c, Point e) {
  const double curl =
      (p.x < c.x && p.y > c.y) ? length({p.x - e.x, p.y - e.y}) : std::abs(length({p.x - c.x, p.y - c.y}) - 2.4);
  return std::min(segment(p, a, b), curl);
}
// Turns a distance into an opacity with a smooth step one pixel wide: 1 at -0.5 and below, 0.5 on
// the outline, 0 from 0.5 on.
double coverage(double d) {
  const double t = std::clamp((d + 0.5) / 1.0, 0.0, 1.0);
  return 1.0 - t * t * (3 - 2 * t);
}

// Channels from 0 to 1, not multiplied by alpha; blended does that.
struct Rgba {
  double r, g, b, a;
};

// Style 0 is the stylus, 1 the crosshair, 2 the arrow, 4 the grey microphone and 5 the blue wind.
// The comparisons lie halfway between the whole numbers, so small errors in a floating-point style
// do not matter.
Rgba shape(Point p, double style) {
  if (style > 2.5) {
    const Rgba badge = style < 3.5   ? Rgba{0.86, 0.10, 0.10, 0}
                       : style < 4.5 ? Rgba{0.42, 0.42, 0.45, 0}
                                     : Rgba{0.02, 0.42, 0.78, 0};
    double glyph = 0;
    if (style < 4.5) {
      glyph = capsule(p, {0, -5}, {0, 1}, 3.6);
      // y grows downwards, so only the lower part of the ring is kept: the cradle under the
      // microphone's body.
      if (p.y > -1) glyph = std::min(glyph, ring(p, {0, -1}, 6.6, 0.9));
      glyph = std::min(glyph, capsule(p, {0, 5.6}, {0, 8.5}, 0.9));
    } else {
      // The third stroke is measured at the point mirrored in y, which puts it below the middle
      // line with its curl turned down.
      const Point m{p.x, -p.y};
      glyph = std::min({stroke(p, {-7, -4}, {-1.5, -4}, {-1.5, -6.4}, {-3.9, -6.4}),
                        stroke(p, {-9, 0}, {6, 0}, {6, -2.4}, {3.6, -2.4}),
                        stroke(m, {-6, -4}, {2.5, -4}, {2.5, -6.4}, {0.1, -6.4})}) -
              1.0;
    }
    // The glyph is white laid over the badge colour. The alpha is that of a disc of radius 14, so
    // the corners of the badge's quad stay clear.
    const double w = coverage(glyph);
    return {badge.r + (1 - badge.r) * w, badge.g + (1 - badge.g) * w, badge.b + (1 - badge.b) * w,
            0.92 * coverage(length(p) - 14)};
  }
  double d = 0;
  if (style < 0.5)
    d = std::min(capsule(p, {4.973, -13.087}, {14.209, -37.391}, 3.2),
                 triangle(p, {0, 0}, {7.964, -11.950}, {1.982, -14.224}));
  else if (style < 1.5)
    d = std::min({capsule(p, {-14, 0}, {14, 0}, 0.9), capsule(p, {0, -14}, {0, 14}, 0.9), ring(p, {0, 0}, 8, 0.9)});
  else
    d = std::min(triangle(p, {0, 0}, {0, 22}, {14.5, 16}), capsule(p, {5, 14}, {12, 30}, 2.6));
  // A light core with a dark rim: the grey is full up to d = -2.1 and has fallen to 0.05 at -1.1,
  // while the alpha reaches out to 0.9. The crosshair's lines are only 0.9 deep, so they come out
  // dark all through.
  const double grey = 0.05 + (0.97 - 0.05) * coverage(d + 1.6);
  return {grey, grey, grey, 0.95 * coverage(d - 0.4)};
}

// The pixel a shape leaves over `under` (source alpha blending), channel by channel.
u32 blended(Rgba s, u32 under) {
  u32 out = 0xFF000000u;
  const double c[3] = {s.r, s.g, s.b};
  for (int i = 0; i < 3; ++i) {
    const double dst = static_cast<double>((under >> (8 * i)) & 0xFF) / 255.0;
    const double v = c[i] * s.a + dst * (1 - s.a);
    out |= static_cast<u32>(std::lround(v * 255.0)) << (8 * i);
  }
  return out;
}

// The GPU and this CPU copy may round a blend differently, so each colour channel may be off by
// one. Alpha is not compared.
bool within_one_step(u32 a, u32 b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(static_cast<int>((a >> (8 * i)) & 0xFF) - static_cast<int>((b >> (8 * i)) & 0xFF)) > 1) return false;
  return true;
}

TEST(PresentTool, MarkersAndBadgesCoverOnlyTheirQuadsWithTheColoursOfTheirShapes) {
  // The plain run and the marker runs must share these arguments, because the plain shot serves
  // both as the background to blend over and as the reference for untouched pixels.
  const std::vector<std::string> common = {"--source", "pattern",    "--frames",        "2",      "--window-shots", "2",
                                           "--layout", "horizontal", "--integer-scale", "--size", "1024x384"};
  const ToolRun plain_run = present("plain", common);
  expect_clean(plain_run);
  const Image plain = load_png(plain_run.shot(2, 1));
  ASSERT_EQ(plain.width, 1024);
  constexpr int kX = 700, kY = 200;  // on the bottom screen, the right half
  // The position in this list is also the marker's style number in shape and the index into
  // probes.
  const char* kinds[3] = {"stylus", "crosshair", "arrow"};
  // Offsets from the centre pixel where each shape is inside, on its outline and outside.
  const std::vector<std::pair<int, int>> probes[3] = {
      {{0, 0}, {9, -26}, {5, -14}, {-20, 20}}, {{0, 0}, {8, 0}, {-13, 0}, {4, 4}}, {{0, 0}, {4, 14}, {8, 24}, {-6, 5}}};
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<std::string> args = common;
    for (const std::string& a : {std::string("--cursor"), std::format("{},{},{}", kX, kY, kinds[kind]),
                                 std::string("--mic-state"), std::string("2"), std::string("--blowing")})
      args.push_back(a);
    const ToolRun run = present(kinds[kind], args);
    expect_clean(run);
    const Image shot = load_png(run.shot(2, 1));
    ASSERT_EQ(shot.width, 1024);
    struct Quad {
      int x, y, half;
      double style;
    };
    // The quads are half open: the marker covers x from 652 to 747. The two badge quads overlap by
    // 14 columns, but their discs do not, so each badge can be blended over the plain picture
    // alone.
    const Quad quads[3] = {{kX, kY, 48, static_cast<double>(kind)},
                           {1024 - 26, 26, 24, 4},   // the grey microphone: waiting for push-to-talk
                           {1024 - 60, 26, 24, 5}};  // the blue wind
    u64 outside_changed = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        bool inside = false;
        for (const Quad& q : quads)
          inside |= x >= q.x - q.half && x < q.x + q.half && y >= q.y - q.half && y < q.y + q.half;
        if (!inside) outside_changed += shot.at(x, y) != plain.at(x, y);
      }
    EXPECT_EQ(outside_changed, 0u) << kinds[kind];
    auto check = [&](const Quad& q, int dx, int dy) {
      const int x = q.x + dx, y = q.y + dy;
      // The quad's centre lies on a pixel corner, so the shape is evaluated half a pixel further
      // on, at the pixel's centre.
      const u32 want = blended(shape({dx + 0.5, dy + 0.5}, q.style), plain.at(x, y));
      EXPECT_TRUE(within_one_step(shot.at(x, y), want)) << kinds[kind] << " style " << q.style << " at (" << dx << ", "
                                                        << dy << "): " << std::hex << shot.at(x, y) << ", not " << want;
    };
    for (const auto& [dx, dy] : probes[kind]) check(quads[0], dx, dy);
    // The four offsets sample the glyph and the disc around it; (-20, 0) lies outside the radius
    // of 14, where the plain picture must show through.
    for (const Quad& badge : {quads[1], quads[2]})
      for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{-10, -9}, std::pair{2, -4}, std::pair{-20, 0}})
        check(badge, dx, dy);
  }
}
}  // namespace
}  // namespace mvale
