// The background step of the line composition: each enabled BG of one engine on one
// line as 256 BG entries (0 transparent, else an intensity colour with bit 24 set).
#include <algorithm>
#include <cstring>

#include "cpu/io_fields.h"
#include "video/composition.h"
#include "video/frame_rules.h"

namespace mvale {
namespace {

enum Kind : u8 { kNone, kText, kAffine, kExtended, kLarge, k3d };

// Indexed by the BG mode (0 to 7) and the BG number. Rotating kinds appear just in the columns of
// BG2 and BG3, which draw_rotated relies on for its affine index.
constexpr Kind kKinds[8][4] = {
    {kText, kText, kText, kText},     {kText, kText, kText, kAffine},     {kText, kText, kAffine, kAffine},
    {kText, kText, kText, kExtended}, {kText, kText, kAffine, kExtended}, {kText, kText, kExtended, kExtended},
    {k3d, kNone, kLarge, kNone},      {kNone, kNone, kNone, kNone},
};

// What one BG reads while it is drawn on one line.
struct BgDraw {
  const EngineContext* ctx;
  VramReader vram;
  const u32* colours;  // the engine's BG palette as BG entries
  u32 engine;
  u32 index;          // 0-3
  bool ext_palettes;  // DISPCNT bit 30
  u32* out;

  u32 palette_colour(u32 index_in_palette) const { return colours[index_in_palette]; }
  u32 ext_colour(u32 slot, u32 palette_number, u32 colour_index) const {
    const u32 region = kRegionBgExtPalette[engine];
    // A slot is 0x2000 bytes and the page map works in steps of 0x4000, so checking the slot's
    // first byte covers all of it.
    if (!vram.mapped(region, slot * 0x2000)) {
      ctx->output->problem_flags |= engine == 0 ? kBgExtPaletteUnmappedA : kBgExtPaletteUnmappedB;
      return kOpaque;  // opaque black
    }
    // A slot holds 16 palettes of 256 two-byte colours. Slot 1, palette 3, colour 5 is read at
    // 0x2000 + 0x600 + 0xA = 0x260A.
    return intensity_of(vram.half(region, slot * 0x2000 + palette_number * 512 + colour_index * 2)) | kOpaque;
  }
};

// Moves x back to the first pixel of its mosaic block: with width 4, x = 6 gives 4. The width must
// not be 0; the caller passes 1 to 16.
u32 mosaic_x(u32 x, bool mosaic, u32 width) { return mosaic ? x - x % width : x; }

// The colour indices of the row of a text BG's tile that line `y` shows, in screen order.
void decode_tile_row(const BgDraw& d, u32 region, u32 tile_base, u16 entry, u32 y, bool colours_256, u8 (&indices)[8]) {
  const u32 tile = entry & 0x3FF;
  const bool flip_x = (entry & 0x400) != 0;
  const u32 row = (entry & 0x800) != 0 ? 7 - y % 8 : y % 8;
  u8 raw[8];
  if (!colours_256) {
    for (size_t k = 0; k < 4; ++k) {
      const u8 pair = d.vram.byte(region, tile_base + tile * 32 + row * 4 + u32(k));
      // With 16 colours a byte holds two pixels and the low four bits are the left one: 0x21 gives
      // 1, then 2.
      raw[2 * k] = pair & 15;
      raw[2 * k + 1] = pair >> 4;
    }
  } else {
    for (u32 k = 0; k < 8; ++k) raw[k] = d.vram.byte(region, tile_base + tile * 64 + row * 8 + k);
  }
  for (u32 column = 0; column < 8; ++column) indices[flip_x ? 7 - column : column] = raw[column];
}

void draw_text(const BgDraw& d, const video::LineRegisters& src, u32 src_line, bool mosaic, u32 mosaic_w) {
  const io::Bgcnt cnt{src.bgcnt[d.index]};
  const io::Dispcnt dispcnt{src.dispcnt};
  const u32 region = kRegionEngineBg[d.engine];
  u32 map_base = cnt.screen_base();
  u32 tile_base = cnt.char_base();
  // Engine A adds the coarse bases from DISPCNT to those of the BG; engine B has just the latter.
  if (d.engine == 0) {
    map_base += dispcnt.screen_base();
    tile_base += dispcnt.char_base();
  }
  const u32 hofs = src.hofs(d.index), vofs = src.vofs(d.index);
  const bool wide = cnt.wide(), tall = cnt.tall(), colours_256 = cnt.colours_256();
  // The scrolled position wraps at 512; a map 256 pixels high wraps sooner because its block
  // number ignores bit 8.
  const u32 y = (src_line + vofs) & 0x1FF;
  // BG0 can use slot 0 or 2 and BG1 slot 1 or 3, while BG2 and BG3 are fixed to the slot of their
  // own number.
  const u32 slot = d.index < 2 ? d.index + (cnt.ext_palette_slot_high() ? 2 : 0) : d.index;
  // A tile's row is read once for the pixels that show it (its bytes share one page,
  // so the pages read are the same as a pixel at a time).
  u32 decoded_column = ~0u;  // the tile column (tx / 8) that `indices` holds
  u32 palette_number = 0;
  u8 indices[8] = {};
  for (u32 x = 0; x < 256; ++x) {
    const u32 tx = (mosaic_x(x, mosaic, mosaic_w) + hofs) & 0x1FF;
    if (tx / 8 != decoded_column) {
      decoded_column = tx / 8;
      // A map consists of blocks of 32 by 32 entries, 0x800 bytes each, with the right half before
      // the lower one. In a 512 by 512 map, tx = 300 and y = 260 give block 1 + 2 = 3; in a map
      // that is tall but not wide, the lower half is block 1.
      const u32 block = (wide ? (tx >> 8) & 1 : 0) + (tall ? ((y >> 8) & 1) * (wide ? 2 : 1) : 0);
      const u16 entry = d.vram.half(region, map_base + block * 0x800 + (((y / 8) % 32) * 32 + (tx / 8) % 32) * 2);
      // Kept along with the decoded indices, since both belong to the same map entry.
      palette_number = entry >> 12;
      decode_tile_row(d, region, tile_base, entry, y, colours_256, indices);
    }
    const u32 index = indices[tx % 8];
    if (!colours_256) {
      d.out[x] = index == 0 ? 0 : d.palette_colour(palette_number * 16 + index);
    } else if (index == 0) {
      d.out[x] = 0;
    } else {
      d.out[x] = d.ext_palettes ? d.ext_colour(slot, palette_number, index) : d.palette_colour(index);
    }
  }
}

// How a rotating BG's pixels are stored, and the sizes and bases it reads them from.
struct RotatedLayout {
  enum Form { kTiles8, kTiles16, kBitmap256, kDirect, kLargeBitmap } form = kTiles8;
  u32 width = 0, height = 0;
  u32 map_base = 0, tile_base = 0, bitmap_base = 0;
};

RotatedLayout rotated_layout(const BgDraw& d, Kind kind, io::Bgcnt cnt, io::Dispcnt dispcnt) {
  RotatedLayout l;
  const u32 size = cnt.size();
  l.map_base = cnt.screen_base();
  l.tile_base = cnt.char_base();
  if (d.engine == 0) {
    l.map_base += dispcnt.screen_base();
    l.tile_base += dispcnt.char_base();
  }
  l.bitmap_base = cnt.bitmap_base();
  // Square areas of 128, 256, 512 or 1024 pixels; the bitmap kinds replace them below.
  l.width = l.height = 128u << size;
  if (kind == kAffine) {
    l.form = RotatedLayout::kTiles8;
  } else if (kind == kExtended) {
    // For an extended BG the 256-colour bit selects the storage: clear means tiles with 16-bit map
    // entries, set means a bitmap.
    if (!cnt.colours_256()) {
      l.form = RotatedLayout::kTiles16;
    } else {
      l.form = cnt.direct_colour() ? RotatedLayout::kDirect : RotatedLayout::kBitmap256;
      constexpr u32 kW[4] = {128, 256, 512, 512}, kH[4] = {128, 256, 256, 512};
      l.width = kW[size];
      l.height = kH[size];
    }
  } else {
    l.form = RotatedLayout::kLargeBitmap;
    // Sizes 2 and 3 raise a problem flag and are drawn with the 1024 by 512 area of size 1.
    if (size >= 2) d.ctx->output->problem_flags |= kLargeBitmapSizeA;
    l.width = size == 0 ? 512 : 1024;
    l.height = size == 0 ? 1024 : 512;
  }
  return l;
}

// The BG entry of the rotating BG's pixel (ux, uy), inside its area.
u32 rotated_colour(const BgDraw& d, const RotatedLayout& l, u32 region, u32 ux, u32 uy) {
  switch (l.form) {
    case RotatedLayout::kTiles8: {
      // Map entries of one byte carry no flips and no palette number. With width 256, the pixel
      // (20, 9) uses entry 1 * 32 + 2 = 34 and byte 1 * 8 + 4 = 12 of that tile.
      const u32 tile = d.vram.byte(region, l.map_base + (uy / 8) * (l.width / 8) + ux / 8);
      const u32 index = d.vram.byte(region, l.tile_base + tile * 64 + (uy % 8) * 8 + ux % 8);
      return index == 0 ? 0 : d.palette_colour(index);
    }
    case RotatedLayout::kTiles16: {
      const u16 entry = d.vram.half(region, l.map_base + ((uy / 8) * (l.width / 8) + ux / 8) * 2);
      const u32 column = (entry & 0x400) != 0 ? 7 - ux % 8 : ux % 8;
      const u32 row = (entry & 0x800) != 0 ? 7 - uy % 8 : uy % 8;
      const u32 index = d.vram.byte(region, l.tile_base + (entry & 0x3FFu) * 64 + row * 8 + column);
      if (index == 0) return 0;
      return d.ext_palettes ? d.ext_colour(d.index, entry >> 12, index) : d.palette_colour(index);
    }
    case RotatedLayout::kBitmap256: {
      const u32 index = d.vram.byte(region, l.bitmap_base + uy * l.width + ux);
      return index == 0 ? 0 : d.palette_colour(index);
    }
    case RotatedLayout::kDirect: {
      const u16 value = d.vram.half(region, l.bitmap_base + (uy * l.width + ux) * 2);
      // Bit 15 decides visibility, so black with the bit set is opaque, unlike index 0 in the
      // palette forms.
      return (value & 0x8000) != 0 ? intensity_of(value) | kOpaque : 0;
    }
    case RotatedLayout::kLargeBitmap: {
      // The large bitmap starts at the beginning of the region and uses none of the bases.
      const u32 index = d.vram.byte(region, uy * l.width + ux);
      return index == 0 ? 0 : d.palette_colour(index);
    }
  }
  return 0;
}

void draw_rotated(const BgDraw& d, Kind kind, const video::LineRegisters& src, bool mosaic, u32 mosaic_w) {
  const io::Bgcnt cnt{src.bgcnt[d.index]};
  const u32 region = kRegionEngineBg[d.engine];
  const video::BgAffine& affine = src.affine[d.index - 2];
  const s32 pa = affine.pa();
  const s32 pc = affine.pc();
  // Unsigned arithmetic lets the sums below wrap around, where signed overflow would be undefined.
  const u32 ref_x = static_cast<u32>(affine.x), ref_y = static_cast<u32>(affine.y);
  const bool wrap = cnt.wraps();
  const RotatedLayout layout = rotated_layout(d, kind, cnt, io::Dispcnt{src.dispcnt});
  const s32 width = static_cast<s32>(layout.width), height = static_cast<s32>(layout.height);
  for (u32 x = 0; x < 256; ++x) {
    const u32 s = mosaic_x(x, mosaic, mosaic_w);
    // The coordinates have 8 fraction bits. A start of 0x1000 (16.0) and a step of 0x80 (0.5) give
    // 5376 >> 8 = 21 at x = 10. The shift is done on the signed value, so a point just left of the
    // area gives -1 and not 0.
    s32 tx = static_cast<s32>(ref_x + static_cast<u32>(pa) * s) >> 8;
    s32 ty = static_cast<s32>(ref_y + static_cast<u32>(pc) * s) >> 8;
    if (wrap) {
      // The mask works because each width and height from rotated_layout is a power of two; -1
      // becomes 255 in a width of 256.
      tx &= width - 1;
      ty &= height - 1;
    } else if (tx < 0 || ty < 0 || tx >= width || ty >= height) {
      d.out[x] = 0;
      continue;
    }
    d.out[x] = rotated_colour(d, layout, region, static_cast<u32>(tx), static_cast<u32>(ty));
  }
}

void draw_3d_layer(const EngineContext& ctx, u32 line, BgLines& out) {
  out.has_3d = true;
  const std::vector<u32>& image = ctx.output->image_3d;
  for (u32 x = 0; x < 256; ++x) {
    // Without a complete 3D image the layer is transparent.
    const u32 pixel = image.size() == kScreenPixels ? image[std::size_t{line} * 256 + x] : 0;
    const u32 alpha = (pixel >> 24) & 31;
    // Any alpha from 1 to 31 makes the BG entry opaque; the degree is kept apart in alpha_3d,
    // which is written just here and so holds valid values only while has_3d is true.
    out.bg[0][x] = alpha >= 1 ? (pixel & 0xFFFFFFu) | kOpaque : 0;
    out.alpha_3d[x] = static_cast<u8>(alpha);
  }
}

}  // namespace

void draw_backgrounds(const EngineContext& ctx, u32 line, BgLines& out) {
  const video::LineRegisters& regs = ctx.regs(line);
  const io::Dispcnt dispcnt{regs.dispcnt};
  const u32 mode = dispcnt.bg_mode();
  const u32 mosaic = regs.mosaic;
  // The fields hold the block size less one, so both sizes are 1 to 16 and can be divided by.
  const u32 mosaic_w = (mosaic & 15) + 1, mosaic_h = ((mosaic >> 4) & 15) + 1;
  out.has_3d = false;
  for (u32 i = 0; i < 4; ++i) {
    // Cleared before the checks, so a BG that is off or has no kind reads as transparent.
    std::memset(out.bg[i], 0, sizeof out.bg[i]);
    if (!dispcnt.bg_on(i)) continue;
    Kind kind = kKinds[mode][i];
    // Engine A shows 3D in BG0 either through mode 6 or through the DISPCNT bit, which overrides
    // the text kind of the other modes.
    if (i == 0 && ctx.engine == 0 && (kind == k3d || dispcnt.bg0_is_3d())) {
      draw_3d_layer(ctx, line, out);
      continue;
    }
    // Engine B gets here with the 3D kind in mode 6, and its BG0 stays empty.
    if (kind == kNone || kind == k3d) continue;
    const bool mosaic_on = io::Bgcnt{regs.bgcnt[i]}.mosaic();
    const u32 src_line = mosaic_on ? line - line % mosaic_h : line;
    const video::LineRegisters& src = ctx.regs(src_line);
    // The VRAM map, the palette and the extended-palette bit come from the line being drawn, not
    // from the mosaic's source line.
    const BgDraw d{&ctx, ctx.reader(line), ctx.bg_colours(line), ctx.engine, i, dispcnt.bg_ext_palettes(), out.bg[i]};
    if (kind == kText)
      draw_text(d, src, src_line, mosaic_on, mosaic_w);
    else
      draw_rotated(d, kind, src, mosaic_on, mosaic_w);
  }
}

}  // namespace mvale
