// The reference renderer held to the video cases, and the edge cases those cases leave
// out: the comparison of two outputs, the check counter, the frame's own rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "video/frame_comparison.h"
#include "video/frame_rules.h"
#include "video/reference_renderer.h"
#include "video/renderer_callbacks.h"
#include "video/video_cases.h"
#include "video/vram_bank_map.h"

namespace mvale {
namespace {

using video::FrameInput;
using video::FrameOutput;

// The exact total matters as much as the empty failure list: a case that stopped reporting would
// leave no failure behind, but it would bring the count below 116. Adding or removing a case means
// changing this number here and in the two tests below that also expect 116.
TEST(VideoCases, TheReferenceRendererPassesEveryCase) {
  u64 passed = 0, failed = 0;
  std::vector<std::string> failures;
  video_selftests([&](std::string_view text, bool ok) {
    if (ok)
      ++passed;
    else {
      ++failed;
      failures.emplace_back(text);
    }
  });
  EXPECT_EQ(passed, 116u);
  // Each failed case becomes its own test failure carrying its text, so one run lists them all.
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

TEST(VideoCases, ARendererOnePixelOffFailsTheCasesReadingIt) {
  Renderer shifted = [](const FrameInput& in, FrameOutput& out) {
    render_frame(in, out, nullptr, nullptr);
    for (u32 y = 0; y < 192; ++y)
      for (u32 x = 255; x > 0; --x) out.top[y * 256 + x] = out.top[y * 256 + x - 1];
  };
  std::string first_case;
  u32 failed = 0;
  video_selftests(
      [&](std::string_view text, bool ok) {
        if (ok) return;
        ++failed;
        // The text is copied into a string because the view need not outlive the callback.
        if (text.starts_with("text BG 4bpp: tile, flips, palette bank")) first_case = text;
      },
      shifted);
  EXPECT_GT(failed, 40u);
  // After the shift, pixel (7,1) holds what belonged at (6,1), so the message must show the
  // neighbour's colour as the one it got. A failing case lists its wrong pixels one after the
  // other, each closed by "; ", which is why the text also ends that way.
  EXPECT_NE(first_case.find("top screen pixel (7,1): got 0xff00fbfb, want 0xff00fb00; "), std::string::npos)
      << first_case;
  EXPECT_TRUE(first_case.ends_with("; "));
}

TEST(VideoCases, ScreensOfTheWrongSizeFailEveryCaseWithoutItsCheck) {
  Renderer no_screens = [](const FrameInput&, FrameOutput& out) {
    // The output is reset first, then given two different wrong sizes, 0 and 10, so the message
    // shows that both screens are measured and reported in order.
    out = FrameOutput{};
    out.top.clear();
    out.bottom.resize(10);
  };
  u32 cases = 0;
  video_selftests(
      [&](std::string_view text, bool ok) {
        ++cases;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(text.ends_with(": the renderer returned screens of 0 and 10 pixels, not 256x192")) << text;
      },
      no_screens);
  EXPECT_EQ(cases, 116u);
}

// A case that passed here would prove nothing about a renderer, since it would accept output
// nobody drew.
TEST(VideoCases, TheEmptyRendererFailsEveryCaseAndNothingCrashes) {
  u32 passed = 0, failed = 0;
  video_selftests(
      [&](std::string_view, bool ok) {
        if (ok)
          ++passed;
        else
          ++failed;
      },
      empty_renderer());
  EXPECT_EQ(passed, 0u);
  EXPECT_EQ(failed, 116u);
}

TEST(RendererCallbacks, TheCheckCounterCountsAndNamesTheFailures) {
  u64 passed = 0, failed = 0;
  std::vector<std::string> names;
  // The counter writes through these pointers, so the variables must outlive it. The names
  // collected are those of failed checks only, in the order they were reported.
  CheckFn counter = check_counter(&passed, &failed, &names);
  counter("a", true);
  counter("b", false);
  counter("c", false);
  EXPECT_EQ(passed, 1u);
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
  u64 only_failed = 0;
  CheckFn failures = failure_counter(&only_failed);
  failures("a", true);
  failures("b", false);
  EXPECT_EQ(only_failed, 1u);
}

// A frame input with its own zeroed VRAM and the fresh mapping of the video cases.
FrameInput plain_input() {
  FrameInput in;
  in.own_vram.assign(kVramSize, 0);
  // Bit 7 enables a bank and the low bits choose its use. The first bank serves engine A's
  // backgrounds, the second its sprites, and the next two do the same for engine B. The second
  // bank starts at 0x20000 in own_vram, which is why the tests below write OBJ tiles there. The
  // five zeros leave the other banks off, so no extended palettes are mapped.
  const u8 banks[9] = {0x81, 0x82, 0x84, 0x84, 0, 0, 0, 0, 0};
  vram_bank_map(banks, in.vram_maps[0]);
  // Display mode 1 with every layer off: each engine shows just its backdrop, palette entry 0,
  // until a test turns layers on.
  for (u32 y = 0; y < kVideoLines; ++y) in.engine_a[y].dispcnt = in.engine_b[y].dispcnt = 0x00010000;
  return in;
}

// The offset counts bytes, not colours, and must be even: colour n of a palette lies at 2 * n.
// Engine A's backgrounds start at 0x000, its sprites at 0x200 and engine B's backgrounds at 0x400.
// The low byte goes first, with red in the lowest five bits.
void set_colour(FrameInput& in, u32 offset, u16 colour) {
  in.palettes[0][offset] = static_cast<u8>(colour);
  in.palettes[0][offset + 1] = static_cast<u8>(colour >> 8);
}

TEST(ReferenceFrame, Powcnt1IsReadPerLine) {
  FrameInput in = plain_input();
  set_colour(in, 0x000, 0x001F);  // engine A red
  set_colour(in, 0x400, 0x7C00);  // engine B blue
  for (u32 y = 96; y < 192; ++y) in.powcnt1[y] = 0x020F;
  FrameOutput out;
  render_frame(in, out, nullptr, nullptr);
  EXPECT_EQ(out.top[95 * 256], 0xFF0000FBu);
  EXPECT_EQ(out.bottom[95 * 256], 0xFFFB0000u);
  EXPECT_EQ(out.top[96 * 256], 0xFFFB0000u);
  EXPECT_EQ(out.bottom[96 * 256], 0xFF0000FBu);
  // Colours are composed with six bits per channel: red 31 becomes 62, or 0x3E, and the eight-bit
  // output turns that into 0xFB.
  EXPECT_EQ(out.before_brightness[96 * 256], 0x3Eu);  // engine A's screen, wherever it is shown
  EXPECT_TRUE(out.problems.empty());
  EXPECT_TRUE(out.image_3d.empty());
  EXPECT_TRUE(out.vram_after_capture.empty());
}

TEST(ReferenceFrame, ProblemFlagsBecomeTextsInBitOrderAfterTheLines) {
  FrameInput in = plain_input();
  // An 8bpp text BG with extended palettes and no bank there, and 8bpp sprites likewise.
  for (u32 y = 0; y < kVideoLines; ++y) {
    // Bits 31 and 30 ask for extended palettes for sprites and backgrounds; the rest turns on OBJ,
    // BG0 and 1D tile mapping in display mode 1.
    in.engine_a[y].dispcnt = 0xC0011110;
    // 256 colours, with the map at 0x800 and the tiles at 0. A tile takes 64 bytes in this format,
    // so tile 1 starts at 0x40.
    in.engine_a[y].bgcnt[0] = 0x0180;
  }
  in.own_vram[0x40] = 1;                                            // BG tile 1, pixel 0
  in.own_vram[0x800] = 1;                                           // map entry 0 shows tile 1
  in.own_vram[0x20000 + 0x20] = 1;                                  // OBJ tile 1, pixel 0
  const u8 sprite[8] = {0x00, 0x20, 0x00, 0x00, 0x01, 0x00, 0, 0};  // 8x8, 256 colours, tile 1
  std::memcpy(in.oams[0].data(), sprite, 8);
  FrameOutput out;
  render_frame(in, out, nullptr, nullptr);
  // 0x14 is bits 2 and 4, one for the background and one for the sprite; the texts must follow in
  // that order.
  EXPECT_EQ(out.problem_flags, 0x14u);
  ASSERT_EQ(out.problems.size(), 2u);
  EXPECT_EQ(out.problems[0], composition_problem_name(1u << 2));
  EXPECT_EQ(out.problems[1], composition_problem_name(1u << 4));
  EXPECT_EQ(out.top[0], 0xFF000000u);  // opaque black where the palette is missing
}

// The OBJ time limit of line 5 (2124 cycles): the entries no line draws (hidden) and the
// ones drawn on other lines cost two cycles each wherever they stand between drawn ones, so
// the sprite that meets the limit draws 22 columns (60 without the off-line ones, all 64
// without the hidden ones too).
TEST(ReferenceFrame, EntriesNotDrawnOnALineCostTwoCyclesBetweenTheDrawnOnes) {
  FrameInput in = plain_input();
  for (u32 y = 0; y < kVideoLines; ++y) in.engine_a[y].dispcnt = 0x00011010;  // OBJ on, 1D tiles
  // A 64x64 sprite of 16 colours takes 0x800 bytes, so this fill covers the whole of tile 0's
  // sprite and leaves no transparent holes.
  std::memset(in.own_vram.data() + 0x20000, 0x11, 0x1000);                    // OBJ tiles of colour 1
  set_colour(in, 0x202, 0x001F);                                              // OBJ colour 1: red
  const auto entry = [&in](u32 n, u16 a0, u16 a1) {
    const u8 bytes[8] = {
        static_cast<u8>(a0), static_cast<u8>(a0 >> 8), static_cast<u8>(a1), static_cast<u8>(a1 >> 8), 0, 0, 0, 0};
    std::memcpy(in.oams[0].data() + 8 * n, bytes, 8);
  };
  constexpr u16 k64x64 = 0xC000;
  for (u32 n = 0; n < 40; ++n) entry(n, 0x0200, 0);                            // hidden: 80 cycles
  entry(40, 0, k64x64);                                                        // drawn at x 0: 64
  for (u32 n = 41; n < 60; ++n) entry(n, 100, k64x64);                         // on lines 100-163: 38
  for (u32 n = 60; n < 128; ++n) entry(n, 0, k64x64 | (n == 90 ? 100 : 200));  // 30 x 64 before 90
  FrameOutput out;
  render_frame(in, out, nullptr, nullptr);
  const u32 red = 0xFF0000FBu, black = 0xFF000000u;
  EXPECT_EQ(out.top[5 * 256 + 99], black);
  EXPECT_EQ(out.top[5 * 256 + 100], red);
  EXPECT_EQ(out.top[5 * 256 + 121], red);
  EXPECT_EQ(out.top[5 * 256 + 122], black);
  EXPECT_EQ(out.top[100 * 256 + 10], red);  // line 100 draws the off-line ones of line 5
  EXPECT_EQ(out.sprite_limit_lines[0], 64u);
}

TEST(ReferenceFrame, AnExplainedBlendedPixelNamesItsLayersAndTheEffect) {
  FrameInput in = plain_input();
  for (u32 y = 0; y < kVideoLines; ++y) {
    in.engine_a[y].dispcnt = 0x00010300;
    in.engine_a[y].bgcnt[0] = 0x0100;
    in.engine_a[y].bgcnt[1] = 0x0205;
    // The low half selects BG0 as first target, effect 1 and BG1 as second target; the high half
    // sets EVA and EVB to 8 sixteenths each.
    in.engine_a[y].blend = 0x08080241;
  }
  set_colour(in, 2, 0x001F);
  set_colour(in, 4, 0x7C00);
  std::memset(in.own_vram.data(), 0x11, 32);
  // BG1 reads its tiles from 0x4000. Both maps are all zero, so tile 0 repeats over the whole
  // screen and any pixel would serve for the explanation.
  std::memset(in.own_vram.data() + 0x4000, 0x22, 32);
  PixelExplanation explain;
  // The caller chooses the engine and pixel beforehand; render_frame fills in the remaining
  // fields.
  explain.engine = 0;
  explain.x = 100;
  explain.y = 50;
  FrameOutput out;
  render_frame(in, out, &explain, nullptr);
  ASSERT_TRUE(explain.found);
  EXPECT_EQ(explain.top, 0u);
  EXPECT_EQ(explain.second, 1u);
  EXPECT_STREQ(explain.layers[0].name, "BG0");
  EXPECT_STREQ(explain.layers[1].name, "BG1");
  EXPECT_TRUE(explain.layers[0].has_pixel && explain.layers[1].has_pixel);
  EXPECT_EQ(explain.effect,
            "alpha blend (BLDCNT effect 1) of a first target over a second target, BLDALPHA's EVA and EVB");
  // Half of red 62 and half of blue 62 give 31 in each channel, 0x1F in six bits and 0x7D once
  // widened to eight.
  EXPECT_EQ(explain.composed, 0x1F001Fu);
  EXPECT_EQ(explain.final, out.top[50 * 256 + 100]);
  EXPECT_EQ(explain.final, 0xFF7D007Du);
}

FrameOutput black_output() {
  FrameOutput out;
  return out;
}

TEST(FrameComparison, EqualOutputsDifferInNothing) {
  const FrameDifference d = compare_frames(black_output(), black_output());
  EXPECT_FALSE(d.differs());
  EXPECT_EQ(d.first_count, 0u);
  // A box of -1 means no pixel differed on that screen, and the JSON then leaves the box out
  // altogether.
  EXPECT_EQ(d.bounding_box_top[0], -1);
  EXPECT_EQ(d.bounding_box_bottom[3], -1);
  JsonWriter json;
  write_difference_json(json, d);
  EXPECT_NE(json.text().find("\"differs\": false"), std::string::npos) << json.text();
  EXPECT_EQ(json.text().find("bounding_box"), std::string::npos);
  EXPECT_EQ(describe_difference(d),
            "0 pixels on the top screen, 0 on the bottom screen, 0 of the composed screen before brightness, 0 of "
            "the 3D image, 0 VRAM bytes differ");
}

TEST(FrameComparison, OneBottomPixelIsLocatedAndDescribed) {
  FrameOutput other = black_output();
  // 0x5A3F is 90 * 256 + 63, hence x 63 and y 90. Both corners of the box are inclusive, so a
  // single pixel gives the same point twice.
  other.bottom[0x5A3F] = 0xFF0000FB;
  const FrameDifference d = compare_frames(black_output(), other);
  EXPECT_EQ(d.pixels_bottom, 1u);
  EXPECT_EQ(std::vector<s32>(d.bounding_box_bottom, d.bounding_box_bottom + 4), (std::vector<s32>{63, 90, 63, 90}));
  ASSERT_EQ(d.first_count, 1u);
  EXPECT_EQ(d.first_differing_pixels[0].screen, 1u);
  EXPECT_TRUE(describe_difference(d).ends_with(
      "; first: bottom screen (63, 90): the reference has 0x00000000, the other 0xff0000fb"));
  JsonWriter json;
  write_difference_json(json, d);
  EXPECT_NE(json.text().find("\"bounding_box_bottom\""), std::string::npos);
  EXPECT_EQ(json.text().find("\"bounding_box_top\""), std::string::npos);
  EXPECT_NE(json.text().find("\"other\": \"0xff0000fb\""), std::string::npos);
}

TEST(FrameComparison, OnlyTheFirstEightPixelsAreRecorded) {
  FrameOutput other = black_output();
  // The top screen is compared first, so its ten pixels fill all eight records and none is left
  // for the bottom screen. The counts still run on past the records.
  for (u32 i = 0; i < 10; ++i) other.top[i * 300] = 1;
  for (u32 i = 0; i < 3; ++i) other.bottom[i] = 1;
  const FrameDifference d = compare_frames(black_output(), other);
  EXPECT_EQ(d.pixels_top, 10u);
  EXPECT_EQ(d.pixels_bottom, 3u);
  ASSERT_EQ(d.first_count, 8u);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(d.first_differing_pixels[i].screen, 0u);
}

TEST(FrameComparison, TheSizeRulesOfTheOptionalImages) {
  FrameOutput full_3d = black_output();
  full_3d.image_3d.assign(kScreenPixels, 0);
  FrameDifference d = compare_frames(black_output(), full_3d);
  // A missing 3D image is not the same as a black one: every pixel counts as different although
  // all are zero. Empty and full are both valid sizes; only something between them, like the 100
  // pixels below, is invalid.
  EXPECT_EQ(d.pixels_3d_image, kScreenPixels);
  EXPECT_FALSE(d.invalid_output_size);
  FrameOutput short_3d = black_output();
  short_3d.image_3d.assign(100, 0);
  EXPECT_TRUE(compare_frames(black_output(), short_3d).invalid_output_size);
  FrameOutput short_top = black_output();
  short_top.top.resize(100);
  d = compare_frames(black_output(), short_top);
  EXPECT_TRUE(d.invalid_output_size);
  // The 100 pixels present on both sides are equal, and each one missing from the short screen
  // counts as a difference.
  EXPECT_EQ(d.pixels_top, kScreenPixels - 100);
}

TEST(FrameComparison, TheThreeProblemFlags) {
  struct Row {
    std::vector<std::string> reference, other;
    bool presence, text;
  };
  // Presence differs when just one side has problems; text differs when both have some but the
  // lists are unequal. No row sets both.
  const Row rows[] = {
      {{"a"}, {}, true, false},
      {{"a"}, {"b"}, false, true},
      {{"a"}, {"a", "b"}, false, true},
      {{"a"}, {"a"}, false, false},
  };
  for (const Row& row : rows) {
    FrameOutput reference = black_output(), other = black_output();
    reference.problems = row.reference;
    other.problems = row.other;
    const FrameDifference d = compare_frames(reference, other);
    EXPECT_EQ(d.problem_presence_differs, row.presence) << row.other.size();
    EXPECT_EQ(d.problem_text_differs, row.text) << row.other.size();
    // The numeric flags are compared separately from the texts, and neither output sets them here.
    EXPECT_FALSE(d.problem_flags_differ);
  }
}

}  // namespace
}  // namespace mvale
