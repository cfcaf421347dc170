// The 2D video cases: backgrounds, sprites, windows, colour effects and the display
// capture. Each set-up writes a small machine state into a fresh fixture; each check
// reads chosen pixels, counts or problems of the output and lists every difference.
#include "video/video_cases.h"

#include <cstdio>
#include <cstring>
#include <format>
#include <string>
#include <vector>

#include "common/failure.h"
#include "video/reference_renderer.h"
#include "video/vram_bank_map.h"

namespace mvale::video {
namespace {

// The state that a set-up edits before the renderer runs. The VRAMCNT bytes sit beside the input
// because the renderer only gets the page map built from them, so a change to vramcnt has no
// effect until apply_vramcnt is called again.
struct Fixture {
  FrameInput input;
  u8 vramcnt[9] = {};
};

// An empty string means that the case passed. The checks append to it and carry on, so one run can
// list several differences, each ending in "; ".
struct Checks {
  std::string failures;
};

// Both functions run long after the case was built, so their lambdas must hold copies of locals,
// or references to data with static lifetime. The check is skipped when the renderer returns
// screens of the wrong size.
struct Case {
  std::string name;
  std::function<void(Fixture&)> setup;
  std::function<void(const Fixture&, const FrameOutput&, Checks&)> check;
};

// Output pixels are 0xAABBGGRR. A full DS component of 31 becomes 62 on the six-bit scale and then
// (62 << 2) | (62 >> 4) = 251 = 0xFB. White is 63 on that scale, which gives 0xFF, so kWhite is
// not what the DS colour 0x7FFF would give.
constexpr u32 kRed = 0xFF0000FB, kGreen = 0xFF00FB00, kBlue = 0xFFFB0000, kYellow = 0xFF00FBFB;
constexpr u32 kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

void expect(Checks& checks, const std::string& message, bool ok) {
  if (!ok) checks.failures += message + "; ";
}

void expect_pixel(Checks& checks, const std::string& label, u32 got, u32 want) {
  if (got != want) checks.failures += std::format("{}: got 0x{:08x}, want 0x{:08x}; ", label, got, want);
}

// Returns a pointer into a ring of eight static buffers, so a name stays valid until the eighth
// call after it. The buffers and the counter are shared, so the calls must come from one thread.
// Two ten-digit numbers with the brackets, the comma and the terminator take exactly 24 bytes.
const char* pixel_name(u32 x, u32 y) {
  static char buffers[8][24];
  static u32 next = 0;
  char* buffer = buffers[next++ % 8];
  std::snprintf(buffer, 24, "(%u,%u)", x, y);
  return buffer;
}

// Rebuilds page map 0 from the VRAMCNT bytes. It has to run after a change to them and before any
// region write that relies on the new mapping, because region_byte looks addresses up in this map.
// A warning goes to stderr and does not fail the case.
void apply_vramcnt(Fixture& f) {
  const std::string warning = vram_bank_map(f.vramcnt, f.input.vram_maps[0]);
  if (!warning.empty()) std::fprintf(stderr, "fixture: %s\n", warning.c_str());
}

// The common starting point: both engines in display mode 1 with no layer on, blank VRAM, and one
// bank for each of the four BG and OBJ regions. A case that turns nothing on therefore shows the
// backdrop, which is palette entry 0.
Fixture fresh_fixture() {
  Fixture f;
  for (u32 line = 0; line < kVideoLines; ++line) {
    f.input.engine_a[line].dispcnt = 0x00010000;
    f.input.engine_b[line].dispcnt = 0x00010000;
  }
  // With zeros everywhere, an unwritten map entry selects tile 0 and an unwritten tile is
  // transparent. Many cases rely on both.
  f.input.own_vram.assign(kVramSize, 0);
  const u8 banks[9] = {0x81, 0x82, 0x84, 0x84, 0, 0, 0, 0, 0};
  std::memcpy(f.vramcnt, banks, 9);
  apply_vramcnt(f);
  return f;
}

// Region byte a through the first page map.
u8& region_byte(Fixture& f, u32 region, u32 address) {
  // A map entry is the byte offset of a 16K page in own_vram. Address 0x450A, for example, is byte
  // 0x50A of page 1. The remainder makes an address past the end of a region start again at its
  // first page.
  const u32 page = f.input.vram_maps[0].page[region][(address / 0x4000) % kRegionPages[region]];
  // An unmapped address is a mistake in the set-up, so it is reported here before kNoPage can be
  // used as an offset.
  if (page == kNoPage) fail("fixture: byte 0x{:x} of region {} is not mapped", address, region);
  return f.input.own_vram[page + (address & 0x3FFF)];
}
// Stores the low byte first, as the DS does. Each byte is looked up by itself, so the two may lie
// in pages of different banks.
void region_half(Fixture& f, u32 region, u32 address, u16 value) {
  region_byte(f, region, address) = static_cast<u8>(value);
  region_byte(f, region, address + 1) = static_cast<u8>(value >> 8);
}
// The range includes last: 0 to 31 fills the 32 bytes of one 4bpp tile. The value 0x11 gives both
// pixels of a byte colour 1.
void region_fill(Fixture& f, u32 region, u32 first, u32 last, u8 value) {
  for (u32 a = first; a <= last; ++a) region_byte(f, region, a) = value;
}
// Addresses a bank by its own place in VRAM and not through the page map. Cases with a bank
// allocated to the LCDC need this, since such a bank belongs to none of the regions. The offset is
// not checked, so it must stay inside the bank.
void bank_half(Fixture& f, u32 bank, u32 offset, u16 value) {
  f.input.own_vram[kBankOffsets[bank] + offset] = static_cast<u8>(value);
  f.input.own_vram[kBankOffsets[bank] + offset + 1] = static_cast<u8>(value >> 8);
}

// Each string is one row of the tile, with a hex digit for each pixel from left to right. Rows
// that are left out keep their old contents, and a string must have at least eight digits.
void write_tile_rows_4bpp(Fixture& f, u32 region, u32 base, u32 tile, const std::vector<const char*>& rows) {
  for (u32 r = 0; r < rows.size(); ++r)
    for (u32 k = 0; k < 4; ++k) {
      // The left pixel goes into the low four bits, so a row beginning "12" is stored as the byte
      // 0x21. std::stoul throws on a character that is not a hex digit.
      const auto digit = [&](u32 i) { return static_cast<u32>(std::stoul(std::string(1, rows[r][i]), nullptr, 16)); };
      region_byte(f, region, base + tile * 32 + r * 4 + k) = static_cast<u8>(digit(2 * k) | digit(2 * k + 1) << 4);
    }
}
// One byte for each pixel, and tiles are 64 bytes apart from the start of the region. A single hex
// digit reaches palette entries 0 to 15 only.
void write_tile_rows_8bpp(Fixture& f, u32 region, u32 tile, const std::vector<const char*>& rows) {
  for (u32 r = 0; r < rows.size(); ++r)
    for (u32 k = 0; k < 8; ++k)
      region_byte(f, region, tile * 64 + r * 8 + k) =
          static_cast<u8>(std::stoul(std::string(1, rows[r][k]), nullptr, 16));
}

// A field of an engine's registers on all 192 lines: one word, or one of the BGs' words.
void set_a(Fixture& f, u32 LineRegisters::* field, u32 value) {
  for (LineRegisters& line : f.input.engine_a) line.*field = value;
}
// The type of the member pointer selects this overload for registers that exist once for each
// background. bg indexes the four words and must be 0 to 3.
void set_a(Fixture& f, u32 (LineRegisters::*field)[4], u32 bg, u32 value) {
  for (LineRegisters& line : f.input.engine_a) (line.*field)[bg] = value;
}
void set_b(Fixture& f, u32 LineRegisters::* field, u32 value) {
  for (LineRegisters& line : f.input.engine_b) line.*field = value;
}
void set_b(Fixture& f, u32 (LineRegisters::*field)[4], u32 bg, u32 value) {
  for (LineRegisters& line : f.input.engine_b) (line.*field)[bg] = value;
}
// The offset selects one of four 512-byte palettes: 0 for engine A's backgrounds, 0x200 for its
// sprites, 0x400 and 0x600 for the same two of engine B. Entry 1 at offset 0x600 is thus stored at
// bytes 0x602 and 0x603.
void palette(Fixture& f, u32 offset, u32 entry, u16 colour) {
  f.input.palettes[0][offset + 2 * entry] = static_cast<u8>(colour);
  f.input.palettes[0][offset + 2 * entry + 1] = static_cast<u8>(colour >> 8);
}
void bg_colour(Fixture& f, u32 entry, u16 colour) { palette(f, 0x000, entry, colour); }
void obj_colour(Fixture& f, u32 entry, u16 colour) { palette(f, 0x200, entry, colour); }
// Each engine has 0x400 bytes of OAM, which is 128 entries of 8 bytes. The fourth halfword belongs
// to the affine parameters that are spread over groups of four entries. Leaving a3 out writes 0
// there, so a later call for the same entry clears a parameter set before.
void oam(Fixture& f, u32 engine, u32 n, u16 a0, u16 a1, u16 a2, u16 a3 = 0) {
  u8* entry = f.input.oams[0].data() + std::size_t{engine} * 0x400 + std::size_t{n} * 8;
  const u16 values[4] = {a0, a1, a2, a3};
  for (std::size_t i = 0; i < 4; ++i) {
    entry[2 * i] = static_cast<u8>(values[i]);
    entry[2 * i + 1] = static_cast<u8>(values[i] >> 8);
  }
}

struct Pixel {
  u32 x, y, want;
};

// Indexes the screen without a bounds check. That holds because run_video_cases compares the
// screen sizes before it calls a check, and because the cases name pixels inside 256x192.
void expect_screen(Checks& checks, const FrameOutput& out, bool bottom, std::initializer_list<Pixel> pixels) {
  for (const Pixel& p : pixels)
    expect_pixel(checks, std::format("{} screen pixel {}", bottom ? "bottom" : "top", pixel_name(p.x, p.y)),
                 (bottom ? out.bottom : out.top)[p.y * 256 + p.x], p.want);
}

auto top_pixels(std::initializer_list<Pixel> pixels) {
  // The array behind an initializer_list ends with the expression that created it, while the check
  // runs much later, so the pixels are copied into a vector that the lambda owns.
  std::vector<Pixel> list(pixels);
  return [list](const Fixture&, const FrameOutput& out, Checks& checks) {
    for (const Pixel& p : list) expect_screen(checks, out, false, {p});
  };
}

// Looks only at whether the list of problems has an entry, not at its text, so the wording of a
// message can change freely.
auto problem_reported() {
  return [](const Fixture&, const FrameOutput& out, Checks& checks) {
    expect(checks, "a problem is reported", !out.problems.empty());
  };
}

// ---- Backgrounds ----

const std::vector<const char*> kRowsA = {"10000000", "00000002"};
const std::vector<const char*> kRowsB = {"10000000"};
const std::vector<const char*> kRowsC = {"12120000", "30000000"};
const std::vector<const char*> kRowsD = {"10100000", "00000000", "00000000", "20000000"};
const std::vector<const char*> kRowsE = {"10000002"};

// Entry 0 is also the backdrop, so yellow in an expected pixel means that nothing was drawn there.
// Entries 1 to 3 are red, green and blue. count must not exceed 4.
void standard_bg_colours(Fixture& f, u32 count) {
  const u16 colours[4] = {0x03FF, 0x001F, 0x03E0, 0x7C00};
  for (u32 i = 0; i < count; ++i) bg_colour(f, i, colours[i]);
}

// Fills the affine registers of BG2 or BG3, so bg must be 2 or 3. PA and PC are the low halves of
// their words and PB and PD the high halves, all with eight fraction bits: 0x100 is a step of one
// texel.
void identity(Fixture& f, u32 bg, u32 pab = 0x00000100, u32 pcd = 0x01000000) {
  for (u32 y = 0; y < kVideoLines; ++y) {
    video::BgAffine& affine = f.input.engine_a[y].affine[bg - 2];
    affine.pa_pb = pab;
    affine.pc_pd = pcd;
    affine.x = 0;
    affine.y = static_cast<s32>(y << 8);
  }
}

void text_case_1(Fixture& f) {
  // Mode 0 with BG0 on. BGCNT 0x0100 puts the map at 0x800 and the tiles at 0.
  set_a(f, &LineRegisters::dispcnt, 0x00010100);
  set_a(f, &LineRegisters::bgcnt, 0, 0x0100);
  standard_bg_colours(f, 3);
  bg_colour(f, 17, 0x7C00);
  write_tile_rows_4bpp(f, 0, 0, 1, kRowsA);
  // Four copies of tile 1 side by side: plain, flipped horizontally with bit 10, flipped
  // vertically with bit 11, and with palette bank 1 from bits 12-15. In the last one colour 1 is
  // entry 16 + 1 = 17, which is blue.
  region_half(f, 0, 0x800, 0x0001);
  region_half(f, 0, 0x802, 0x0401);
  region_half(f, 0, 0x804, 0x0801);
  region_half(f, 0, 0x806, 0x1001);
}

void ext_palette_case(Fixture& f, u32 bg0cnt) {
  // Turns bank E into engine A's background extended palettes. The page map must be rebuilt before
  // the writes to region 4 below, which would find no page otherwise.
  f.vramcnt[4] = 0x84;
  apply_vramcnt(f);
  set_a(f, &LineRegisters::dispcnt, 0x40010100);
  set_a(f, &LineRegisters::bgcnt, 0, bg0cnt);
  standard_bg_colours(f, 1);
  write_tile_rows_8bpp(f, 0, 1, kRowsB);
  region_half(f, 0, 0x800, 0x2001);
  // A slot is 0x2000 bytes and a palette 0x200. Palette 2, colour 1 lies at 2 * 0x200 + 2 = 0x402
  // in slot 0, and at 0x4000 + 0x402 = 0x4402 in slot 2. Green and blue tell which slot was read.
  region_half(f, 4, 0x0402, 0x03E0);
  region_half(f, 4, 0x4402, 0x7C00);
}

void affine_case(Fixture& f, u32 bg2cnt) {
  // Mode 2 with BG2 on. Affine map entries are single bytes, so writing 0x01 at 0x800 puts tile 1
  // in the top left corner and leaves the remaining entries at the blank tile 0.
  set_a(f, &LineRegisters::dispcnt, 0x00010402);
  set_a(f, &LineRegisters::bgcnt, 2, bg2cnt);
  standard_bg_colours(f, 3);
  write_tile_rows_8bpp(f, 0, 1, kRowsD);
  region_byte(f, 0, 0x800) = 0x01;
  identity(f, 2);
}

void add_text_background_cases(std::vector<Case>& cases) {
  cases.push_back({"text BG 4bpp: tile, flips, palette bank", text_case_1,
                   top_pixels({{0, 0, kRed},
                               {7, 1, kGreen},
                               {1, 0, kYellow},
                               {15, 0, kRed},
                               {8, 1, kGreen},
                               {8, 0, kYellow},
                               {16, 7, kRed},
                               {16, 0, kYellow},
                               {24, 0, kBlue}})});
  cases.push_back({"text BG: scroll offsets move the map",
                   [](Fixture& f) {
                     text_case_1(f);
                     // X is the low half and Y the high half. With X = 4 and Y = 1, screen pixel
                     // (3,0) shows map pixel (7,1), the tile's green one.
                     set_a(f, &LineRegisters::bg_offsets, 0, 0x00010004);
                     f.input.engine_a[100].bg_offsets[0] = 0x00FD00FA;
                     f.input.engine_a[101].bg_offsets[0] = 0x00FD00FA;
                   },
                   top_pixels({{3, 0, kGreen}, {0, 0, kYellow}, {6, 100, kYellow}})});
  cases.push_back({"text BG: scroll wraps from the last row and column to the first",
                   [](Fixture& f) {
                     text_case_1(f);
                     // X = 250 and Y = 253 on a 256x256 map: pixel (6,3) is column 256 and row
                     // 256, which wraps to the red pixel (0,0). Pixel (13,4) is column 263 and row
                     // 257, which wraps to the green pixel (7,1).
                     set_a(f, &LineRegisters::bg_offsets, 0, 0x00FD00FA);
                   },
                   top_pixels({{6, 3, kRed}, {13, 4, kGreen}})});
  for (u32 s = 1; s <= 3; ++s)
    cases.push_back({std::format("text BG: screen size {} reaches into its second block", s),
                     [s](Fixture& f) {
                       set_a(f, &LineRegisters::dispcnt, 0x00010100);
                       set_a(f, &LineRegisters::bgcnt, 0, 0x0100 | s << 14);
                       standard_bg_colours(f, 2);
                       write_tile_rows_4bpp(f, 0, 0, 1, kRowsB);
                       // The map blocks are 0x800 bytes each and start at 0x800. The block to the
                       // right (size 1) or below (size 2) is the next one, at 0x1000. In size 3
                       // the block diagonally opposite is the fourth, at 0x800 + 3 * 0x800 =
                       // 0x2000.
                       region_half(f, 0, s == 3 ? 0x2000 : 0x1000, 0x0001);
                       // Scrolls by 256 in X, in Y or in both, so that the tile written into the
                       // other block appears at the top left of the screen.
                       set_a(f, &LineRegisters::bg_offsets, 0, s == 1 ? 0x00000100 : s == 2 ? 0x01000000 : 0x01000100);
                     },
                     top_pixels({{0, 0, kRed}, {8, 0, kYellow}})});
  cases.push_back({"text BG 8bpp: indices are palette entries, the map's palette bits are ignored",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00010100);
                     set_a(f, &LineRegisters::bgcnt, 0, 0x0180);
                     standard_bg_colours(f, 3);
                     write_tile_rows_8bpp(f, 0, 1, kRowsA);
                     // The entry asks for palette 3. If that were applied, colour 1 would come
                     // from entry 49, which has no colour set, and not from the red entry 1.
                     region_half(f, 0, 0x800, 0x3001);
                   },
                   top_pixels({{0, 0, kRed}, {7, 1, kGreen}})});
  cases.push_back({"text BG: DISPCNT bits 24-29 add 64K steps to the char and screen bases of engine A",
                   [](Fixture& f) {
                     // Bits 24-26 and bits 27-29 are both 1, so the tiles and the map both move up
                     // by 0x10000.
                     set_a(f, &LineRegisters::dispcnt, 0x09010100);
                     set_a(f, &LineRegisters::bgcnt, 0, 0x0000);
                     standard_bg_colours(f, 2);
                     write_tile_rows_4bpp(f, 0, 0x10000, 1, kRowsB);
                     // The map and the tiles begin at the same address here, so this entry is also
                     // the first pixels of tile 0, and tile 1's data doubles as map entry 16. Only
                     // pixel (0,0) is free of that overlap, and it is the only one checked.
                     region_half(f, 0, 0x10000, 0x0001);
                   },
                   top_pixels({{0, 0, kRed}})});
  cases.push_back({"text BG of engine B: bank C maps there, DISPCNT bits 24-29 do not apply",
                   [](Fixture& f) {
                     // The same base bits as in the engine A case, but the tiles are written at 0
                     // and the map at 0x800. If the bits had an effect, the renderer would read
                     // empty memory at 0x10000 and show the blue backdrop at (0,0).
                     set_b(f, &LineRegisters::dispcnt, 0x09010100);
                     set_b(f, &LineRegisters::bgcnt, 0, 0x0100);
                     palette(f, 0x400, 0, 0x7C00);
                     palette(f, 0x400, 1, 0x03E0);
                     write_tile_rows_4bpp(f, 2, 0, 1, kRowsB);
                     region_half(f, 2, 0x800, 0x0001);
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     expect_screen(checks, out, true, {{0, 0, kGreen}, {9, 0, kBlue}});
                   }});
  cases.push_back({"text BG 8bpp with an extended palette: slot 0, palette number 2 from the map entry",
                   [](Fixture& f) { ext_palette_case(f, 0x0180); }, top_pixels({{0, 0, kGreen}})});
  cases.push_back({"text BG 8bpp with an extended palette: BGxCNT bit 13 moves BG0 to slot 2",
                   [](Fixture& f) { ext_palette_case(f, 0x2180); }, top_pixels({{0, 0, kBlue}})});
  cases.push_back({"text BG with extended palettes and no bank mapped is flagged, not drawn from zeros silently",
                   [](Fixture& f) {
                     // Bit 30 asks for extended palettes while bank E is still off, so region 4
                     // has no page behind it.
                     set_a(f, &LineRegisters::dispcnt, 0x40010100);
                     set_a(f, &LineRegisters::bgcnt, 0, 0x0180);
                     write_tile_rows_8bpp(f, 0, 1, kRowsB);
                     region_half(f, 0, 0x800, 0x0001);
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     expect(checks, "the unmapped extended palette read is flagged", (out.problem_flags & 4) != 0);
                   }});
  cases.push_back({"text BG with mosaic: 4x2 blocks take their upper-left pixel",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00010100);
                     set_a(f, &LineRegisters::bgcnt, 0, 0x0140);
                     // The fields hold the size less one: 3 gives blocks 4 pixels wide and 1 gives
                     // blocks 2 lines high. Bit 6 of BGCNT turns the effect on for BG0.
                     set_a(f, &LineRegisters::mosaic, 0x0013);
                     standard_bg_colours(f, 4);
                     write_tile_rows_4bpp(f, 0, 0, 1, kRowsC);
                     region_half(f, 0, 0x800, 0x0001);
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     // The tile has colour 2 at (1,0) and colour 3 at (0,1). Neither may show,
                     // since both lie in the block whose upper-left pixel is red.
                     for (u32 x = 0; x < 4; ++x) expect_screen(checks, out, false, {{x, 0, kRed}, {x, 1, kRed}});
                     expect_screen(checks, out, false, {{4, 0, kYellow}, {0, 2, kYellow}});
                   }});
}

void add_affine_and_extended_background_cases(std::vector<Case>& cases) {
  cases.push_back({"affine BG: identity matrix, transparent outside the 128x128 map",
                   [](Fixture& f) { affine_case(f, 0x0100); },
                   top_pixels({{0, 0, kRed}, {1, 0, kYellow}, {2, 0, kRed}, {0, 3, kGreen}, {130, 0, kYellow}})});
  cases.push_back({"affine BG: the area-overflow bit wraps the map around", [](Fixture& f) { affine_case(f, 0x2100); },
                   top_pixels({{128, 0, kRed}, {130, 0, kRed}, {128, 128, kRed}})});
  cases.push_back(
      {"affine BG: PA = PD = 0x80 magnifies two times",
       [](Fixture& f) {
         affine_case(f, 0x0100);
         identity(f, 2, 0x00000080, 0x00800000);
         for (u32 y = 0; y < kVideoLines; ++y) f.input.engine_a[y].affine[0].y = static_cast<s32>(y * 0x80);
       },
       top_pixels(
           {{0, 0, kRed}, {1, 0, kRed}, {2, 0, kYellow}, {4, 0, kRed}, {5, 1, kRed}, {0, 6, kGreen}, {1, 7, kGreen}})});
  cases.push_back({"affine BG: a transposing matrix (PA = PD = 0, PB = PC = 0x100) swaps x and y",
                   [](Fixture& f) {
                     affine_case(f, 0x0100);
                     // PB and PC are 0x100. Along a line only the texel row changes, and the next
                     // loop supplies the PB step from line to line through x. Pixel (3,0)
                     // therefore reads texel (0,3), which is green.
                     identity(f, 2, 0x01000000, 0x00000100);
                     for (u32 y = 0; y < kVideoLines; ++y) {
                       f.input.engine_a[y].affine[0].x = static_cast<s32>(y << 8);
                       f.input.engine_a[y].affine[0].y = 0;
                     }
                   },
                   top_pixels({{3, 0, kGreen}, {0, 0, kRed}, {0, 2, kRed}, {2, 0, kYellow}})});
  cases.push_back({"affine BG: a reference point left of the map is transparent, or wraps with the overflow bit",
                   [](Fixture& f) {
                     affine_case(f, 0x2100);
                     // The reference point is -0x800, or 8 texels left of the map. With the
                     // overflow bit, column -8 wraps to column 120, which is map entry 120 / 8 =
                     // 15, so tile 1 is placed there as well.
                     region_byte(f, 0, 0x80F) = 0x01;
                     for (u32 y = 0; y < kVideoLines; ++y) f.input.engine_a[y].affine[0].x = -0x800;
                   },
                   top_pixels({{0, 0, kRed}, {2, 0, kRed}, {1, 0, kYellow}})});
  cases.push_back(
      {"extended BG with 16-bit map entries: tile, flips",
       [](Fixture& f) {
         set_a(f, &LineRegisters::dispcnt, 0x00010803);
         set_a(f, &LineRegisters::bgcnt, 3, 0x0100);
         standard_bg_colours(f, 3);
         write_tile_rows_8bpp(f, 0, 1, kRowsE);
         region_half(f, 0, 0x800, 0x0001);
         region_half(f, 0, 0x802, 0x0401);
         region_half(f, 0, 0x820, 0x0801);
         identity(f, 3);
       },
       top_pixels({{0, 0, kRed}, {7, 0, kGreen}, {8, 0, kGreen}, {15, 0, kRed}, {0, 15, kRed}, {0, 8, kYellow}})});
  cases.push_back(
      {"extended BG 256-colour bitmap: base from BGxCNT bits 8-12 in 16K steps, DISPCNT's screen base "
       "does not apply",
       [](Fixture& f) {
         set_a(f, &LineRegisters::dispcnt, 0x08010405);
         set_a(f, &LineRegisters::bgcnt, 2, 0x4180);
         standard_bg_colours(f, 1);
         bg_colour(f, 3, 0x7C00);
         // The bitmap base is 1 * 0x4000 and a row is 256 bytes, so 0x4000 + 5 * 256 + 10 = 0x450A
         // is pixel (10,5). DISPCNT asks for a 64K screen base, which would move the read away
         // from this byte.
         region_byte(f, 0, 0x450A) = 3;
         identity(f, 2);
       },
       top_pixels({{10, 5, kBlue}, {11, 5, kYellow}, {10, 4, kYellow}})});
  for (u32 s = 0; s <= 3; ++s)
    cases.push_back({std::format("extended BG direct-colour bitmap, size {}: bit 15 is the visibility flag", s),
                     [s](Fixture& f) {
                       set_a(f, &LineRegisters::dispcnt, 0x00010405);
                       set_a(f, &LineRegisters::bgcnt, 2, 0x0184 | s << 14);
                       standard_bg_colours(f, 1);
                       // The row width depends on the size: 128, 256, then 512 for both of the
                       // larger ones. A wrong stride would miss the three pixels written into row
                       // 2.
                       const u32 w = s == 0 ? 128 : s == 1 ? 256 : 512;
                       region_half(f, 0, 0x4000 + 2 * (2 * w + 3), 0x801F);
                       // Green without bit 15 must stay transparent, so the yellow backdrop is
                       // expected there.
                       region_half(f, 0, 0x4000 + 2 * (2 * w + 4), 0x03E0);
                       region_half(f, 0, 0x4000 + 2 * (2 * w + 5), 0xFC00);
                       identity(f, 2);
                     },
                     top_pixels({{3, 2, kRed}, {4, 2, kYellow}, {5, 2, kBlue}})});
  for (u32 s = 0; s <= 1; ++s)
    cases.push_back({std::format("large BG bitmap, size {}: {}", s, s == 0 ? "512x1024" : "1024x512"),
                     [s](Fixture& f) {
                       // A large bitmap takes all 512 KiB of engine A's background space, so banks
                       // A to D are mapped one after another from 0 and engine B has none of them.
                       const u8 banks[4] = {0x81, 0x89, 0x91, 0x99};
                       std::memcpy(f.vramcnt, banks, 4);
                       apply_vramcnt(f);
                       set_a(f, &LineRegisters::dispcnt, 0x00010406);
                       set_a(f, &LineRegisters::bgcnt, 2, 0x0500 | s << 14);
                       standard_bg_colours(f, 1);
                       bg_colour(f, 3, 0x7C00);
                       // Size 0 has rows of 512 bytes: 600 * 512 + 7 = 0x4B007. Size 1 has rows of
                       // 1024 bytes: 3 * 1024 + 700 = 0xEBC. Both rows or columns lie far outside
                       // the screen, so the loop below moves the reference point to them.
                       region_byte(f, 0, s == 0 ? 0x4B007 : 0x0EBC) = 3;
                       identity(f, 2);
                       for (u32 y = 0; y < kVideoLines; ++y) {
                         // 0x2B500 is column 693 with eight fraction bits. Screen column 7 then
                         // reads column 700, the one written above.
                         f.input.engine_a[y].affine[0].x = s == 0 ? 0 : 0x2B500;
                         f.input.engine_a[y].affine[0].y = static_cast<s32>((s == 0 ? 600 + y : 3 + y) << 8);
                       }
                     },
                     top_pixels({{7, 0, kBlue}, {8, 0, kYellow}, {7, 1, kYellow}})});
}

std::vector<Case> background_cases() {
  std::vector<Case> cases;
  add_text_background_cases(cases);
  add_affine_and_extended_background_cases(cases);
  return cases;
}

// ---- Sprites ----

void sprite_palette(Fixture& f) {
  // The backdrop comes from the background palette, so sprite cases see yellow wherever no sprite
  // pixel is drawn.
  bg_colour(f, 0, 0x03FF);
  obj_colour(f, 1, 0x001F);
  obj_colour(f, 2, 0x03E0);
  obj_colour(f, 3, 0x7C00);
}

// Lays a red BG0 over the whole screen and an 8x8 green sprite at (20,10), so only the two
// priorities decide which one shows at (22,12).
void sprite_fixture(Fixture& f, u32 bg0_priority, u32 obj_priority) {
  set_a(f, &LineRegisters::dispcnt, 0x00011110);
  set_a(f, &LineRegisters::bgcnt, 0, bg0_priority | 0x100);
  bg_colour(f, 0, 0x03FF);
  bg_colour(f, 1, 0x001F);
  obj_colour(f, 2, 0x03E0);
  // The empty map selects tile 0 everywhere, so filling that one tile covers the screen.
  region_fill(f, 0, 0, 31, 0x11);
  region_fill(f, 1, 32, 63, 0x22);
  oam(f, 0, 0, 0x000A, 0x0014, static_cast<u16>(obj_priority << 10 | 1));
}

// The rows live as long as the program: the cases refer to them.
void add_affine_sprite_cases(std::vector<Case>& cases) {
  // One row for each matrix. rotated selects a tile with its pixel in the last row, and attr0
  // carries the affine and double-size bits along with Y = 30.
  struct AffineRow {
    const char* name;
    u16 pa, pb, pc, pd;
    bool rotated;
    u16 attr0;
    std::vector<Pixel> check;
  };
  static const std::vector<AffineRow> affine = {
      {"affine sprite: identity matrix draws the sprite as it is",
       0x0100,
       0,
       0,
       0x0100,
       false,
       0x011E,
       {{40, 30, kRed}, {41, 30, kGreen}, {40, 31, kBlue}, {42, 30, kYellow}}},
      {"affine sprite with double size: the box is twice as large and the image sits in its middle",
       0x0100,
       0,
       0,
       0x0100,
       false,
       0x031E,
       {{44, 34, kRed}, {45, 34, kGreen}, {40, 30, kYellow}}},
      {"affine sprite magnified two times (PA = PD = 0x80) in a double-size box",
       0x0080,
       0,
       0,
       0x0080,
       false,
       0x031E,
       {{40, 30, kRed}, {41, 30, kRed}, {42, 30, kGreen}, {43, 30, kGreen}, {44, 30, kYellow}}},
      {"affine sprite rotated a quarter turn (PA = PD = 0, PB = 0x100, PC = -0x100)",
       0,
       0x0100,
       0xFF00,
       0,
       true,
       0x011E,
       {{41, 30, kRed}, {40, 30, kYellow}}},
  };
  for (std::size_t r = 0; r < affine.size(); ++r) {
    const AffineRow& row = affine[r];
    // Only the first row also checks a pixel on the second line of the tile, so only it gets the
    // tile with a blue pixel there.
    const bool identity_rows = r == 0;
    cases.push_back({row.name,
                     [&row, identity_rows](Fixture& f) {
                       set_a(f, &LineRegisters::dispcnt, 0x00011010);
                       sprite_palette(f);
                       const u16 params[4] = {row.pa, row.pb, row.pc, row.pd};
                       // Entries 0 to 3 carry the four parameters of affine group 0 in their last
                       // halfword. Attribute 0 = 0x0200 keeps these entries from being drawn as
                       // sprites.
                       for (u32 n = 0; n < 4; ++n) oam(f, 0, n, 0x0200, 0x0000, 0x0000, params[n]);
                       if (row.rotated)
                         write_tile_rows_4bpp(f, 1, 0, 8,
                                              {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000",
                                               "00000000", "10000000"});
                       else if (identity_rows)
                         write_tile_rows_4bpp(f, 1, 0, 8, {"12000000", "30000000"});
                       else
                         write_tile_rows_4bpp(f, 1, 0, 8, {"12000000"});
                       // The sprite uses entry 4 so that its own write cannot clear one of the
                       // parameters in entries 0 to 3.
                       oam(f, 0, 4, row.attr0, 0x0028, 0x0008);
                     },
                     [&row](const Fixture&, const FrameOutput& out, Checks& checks) {
                       for (const Pixel& p : row.check) expect_screen(checks, out, false, {p});
                     }});
  }
}

void add_bitmap_sprite_cases(std::vector<Case>& cases) {
  // halves lists byte offsets in region 1 with the halfword to store at each. checks says how many
  // entries of check are used; the rest are padding.
  struct BitmapRow {
    const char* name;
    u32 dispcnt;
    std::vector<std::pair<u32, u16>> halves;
    u16 attr2;
    u32 blend;  // BLDCNT | BLDALPHA << 16
    Pixel check[2];
    u32 checks;
  };
  static const std::vector<BitmapRow> bitmaps = {
      {"bitmap sprite, 1D mapping",
       0x00011040,
       {{148, 0x801F}, {150, 0x03E0}},
       0xF001,
       0,
       {{42, 31, kRed}, {43, 31, kYellow}},
       2},
      {"bitmap sprite, 1D mapping with the 256-pixel boundary (DISPCNT bit 22)",
       0x00411040,
       {{260, 0xFC00}},
       0xF001,
       0,
       {{42, 30, kBlue}, {}},
       1},
      {"bitmap sprite, 2D mapping from a 128 pixel wide bitmap",
       0x00011000,
       {{2578, 0x801F}},
       0xF011,
       0,
       {{41, 32, kRed}, {}},
       1},
      {"bitmap sprite with alpha 0 is not drawn", 0x00011040, {{148, 0x801F}}, 0x0001, 0, {{42, 31, kYellow}, {}}, 1},
      {"bitmap sprite with alpha 7 over a second-target backdrop blends 8/16 whatever BLDALPHA says",
       0x00011040,
       {{148, 0x801F}},
       0x7001,
       0x0D032000,
       {{42, 31, 0xFF007DFB}, {}},
       1},
      {"bitmap sprite with alpha 15 over a second-target backdrop is opaque (EVA 16, EVB 0)",
       0x00011040,
       {{148, 0x801F}},
       0xF001,
       0x0C042000,
       {{42, 31, kRed}, {}},
       1},
  };
  // The lambdas keep references to the rows, which is why the table is static: the cases run after
  // this function has returned.
  for (const BitmapRow& row : bitmaps)
    cases.push_back({row.name,
                     [&row](Fixture& f) {
                       sprite_palette(f);
                       set_a(f, &LineRegisters::dispcnt, row.dispcnt);
                       // 1D mapping: tile number 1 starts at 128, and row 1, column 2 of an 8
                       // pixel wide sprite adds 16 + 4, giving 148. With the larger boundary the
                       // start is 256. In 2D, number 0x11 starts at 2048 + 16, and row 2, column 1
                       // adds 512 + 2, giving 2578.
                       for (const auto& [at, value] : row.halves) region_half(f, 1, at, value);
                       // Attribute 0 selects the bitmap mode with Y = 30, and X is 40. The top
                       // four bits of attribute 2 are the sprite's alpha.
                       oam(f, 0, 0, 0x0C1E, 0x0028, row.attr2);
                       // Zero leaves the blend registers as they were. In the alpha 7 row the
                       // register factors are 3 and 13, but the sprite's own (7 + 1) / 16 must
                       // win: green 62 * 8 / 16 = 31, which is 0x7D.
                       if (row.blend != 0) set_a(f, &LineRegisters::blend, row.blend);
                     },
                     [&row](const Fixture&, const FrameOutput& out, Checks& checks) {
                       for (u32 i = 0; i < row.checks; ++i) expect_screen(checks, out, false, {row.check[i]});
                     }});
}

std::vector<Case> sprite_cases() {
  std::vector<Case> cases;
  for (u32 m = 0; m < 3; ++m) {
    const char* names[3] = {"normal", "horizontal flip", "vertical flip"};
    const u16 attr1[3] = {0x0014, 0x1014, 0x2014};
    // m and attr1 belong to this loop, so the set-up copies them. names may go out of scope
    // because the name is turned into a std::string here.
    cases.push_back(
        {names[m],
         [m, attr1](Fixture& f) {
           set_a(f, &LineRegisters::dispcnt, 0x00011010);
           sprite_palette(f);
           write_tile_rows_4bpp(f, 1, 0, 2, {"12000000"});
           oam(f, 0, 0, 0x000A, attr1[m], 0x0002);
         },
         [m](const Fixture&, const FrameOutput& out, Checks& checks) {
           if (m == 0)
             expect_screen(checks, out, false,
                           {{20, 10, kRed}, {21, 10, kGreen}, {22, 10, kYellow}, {20, 11, kYellow}, {19, 10, kYellow}});
           else if (m == 1)
             expect_screen(checks, out, false, {{27, 10, kRed}, {26, 10, kGreen}, {20, 10, kYellow}});
           else
             expect_screen(checks, out, false, {{20, 17, kRed}, {21, 17, kGreen}, {20, 10, kYellow}});
         }});
  }
  cases.push_back({"sprite 16x16 4bpp, 2D mapping: the tile row stride is 32 tiles",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00011000);
                     sprite_palette(f);
                     // In 2D mapping the second row of tiles starts 32 tiles after the first, so
                     // tile 33 is the lower right one of a sprite that starts at tile 0. Its
                     // corner is at (30 + 8, 40 + 8).
                     write_tile_rows_4bpp(f, 1, 0, 33, {"30000000"});
                     oam(f, 0, 0, 0x0028, 0x401E, 0x0000);
                   },
                   top_pixels({{38, 48, kBlue}, {30, 40, kYellow}})});
  cases.push_back({"sprite 16x8 8bpp, 2D mapping: 64-byte tiles",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00011000);
                     sprite_palette(f);
                     obj_colour(f, 5, 0x03E0);
                     // The 64-byte tile 1 is the right half of the 16x8 sprite at X = 60. Its
                     // second pixel is at 60 + 8 + 1 = 69.
                     write_tile_rows_8bpp(f, 1, 1, {"05000000"});
                     oam(f, 0, 0, 0x6005, 0x003C, 0x0000);
                   },
                   top_pixels({{69, 5, kGreen}, {68, 5, kYellow}})});
  cases.push_back({"sprite 16x16 8bpp, 1D mapping: tile number times 32 plus 64-byte tiles in row order",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00011010);
                     sprite_palette(f);
                     obj_colour(f, 6, 0x7C00);
                     // Tile number 4 starts at byte 4 * 32 = 128. The lower right tile is three
                     // 64-byte tiles further, at 320, which is tile 5 when counted in 64-byte
                     // steps. Its last column is at 80 + 8 + 7 = 95.
                     write_tile_rows_8bpp(f, 1, 5, {"00000006"});
                     oam(f, 0, 0, 0x2064, 0x4050, 0x0004);
                   },
                   top_pixels({{95, 108, kBlue}})});
  cases.push_back({"sprite tile boundary: DISPCNT bits 20-21 = 1 makes 1D tile numbers 64 bytes apart",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00111010);
                     sprite_palette(f);
                     // Number 2 in steps of 64 bytes is byte 128, where the 32-byte tile 4 lies.
                     write_tile_rows_4bpp(f, 1, 0, 4, {"20000000"});
                     oam(f, 0, 0, 0x000A, 0x0014, 0x0002);
                   },
                   top_pixels({{20, 10, kGreen}})});
  cases.push_back({"sprite partly left of the screen: X is a signed 9-bit number",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00011010);
                     sprite_palette(f);
                     region_fill(f, 1, 32, 63, 0x11);
                     // X = 0x1FC is 508 - 512 = -4, so only columns 4 to 7 of the sprite reach the
                     // screen, at X 0 to 3.
                     oam(f, 0, 0, 0x0014, 0x01FC, 0x0001);
                   },
                   top_pixels({{0, 20, kRed}, {1, 20, kRed}, {2, 20, kRed}, {3, 20, kRed}, {4, 20, kYellow}})});
  cases.push_back({"sprite near the bottom of the 256 line space wraps to the top (DS)",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00011010);
                     sprite_palette(f);
                     write_tile_rows_4bpp(f, 1, 0, 1,
                                          {"11111111", "11111111", "11111111", "11111111", "22222222", "22222222",
                                           "22222222", "22222222"});
                     oam(f, 0, 0, 0x00FC, 0x0032, 0x0001);
                   },
                   top_pixels({{50, 0, kGreen}, {50, 3, kGreen}, {50, 4, kYellow}})});
  cases.push_back({"priority: BG0 priority 0 hides an OBJ of priority 1", [](Fixture& f) { sprite_fixture(f, 0, 1); },
                   top_pixels({{22, 12, kRed}})});
  cases.push_back({"priority: an OBJ of priority 0 is in front of BG0 of priority 1",
                   [](Fixture& f) { sprite_fixture(f, 1, 0); }, top_pixels({{22, 12, kGreen}, {30, 12, kRed}})});
  cases.push_back({"priority: at equal priority the OBJ is in front of the BG",
                   [](Fixture& f) { sprite_fixture(f, 2, 2); }, top_pixels({{22, 12, kGreen}})});
  for (u32 i = 0; i < 2; ++i)
    cases.push_back({i == 0 ? "OBJ order: at equal priority the lower OAM index is in front"
                            : "OBJ order: a lower priority number beats a lower OAM index",
                     [i](Fixture& f) {
                       set_a(f, &LineRegisters::dispcnt, 0x00011010);
                       bg_colour(f, 0, 0x03FF);
                       obj_colour(f, 1, 0x001F);
                       obj_colour(f, 2, 0x03E0);
                       region_fill(f, 1, 64, 95, 0x11);
                       region_fill(f, 1, 96, 127, 0x22);
                       // Both sprites cover the same pixels. In the second case entry 0 gets
                       // priority 1, so entry 1 with priority 0 has to win in spite of its higher
                       // index.
                       oam(f, 0, 0, 0x000A, 0x0014, i == 0 ? 0x0002 : 0x0402);
                       oam(f, 0, 1, 0x000A, 0x0014, 0x0003);
                     },
                     [i](const Fixture&, const FrameOutput& out, Checks& checks) {
                       expect_screen(checks, out, false, {{22, 12, i == 0 ? kRed : kGreen}});
                     }});
  add_affine_sprite_cases(cases);
  add_bitmap_sprite_cases(cases);
  cases.push_back({"sprite with extended palettes: 8bpp, palette number 2 from attribute 2",
                   [](Fixture& f) {
                     // Turns bank F into engine A's sprite extended palettes. The map is rebuilt
                     // before region 5 is written.
                     f.vramcnt[5] = 0x85;
                     apply_vramcnt(f);
                     set_a(f, &LineRegisters::dispcnt, 0x80011010);
                     sprite_palette(f);
                     write_tile_rows_8bpp(f, 1, 1, {"50000000"});
                     // Palette 2, colour 5 is at 2 * 512 + 5 * 2 = 1034. Tile number 2 in
                     // attribute 2 is byte 64, which is where the 8bpp tile 1 begins.
                     region_half(f, 5, 1034, 0x7C00);
                     oam(f, 0, 0, 0x200A, 0x0014, 0x2002);
                   },
                   top_pixels({{20, 10, kBlue}})});
  cases.push_back({"sprites of engine B come from bank D",
                   [](Fixture& f) {
                     set_b(f, &LineRegisters::dispcnt, 0x00011010);
                     palette(f, 0x400, 0, 0x03FF);
                     palette(f, 0x600, 1, 0x001F);
                     region_fill(f, 3, 32, 63, 0x11);
                     oam(f, 1, 0, 0x000A, 0x0014, 0x0001);
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     expect_screen(checks, out, true, {{22, 12, kRed}});
                     // Engine A must not show engine B's sprite. Its palette was not written in
                     // this case, so its backdrop is black.
                     expect_screen(checks, out, false, {{22, 12, kBlack}});
                   }});
  cases.push_back({"sprite mosaic: screen-aligned 2x2 blocks take their upper-left pixel",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00011010);
                     // Both OBJ fields are 1, so blocks are 2x2. Pixel (21,11) takes the colour of
                     // (20,10), which is red, although the tile has blue there.
                     set_a(f, &LineRegisters::mosaic, 0x1100);
                     sprite_palette(f);
                     write_tile_rows_4bpp(f, 1, 0, 1, {"12121212", "33333333"});
                     oam(f, 0, 0, 0x100A, 0x0014, 0x0001);
                   },
                   top_pixels({{21, 10, kRed}, {21, 11, kRed}})});
  for (u32 t = 0; t < 2; ++t)
    cases.push_back(
        {t == 0 ? "sprite time limit: 2124 cycles a line" : "sprite time limit: 1530 cycles a line with DISPCNT bit 23",
         [t](Fixture& f) {
           set_a(f, &LineRegisters::dispcnt, t == 0 ? 0x00011010 : 0x00811010);
           sprite_palette(f);
           region_fill(f, 1, 512, 1023, 0x11);
           // The first n sprites are 32 pixels wide and use blank tiles: they draw nothing but
           // still take 32 cycles each. That uses 66 * 32 = 2112 of 2124 cycles, or 47 * 32 = 1504
           // of 1530.
           const u32 n = t == 0 ? 66 : 47;
           for (u32 i = 0; i < n; ++i) oam(f, 0, i, 0x0000, 0x8000, 0x0000);
           oam(f, 0, n, 0x0000, 0x8064, 0x0010);
           oam(f, 0, n + 1, 0x0000, 0x8096, 0x0010);
         },
         [t](const Fixture&, const FrameOutput& out, Checks& checks) {
           // The 12 or 26 cycles that are left draw just the first columns of the sprite at X =
           // 100, so its last visible pixel is 111 or 125. The sprite at X = 150 gets none.
           const u32 last = t == 0 ? 111 : 125;
           expect_screen(
               checks, out, false,
               {{100, 5, kRed}, {last, 5, kRed}, {last + 1, 5, kYellow}, {150, 5, kYellow}, {100, 40, kYellow}});
           expect_pixel(checks, "lines cut by the limit", out.sprite_limit_lines[0], 32);
         }});
  return cases;
}

// ---- Windows ----

void window_fixture(Fixture& f, u32 dispcnt_bits) {
  set_a(f, &LineRegisters::dispcnt, dispcnt_bits | 0x00010300);
  set_a(f, &LineRegisters::bgcnt, 0, 0x0100);
  // BG1 has priority 1 and takes its tiles from 0x4000, so its tile 0 is not the one BG0 uses.
  set_a(f, &LineRegisters::bgcnt, 1, 0x0205);
  bg_colour(f, 0, 0x03FF);
  bg_colour(f, 1, 0x001F);
  bg_colour(f, 2, 0x03E0);
  region_fill(f, 0, 0, 31, 0x11);
  region_fill(f, 0, 0x4000, 0x401F, 0x22);
}

std::vector<Case> window_cases() {
  std::vector<Case> cases;
  // Returns a set-up that keeps its own copy of the WIN0H value. X1 is the high byte and X2 the
  // low byte: 0x0A14 covers columns 10 to 19.
  const auto window0 = [](u32 win0h) {
    return [win0h](Fixture& f) {
      window_fixture(f, 0x2000);
      set_a(f, &LineRegisters::window_h, win0h);
      // Bit 0 says that the line is inside window 0's vertical range. The cases set this state
      // directly and do not go through the WIN0V register.
      set_a(f, &LineRegisters::window_latches, 1);
      // WININ is the low half and WINOUT the high half: BG0 alone inside, BG1 alone outside.
      set_a(f, &LineRegisters::window_control, 0x00020001);
    };
  };
  cases.push_back({"window 0: inside shows what WININ enables, outside what WINOUT enables, X2 excluded",
                   window0(0x0A14), top_pixels({{9, 50, kGreen}, {10, 50, kRed}, {19, 50, kRed}, {20, 50, kGreen}})});
  cases.push_back({"window 0 with X1 > X2 wraps around the edge of the screen", window0(0xC832),
                   top_pixels({{210, 50, kRed}, {30, 50, kRed}, {100, 50, kGreen}})});
  cases.push_back({"window 0 with X2 = 0 reaches the right edge", window0(0xF000),
                   top_pixels({{255, 50, kRed}, {240, 50, kRed}, {239, 50, kGreen}})});
  cases.push_back(
      {"window 0 with X1 = X2 = 0 is not displayed", window0(0), top_pixels({{0, 50, kGreen}, {100, 50, kGreen}})});
  cases.push_back({"window 0 is on only the scanlines its vertical range covers",
                   [](Fixture& f) {
                     window_fixture(f, 0x2000);
                     set_a(f, &LineRegisters::window_h, 0x0A14);
                     set_a(f, &LineRegisters::window_control, 0x00020001);
                     set_a(f, &LineRegisters::window_latches, 0);
                     for (u32 y = 20; y < 40; ++y) f.input.engine_a[y].window_latches = 1;
                   },
                   top_pixels({{15, 10, kGreen}, {15, 20, kRed}, {15, 39, kRed}, {15, 40, kGreen}})});
  cases.push_back({"window 0 is in front of window 1; outside both, WINOUT decides",
                   [](Fixture& f) {
                     window_fixture(f, 0x6000);
                     // Window 0 covers columns 10 to 19 and window 1 columns 15 to 29. Column 17
                     // lies in both and must follow window 0, which enables BG0.
                     set_a(f, &LineRegisters::window_h, 0x0F1E0A14);
                     set_a(f, &LineRegisters::window_latches, 3);
                     // Window 0 shows BG0 and window 1 shows BG1. WINOUT is 0, so only the
                     // backdrop remains outside both.
                     set_a(f, &LineRegisters::window_control, 0x00000201);
                   },
                   top_pixels({{5, 50, kYellow}, {12, 50, kRed}, {17, 50, kRed}, {25, 50, kGreen}})});
  cases.push_back({"OBJ window: the opaque pixels of a mode 2 sprite are the window and are not drawn",
                   [](Fixture& f) {
                     window_fixture(f, 0x9010);
                     // The low byte of WINOUT enables BG1 outside, and its high byte enables BG0
                     // inside the OBJ window. Sprite blue appearing anywhere would mean that the
                     // window sprite was drawn.
                     set_a(f, &LineRegisters::window_control, 0x01020000);
                     obj_colour(f, 3, 0x7C00);
                     region_fill(f, 1, 32, 63, 0x33);
                     oam(f, 0, 0, 0x080A, 0x0014, 0x0001);
                   },
                   top_pixels({{22, 12, kRed}, {28, 12, kGreen}, {19, 12, kGreen}})});
  cases.push_back({"windows can switch the colour effects off (WININ bit 5)",
                   [](Fixture& f) {
                     window_fixture(f, 0x2000);
                     set_a(f, &LineRegisters::blend, 0x08080241);
                     set_a(f, &LineRegisters::window_h, 0x0A14);
                     set_a(f, &LineRegisters::window_latches, 1);
                     // WININ enables both layers without bit 5, so red stays unblended inside.
                     // Outside, bit 5 is set, and red and green are each halved: 62 * 8 / 16 = 31,
                     // which is 0x7D.
                     set_a(f, &LineRegisters::window_control, 0x003F0003);
                   },
                   top_pixels({{15, 50, kRed}, {5, 50, 0xFF007D7D}})});
  return cases;
}

// ---- Colour effects ----

void effect_fixture(Fixture& f, u32 bldcnt, u32 eva, u32 evb, u32 evy) {
  set_a(f, &LineRegisters::dispcnt, 0x00010300);
  set_a(f, &LineRegisters::bgcnt, 0, 0x0100);
  set_a(f, &LineRegisters::bgcnt, 1, 0x0205);
  bg_colour(f, 0, 0x03FF);
  bg_colour(f, 1, 0x001F);
  bg_colour(f, 2, 0x7C00);
  region_fill(f, 0, 0, 0x1F, 0x11);
  region_fill(f, 0, 0x4000, 0x401F, 0x22);
  set_a(f, &LineRegisters::blend, bldcnt | eva << 16 | evb << 24);
  set_a(f, &LineRegisters::bldy, evy);
}

// A semi-transparent green sprite at (20,10) in front of a full-screen red BG0. The blend
// registers are left to the caller.
void sprite_scene(Fixture& f) {
  set_a(f, &LineRegisters::dispcnt, 0x00011110);
  set_a(f, &LineRegisters::bgcnt, 0, 0x0100);
  bg_colour(f, 0, 0x03FF);
  bg_colour(f, 1, 0x001F);
  obj_colour(f, 2, 0x03E0);
  region_fill(f, 0, 0, 0x1F, 0x11);
  region_fill(f, 1, 0x20, 0x3F, 0x22);
  oam(f, 0, 0, 0x040A, 0x0014, 0x0001);
}

struct AlphaBlendRow {
  const char* name;
  u32 bldcnt, eva, evb, wanted;
};
// In 0x0241 BG0 is the first target and BG1 the second, with effect 1. The two rows about targets
// move one of the bits: 0x0242 makes BG1 the first target, and 0x0441 names BG2 as the second. The
// top pixel must then stay plain red.
constexpr AlphaBlendRow kAlphaBlendRows[] = {
    {"alpha blending 8/16 + 8/16 of red over blue", 0x0241, 8, 8, 0xFF7D007D},
    {"alpha blending clamps the sum at the maximum", 0x0241, 16, 16, 0xFFFB00FB},
    {"alpha blending: a factor above 16 counts as 16", 0x0241, 31, 0, 0xFF0000FB},
    {"alpha blending needs the top pixel to be a first target", 0x0242, 8, 8, 0xFF0000FB},
    {"alpha blending needs the pixel below to be a second target", 0x0441, 8, 8, 0xFF0000FB},
    {"no effect when BLDCNT selects none", 0x0201, 8, 8, 0xFF0000FB},
};

struct BrightnessRow {
  const char* name;
  u32 effect, evy, wanted;
};
// For red at 62 the increase adds (1 * 8 + 8) / 16 = 1 and reaches 63. For green and blue at 0 it
// adds (63 * 8 + 8) / 16 = 32, which widens to 0x82.
constexpr BrightnessRow kBrightnessRows[] = {
    {"brightness increase by 8/16: I + ((63 - I) * 8 + 8) / 16 on 6-bit intensities (rounding bias 8)", 2, 8,
     0xFF8282FF},
    {"brightness increase by 16/16 reaches white", 2, 16, 0xFFFFFFFF},
    {"brightness decrease by 8/16: I - I * 8 / 16", 3, 8, 0xFF00007D},
    {"brightness decrease by 16/16 reaches black", 3, 16, 0xFF000000},
    {"brightness factors above 16 count as 16", 3, 31, 0xFF000000},
};

struct MasterBrightnessRow {
  const char* name;
  u32 master_bright, wanted, backdrop;
};
// Bits 14-15 of the register are the mode and the low bits the factor. There is no rounding bias
// here, unlike the brightness effect: 8/16 up on a component of 62 adds (1 * 8) / 16 = 0. backdrop
// is a DS colour, while wanted is an output pixel.
constexpr MasterBrightnessRow kMasterBrightnessRows[] = {
    {"master brightness up by 16/16 turns black white", 0x4010, 0xFFFFFFFF, 0x0000},
    {"master brightness down by 8/16 halves red: 62 - 62 * 8 / 16 = 31", 0x8008, 0xFF00007D, 0x001F},
    {"master brightness down by 3/16 truncates the amount: 62 - (62 * 3) / 16 = 51", 0x8003, 0xFF0000CF, 0x001F},
    {"master brightness down by 1/16 on red 30: 30 - (30 * 1) / 16 = 29", 0x8001, 0xFF000075, 0x000F},
    {"master brightness up by 8/16 on yellow: blue 0 + 63 * 8 / 16 = 31, red stays at 62", 0x4008, 0xFF7DFBFB, 0x03FF},
    {"master brightness factor 17 counts as 16 (down: black)", 0x8011, 0xFF000000, 0x001F},
    {"master brightness mode 0 does nothing", 0x0010, 0xFF0000FB, 0x001F},
    {"master brightness mode 3 does nothing", 0xC010, 0xFF0000FB, 0x001F},
};

std::vector<Case> effect_cases() {
  std::vector<Case> cases;
  for (const AlphaBlendRow& row : kAlphaBlendRows)
    cases.push_back({row.name, [row](Fixture& f) { effect_fixture(f, row.bldcnt, row.eva, row.evb, 0); },
                     [row](const Fixture&, const FrameOutput& out, Checks& checks) {
                       expect_screen(checks, out, false, {{100, 100, row.wanted}});
                     }});
  cases.push_back({"alpha blending with the backdrop as the second target",
                   [](Fixture& f) {
                     effect_fixture(f, 0x2041, 8, 8, 0);
                     // Runs after effect_fixture, which switches BG1 on. Without BG1 the backdrop
                     // lies directly below BG0 and becomes the second target.
                     set_a(f, &LineRegisters::dispcnt, 0x00010100);
                   },
                   top_pixels({{100, 100, 0xFF007DFB}})});
  // effect * 64 puts the effect number into bits 6-7, and the 1 makes BG0 the first target.
  for (const BrightnessRow& row : kBrightnessRows)
    cases.push_back({row.name, [row](Fixture& f) { effect_fixture(f, row.effect * 64 + 1, 0, 0, row.evy); },
                     [row](const Fixture&, const FrameOutput& out, Checks& checks) {
                       expect_screen(checks, out, false, {{100, 100, row.wanted}});
                     }});
  cases.push_back({"brightness effect on the backdrop as the first target",
                   [](Fixture& f) {
                     effect_fixture(f, 0x00E0, 0, 0, 8);
                     set_a(f, &LineRegisters::dispcnt, 0x00010000);
                   },
                   top_pixels({{100, 100, 0xFF007D7D}})});
  cases.push_back({"semi-transparent sprite can be darkened when the layer behind it is not a second target",
                   [](Fixture& f) {
                     sprite_scene(f);
                     // Effect 3 with sprites as the first target and no second target at all. The
                     // sprite cannot blend, so it is darkened from 62 to 31.
                     set_a(f, &LineRegisters::blend, 0x080800D0);
                     set_a(f, &LineRegisters::bldy, 8);
                   },
                   top_pixels({{22, 12, 0xFF007D00}})});
  cases.push_back({"semi-transparent sprite blends over a second target even with window effects disabled",
                   [](Fixture& f) {
                     sprite_scene(f);
                     set_a(f, &LineRegisters::dispcnt, 0x00013110);
                     // WINOUT shows BG0 and sprites but leaves bit 5 clear. The sprite must still
                     // blend, because its own mode asks for that and BG0 is a second target.
                     set_a(f, &LineRegisters::window_control, 0x00110000);
                     set_a(f, &LineRegisters::blend, 0x08080100);
                     set_a(f, &LineRegisters::bldy, 8);
                   },
                   top_pixels({{22, 12, 0xFF007D7D}})});
  for (const MasterBrightnessRow& row : kMasterBrightnessRows)
    cases.push_back({row.name,
                     [row](Fixture& f) {
                       bg_colour(f, 0, static_cast<u16>(row.backdrop));
                       set_a(f, &LineRegisters::master_bright, row.master_bright);
                     },
                     [row](const Fixture&, const FrameOutput& out, Checks& checks) {
                       expect_screen(checks, out, false, {{5, 5, row.wanted}});
                     }});
  cases.push_back({"display mode 0 stays white with master brightness down",
                   [](Fixture& f) {
                     // With display mode 0 neither the red backdrop nor the master brightness may
                     // reach the screen.
                     set_a(f, &LineRegisters::dispcnt, 0);
                     bg_colour(f, 0, 0x001F);
                     set_a(f, &LineRegisters::master_bright, 0x8008);
                   },
                   top_pixels({{5, 5, kWhite}})});
  cases.push_back({"engine B powers up and the two LCDs swap by scanline",
                   [](Fixture& f) {
                     for (u16& p : f.input.powcnt1) p = 0x800F;
                     f.input.powcnt1[6] = 0x020F;
                     f.input.powcnt1[7] = 0x820F;
                     bg_colour(f, 0, 0x7C00);
                     palette(f, 0x400, 0, 0x001F);
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     expect_screen(checks, out, true, {{5, 5, kWhite}});
                     expect_screen(checks, out, false, {{5, 6, kRed}});
                     expect_screen(checks, out, true, {{5, 6, kBlue}});
                     expect_screen(checks, out, false, {{5, 7, kBlue}});
                     expect_screen(checks, out, true, {{5, 7, kRed}});
                   }});
  cases.push_back({"forced blank (DISPCNT bit 7) shows white",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00010080);
                     bg_colour(f, 0, 0x001F);
                   },
                   top_pixels({{5, 5, kWhite}})});
  for (u32 k = 0; k < 4; ++k)
    cases.push_back({std::format("display mode 2 shows bank {} as a 256x192 direct-colour bitmap", "ABCD"[k]),
                     [k](Fixture& f) {
                       // Display mode 2 reads a bank only while it is allocated to the LCDC, so
                       // banks A to D are all switched to that use.
                       std::memset(f.vramcnt, 0x80, 4);
                       apply_vramcnt(f);
                       set_a(f, &LineRegisters::dispcnt, 0x00020000 | k << 18);
                       bank_half(f, k, 0x000, 0x001F);
                       // A line is 512 bytes, so 2 * 512 + 5 * 2 = 0x40A is pixel (5,2).
                       bank_half(f, k, 0x40A, 0x7C00);
                     },
                     top_pixels({{0, 0, kRed}, {5, 2, kBlue}, {1, 0, kBlack}})});
  cases.push_back({"display mode 2 on a bank that is not allocated to the LCDC is refused",
                   [](Fixture& f) { set_a(f, &LineRegisters::dispcnt, 0x00020000); }, problem_reported()});
  cases.push_back({"display mode 3 shows the main memory FIFO's 256x192 words",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00030000);
                     f.input.display_fifo.assign(kScreenPixels, 0);
                     f.input.display_fifo[0] = 0x001F;
                     // The FIFO data is indexed by pixel and not by byte: 2 * 256 + 5 = 517.
                     f.input.display_fifo[517] = 0x03E0;
                   },
                   top_pixels({{0, 0, kRed}, {5, 2, kGreen}})});
  cases.push_back({"display mode 3 with no FIFO data is refused",
                   [](Fixture& f) { set_a(f, &LineRegisters::dispcnt, 0x00030000); }, problem_reported()});
  cases.push_back({"the 3D layer with no polygons shows the clear colour where its alpha is not 0",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00010108);
                     set_a(f, &LineRegisters::bgcnt, 0, 0);
                     bg_colour(f, 0, 0x03FF);
                     // The colour is in the low half and the alpha, 31 here, begins at bit 16. A
                     // 3D component of 31 becomes 63 on the six-bit scale, so the expected red is
                     // 0xFF and not the 0xFB of the 2D layers.
                     f.input.render_registers.clear_color = 0x001F001F;
                   },
                   top_pixels({{100, 100, 0xFF0000FF}})});
  cases.push_back({"the 3D layer with clear alpha 0 is transparent: the backdrop shows",
                   [](Fixture& f) {
                     set_a(f, &LineRegisters::dispcnt, 0x00010108);
                     bg_colour(f, 0, 0x03FF);
                     f.input.render_registers.clear_color = 0x0000001F;
                   },
                   top_pixels({{100, 100, kYellow}})});
  cases.push_back(
      {"a 3D pixel over a second-target layer blends with its own alpha (alpha 15: 16/32 each, +0x10 "
       "rounding)",
       [](Fixture& f) {
         set_a(f, &LineRegisters::dispcnt, 0x00010308);
         set_a(f, &LineRegisters::bgcnt, 0, 0);
         set_a(f, &LineRegisters::bgcnt, 1, 0x0205);
         // BG1 is a second target, but no first target or effect is chosen: the 3D pixel blends by
         // itself. Red is (63 * 16 + 16) / 32 = 32, or 0x82, and blue is (62 * 16 + 16) / 32 = 31,
         // or 0x7D.
         set_a(f, &LineRegisters::blend, 0x00000200);
         bg_colour(f, 0, 0x03FF);
         bg_colour(f, 2, 0x7C00);
         region_fill(f, 0, 0x4000, 0x401F, 0x22);
         f.input.render_registers.clear_color = 0x000F001F;
       },
       top_pixels({{100, 100, 0xFF7D0082}})});
  cases.push_back({"engine B has two display modes and no 3D layer",
                   [](Fixture& f) {
                     set_b(f, &LineRegisters::dispcnt, 0x00010000);
                     set_b(f, &LineRegisters::master_bright, 0x4008);
                     palette(f, 0x400, 0, 0x7C00);
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     expect_screen(checks, out, true, {{5, 5, 0xFFFB7D7D}});
                   }});
  return cases;
}

// ---- Display capture ----

void capture_fixture(Fixture& f, u32 bits) {
  const u8 banks[4] = {0x80, 0, 0, 0x80};
  std::memcpy(f.vramcnt, banks, 4);
  apply_vramcnt(f);
  set_a(f, &LineRegisters::dispcnt, 0x00010000);
  bg_colour(f, 0, 0x03E0);
  f.input.capture = true;
  f.input.dispcapcnt = bits | 0x80000000u;
}

struct Word {
  const char* label;
  u32 offset;  // in bank D
  u32 want;
};

// Reads halfwords from bank D in the returned VRAM. Banks A to C take 0x20000 bytes each, so D
// starts at 0x60000. If nothing was returned, that is the one failure listed and no word is read.
void expect_words(Checks& checks, const FrameOutput& out, std::initializer_list<Word> words) {
  if (out.vram_after_capture.empty()) {
    expect(checks, "the result is returned", false);
    return;
  }
  for (const Word& w : words) {
    const u8* at = out.vram_after_capture.data() + 0x60000 + w.offset;
    expect_pixel(checks, w.label, static_cast<u32>(at[0] | at[1] << 8), w.want);
  }
}

struct CaptureBlendRow {
  const char* name;
  u32 source, eva, evb, source_b, wanted;
};
// source_b fills the source bank, and bit 15 of a captured colour is its alpha. With 8/16, a
// component of 31 gives 15.5, and the wanted value is 16: 0x8210 has red 16, green 16 and alpha
// set.
constexpr CaptureBlendRow kCaptureBlendRows[] = {
    {"capture mode 2 blends A and B: 8/16 each", 2, 8, 8, 0x801F, 0x8210},
    {"capture mode 3 blends exactly as mode 2", 3, 8, 8, 0x801F, 0x8210},
    {"capture blend: a B pixel with alpha 0 contributes nothing", 2, 8, 8, 0x001F, 0x8200},
    {"capture blend: both factors zero or alpha clear gives alpha 0", 2, 0, 16, 0x001F, 0x0000},
    {"capture blend clamps at 31", 2, 16, 16, 0x83E0, 0x83E0},
};

std::vector<Case> capture_cases() {
  std::vector<Case> cases;
  const std::pair<u32, u32> sizes[3] = {{1, 64}, {2, 128}, {3, 192}};
  for (const auto& [code, lines] : sizes)
    cases.push_back({std::format("capture of the graphics screen, 256x{}, into bank D at 0x8000", lines),
                     [code](Fixture& f) { capture_fixture(f, code << 20 | 0x00070010); },
                     [lines](const Fixture&, const FrameOutput& out, Checks& checks) {
                       expect(checks, "the result is returned", !out.vram_after_capture.empty());
                       if (out.vram_after_capture.empty()) return;
                       expect_words(checks, out,
                                    {{"first captured word", 0x8000, 0x83E0},
                                     {"last captured word", 0x8000 + lines * 512 - 2, 0x83E0},
                                     {"the word before the capture", 0x7FFE, 0}});
                       // With 192 lines the capture ends at 0x8000 + 0x18000 = 0x20000, the end of
                       // the bank, so there is no following word to look at.
                       if (lines < 192)
                         expect_words(checks, out, {{"the word after the capture", 0x8000 + lines * 512, 0}});
                     }});
  // Write offset 3 is 0x18000. The first 0x8000 bytes fill the bank to its end, and the other
  // 0x10000 land at 0 to 0xFFFF.
  cases.push_back({"capture wraps within the 128 KiB of the bank", [](Fixture& f) { capture_fixture(f, 0x003F0010); },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     expect_words(checks, out,
                                  {{"word at the end of the bank", 0x1FFFE, 0x83E0},
                                   {"word wrapped to the start", 0, 0x83E0},
                                   {"last wrapped word", 0xFFFE, 0x83E0},
                                   {"word after the wrapped data", 0x10000, 0}});
                   }});
  cases.push_back({"capture mode 1 copies source B: the VRAM bank DISPCNT selects, from the read offset",
                   [](Fixture& f) {
                     capture_fixture(f, 0x25330000);
                     bank_half(f, 0, 0x8000, 0x1234);
                     bank_half(f, 0, 0x8A06, 0x5678);
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     expect_words(checks, out, {{"first word", 0, 0x1234}, {"a word on line 5", 0xA06, 0x5678}});
                   }});
  for (const CaptureBlendRow& row : kCaptureBlendRows)
    cases.push_back({row.name,
                     [row](Fixture& f) {
                       capture_fixture(f, row.source << 29 | row.evb << 8 | row.eva | 0x00330000);
                       // Fills 256 * 192 * 2 = 0x18000 bytes of bank A, the whole picture that
                       // source B reads, so the first and last words must come out alike.
                       for (u32 o = 0; o < 0x18000; o += 2) bank_half(f, 0, o, static_cast<u16>(row.source_b));
                     },
                     [row](const Fixture&, const FrameOutput& out, Checks& checks) {
                       expect_words(checks, out, {{"first word", 0, row.wanted}, {"last word", 0x17FFE, row.wanted}});
                     }});
  cases.push_back(
      {"capture reads each line of source B before writing it, and later lines see the earlier lines' "
       "result",
       [](Fixture& f) {
         capture_fixture(f, 0x40371008);
         set_a(f, &LineRegisters::dispcnt, 0x000D0000);
         for (u32 o = 0; o < 0x8000; o += 2) bank_half(f, 3, o, 0xFC00);
       },
       [](const Fixture&, const FrameOutput& out, Checks& checks) {
         expect_words(checks, out,
                      {{"line 0", 0x8000, 0xFE00}, {"line 64", 0x10000, 0xFFE0}, {"line 128", 0x18000, 0xFFE0}});
       }});
  cases.push_back({"capture takes the graphics screen whatever is displayed, before the master brightness",
                   [](Fixture& f) {
                     capture_fixture(f, 0x00330010);
                     set_a(f, &LineRegisters::dispcnt, 0);
                     // This brightness would turn the green to white, so the green word shows that
                     // the capture is taken before it.
                     set_a(f, &LineRegisters::master_bright, 0x4010);
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     expect_screen(checks, out, false, {{5, 5, kWhite}});
                     expect_words(checks, out, {{"captured word", 0, 0x83E0}});
                   }});
  cases.push_back({"capture into a bank that is not allocated to the LCDC is refused",
                   [](Fixture& f) {
                     capture_fixture(f, 0x00330000);
                     // Must follow capture_fixture, which gives bank D to the LCDC, and needs the
                     // map rebuilt once more.
                     f.vramcnt[3] = 0x84;
                     apply_vramcnt(f);
                   },
                   problem_reported()});
  cases.push_back(
      {"capture of the 3D screen (source A = 1): clear colour with alpha captured with alpha 1, alpha 0 "
       "captured with alpha 0",
       [](Fixture& f) {
         capture_fixture(f, 0x01330010);
         // The clear colour is blue with alpha 20. The capture keeps only whether alpha is 0, as
         // bit 15, so the word is 0xFC00.
         f.input.render_registers.clear_color = 0x00147C00;
       },
       [](const Fixture&, const FrameOutput& out, Checks& checks) {
         expect_words(checks, out, {{"captured word", 0, 0xFC00}});
       }});
  cases.push_back({"capture of the 3D screen with alpha 0 pixels",
                   [](Fixture& f) {
                     capture_fixture(f, 0x01330010);
                     f.input.render_registers.clear_color = 0x00007C00;
                   },
                   [](const Fixture&, const FrameOutput& out, Checks& checks) {
                     // The colour itself is still written when alpha is 0; only bit 15 is clear.
                     expect_words(checks, out, {{"captured word", 0, 0x7C00}});
                   }});
  cases.push_back(
      {"capture 128x128 packs lines and ignores the VRAM read offset in VRAM display mode",
       [](Fixture& f) {
         capture_fixture(f, 0x24030000);
         set_a(f, &LineRegisters::dispcnt, 0x00020000);
         f.input.own_vram[0x0200] = 0x42;
         f.input.own_vram[0xFEFE] = 0x73;
       },
       [](const Fixture&, const FrameOutput& out, Checks& checks) {
         expect_words(checks, out,
                      {{"start of second line", 0x100, 0x42}, {"last pixel", 0x7FFE, 0x73}, {"next pixel", 0x8000, 0}});
       }});
  return cases;
}

}  // namespace

}  // namespace mvale::video

namespace mvale {

// Builds the whole list first, then sets up, renders and checks one case at a time, and calls each
// once per case in list order. The result is a temporary, so the callback must not keep the
// reference.
void run_video_cases(const Renderer& renderer, const std::function<void(const VideoCaseResult&)>& each) {
  using namespace video;
  std::vector<Case> cases;
  // The order of the families here is the order in which results are reported.
  for (auto build : {background_cases, sprite_cases, window_cases, effect_cases, capture_cases}) {
    std::vector<Case> family = build();
    for (Case& c : family) cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    // A new fixture and a new output for each case keep the state of one case from reaching the
    // next.
    Fixture fixture = fresh_fixture();
    c.setup(fixture);
    FrameOutput output;
    renderer(fixture.input, output);
    Checks checks;
    // The checks index the screens directly, so a wrong size becomes the failure of the case and
    // its check is not run.
    if (output.top.size() != kScreenPixels || output.bottom.size() != kScreenPixels)
      checks.failures = std::format("the renderer returned screens of {} and {} pixels, not 256x192", output.top.size(),
                                    output.bottom.size());
    else
      c.check(fixture, output, checks);
    each({c.name, checks.failures, output});
  }
}

void video_selftests(const ReportFn& report) { video_selftests(report, cpu_reference_renderer()); }

// Turns each result into one report line. A failed case has its differences appended to its name,
// and a passed one is reported by name alone.
void video_selftests(const ReportFn& report, const Renderer& renderer) {
  run_video_cases(renderer, [&](const VideoCaseResult& result) {
    if (result.failures.empty())
      report(result.name, true);
    else
      report(std::format("{}: {}", result.name, result.failures), false);
  });
}

}  // namespace mvale
