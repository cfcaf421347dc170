/*
 * Turns the nine bank control bytes into a table that gives, for each 16 KiB page of a region, the
 * VRAM array offset behind it. The map is cleared first, then the enabled banks are placed in
 * order from A to I, each through the function for its group. The placements write into one shared
 * map and one warning text, so a later bank replaces an earlier one and only the first overlap is
 * described.
 */
#include "video/vram_bank_map.h"

#include <format>

namespace mvale {
namespace {

constexpr u32 kPage = 0x4000;
constexpr char kLetters[] = "ABCDEFGHI";

// These values index map.page and kRegionPages directly, so their order has to match both.
enum Region : u32 { kBgA = 0, kObjA, kBgB, kObjB, kBgExtA, kObjExtA, kBgExtB, kObjExtB, kTexture, kTexturePalette };

}  // namespace

void map_vram_bank_pages(video::VramPageMap& map, std::string& warning, u32 region, u32 offset, u32 bank, u32 size) {
  for (u32 k = 0; k < size; k += kPage) {
    const u32 page = (offset + k) / kPage;
    // Pages past the region's end are dropped, not wrapped, which also keeps the write below
    // inside the region.
    if (page >= video::kRegionPages[region]) continue;
    if (map.page[region][page] != video::kNoPage && warning.empty())
      warning = std::format(
          "VRAM bank {} and another bank are mapped over the same addresses of region {} (page {}): the hardware "
          "ORs their data",
          kLetters[bank], region, page);
    map.page[region][page] = kBankOffsets[bank] + k;
  }
}

namespace {

// One enabled bank's placement: its MST and OFS, and where its pages go.
struct BankPlacement {
  video::VramPageMap& map;
  std::string& warning;
  u32 bank;
  u32 mst;
  u32 ofs;
  u32 size;

  void at(u32 region, u32 offset, u32 n) const { map_vram_bank_pages(map, warning, region, offset, bank, n); }
  void at(u32 region, u32 offset) const { at(region, offset, size); }
};

void place_a_to_d(const BankPlacement& b) {
  // With MST 0 the bank gets no pages, only its LCDC flag.
  if (b.mst == 0)
    b.map.lcdc[b.bank] = 1;
  else if (b.mst == 1)
    b.at(kBgA, b.ofs * 0x20000);
  else if (b.mst == 2 && b.bank <= 1)
    b.at(kObjA, (b.ofs & 1) * 0x20000);
  else if (b.mst == 3)
    b.at(kTexture, b.ofs * 0x20000);
  else if (b.mst == 4 && b.bank == 2)
    b.at(kBgB, 0);
  else if (b.mst == 4 && b.bank == 3)
    b.at(kObjB, 0);
}

void place_e(const BankPlacement& b) {
  if (b.mst == 1)
    b.at(kBgA, 0);
  else if (b.mst == 2)
    b.at(kObjA, 0);
  else if (b.mst == 3)
    b.at(kTexturePalette, 0);
  else if (b.mst == 4)
    b.at(kBgExtA, 0, 0x8000);
}

void place_f_or_g(const BankPlacement& b) {
  // OFS bit 0 adds 0x4000 and bit 1 adds 0x10000: OFS 3 gives 0x14000, so the bank appears at
  // pages 5 and 7 of the region.
  const u32 g = (b.ofs & 1) * 0x4000 + (b.ofs >> 1) * 0x10000;
  if (b.mst == 1 || b.mst == 2) {
    const u32 region = b.mst == 1 ? kBgA : kObjA;
    b.at(region, g);
    b.at(region, g + 0x8000);
  } else if (b.mst == 3) {
    b.at(kTexturePalette, g);
  } else if (b.mst == 4) {
    b.at(kBgExtA, (b.ofs & 1) * 0x4000);
  } else if (b.mst == 5) {
    b.at(kObjExtA, 0);
  }
}

void place_h(const BankPlacement& b) {
  if (b.mst == 1) {
    b.at(kBgB, 0);
    b.at(kBgB, 0x10000);
  } else if (b.mst == 2) {
    b.at(kBgExtB, 0);
  }
}

void place_i(const BankPlacement& b) {
  if (b.mst == 1) {
    // These are pages 2, 3, 6 and 7, the ones bank H leaves free when it takes 0, 1, 4 and 5.
    for (u32 at : {0x8000u, 0xC000u, 0x18000u, 0x1C000u}) b.at(kBgB, at);
  } else if (b.mst == 2) {
    for (u32 at = 0; at < 0x20000; at += 0x4000) b.at(kObjB, at);
  } else if (b.mst == 3) {
    b.at(kObjExtB, 0);
  }
}

}  // namespace

std::string vram_bank_map(const u8 vramcnt[9], video::VramPageMap& map) {
  // Overlap detection relies on this reset: a page left from an earlier call would count as a
  // second bank.
  for (auto& region : map.page)
    for (u32& page : region) page = video::kNoPage;
  for (u8& flag : map.lcdc) flag = 0;
  std::string warning;
  for (u32 bank = 0; bank < 9; ++bank) {
    const u8 control = vramcnt[bank];
    if ((control & 0x80) == 0) continue;
    const bool two_bit = bank == 0 || bank == 1 || bank == 7 || bank == 8;
    const BankPlacement placement{.map = map,
                                  .warning = warning,
                                  .bank = bank,
                                  .mst = control & (two_bit ? 3u : 7u),
                                  .ofs = (control >> 3) & 3u,
                                  .size = kBankSizes[bank]};
    if (bank <= 3)
      place_a_to_d(placement);
    else if (bank == 4)
      place_e(placement);
    else if (bank <= 6)
      place_f_or_g(placement);
    else if (bank == 7)
      place_h(placement);
    else
      place_i(placement);
  }
  return warning;
}

// The limits repeat the starts in kBankOffsets and must change with them; anything from 0xA0000 up
// yields I.
char vram_bank_letter(u32 b) {
  if (b < 0x20000) return 'A';
  if (b < 0x40000) return 'B';
  if (b < 0x60000) return 'C';
  if (b < 0x80000) return 'D';
  if (b < 0x90000) return 'E';
  if (b < 0x94000) return 'F';
  if (b < 0x98000) return 'G';
  if (b < 0xA0000) return 'H';
  return 'I';
}

}  // namespace mvale
