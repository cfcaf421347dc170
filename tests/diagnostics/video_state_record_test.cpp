// The video state record: screens and engines by POWCNT1, layers, brightness, the 3D
// switches and the bank mappings with their refusals.
#include "diagnostics/video_state_record.h"

#include <gtest/gtest.h>

#include "../common/json_member.h"
#include "common/bytes.h"
#include "common/json_reader.h"
#include "system/display_registers.h"

namespace mvale {
namespace {

using testing_support::has_member;
using testing_support::member;

// All registers start at zero, which means display off and each bank disabled, so a test writes
// just the ones its checks depend on.
struct Registers {
  u8 display[kDisplayRegsSize] = {};
  u8 vramcnt[9] = {};
  VideoStateInputs inputs(u16 powcnt1) {
    VideoStateInputs in;
    in.frame = 3;
    // 560190 is 263 lines of 2130 cycles, so this is two whole frames plus 192 lines. The record
    // must give scanline 192, not the running total of 718.
    in.virtual_cycle = 560190 * 2 + 2130 * 192;
    in.powcnt1 = powcnt1;
    in.display_registers = display;
    in.vramcnt = vramcnt;
    return in;
  }
};

TEST(VideoStateRecord, SwappedScreensWithBothEnginesShowing) {
  Registers r;
  put_le32(r.display, 0x00011F0B);  // mode 1, BG mode 3, BG0 is 3D, BG0-3 and OBJ
  put_le16(r.display + 0x08, 0x1234);
  // The top two bits of 0x8010 hold 2, the darkening mode, and the low five hold 0x10, the factor
  // 16.
  put_le16(r.display + 0x6C, 0x8010);
  // Engine B's registers lie 0x1000 above engine A's. Display mode 1 without a layer bit is enough
  // for its screen to count as enabled.
  put_le32(r.display + 0x1000, 0x00010000);
  // Bit 15 of 0x820F puts engine A on the upper screen, bit 9 powers engine B, and bits 0-3 turn
  // on the LCDs, engine A and the 3D hardware.
  const JsonValue doc = parse_json(video_state_json(r.inputs(0x820F)));
  EXPECT_EQ(member(doc, "scanline").number, 192);
  EXPECT_EQ(member(doc, "powcnt1").string, "0x820f");
  const JsonValue& upper = member(member(doc, "screens"), "upper");
  const JsonValue& lower = member(member(doc, "screens"), "lower");
  EXPECT_EQ(member(upper, "engine").string, "A");
  EXPECT_EQ(member(lower, "engine").string, "B");
  EXPECT_TRUE(member(upper, "display_enabled").boolean);
  EXPECT_TRUE(member(lower, "display_enabled").boolean);
  EXPECT_EQ(member(upper, "bg_mode").number, 3);
  ASSERT_EQ(member(upper, "layers").array.size(), 5u);
  EXPECT_EQ(member(upper, "layers").array[4].string, "OBJ");
  EXPECT_EQ(member(upper, "bgcnt").array[0].string, "0x1234");
  EXPECT_EQ(member(member(upper, "master_brightness"), "mode").string, "down (towards black)");
  EXPECT_EQ(member(member(upper, "master_brightness"), "factor").number, 16);
  EXPECT_TRUE(member(upper, "bg0_is_3d").boolean);
  // Only engine A can show 3D in BG0, so the other engine's screen lacks the member instead of
  // holding false.
  EXPECT_FALSE(has_member(lower, "bg0_is_3d"));
  EXPECT_TRUE(member(member(doc, "three_d"), "on").boolean);
  EXPECT_EQ(member(doc, "vram_conflict").string, "");
  EXPECT_EQ(member(doc, "vram_banks").array.size(), 9u);
}

TEST(VideoStateRecord, EngineAIsTheLowerScreenWithoutTheSwapBit) {
  Registers r;
  // Bits 0 and 1 power the LCDs and engine A. With bits 15 and 9 clear, engine A goes to the lower
  // screen and engine B, on the upper one, has no power.
  const JsonValue doc = parse_json(video_state_json(r.inputs(0x0003)));
  const JsonValue& lower = member(member(doc, "screens"), "lower");
  EXPECT_EQ(member(lower, "engine").string, "A");
  EXPECT_TRUE(has_member(lower, "bg0_is_3d"));
  EXPECT_FALSE(member(lower, "display_enabled").boolean);  // display mode 0
  EXPECT_EQ(member(lower, "display_mode_name").string, "display off");
  EXPECT_FALSE(member(member(member(doc, "screens"), "upper"), "engine_powered").boolean);
}

TEST(VideoStateRecord, BankMappings) {
  struct Case {
    // Banks count from 0 for A to 8 for I.
    u32 bank;
    u8 vramcnt;
    const char* text;
  };
  // Bits 0-2 select the use, bits 3-4 the offset, and bit 7 enables the bank. The step depends on
  // the bank: 0x99 is use 1 with offset 3, which is 3 * 0x20000 = 0x60000 for bank 0, but 0x4000 +
  // 0x10000 = 0x14000 for bank 6.
  for (const Case& c :
       {Case{2, 0x02, "disabled"}, Case{2, 0x82, "ARM7 work RAM at 0x06000000"},
        Case{2, 0x8A, "ARM7 work RAM at 0x06020000"}, Case{0, 0x80, "LCDC at 0x06800000"},
        Case{8, 0x80, "LCDC at 0x068a0000"}, Case{0, 0x99, "engine A BG at 0x06060000"},
        Case{1, 0x93, "3D texture slot 2"}, Case{3, 0x84, "engine B OBJ at 0x06600000"},
        Case{6, 0x99, "engine A BG at 0x06014000"}, Case{5, 0x9B, "3D texture palette slot 5"},
        Case{5, 0x8C, "engine A BG extended palette slot 2"}, Case{6, 0x85, "engine A OBJ extended palette"},
        Case{7, 0x83, "bank H with MST 3: not a mapping the hardware defines"},
        Case{0, 0x85, "bank A with MST 5: not a mapping the hardware defines"},
        Case{4, 0x87, "bank E with MST 7: not a mapping the hardware defines"},
        Case{8, 0x83, "engine B OBJ extended palette"}})
    EXPECT_EQ(vram_bank_mapping(c.bank, c.vramcnt), c.text) << c.bank << " " << int{c.vramcnt};
}

}  // namespace
}  // namespace mvale
