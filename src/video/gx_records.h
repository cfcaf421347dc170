#pragma once
// The 3D engine's records that a frame input carries to the renderers: one polygon of
// the list a swap hands over, and the rendering registers latched with it. Both are
// stored raw in video snapshots, so their layouts are fixed and checked here.
#include <cstddef>

#include "common/types.h"

namespace mvale {
namespace gx {

// One vertex as the rasteriser takes it (eleven s32).
struct PolygonVertex {
  s32 x = 0, y = 0;         // screen pixels: x 0..511, y 0..255
  s32 r = 0, g = 0, b = 0;  // 9-bit colour
  s32 s = 0, t = 0;         // texture coordinates, 12.4
  s32 z = 0;                // depth, 0..0xFFFFFF
  s32 w = 0;                // W normalised to 16 bits for the polygon
  s32 x16 = 0, y16 = 0;     // screen position with 4 fraction bits
};

struct Polygon {
  u32 attr = 0;
  u32 tex_param = 0;
  u32 palette_base = 0;
  u32 vertex_count = 0;  // 3..10
  u32 top_index = 0;
  u32 bottom_index = 0;
  s32 y_top = 0;
  s32 y_bottom = 0;
  s32 x_top = 0;
  s32 x_bottom = 0;
  u8 front_facing = 0;
  u8 translucent = 0;
  u8 w_buffer = 0;
  u8 shadow = 0;
  u8 shadow_mask = 0;
  u8 degenerate = 0;
  u8 padding[2] = {};
  PolygonVertex vertices[10];
};

static_assert(sizeof(PolygonVertex) == 44);
static_assert(sizeof(Polygon) == 488);
static_assert(offsetof(Polygon, front_facing) == 0x28);
static_assert(offsetof(Polygon, vertices) == 0x30);

}  // namespace gx

// The 3D rendering registers latched at a VBlank with the list they draw.
struct RenderRegisters {
  u32 disp3dcnt = 0;
  u32 alpha_test_ref = 0;
  u32 clear_color = 0x3F000000;  // clear polygon ID 63
  u16 clear_depth = 0x7FFF;
  u16 clear_image_offset = 0;
  u32 fog_color = 0;
  u32 fog_offset = 0;
  u32 fog_shift = 0;
  u16 edge_colors[8] = {};
  u8 fog_density[34] = {};  // entry 0, entries 0-31, entry 31
  u16 toon_table[32] = {};
  u8 padding[2] = {};
};

static_assert(sizeof(RenderRegisters) == 144);
static_assert(offsetof(RenderRegisters, edge_colors) == 28);
static_assert(offsetof(RenderRegisters, fog_density) == 44);
static_assert(offsetof(RenderRegisters, toon_table) == 78);

}  // namespace mvale
