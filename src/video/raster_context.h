#pragma once
// What the rasteriser, the per-pixel rules and the texture reads share: the buffers,
// the edges and spans with their interpolators.
#include <vector>

#include "common/types.h"
#include "video/composition.h"
#include "video/gx_records.h"
#include "video/rasteriser.h"

namespace mvale {
namespace raster {

inline constexpr s32 kStride = 258;
inline constexpr s32 kLayer = kStride * 194;  // one layer: the screen with a one-pixel border

inline constexpr u32 kEdgeLeft = 1, kEdgeRight = 2, kEdgeTop = 4, kEdgeBottom = 8, kEdgeBits = 15;
inline constexpr u32 kBackFacing = 1u << 4;
inline constexpr u32 kFog = 1u << 15;
inline constexpr u32 kTranslucent = 1u << 22;

// A DS colour component as the 3D engine widens it: 2c + 1, 0 staying 0.
inline u32 expand(u32 c5) { return c5 == 0 ? 0 : 2 * c5 + 1; }
inline u32 expand_colour(u32 ds) {
  return expand(ds & 31) | expand((ds >> 5) & 31) << 8 | expand((ds >> 10) & 31) << 16;
}

inline s32 entry(s32 x, s32 y) { return (y + 1) * kStride + x + 1; }

// A value interpolated along an edge (along Y) or a span (along X).
struct Interpolator {
  s32 x0 = 0;
  s32 xdiff = 0;
  s32 x = 0;  // from x0
  u32 shift = 9;
  bool linear = true;
  bool w_buffer = false;
  bool along_x = false;
  u32 reciprocal = 0;
  u32 w0n = 0, w0d = 0, w1d = 0;
  u32 yfactor = 0;

  void move_to(s32 position);
  s32 value(s32 a0, s32 a1) const;
  s32 depth(s32 z0, s32 z1) const;
};

// One edge between two vertices, stepped line by line.
struct EdgeSlope {
  s32 x0 = 0;
  s32 increment = 0;  // 18 fraction bits
  bool negative = false;
  bool x_major = false;
  s32 xmin = 0, xmax = 0, xlen = 1, ylen = 0;
  s32 dx = 0;
  s32 y = 0;
  s32 coverage_step = 0;
  u32 side = 0;  // 0 left, 1 right
  Interpolator interp;

  // Returns the edge's x on line y.
  s32 setup(s32 x0, s32 y0, s32 x1, s32 y1, s32 w0, s32 w1, s32 y, bool w_buffer);
  s32 setup_dummy(s32 x);
  s32 step();
  s32 x() const;
};

struct RasterPolygon {
  u32 index = 0;
  const gx::Polygon* polygon = nullptr;
  u32 cur_l = 0, next_l = 0, cur_r = 0, next_r = 0;
  EdgeSlope slope[2];
  s32 xl = 0, xr = 0;
};

// The buffers and what every pixel of the frame reads.
struct RasterContext {
  const RenderRegisters* regs = nullptr;
  VramReader vram;  // the page map of line 0
  std::vector<u32> storage;
  u32* colour = nullptr;  // two layers each: top, then under
  u32* depth = nullptr;
  u32* attr = nullptr;
  u8 stencil[2][256] = {};
  u32 alpha_ref = 0;
  Pixel3DExplanation* explain = nullptr;
};

enum class DepthTest : u8 { Less, LessFrontFacing, EqualZ, EqualW };

// One polygon's span on one line, as the per-pixel rules take it.
struct Span {
  const RasterPolygon* record = nullptr;
  s32 y = 0;
  u32 attr_value = 0;  // POLYGON_ATTR bits 24-29 and 15, bit 4 when facing away
  DepthTest test = DepthTest::Less;
  Interpolator interp;
  s32 z[2] = {}, r[2] = {}, g[2] = {}, b[2] = {}, s[2] = {}, t[2] = {};  // left, right
  u32 coverage[2] = {};  // coverage words of the left and the right edge
  u32 acc = 0;
};

}  // namespace raster
}  // namespace mvale
