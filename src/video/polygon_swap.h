#pragma once
// The swap's half that is pure: the drawing order of the polygons built since the last
// swap, and the reset of the lists for the next one.
#include <vector>

#include "common/types.h"
#include "video/gx_records.h"

namespace mvale {

struct GeometryState;

// Opaque before translucent, then by bottom and top row.
inline u32 polygon_sort_key(const gx::Polygon& polygon) {
  return (u32(polygon.translucent) << 16) | (u32(polygon.y_bottom) << 8) | u32(polygon.y_top);
}

// Fills `out` with the drawing-order list and empties the state's lists. A halted
// engine swaps nothing.
void swap_buffers(GeometryState& state, std::vector<gx::Polygon>& out);

}  // namespace mvale
