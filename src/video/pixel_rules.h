#pragma once
// The 3D engine's per-pixel rules: shadows and the stencil, the depth tests, the
// colour of a pixel, the alpha test, opaque and translucent writes, and the final pass.
#include "video/raster_context.h"

namespace mvale::raster {

// One pixel of a span; edge bits 0-3 as the span walk gives them.
void plot_pixel(RasterContext& ctx, Span& span, s32 x, u32 edge_bits, bool left_edge, bool right_edge);
// Blends a translucent colour (alpha in byte 3) into one buffer entry; depth -1 keeps the depth there.
bool plot_translucent_pixel(RasterContext& ctx, s32 at, u32 colour, s64 depth, u32 attr_value, bool shadow);
// Edge marking, fog and anti-aliasing of line y.
void final_pass(RasterContext& ctx, s32 y);

}  // namespace mvale::raster
