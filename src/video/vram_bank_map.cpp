#include "video/vram_bank_map.h"

#include <format>

namespace mvale {
namespace {

constexpr u32 kPage = 0x4000;
constexpr char kLetters[] = "ABCDEFGHI";

enum Region : u32 { kBgA = 0, kObjA, kBgB, kObjB, kBgExtA, kObjExtA, kBgExtB, kObjExtB, kTexture, kTexturePalette };

}  // namespace

void map_vram_bank_pages(video::VramPageMap& map, std::string& warning, u32 region, u32 offset, u32 bank, u32 size) {
  for (u32 k = 0; k < size; k += kPage) {
    const u32 page = (offset + k) / kPage;
    if (page >= video::kRegionPages[region]) continue;
    if (map.page[region][page] != video::kNoPage && warning.empty())
      warning = std::format(
          "VRAM bank {} and another bank are mapped over the same addresses of region {} (page {}): the hardware "
          "ORs their data",
          kLetters[bank], region, page);
    map.page[region][page] = kBankOffsets[bank] + k;
  }
}

std::string vram_bank_map(const u8 vramcnt[9], video::VramPageMap& map) {
  for (auto& region : map.page)
    for (u32& page : region) page = video::kNoPage;
  for (u8& flag : map.lcdc) flag = 0;
  std::string warning;
  for (u32 bank = 0; bank < 9; ++bank) {
    const u8 control = vramcnt[bank];
    if ((control & 0x80) == 0) continue;
    const bool two_bit = bank == 0 || bank == 1 || bank == 7 || bank == 8;
    const u32 mst = control & (two_bit ? 3 : 7);
    const u32 ofs = (control >> 3) & 3;
    const u32 size = kBankSizes[bank];
    auto map_at = [&](u32 region, u32 offset, u32 n) { map_vram_bank_pages(map, warning, region, offset, bank, n); };
    if (bank <= 3) {  // A, B, C, D
      if (mst == 0)
        map.lcdc[bank] = 1;
      else if (mst == 1)
        map_at(kBgA, ofs * 0x20000, size);
      else if (mst == 2 && bank <= 1)
        map_at(kObjA, (ofs & 1) * 0x20000, size);
      else if (mst == 3)
        map_at(kTexture, ofs * 0x20000, size);
      else if (mst == 4 && bank == 2)
        map_at(kBgB, 0, size);
      else if (mst == 4 && bank == 3)
        map_at(kObjB, 0, size);
    } else if (bank == 4) {  // E
      if (mst == 1)
        map_at(kBgA, 0, size);
      else if (mst == 2)
        map_at(kObjA, 0, size);
      else if (mst == 3)
        map_at(kTexturePalette, 0, size);
      else if (mst == 4)
        map_at(kBgExtA, 0, 0x8000);
    } else if (bank <= 6) {  // F, G
      const u32 g = (ofs & 1) * 0x4000 + (ofs >> 1) * 0x10000;
      if (mst == 1 || mst == 2) {
        const u32 region = mst == 1 ? kBgA : kObjA;
        map_at(region, g, size);
        map_at(region, g + 0x8000, size);
      } else if (mst == 3) {
        map_at(kTexturePalette, g, size);
      } else if (mst == 4) {
        map_at(kBgExtA, (ofs & 1) * 0x4000, size);
      } else if (mst == 5) {
        map_at(kObjExtA, 0, size);
      }
    } else if (bank == 7) {  // H
      if (mst == 1) {
        map_at(kBgB, 0, size);
        map_at(kBgB, 0x10000, size);
      } else if (mst == 2) {
        map_at(kBgExtB, 0, size);
      }
    } else {  // I
      if (mst == 1) {
        for (u32 at : {0x8000u, 0xC000u, 0x18000u, 0x1C000u}) map_at(kBgB, at, size);
      } else if (mst == 2) {
        for (u32 at = 0; at < 0x20000; at += 0x4000) map_at(kObjB, at, size);
      } else if (mst == 3) {
        map_at(kObjExtB, 0, size);
      }
    }
  }
  return warning;
}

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
