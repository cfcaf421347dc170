// The pure pieces of the frame input: records, the VRAM bank page map, the replay of
// the display write log into line registers, the validation and the frame rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "video/frame_rules.h"
#include "video/frame_validation.h"
#include "video/line_replay.h"
#include "video/vram_bank_map.h"

namespace mvale {
namespace {

using video::DisplayWrite;
using video::FrameInput;
using video::FrameOutput;
using video::VramPageMap;

// A fresh input starts with one palette, one OAM and one VRAM map version, so a line left on
// version 0 has something to refer to. VRAM is the one part the caller must supply, and validation
// answers with exactly that one problem.
TEST(FrameRecords, AFreshInputHasOneOfEachVersionAndNoVram) {
  FrameInput in;
  EXPECT_EQ(in.vram, nullptr);
  ASSERT_EQ(in.palettes.size(), 1u);
  ASSERT_EQ(in.oams.size(), 1u);
  ASSERT_EQ(in.vram_maps.size(), 1u);
  // An entry with no bank behind it holds 0xFFFFFFFF and not 0, because 0 is a real offset: the
  // start of bank A.
  EXPECT_EQ(in.vram_maps[0].page[9][7], 0xFFFFFFFFu);
  EXPECT_EQ(in.powcnt1[191], 0x820F);
  EXPECT_EQ(in.render_registers.clear_depth, 0x7FFF);
  EXPECT_EQ(in.render_registers.clear_color, 0x3F000000u);
  EXPECT_EQ(validate_frame_input(in), std::vector<std::string>{"missing frame VRAM"});
}

// The vram pointer is borrowed, so a plain copy shares the buffer and the buffer must outlive both
// inputs. Once own_vram is filled, frame_vram() prefers it to the pointer, which still holds the
// old address.
TEST(FrameRecords, ACopyKeepsPointingAtTheSameVramUnlessItHasItsOwn) {
  std::vector<u8> vram(kVramSize, 7);
  FrameInput in;
  in.vram = vram.data();
  FrameInput copy = in;
  EXPECT_EQ(copy.frame_vram(), vram.data());
  copy.own_vram.assign(kVramSize, 9);
  FrameInput second = copy;
  EXPECT_EQ(second.frame_vram()[0], 9);
  // The vector copy allocates its own storage, so frame_vram() must work out the address from the
  // object it is called on. A pointer cached at copy time would still lead into the source's
  // buffer.
  EXPECT_NE(second.frame_vram(), copy.frame_vram());
}

TEST(FrameRecords, AFreshOutputHasThreeBlackScreensAndNothingElse) {
  FrameOutput out;
  EXPECT_EQ(out.top, std::vector<u32>(kScreenPixels, 0));
  EXPECT_EQ(out.bottom.size(), kScreenPixels);
  EXPECT_EQ(out.before_brightness.size(), kScreenPixels);
  EXPECT_TRUE(out.image_3d.empty());
  EXPECT_TRUE(out.vram_after_capture.empty());
}

// One row sets the nine bank control bytes, A to I, and names a single page entry to look at.
// Bytes left out of a row are 0, which has bit 7 clear and so leaves that bank disabled. An empty
// warning means the call must return no text.
struct BankCase {
  const char* what;
  u8 vramcnt[9];
  u32 region, page, offset;
  const char* warning;
};

// Pages are 16 KiB and the expected value is a byte offset into the VRAM array, with the banks one
// after another. Bank A's last page is 7 x 0x4000 = 0x1C000, shown at page 16 + 7 = 23. G at
// 0x1C000 is page 0x1C000 / 0x4000 = 7.
TEST(VramBankMap, MapsEachBankWhereItsModeAndOffsetSay) {
  const BankCase cases[] = {
      {"A MST 1 OFS 2 at BG A pages 16-23", {0x91}, 0, 16, 0x00000, ""},
      {"A MST 1 OFS 2, last page", {0x91}, 0, 23, 0x1C000, ""},
      {"A and B both MST 1 OFS 0: B wins",
       {0x81, 0x81},
       0,
       0,
       0x20000,
       "VRAM bank B and another bank are mapped over the same addresses of region 0 (page 0): the hardware ORs their "
       "data"},
      {"I MST 2 fills engine B OBJ", {0, 0, 0, 0, 0, 0, 0, 0, 0x82}, 3, 7, 0xA0000, ""},
      {"C MST 4 is engine B BG", {0, 0, 0x84}, 2, 7, 0x5C000, ""},
      {"E MST 4 maps only its first 32 KiB", {0, 0, 0, 0, 0x84}, 4, 1, 0x84000, ""},
      {"G MST 1 OFS 3 at 0x14000 and 0x1C000", {0, 0, 0, 0, 0, 0, 0x99}, 0, 7, 0x94000, ""},
      {"H MST 1 at 0 and 64 KiB", {0, 0, 0, 0, 0, 0, 0, 0x81}, 2, 5, 0x9C000, ""},
      {"I MST 1 at 48 KiB", {0, 0, 0, 0, 0, 0, 0, 0, 0x81}, 2, 3, 0xA0000, ""},
  };
  for (const BankCase& c : cases) {
    VramPageMap map;
    // The returned text is a warning and not a refusal: the map is filled in even when two banks
    // overlap, and the later bank's offset stays in the entry.
    EXPECT_EQ(vram_bank_map(c.vramcnt, map), c.warning) << c.what;
    EXPECT_EQ(map.page[c.region][c.page], c.offset) << c.what;
  }
}

// A bank in LCDC mode goes into the lcdc flags and not into the page table, and a mode without bit
// 7 (0x01) counts for nothing. Bank C belongs to the ARM7, so it too must leave both engines'
// pages empty.
TEST(VramBankMap, LcdcBanksMapNothingAndDisabledBanksAreIgnored) {
  const u8 vramcnt[9] = {0x80, 0x01, 0x82, 0x80};  // A LCDC, B not enabled, C the ARM7's, D LCDC
  VramPageMap map;
  EXPECT_EQ(vram_bank_map(vramcnt, map), "");
  EXPECT_EQ(map.lcdc[0], 1);
  EXPECT_EQ(map.lcdc[1], 0);
  EXPECT_EQ(map.lcdc[3], 1);
  for (const auto& region : map.page)
    for (u32 page : region) EXPECT_EQ(page, video::kNoPage);
}

// Builds one log entry; fields not set here keep their defaults. The reg value is an offset into
// the register block, or one of the kLog markers for POWCNT1 and VRAMCNT, which get numbers of
// their own in the log.
DisplayWrite logged(u16 scanline, u16 reg, u8 width, u32 value) {
  DisplayWrite w;
  w.scanline = scanline;
  w.reg = reg;
  w.width = width;
  w.value = value;
  return w;
}

// Holds the arguments of replay_line_registers, several of which are both input and output. The
// base is the register state before the first logged write, engine A's block first and engine B's
// at kRegisterBlock.
struct Replay {
  u8 base[2 * kRegisterBlock] = {};
  u8 latches[2] = {};
  FrameInput out;
  u32 dispcapcnt = 0;
  u8 vramcnt[9] = {};
  u16 powcnt1_lines[192] = {};
  std::vector<VramcntState> states;
  // For each line, the index into states of the bank setup in force on it.
  u8 line_state[192] = {};

  void run(const std::vector<DisplayWrite>& log, u16 powcnt1 = 0x820F) {
    replay_line_registers(base, log, latches, out, dispcapcnt, powcnt1, vramcnt, powcnt1_lines, states, line_state);
  }
  void set32(u32 offset, u32 value) { std::memcpy(base + offset, &value, 4); }
  void set16(u32 offset, u16 value) { std::memcpy(base + offset, &value, 2); }
};

TEST(LineReplay, AnEmptyLogRepeatsTheBaseAndAdvancesTheReferencePoints) {
  Replay r;
  r.set32(0x00, 0x00010100);
  r.set16(0x22, 3);                        // BG2PB
  r.set32(0x28, 0x0FFFFFF0);               // BG2X: -16 as a 28-bit value
  r.set16(kRegisterBlock + 0x10, 0xFFFF);  // engine B BG0HOFS as stored
  r.run({});
  for (u32 line : {0u, 100u, 191u}) {
    EXPECT_EQ(r.out.engine_a[line].dispcnt, 0x00010100u);
    EXPECT_EQ(r.out.engine_a[line].affine[0].x, -16 + 3 * static_cast<s32>(line));
    EXPECT_EQ(r.out.engine_b[line].bg_offsets[0], 0x1FFu);  // offsets masked to 9 bits
  }
  EXPECT_EQ(r.states.size(), 1u);
  EXPECT_EQ(r.powcnt1_lines[50], 0x820F);
}

TEST(LineReplay, AWriteTakesEffectFromTheNextLine) {
  Replay r;
  r.set16(0x22, 1);                     // BG2PB
  r.run({logged(200, 0x0A, 2, 0x1234),  // previous VBlank: in effect from line 0
         logged(100, 0x28, 2, 0x0500),  // BG2X low half during line 100
         logged(150, video::kLogPowcnt1, 2, 0x0203), logged(191, 0x10, 2, 0x55)});  // line 191: the next frame's
  EXPECT_EQ(r.out.engine_a[0].bgcnt[1], 0x1234u);
  EXPECT_EQ(r.out.engine_a[100].affine[0].x, 100);    // still the advanced old point
  EXPECT_EQ(r.out.engine_a[101].affine[0].x, 0x500);  // reloaded from the register
  EXPECT_EQ(r.out.engine_a[102].affine[0].x, 0x501);
  EXPECT_EQ(r.powcnt1_lines[150], 0x820F);
  EXPECT_EQ(r.powcnt1_lines[151], 0x0203);
  EXPECT_EQ(r.out.engine_a[191].bg_offsets[0], 0u);
}

TEST(LineReplay, WindowLatchesFollowTopAndBottom) {
  Replay r;
  r.set16(0x44, 20 << 8 | 50);  // WIN0V top 20, bottom 50
  r.set16(0x46, 30 << 8 | 30);  // WIN1V top = bottom: never set
  r.run({});
  EXPECT_EQ(r.out.engine_a[19].window_latches, 0u);
  EXPECT_EQ(r.out.engine_a[20].window_latches, 1u);
  EXPECT_EQ(r.out.engine_a[49].window_latches, 1u);
  EXPECT_EQ(r.out.engine_a[50].window_latches, 0u);
  EXPECT_EQ(r.latches[0], 0u);
}

TEST(LineReplay, AVramcntWriteOnLine120StartsASecondState) {
  Replay r;
  r.vramcnt[2] = 0x80;
  r.run({logged(120, video::kLogVramcnt + 2, 1, 0x84)});
  ASSERT_EQ(r.states.size(), 2u);
  EXPECT_EQ(r.line_state[120], 0);
  EXPECT_EQ(r.line_state[121], 1);
  EXPECT_EQ(r.states[1][2], 0x84);
  EXPECT_EQ(r.vramcnt[2], 0x84);
}

TEST(LineReplay, TheCaptureControlIsTakenAtLineZero) {
  Replay r;
  r.run({logged(262, 0x64, 4, 0x80000000), logged(10, 0x64, 4, 0)});
  EXPECT_EQ(r.dispcapcnt, 0x80000000u);
}

// A frame input that validates: VRAM, every line on version 0.
struct ValidInput {
  std::vector<u8> vram = std::vector<u8>(kVramSize);
  FrameInput in;
  // The pointer leads into this object's own vector, so the input is good while the object lives
  // and stays where it is.
  ValidInput() { in.vram = vram.data(); }
};

std::vector<gx::Polygon> triangles(std::size_t n) {
  gx::Polygon p;
  p.vertex_count = 3;
  return std::vector<gx::Polygon>(n, p);
}

// Each row changes one valid input and compares the whole problem list, so an extra message fails
// as surely as a missing one. A fault repeated on many lines or polygons must be reported once.
TEST(FrameValidation, RefusesWhatCannotBeRenderedOnceEach) {
  struct Case {
    const char* what;
    void (*change)(FrameInput&);
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"valid", [](FrameInput&) {}, {}},
      {"short own VRAM", [](FrameInput& in) { in.own_vram.assign(kVramSize - 1, 0); }, {"missing frame VRAM"}},
      {"short FIFO",
       [](FrameInput& in) { in.display_fifo.assign(100, 0); },
       {"incomplete main memory display FIFO frame"}},
      {"257 palettes", [](FrameInput& in) { in.palettes.resize(257); }, {"too many frame data versions"}},
      {"a missing palette ends the checks",
       [](FrameInput& in) {
         in.palettes.resize(3);
         in.line_versions[40] = 3;
         in.line_versions[41] = 3;
         in.render_registers.fog_shift = 16;
       },
       {"line 40 uses a missing VRAM map, palette or OAM version"}},
      {"fog shift", [](FrameInput& in) { in.render_registers.fog_shift = 16; }, {"invalid 3D fog shift"}},
      {"2049 triangles",
       [](FrameInput& in) { in.polygons = std::make_shared<const std::vector<gx::Polygon>>(triangles(2049)); },
       {"too many polygons"}},
      {"an 11-vertex polygon",
       [](FrameInput& in) {
         auto list = triangles(8);
         list[4].vertex_count = 11;
         list[6].vertex_count = 2;
         in.polygons = std::make_shared<const std::vector<gx::Polygon>>(list);
       },
       {"invalid polygon vertex count or index"}},
      {"engine A BG mode 6 is valid", [](FrameInput& in) { in.engine_a[3].dispcnt = 0x10006; }, {}},
      {"engine B BG mode 6 on every line",
       [](FrameInput& in) {
         for (auto& line : in.engine_b) line.dispcnt = 0x10006;
       },
       {"engine B: BG mode 6 is reserved"}},
      {"engine B powered off",
       [](FrameInput& in) {
         in.engine_b[5].dispcnt = 0x10007;
         in.powcnt1[5] = 0x000F;
       },
       {}},
      {"forced blank BG mode 7 without a capture", [](FrameInput& in) { in.engine_a[0].dispcnt = 0x10087; }, {}},
      {"forced blank BG mode 7 with a capture",
       [](FrameInput& in) {
         in.engine_a[0].dispcnt = 0x10087;
         in.capture = true;
         // Puts the destination bank in LCDC, so that the BG mode is the one thing left to
         // complain about. A capture composes engine A even under forced blank, which is why the
         // mode matters here.
         in.vram_maps[0].lcdc[0] = 1;
       },
       {"engine A: BG mode 7 is reserved"}},
      {"main memory display",
       [](FrameInput& in) { in.engine_a[9].dispcnt = 0x30000; },
       {"engine A: main memory display mode with no FIFO data in the frame (the display FIFO DMA is not "
        "implemented)"}},
      {"VRAM display from bank C",
       [](FrameInput& in) { in.engine_a[9].dispcnt = 0x2A0000; },
       {"engine A: VRAM display mode reads bank C, which is not allocated to LCDC"}},
      {"a capture into bank B and from bank D",
       [](FrameInput& in) {
         in.capture = true;
         // Bit 29 selects source B and the field at bit 16 selects bank B. Neither bank is in
         // LCDC, so two problems come back, destination first.
         in.dispcapcnt = 0x80000000u | 1u << 29 | 1u << 16;
         for (auto& line : in.engine_a) line.dispcnt = 0x10000 | 3u << 18;
       },
       {"display capture writes VRAM bank B, which is not allocated to LCDC",
        "display capture reads VRAM bank D (DISPCNT bits 18-19), which is not allocated to LCDC"}},
      {"a 256 x 64 capture checks 64 lines",
       [](FrameInput& in) {
         in.capture = true;
         in.dispcapcnt = 0x80000000u | 1u << 20;
         in.vram_maps.resize(2);
         in.vram_maps[0].lcdc[0] = 1;
         for (u32 line = 64; line < 192; ++line) in.line_vram_map[line] = 1;
       },
       {}},
      {"a capture from the FIFO",
       [](FrameInput& in) {
         in.capture = true;
         in.dispcapcnt = 0x80000000u | 2u << 29 | 1u << 25;
         in.vram_maps[0].lcdc[0] = 1;
       },
       {"display capture from the main memory FIFO with no FIFO data in the frame"}},
  };
  for (const Case& c : cases) {
    ValidInput v;
    c.change(v.in);
    EXPECT_EQ(validate_frame_input(v.in), c.problems) << c.what;
  }
}

// Problems already in the input are kept as they are, duplicates included, and the new one
// follows: 2 + 1 = 3.
TEST(FrameValidation, TheInputsOwnProblemsComeFirst) {
  ValidInput v;
  v.in.problems = {"known before", "known before"};
  v.in.engine_a[0].dispcnt = 0x30000;
  auto problems = validate_frame_input(v.in);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[1], "known before");
}

// Sizes are in bytes at two per pixel, and a capture that runs past its 128 KiB bank goes on at
// the bank's start. Bank B at offset 2 begins at 0x20000 + 0x10000 = 0x30000; 256 x 192 needs
// 0x18000, of which 0x10000 fits and 0x8000 wraps to 0x20000.
TEST(FrameRules, CaptureDestinations) {
  struct Case {
    u32 dispcapcnt;
    int count;
    CaptureRange first, second;
  };
  const Case cases[] = {
      {0x7FFFFFFF, 0, {}, {}},
      {0x80000000u | 3u << 16 | 3u << 18, 1, {0x78000, 0x8000}, {}},  // 128 x 128 into D at 3
      {0x80000000u | 1u << 16 | 2u << 18 | 3u << 20, 2, {0x30000, 0x10000}, {0x20000, 0x8000}},  // wraps
      {0x80000000u | 2u << 20, 1, {0, 0x10000}, {}},
  };
  for (const Case& c : cases) {
    CaptureRange ranges[2];
    ASSERT_EQ(capture_destination(c.dispcapcnt, ranges), c.count) << std::hex << c.dispcapcnt;
    if (c.count >= 1) EXPECT_EQ(ranges[0].offset, c.first.offset);
    if (c.count >= 1) EXPECT_EQ(ranges[0].size, c.first.size);
    if (c.count == 2) EXPECT_EQ(ranges[1].offset, c.second.offset);
    if (c.count == 2) EXPECT_EQ(ranges[1].size, c.second.size);
  }
}

TEST(FrameRules, ProblemNamesAndTheUseOf3d) {
  // The function names a single bit. 0x6 has two bits set, so it gets the same answer as a bit
  // without a name.
  EXPECT_STREQ(composition_problem_name(0x6), "an unknown composition problem");
  EXPECT_STREQ(composition_problem_name(0x80), "an unknown composition problem");
  EXPECT_STREQ(composition_problem_name(0x40),
               "engine A: a large screen bitmap BG with size 2 or 3, which GBATEK does not define");
  FrameInput in;
  EXPECT_FALSE(frame_uses_3d(in));
  in.engine_a[7].dispcnt = 0x10108;  // BG0 on, bit 3, display mode 1
  EXPECT_TRUE(frame_uses_3d(in));
  in.engine_a[7].dispcnt = 0x10188;  // forced blank
  EXPECT_FALSE(frame_uses_3d(in));
  in.capture = true;  // a capture reads engine A whatever it displays
  EXPECT_TRUE(frame_uses_3d(in));
  in.engine_a[7].dispcnt = 0;
  // Engine A's display control is now 0, so only the capture's source A can bring in the 3D
  // picture.
  in.dispcapcnt = 0x81000000u;  // source A is the 3D screen
  EXPECT_TRUE(frame_uses_3d(in));
  in.dispcapcnt |= 1u << 29;  // source B only
  EXPECT_FALSE(frame_uses_3d(in));
}

}  // namespace
}  // namespace mvale
