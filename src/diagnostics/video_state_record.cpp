/*
 * Decodes raw display, power and VRAM control registers into JSON with names a person can read.
 * The Machine overload of video_state_json gathers the inputs and hands them to the other
 * overload, which needs no machine. That one writes both screens through screen_json and describes
 * each bank through vram_bank_mapping, which picks a helper by bank group. An empty string from a
 * helper means that the bank has no such mapping, and it is turned into a message there.
 */
#include "diagnostics/video_state_record.h"

#include <format>

#include "common/bytes.h"
#include "common/json_writer.h"
#include "system/machine.h"

namespace mvale {
namespace {

constexpr char kBankLetters[] = "ABCDEFGHI";
constexpr u32 kBankSizes[9] = {131072, 131072, 131072, 131072, 65536, 16384, 16384, 32768, 16384};
// The banks lie one after another in this view: each address is the previous one plus the previous
// bank's size, for example 0x06890000 + 16384 = 0x06894000.
constexpr u32 kLcdcAddresses[9] = {0x06800000, 0x06820000, 0x06840000, 0x06860000, 0x06880000,
                                   0x06890000, 0x06894000, 0x06898000, 0x068A0000};
constexpr const char* kDisplayModeNames[4] = {"display off", "graphics (BG and OBJ)", "VRAM display",
                                              "main memory display"};
constexpr const char* kLayerNames[8] = {"BG0", "BG1", "BG2", "BG3", "OBJ", "WIN0", "WIN1", "OBJWIN"};
constexpr const char* kBrightnessModes[4] = {"off", "up (towards white)", "down (towards black)", "reserved"};

std::string at(const char* name, u32 address) { return std::format("{} at 0x{:08x}", name, address); }

void screen_json(JsonWriter& w, const VideoStateInputs& in, bool engine_a) {
  const u8* block = in.display_registers + (engine_a ? 0 : 0x1000);
  const u32 dispcnt = le32(block);
  // POWCNT1 keeps the power of engine A's 2D unit in bit 1 and that of engine B in bit 9.
  const bool powered = ((in.powcnt1 >> (engine_a ? 1 : 9)) & 1) != 0;
  const u32 mode = (dispcnt >> 16) & 3;
  w.begin_object();
  w.field("engine", engine_a ? "A" : "B");
  w.key("engine_powered").boolean(powered);
  // Three conditions must hold for a picture: the engine has power, the LCD bit 0 is set, and the
  // display mode is not 0.
  w.key("display_enabled").boolean(powered && (in.powcnt1 & 1) != 0 && mode != 0);
  w.field("display_mode", mode);
  w.field("display_mode_name", kDisplayModeNames[mode]);
  w.field("dispcnt", std::format("0x{:08x}", dispcnt).c_str());
  w.field("bg_mode", dispcnt & 7);
  w.key("layers").begin_array();
  // Bits 8 to 15 of DISPCNT switch the layers in the order of kLayerNames. A DISPCNT of 0x1100 has
  // bits 8 and 12 set and lists BG0 and OBJ.
  for (u32 bit = 0; bit < 8; ++bit)
    if ((dispcnt >> (8 + bit)) & 1) w.string(kLayerNames[bit]);
  w.end_array();
  // The field is left out for engine B, whose BG0 cannot show the 3D picture.
  if (engine_a) w.key("bg0_is_3d").boolean(((dispcnt >> 3) & 1) != 0);
  w.key("bgcnt").begin_array();
  for (u32 n = 0; n < 4; ++n) w.string(std::format("0x{:04x}", le16(block + 8 + std::size_t{2} * n)));
  w.end_array();
  const u16 bright = le16(block + 0x6C);
  w.key("master_brightness").begin_object();
  w.field("raw", std::format("0x{:04x}", bright).c_str());
  // The top two bits choose the mode and the low five the factor: 0x8010 gives mode 2, down, with
  // factor 16.
  w.field("mode", kBrightnessModes[bright >> 14]);
  w.field("factor", static_cast<u32>(bright & 0x1F));
  w.end_object();
  w.end_object();
}

// The mapping of a bank with MST 1-5 and OFS, empty when the hardware defines none.
std::string bank_a_to_d(u32 bank, u32 mst, u32 ofs) {
  if (mst == 1) return at("engine A BG", 0x06000000 + 0x20000 * ofs);
  // The same MST value means different things within this group: banks A and B become engine A OBJ
  // memory, C and D become ARM7 work RAM. Both use just the low bit of OFS here.
  if (mst == 2)
    return bank < 2 ? at("engine A OBJ", 0x06400000 + 0x20000 * (ofs & 1))
                    : at("ARM7 work RAM", 0x06000000 + 0x20000 * (ofs & 1));
  if (mst == 3) return std::format("3D texture slot {}", ofs);
  if (mst == 4 && bank == 2) return at("engine B BG", 0x06200000);
  if (mst == 4 && bank == 3) return at("engine B OBJ", 0x06600000);
  return {};
}

std::string bank_e(u32 mst) {
  switch (mst) {
    case 1: return at("engine A BG", 0x06000000);
    case 2: return at("engine A OBJ", 0x06400000);
    case 3: return "3D texture palette slots 0-3";
    case 4: return "engine A BG extended palette slots 0-3";
    default: return {};
  }
}

std::string bank_f_g(u32 mst, u32 ofs) {
  // The two OFS bits are separate steps, not one multiplier: OFS 1 gives 0x4000, OFS 2 gives
  // 0x10000 and OFS 3 gives 0x14000.
  const u32 offset = 0x4000 * (ofs & 1) + 0x10000 * (ofs >> 1);
  switch (mst) {
    case 1: return at("engine A BG", 0x06000000 + offset);
    case 2: return at("engine A OBJ", 0x06400000 + offset);
    // The slots follow the same split: OFS 3 gives slot 1 + 4 = 5.
    case 3: return std::format("3D texture palette slot {}", (ofs & 1) + 4 * (ofs >> 1));
    case 4: return std::format("engine A BG extended palette slot {}", 2 * ofs);
    case 5: return "engine A OBJ extended palette";
    default: return {};
  }
}

std::string bank_h_i(u32 bank, u32 mst) {
  if (bank == 7) {
    if (mst == 1) return at("engine B BG", 0x06200000);
    if (mst == 2) return "engine B BG extended palette slots 0-3";
    return {};
  }
  if (mst == 1) return at("engine B BG", 0x06208000);
  if (mst == 2) return at("engine B OBJ", 0x06600000);
  if (mst == 3) return "engine B OBJ extended palette";
  return {};
}

}  // namespace

std::string vram_bank_mapping(u32 bank, u8 vramcnt) {
  // Bit 7 enables the bank; while it is clear the other bits have no effect.
  if ((vramcnt & 0x80) == 0) return "disabled";
  // 0x8B on bank A, for example, has MST 3 and OFS 1 and is reported as "3D texture slot 1".
  const u32 mst = vramcnt & 7, ofs = (vramcnt >> 3) & 3;
  // MST 0 is handled here for all banks, so the helpers see MST 1 to 7. `bank` indexes the table
  // unchecked and must be 0 to 8.
  if (mst == 0) return at("LCDC", kLcdcAddresses[bank]);
  std::string text = bank < 4    ? bank_a_to_d(bank, mst, ofs)
                     : bank == 4 ? bank_e(mst)
                     : bank < 7  ? bank_f_g(mst, ofs)
                                 : bank_h_i(bank, mst);
  if (text.empty())
    text = std::format("bank {} with MST {}: not a mapping the hardware defines", kBankLetters[bank], mst);
  return text;
}

std::string video_state_json(const VideoStateInputs& in) {
  // Bit 15 of POWCNT1 set puts engine A on the upper screen; the other engine always gets the
  // other screen.
  const bool a_on_top = (in.powcnt1 & 0x8000) != 0;
  const u32 dispcnt_a = le32(in.display_registers);
  JsonWriter w;
  w.begin_object();
  w.field("frame", in.frame);
  w.field("virtual_cycle", in.virtual_cycle);
  w.field("scanline", (in.virtual_cycle % 560190) / 2130);
  w.field("powcnt1", std::format("0x{:04x}", in.powcnt1).c_str());
  w.key("lcds_enabled").boolean((in.powcnt1 & 1) != 0);
  w.key("screens").begin_object();
  w.key("upper");
  screen_json(w, in, a_on_top);
  w.key("lower");
  screen_json(w, in, !a_on_top);
  w.end_object();
  w.key("three_d").begin_object();
  // The 3D picture counts as on when DISPCNT of engine A has bit 3 (BG0 is 3D) and bit 8 (BG0
  // shown), and POWCNT1 has bits 2 and 3, which power the rendering and geometry engines.
  w.key("on").boolean((dispcnt_a & 0x108) == 0x108 && (in.powcnt1 & 0xC) == 0xC);
  w.key("dispcnt_a_bg0_3d").boolean((dispcnt_a & 8) != 0);
  w.key("rendering_engine_powered").boolean((in.powcnt1 & 4) != 0);
  w.key("geometry_engine_powered").boolean((in.powcnt1 & 8) != 0);
  w.field("disp3dcnt", std::format("0x{:04x}", le16(in.display_registers + 0x60)).c_str());
  w.end_object();
  w.key("vram_banks").begin_array();
  for (u32 bank = 0; bank < 9; ++bank) {
    w.begin_object();
    w.field("bank", std::string(1, kBankLetters[bank]).c_str());
    w.field("size", kBankSizes[bank]);
    w.field("vramcnt", std::format("0x{:02x}", in.vramcnt[bank]).c_str());
    w.field("mapped_as", vram_bank_mapping(bank, in.vramcnt[bank]).c_str());
    w.end_object();
  }
  w.end_array();
  w.field("vram_conflict", in.vram_conflict.c_str());
  w.end_object();
  return w.text();
}

std::string video_state_json(const Machine& m) {
  VideoStateInputs in;
  in.frame = m.frames;
  in.virtual_cycle = m.clock;
  in.powcnt1 = m.power.powcnt1;
  // The register and VRAMCNT pointers lead into the machine and are not copies, so `in` must not
  // outlive it or be kept for later.
  in.display_registers = m.display_regs.bytes;
  in.vramcnt = m.vramcnt;
  in.vram_conflict = m.vram_map_note;
  return video_state_json(in);
}

}  // namespace mvale
