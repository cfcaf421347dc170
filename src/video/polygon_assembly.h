#pragma once
// Turns a complete primitive of the vertex buffer into at most one polygon of the list
// being built: facing cull, strip vertex sharing, clipping against the view volume,
// viewport mapping, 1-dot cull, list limits and the record the renderers draw.
#include "common/types.h"
#include "video/gx_records.h"

namespace mvale {

struct GeometryState;

struct ClipVertex {
  s32 x = 0, y = 0, z = 0, w = 0;
  s32 r = 0, g = 0, b = 0;  // 12 fraction bits
  s16 s = 0, t = 0;
  u8 clipped = 0;
};

inline constexpr u32 kMaxClipVertices = 10;

// Clips `vertices` (room for kMaxClipVertices) in place; the first `first` are known to
// lie inside and are kept as they are. Returns the new count, or 0 when rejected.
u32 clip_polygon(ClipVertex* vertices, u32 count, u32 first, bool interpolate, bool far_clip);

// The top and bottom of a polygon's own vertices: `top_index` the first with the smallest y,
// `bottom_index` the one with the greatest y and of those the greatest x (y_top 192 and x_top
// 256 when no vertex lies above line 192, y_bottom 0 at least).
void polygon_extent(gx::Polygon& polygon);

// Called when the vertex buffer holds a complete primitive, in drawing order.
void assemble_polygon(GeometryState& state);

}  // namespace mvale
