#pragma once
// What the 2D line composition, its backgrounds and its sprites share: the VRAM read
// through a line's page map, the engine's context for one frame, and the line buffers.
#include "common/bytes.h"
#include "common/types.h"
#include "video/frame_records.h"
#include "video/reference_renderer.h"

namespace mvale {

using video::kNoPage;
using video::kRegionPages;

inline constexpr u32 kRegionEngineBg[2] = {0, 2};
inline constexpr u32 kRegionEngineObj[2] = {1, 3};
inline constexpr u32 kRegionBgExtPalette[2] = {4, 6};
inline constexpr u32 kRegionObjExtPalette[2] = {5, 7};
inline constexpr u32 kRegionTexture = 8;

inline void mark_page(u64 pages_read[3], u32 offset) {
  const u32 p = offset / 0x1000;
  pages_read[p / 64] |= u64{1} << (p % 64);
}

// The VRAM array seen through one page map; every byte read marks its 4 KiB page.
struct VramReader {
  const u8* vram = nullptr;
  const video::VramPageMap* map = nullptr;
  u64* pages_read = nullptr;

  // The array offset of a region byte, or kNoPage.
  u32 locate(u32 region, u32 address) const {
    address &= kRegionPages[region] * 0x4000 - 1;  // every region's size is a power of two
    const u32 base = map->page[region][address / 0x4000];
    return base == kNoPage ? kNoPage : base + (address & 0x3FFF);
  }
  bool mapped(u32 region, u32 address) const { return locate(region, address) != kNoPage; }
  u8 byte(u32 region, u32 address) const {
    const u32 at = locate(region, address);
    if (at == kNoPage || at >= kVramSize) return 0;
    mark_page(pages_read, at);
    return vram[at];
  }
  u16 half(u32 region, u32 address) const {
    return static_cast<u16>(byte(region, address) | byte(region, address + 1) << 8);
  }
};

// One engine's view of the frame being composed.
struct EngineContext {
  const video::FrameInput* input = nullptr;
  video::FrameOutput* output = nullptr;
  const u8* vram = nullptr;
  u32 engine = 0;
  PixelExplanation* explain = nullptr;  // only when it asks for this engine

  const video::LineRegisters& regs(u32 line) const { return (engine == 0 ? input->engine_a : input->engine_b)[line]; }
  VramReader reader(u32 line) const {
    return {vram, &input->vram_maps[input->line_vram_map[line]], output->pages_read};
  }
  // The engine's BG palette (256 colours) then its OBJ palette, for one line.
  const u8* palette(u32 line) const {
    return input->palettes[input->line_versions[line]].data() + std::size_t{engine} * 0x400;
  }
  const u8* oam(u32 line) const {
    return input->oams[input->line_versions[kVideoLines + line]].data() + std::size_t{engine} * 0x400;
  }
  // The line's BG palette as BG entries (intensity colours with kOpaque), converted once
  // for each palette version the frame holds.
  const u32* bg_colours(u32 line) const;

  mutable const u8* converted_palette = nullptr;  // the palette bg_colours holds
  mutable u32 converted[256] = {};
  mutable const u8* listed_oam = nullptr;  // the OAM whose drawable entries `listed` holds
  mutable u8 listed[128] = {};
  mutable u32 listed_count = 0;
};

// The halfword at a byte offset of a palette, OAM or VRAM copy (offsets stay 32-bit).
inline u16 half_at(const u8* bytes, u32 offset) { return le16(bytes + offset); }

// A BG entry: 0 transparent, else an intensity colour with bit 24 set.
inline constexpr u32 kOpaque = 1u << 24;

inline const u32* EngineContext::bg_colours(u32 line) const {
  const u8* bytes = palette(line);
  if (bytes != converted_palette) {
    for (u32 i = 0; i < 256; ++i) converted[i] = intensity_of(half_at(bytes, 2 * i)) | kOpaque;
    converted_palette = bytes;
  }
  return converted;
}

struct BgLines {
  u32 bg[4][256];
  u8 alpha_3d[256];
  bool has_3d = false;
};

struct ObjPixel {
  bool present = false;
  bool blends = false;
  u8 priority = 0;
  u8 alpha_plus_1 = 0;
  u32 colour = 0;
};

struct ObjLines {
  ObjPixel obj[256];
  bool window[256];
};

// The four BG lines (and the 3D layer's alpha) of one line.
void draw_backgrounds(const EngineContext& ctx, u32 line, BgLines& out);
// The OBJ line and the OBJ window line; returns whether the OBJ time limit cut the line.
bool draw_sprites(const EngineContext& ctx, u32 line, ObjLines& out);
// One engine's scanline: the screen line and, for engine A, the line before master brightness.
void compose_line(const EngineContext& ctx, u32 line, u32* before_brightness, u32* screen);

}  // namespace mvale
