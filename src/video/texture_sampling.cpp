// Texture sampling: the nearest texel, no filtering. Coordinates repeat, mirror or
// clamp per TEXIMAGE_PARAM; an unmapped page reads zeros.
#include "video/texture_sampling.h"

#include <algorithm>

namespace mvale::raster {
namespace {

constexpr u32 kRegionPalette = 9;

// One texel coordinate: wrapped, mirrored every other repetition, or clamped.
u32 texel_coordinate(s32 c, u32 size, bool repeat, bool flip) {
  // Drops the four fraction bits, rounding down, so -1 becomes texel -1 and not 0.
  const s32 c0 = c >> 4;
  if (repeat) {
    // Odd repetitions run backwards: with size 8, texel 8 maps to 7 and 9 to 6. The masks need a
    // power-of-two size, which texture_lookup's shifts give.
    if (flip && (c0 & static_cast<s32>(size)) != 0) return (size - 1) & ~static_cast<u32>(c0);
    return static_cast<u32>(c0) & (size - 1);
  }
  // Tested before the unsigned conversion, which would send a negative coordinate to the far edge.
  if (c < 0) return 0;
  return std::min(static_cast<u32>(c0), size - 1);
}

Texel palette_texel(const RasterContext& ctx, u32 palette, u32 index, bool zero_transparent) {
  return {read_texture_palette(ctx, palette + 2 * index), zero_transparent && index == 0 ? 0u : 31u};
}

Texel compressed_texel(const RasterContext& ctx, u32 base, u32 palette_base, u32 width, u32 x, u32 y) {
  // A 4x4 block takes 4 bytes, one per texel row, so a row of blocks takes width bytes.
  const u32 block = (base + (y >> 2) * width + (x >> 2) * 4) & 0x7FFFF;
  u32 code = 0;
  // Blocks in 0x20000 to 0x3FFFF, where the index words lie, are not read and count as code 0.
  if ((block & 0x60000) != 0x20000) code = (ctx.vram.byte(kRegionTexture, block + (y & 3)) >> ((x & 3) * 2)) & 3;
  // Each 4-byte block has a 2-byte index word at half its offset: block 0x100 uses 0x20080 and
  // block 0x40000 uses 0x30000.
  const u32 index_at = 0x20000 + (block >= 0x40000 ? 0x10000 : 0) + ((block >> 1) & 0xFFFE);
  const u16 word = ctx.vram.half(kRegionTexture, index_at);
  const u32 p = palette_base * 16 + (word & 0x3FFFu) * 4;
  const u32 mode = word >> 14;
  switch (code) {
    case 0: return {read_texture_palette(ctx, p), 31};
    case 1: return {read_texture_palette(ctx, p + 2), 31};
    // Codes 2 and 3 depend on the mode: a third or fourth stored colour, a blend of the first two,
    // or, for code 3 in modes 0 and 1, transparent.
    case 2:
      if (mode == 1) return {blend_palette_pair(ctx, p, 1, 1, 1), 31};
      if (mode == 3) return {blend_palette_pair(ctx, p, 5, 3, 3), 31};
      return {read_texture_palette(ctx, p + 4), 31};
    default:
      if (mode == 2) return {read_texture_palette(ctx, p + 6), 31};
      if (mode == 3) return {blend_palette_pair(ctx, p, 3, 5, 3), 31};
      return {0, 0};
  }
}

}  // namespace

u16 read_texture_palette(const RasterContext& ctx, u32 address) { return ctx.vram.half(kRegionPalette, address); }

// Weighs two neighbouring entries per component and truncates: 31 and 0 at 5 to 3 give 155 >> 3 =
// 19. Bit 15 is dropped.
u16 blend_palette_pair(const RasterContext& ctx, u32 address, u32 a, u32 b, u32 shift) {
  const u16 c0 = read_texture_palette(ctx, address), c1 = read_texture_palette(ctx, address + 2);
  u32 out = 0;
  for (u32 at = 0; at < 15; at += 5) out |= (((a * ((c0 >> at) & 31) + b * ((c1 >> at) & 31)) >> shift) & 31) << at;
  return static_cast<u16>(out);
}

Texel texture_lookup(const RasterContext& ctx, u32 tex_param, u32 palette_base, s32 s, s32 t) {
  // Sizes run from 8 to 1024 texels.
  const u32 width = 8u << ((tex_param >> 20) & 7), height = 8u << ((tex_param >> 23) & 7);
  const u32 x = texel_coordinate(s, width, (tex_param & (1u << 16)) != 0, (tex_param & (1u << 18)) != 0);
  const u32 y = texel_coordinate(t, height, (tex_param & (1u << 17)) != 0, (tex_param & (1u << 19)) != 0);
  const u32 base = (tex_param & 0xFFFF) * 8;
  const u32 index = x + y * width;
  const bool zero_transparent = (tex_param & (1u << 29)) != 0;
  const VramReader& vram = ctx.vram;
  switch ((tex_param >> 26) & 7) {
    case 1: {
      const u8 byte = vram.byte(kRegionTexture, base + index);
      const u32 a3 = byte >> 5;
      // Widens 3-bit alpha to 5 bits by repeating its top bits: 7 becomes 31 and 4 becomes 18.
      return {read_texture_palette(ctx, palette_base * 16 + 2 * (byte & 31u)), (a3 << 2) | (a3 >> 1)};
    }
    case 2: {
      // Four texels share a byte, leftmost in the lowest bits. The width is a multiple of 8, so x
      // alone picks the pair.
      const u32 idx = (vram.byte(kRegionTexture, base + index / 4) >> ((x & 3) * 2)) & 3;
      // This format counts its palette base in steps of 8 bytes; the other paletted ones use 16.
      return palette_texel(ctx, palette_base * 8, idx, zero_transparent);
    }
    case 3: {
      const u32 idx = (vram.byte(kRegionTexture, base + index / 2) >> ((x & 1) * 4)) & 15;
      return palette_texel(ctx, palette_base * 16, idx, zero_transparent);
    }
    case 4: return palette_texel(ctx, palette_base * 16, vram.byte(kRegionTexture, base + index), zero_transparent);
    case 5: return compressed_texel(ctx, base, palette_base, width, x, y);
    case 6: {
      const u8 byte = vram.byte(kRegionTexture, base + index);
      // The upper five bits are already a full-range alpha and need no widening.
      return {read_texture_palette(ctx, palette_base * 16 + 2 * (byte & 7u)), static_cast<u32>(byte >> 3)};
    }
    case 7: {
      const u16 colour = vram.half(kRegionTexture, base + index * 2);
      return {colour, (colour & 0x8000) != 0 ? 31u : 0u};
    }
    // Format 0 reads no VRAM and gives opaque colour 0.
    default: return {0, 31};
  }
}

}  // namespace mvale::raster
