#pragma once
// The texel of a textured polygon at a texture coordinate, in the seven DS texture
// formats, read through the frame's line-0 page map of the texture regions.
#include "video/raster_context.h"

namespace mvale::raster {

struct Texel {
  u16 colour = 0;  // DS colour
  u32 alpha = 0;   // 0-31
};

Texel texture_lookup(const RasterContext& ctx, u32 tex_param, u32 palette_base, s32 s, s32 t);
u16 read_texture_palette(const RasterContext& ctx, u32 address);
// A 4x4 block's colour mixed from its colours 0 and 1: (a c0 + b c1) >> shift per component.
u16 blend_palette_pair(const RasterContext& ctx, u32 address, u32 a, u32 b, u32 shift);

}  // namespace mvale::raster
