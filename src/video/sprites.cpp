// The sprite step of the line composition: the 128 OAM entries of one engine scanned
// for one line under the OBJ time limit, into the OBJ line and the OBJ window line.
#include <algorithm>

#include "cpu/io_fields.h"
#include "video/composition.h"
#include "video/frame_rules.h"

namespace mvale {
namespace {

// Both tables are indexed by shape, then size: shape 1, size 2 is 32 by 16. Shape 3 has no row, so
// sprite_at must reject it before the lookup.
constexpr u8 kWidths[3][4] = {{8, 16, 32, 64}, {16, 32, 32, 64}, {8, 8, 16, 32}};
constexpr u8 kHeights[3][4] = {{8, 16, 32, 64}, {8, 8, 16, 32}, {16, 32, 32, 64}};
// Time charged for an OAM entry that puts nothing on the line.
constexpr s32 kNotDrawnCost = 2;

struct Sprite {
  u16 a0, a1, a2;
  u32 index;
  s32 x;
  u32 y;
  u32 width, height;  // the image
  u32 box_w, box_h;   // the box on the screen
  bool affine;
};

// The sprite's colour at one texel: an intensity colour with kOpaque, or 0.
u32 texel(const EngineContext& ctx, const VramReader& vram, const u8* obj_palette, io::Dispcnt dispcnt, const Sprite& s,
          u32 tx, u32 ty) {
  const u32 region = kRegionEngineObj[ctx.engine];
  const u32 tile = s.a2 & 0x3FF;
  if (((s.a0 >> 10) & 3) == 3) {
    u32 address;
    if (!dispcnt.obj_bitmaps_1d()) {
      const u32 mask = dispcnt.obj_bitmap_256_wide() ? 31 : 15;
      const u32 bitmap_w = dispcnt.obj_bitmap_256_wide() ? 256 : 128;
      // The low bits of the number step 8 pixels (16 bytes) sideways and the rest step 8 rows: at
      // 128 wide, 16 * 128 = 2048 bytes is 8 rows of 256.
      address = (tile & mask) * 16 + (tile & ~mask) * 128 + (ty * bitmap_w + tx) * 2;
    } else {
      // The 256-byte step applies to engine 0 alone; the other engine keeps 128 whatever the bit
      // says.
      const u32 step = ctx.engine == 0 && dispcnt.obj_bitmap_boundary_256() ? 256 : 128;
      address = tile * step + (ty * s.width + tx) * 2;
    }
    const u16 value = vram.half(region, address);
    return (value & 0x8000) != 0 ? intensity_of(value) | kOpaque : 0;
  }
  const bool colours_256 = (s.a0 & 0x2000) != 0;
  const u32 tile_size = colours_256 ? 64 : 32;
  u32 address;
  // In the 2D layout tile rows are 1024 bytes apart for both colour depths. Tile 5 in 16 colours
  // at texel (10, 17) starts at 160 + 2 * 1024 + 32 = 2240.
  if (!dispcnt.obj_tiles_1d())
    address = tile * 32 + (ty / 8) * 1024 + (tx / 8) * tile_size;
  else
    address = tile * (32u << dispcnt.obj_tile_boundary()) + ((ty / 8) * (s.width / 8) + tx / 8) * tile_size;
  const u32 row = ty % 8, column = tx % 8;
  const u32 palette_number = s.a2 >> 12;
  if (!colours_256) {
    const u8 pair = vram.byte(region, address + row * 4 + column / 2);
    // The low nibble is the left pixel of the pair.
    const u32 index = (column & 1) != 0 ? pair >> 4 : pair & 15u;
    return index == 0 ? 0 : intensity_of(half_at(obj_palette, 2 * (palette_number * 16 + index))) | kOpaque;
  }
  const u32 index = vram.byte(region, address + row * 8 + column);
  if (index == 0) return 0;
  // Without extended palettes a 256-colour sprite ignores its palette number.
  if (!dispcnt.obj_ext_palettes()) return intensity_of(half_at(obj_palette, 2 * index)) | kOpaque;
  const u32 ext = kRegionObjExtPalette[ctx.engine];
  // The texel still covers what is behind it, with colour 0, and the flag becomes a problem text
  // at the end of render_frame.
  if (!vram.mapped(ext, 0)) {
    ctx.output->problem_flags |= ctx.engine == 0 ? kObjExtPaletteUnmappedA : kObjExtPaletteUnmappedB;
    return kOpaque;
  }
  return intensity_of(vram.half(ext, (palette_number * 256 + index) * 2)) | kOpaque;
}

void draw_sprite(const EngineContext& ctx, u32 line, const u8* oam, const VramReader& vram, const u8* obj_palette,
                 io::Dispcnt dispcnt, u32 mosaic, const Sprite& s, u32 columns, ObjLines& out) {
  const u32 mode = (s.a0 >> 10) & 3;
  const u32 alpha = s.a2 >> 12;
  // A bitmap sprite with alpha 0 is invisible, yet draw_sprites has already charged its time.
  if (mode == 3 && alpha == 0) return;
  const u32 mosaic_w = ((mosaic >> 8) & 15) + 1, mosaic_h = ((mosaic >> 12) & 15) + 1;
  const bool mosaic_on = (s.a0 & 0x1000) != 0;
  u32 row = (line - s.y) & 0xFF;
  if (mosaic_on) {
    row = (line - line % mosaic_h - s.y) & 0xFF;
    if (row >= s.box_h) row = 0;
  }
  s32 pa = 0, pb = 0, pc = 0, pd = 0;
  if (s.affine) {
    // A parameter group is spread over four OAM entries, one signed 8.8 value in the last halfword
    // of each.
    const u32 group = (s.a1 >> 9) & 31;
    pa = static_cast<s16>(half_at(oam, (group * 4 + 0) * 8 + 6));
    pb = static_cast<s16>(half_at(oam, (group * 4 + 1) * 8 + 6));
    pc = static_cast<s16>(half_at(oam, (group * 4 + 2) * 8 + 6));
    pd = static_cast<s16>(half_at(oam, (group * 4 + 3) * 8 + 6));
  }
  const u32 priority = (s.a2 >> 10) & 3;
  for (u32 k = 0; k < columns; ++k) {
    const s32 sx = s.x + static_cast<s32>(k);
    if (sx < 0 || sx > 255) continue;
    s32 column = static_cast<s32>(k);
    // Mosaic blocks are aligned to the screen, not the sprite, so a block that begins left of the
    // sprite uses its column 0.
    if (mosaic_on) column = std::max(0, column - sx % static_cast<s32>(mosaic_w));
    s32 tx, ty;
    if (s.affine) {
      // Coordinates run from the box centre to the image centre. With pa 256 and pb 0, a 32-wide
      // image in a 64-wide box has column 16 at u = -16, which is texel 0.
      const s32 u = column - static_cast<s32>(s.box_w / 2), v = static_cast<s32>(row) - static_cast<s32>(s.box_h / 2);
      tx = ((pa * u + pb * v) >> 8) + static_cast<s32>(s.width / 2);
      ty = ((pc * u + pd * v) >> 8) + static_cast<s32>(s.height / 2);
      if (tx < 0 || ty < 0 || tx >= static_cast<s32>(s.width) || ty >= static_cast<s32>(s.height)) continue;
    } else {
      // Flips exist only here: in an affine sprite the same bits are part of the group number.
      tx = (s.a1 & 0x1000) != 0 ? static_cast<s32>(s.width) - 1 - column : column;
      ty = (s.a1 & 0x2000) != 0 ? static_cast<s32>(s.height - 1 - row) : static_cast<s32>(row);
    }
    const u32 colour = texel(ctx, vram, obj_palette, dispcnt, s, static_cast<u32>(tx), static_cast<u32>(ty));
    if (colour == 0) continue;
    const u32 x = static_cast<u32>(sx);
    // A window sprite marks its shape and leaves colour and priority alone.
    if (mode == 2) {
      out.window[x] = true;
      continue;
    }
    ObjPixel& pixel = out.obj[x];
    // The lower priority number wins. Entries come in OAM order, so on a tie the earlier one keeps
    // the pixel.
    if (pixel.present && priority >= pixel.priority) continue;
    pixel.present = true;
    pixel.blends = mode == 1 || mode == 3;
    pixel.priority = static_cast<u8>(priority);
    // Zero means not a bitmap sprite; bitmap alphas 1 to 15 are stored as 2 to 16.
    pixel.alpha_plus_1 = static_cast<u8>(mode == 3 ? alpha + 1 : 0);
    pixel.colour = colour & 0xFFFFFFu;
  }
}

// The OAM entry `n`; false when no line draws it (a shape or size it cannot have, hidden,
// or wholly left of the screen).
bool sprite_at(const u8* oam, u32 n, Sprite& s) {
  s.a0 = half_at(oam, n * 8);
  s.a1 = half_at(oam, n * 8 + 2);
  s.a2 = half_at(oam, n * 8 + 4);
  s.index = n;
  const u32 shape = s.a0 >> 14, size = s.a1 >> 14;
  s.affine = (s.a0 & 0x100) != 0;
  const bool double_size = (s.a0 & 0x200) != 0;
  // Without affine, the double-size bit hides the sprite.
  if (shape == 3 || (!s.affine && double_size)) return false;
  s.width = kWidths[shape][size];
  s.height = kHeights[shape][size];
  s.box_w = s.affine && double_size ? 2 * s.width : s.width;
  s.box_h = s.affine && double_size ? 2 * s.height : s.height;
  s.y = s.a0 & 0xFF;
  // Sign-extends the 9-bit x: 0x1FF is -1 and 0x100 is -256.
  s.x = static_cast<s32>(static_cast<u32>(s.a1 & 0x1FF) << 23) >> 23;
  return s.x + static_cast<s32>(s.box_w) >= 1;
}

// The entries of one OAM version that some line draws, in OAM order, listed once per version.
const u8* drawable_sprites(const EngineContext& ctx, const u8* oam, u32& count) {
  // The pointer stands for the OAM version, so the bytes behind it must not change while this
  // context is in use.
  if (ctx.listed_oam != oam) {
    ctx.listed_count = 0;
    for (u32 n = 0; n < 128; ++n) {
      Sprite s;
      if (sprite_at(oam, n, s)) ctx.listed[ctx.listed_count++] = static_cast<u8>(n);
    }
    ctx.listed_oam = oam;
  }
  count = ctx.listed_count;
  return ctx.listed;
}

}  // namespace

// Returns true when the time limit cut at least one sprite on this line. Both output lines are
// cleared first.
bool draw_sprites(const EngineContext& ctx, u32 line, ObjLines& out) {
  std::fill(std::begin(out.obj), std::end(out.obj), ObjPixel{});
  std::fill(std::begin(out.window), std::end(out.window), false);
  const video::LineRegisters& regs = ctx.regs(line);
  const io::Dispcnt dispcnt{regs.dispcnt};
  const u32 mosaic = regs.mosaic;
  const u8* oam = ctx.oam(line);
  const u8* obj_palette = ctx.palette(line) + 0x200;
  const VramReader vram = ctx.reader(line);
  const s32 budget = dispcnt.obj_hblank_free() ? 1530 : 2124;
  s32 used = 0;
  bool cut = false;
  // Only the entries that can show on some line are looked at; the others between two
  // drawn ones cost what an entry not drawn costs (the sum saturates as the steps did).
  u32 count = 0;
  const u8* list = drawable_sprites(ctx, oam, count);
  u32 next = 0;  // the OAM index after the last drawn entry
  for (u32 k = 0; k < count; ++k) {
    Sprite s;
    sprite_at(oam, list[k], s);
    // Skipping leaves next unchanged, so this entry is charged with the gap before the next drawn
    // one.
    if (((line - s.y) & 0xFF) >= s.box_h) continue;
    // If entry 3 was drawn last and entry 10 is next, the six between them cost 12.
    used = std::min(budget, used + kNotDrawnCost * static_cast<s32>(s.index - next));
    next = s.index + 1;
    // The full box is charged, including columns off the screen: a 128-wide affine box costs 266.
    const s32 cost = s.affine ? 2 * static_cast<s32>(s.box_w) + 10 : static_cast<s32>(s.box_w);
    const s32 left = budget - used;
    u32 columns = s.box_w;
    if (cost > left) {
      cut = true;
      // Only the columns that still fit are drawn, from the left. An affine sprite pays its 10
      // first: 30 left gives 10 columns.
      columns = static_cast<u32>(s.affine ? (left < 11 ? 0 : (left - 10) / 2) : left);
    }
    // After a cut the budget is used up, so the later sprites on this line get no columns.
    used = std::min(budget, used + cost);
    if (columns > 0) draw_sprite(ctx, line, oam, vram, obj_palette, dispcnt, mosaic, s, columns, out);
  }
  return cut;
}

}  // namespace mvale
