#pragma once
// One VRAMCNT state (the nine bank control bytes) as a page map: which bank backs each
// 16 KiB page of each VRAM region a renderer reads, and which of banks A-D are LCDC.
#include <string>

#include "common/types.h"
#include "video/frame_records.h"

namespace mvale {

inline constexpr u32 kBankOffsets[9] = {0x00000, 0x20000, 0x40000, 0x60000, 0x80000,
                                        0x90000, 0x94000, 0x98000, 0xA0000};
inline constexpr u32 kBankSizes[9] = {0x20000, 0x20000, 0x20000, 0x20000, 0x10000, 0x4000, 0x4000, 0x8000, 0x4000};

// Fills the map; returns the first overlap warning, or an empty text.
std::string vram_bank_map(const u8 vramcnt[9], video::VramPageMap& map);
// Maps n bytes of bank b at offset o of region r; the later bank wins an overlap.
void map_vram_bank_pages(video::VramPageMap& map, std::string& warning, u32 region, u32 offset, u32 bank, u32 size);

// The letter of the bank holding a VRAM array offset.
char vram_bank_letter(u32 offset);

}  // namespace mvale
