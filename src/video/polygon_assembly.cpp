/*
 * Turns the geometry state's buffered vertices into one finished polygon: facing test, clipping
 * against six planes, projection to the screen, then storage in the vertex list and polygon pool.
 * assemble_polygon runs these steps in order and drops the polygon at the first one that fails. In
 * a strip, two vertices can come from the polygon before, so the indices, vertex count and high-w
 * flag that one call leaves in the state steer the next. Dropping a polygon clears
 * strip_continues, after which the next one starts from its own vertices.
 */
#include "video/polygon_assembly.h"

#include <cstdint>
#include <cstring>

#include "video/geometry_commands.h"

namespace mvale {
namespace {

// One clipping plane: which coordinate (0 x, 1 y, 2 z) and on which side of w.
struct Plane {
  u32 axis;
  bool positive;  // inside when coordinate <= w, else when coordinate >= -w
};

s32 coordinate(const ClipVertex& v, u32 axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
s32& coordinate(ClipVertex& v, u32 axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// How far a vertex lies beyond the plane (positive outside, zero on it).
s64 beyond(const ClipVertex& v, const Plane& plane) {
  const s64 a = coordinate(v, plane.axis), w = v.w;
  return plane.positive ? a - w : -(a + w);
}

// span < 2^32 and d_out <= 2^32 (coordinates and w are s32), so span x d_out stays
// below 2^64 and the product is exact in 64 bits.
s32 toward(s32 from, s32 to, u64 d_out, u64 d_sum) {
  const bool up = from <= to;
  const u64 span = up ? u64(s64(to) - from) : u64(s64(from) - to);
  // The quotient truncates, so the result leans toward `from`: from 10 to 0 with d_out 1 and d_sum
  // 3 gives 7. Unsigned arithmetic lets a span wider than 2^31 wrap to the right result.
  const u64 q = span * d_out / d_sum;
  return up ? s32(u32(from) + u32(q)) : s32(u32(from) - u32(q));
}

s16 toward16(s16 from, s16 to, u64 d_out, u64 d_sum) {
  const bool up = from <= to;
  const u64 span = u16(up ? to - from : from - to);
  const u64 q = span * d_out / d_sum;
  return s16(up ? from + s32(q) : from - s32(q));
}

// The point where the edge from outside vertex o to inside vertex i meets the plane.
ClipVertex intersect(const ClipVertex& o, const ClipVertex& i, const Plane& plane, bool interpolate) {
  // Needs o outside and i inside or on the plane, so that d_out is positive and the divisor is not
  // zero.
  const u64 d_out = u64(beyond(o, plane));
  const u64 d_sum = d_out + u64(-beyond(i, plane));
  ClipVertex v = o;
  for (u32 axis = 0; axis < 3; ++axis)
    if (axis != plane.axis) coordinate(v, axis) = toward(coordinate(o, axis), coordinate(i, axis), d_out, d_sum);
  v.w = toward(o.w, i.w, d_out, d_sum);
  // Set from w instead of interpolated, so rounding cannot leave the new vertex off the plane.
  coordinate(v, plane.axis) = plane.positive ? v.w : s32(-u32(v.w));
  if (interpolate) {
    v.r = toward(o.r, i.r, d_out, d_sum);
    v.g = toward(o.g, i.g, d_out, d_sum);
    v.b = toward(o.b, i.b, d_out, d_sum);
    v.s = toward16(o.s, i.s, d_out, d_sum);
    v.t = toward16(o.t, i.t, d_out, d_sum);
  }
  v.clipped = 1;
  return v;
}

// Clips against one plane into `out`; returns the new count or 0 when more than ten
// vertices would result.
u32 clip_plane(const ClipVertex* in, u32 count, u32 first, ClipVertex* out, const Plane& plane, bool interpolate) {
  u32 n = 0;
  // These vertices come from the strip's previous polygon, where they were not clipped, and pass
  // through untested.
  for (u32 k = 0; k < first; ++k) out[n++] = in[k];
  for (u32 k = first; k < count; ++k) {
    const ClipVertex& v = in[k];
    if (beyond(v, plane) <= 0) {
      if (n == kMaxClipVertices) return 0;
      out[n++] = v;
      continue;
    }
    // An outside vertex is replaced by one point for each neighbour that is inside, the previous
    // one first to keep the winding, so a triangle with one corner outside becomes four vertices.
    // Neighbours are read from `in`, which is why `out` must be a separate array.
    const ClipVertex& prev = in[(k + count - 1) % count];
    const ClipVertex& next = in[(k + 1) % count];
    if (beyond(prev, plane) <= 0) {
      if (n == kMaxClipVertices) return 0;
      out[n++] = intersect(v, prev, plane, interpolate);
    }
    if (beyond(next, plane) <= 0) {
      if (n == kMaxClipVertices) return 0;
      out[n++] = intersect(v, next, plane, interpolate);
    }
  }
  return n;
}

u32 nine_bit(s32 colour) {
  // Takes bits 12-16 as a five-bit colour and widens it to nine bits: 1 gives 31 and 31 gives 511,
  // while 0 stays 0.
  const u32 c = u32(colour) >> 12 & 31;
  return c == 0 ? 0 : c * 16 + 15;
}

// The facing test's determinant in (x, y, w) space; negative is the front.
__int128 facing(const gx::Vertex* v) {
  using i128 = __int128;
  const i128 ax = i128(v[0].x) - v[1].x, ay = i128(v[0].y) - v[1].y, aw = i128(v[0].w) - v[1].w;
  const i128 bx = i128(v[2].x) - v[1].x, by = i128(v[2].y) - v[1].y, bw = i128(v[2].w) - v[1].w;
  i128 a = ay * bw - aw * by, b = aw * bx - ax * bw, c = ax * by - ay * bx;
  const auto fits = [](i128 value) { return value >= INT32_MIN && value <= INT32_MAX; };
  // All three terms are shifted together so that their proportions, and with them the sign of the
  // final sum, are kept up to rounding.
  while (!fits(a) || !fits(b) || !fits(c)) {
    a >>= 4;
    b >>= 4;
    c >>= 4;
  }
  return a * v[1].x + b * v[1].y + c * v[1].w;
}

}  // namespace

u32 clip_polygon(ClipVertex* vertices, u32 count, u32 first, bool interpolate, bool far_clip) {
  static constexpr Plane kPlanes[6] = {{2, true}, {2, false}, {1, true}, {1, false}, {0, true}, {0, false}};
  ClipVertex scratch[kMaxClipVertices];
  for (u32 k = 0; k < 6; ++k) {
    if (k == 0 && !far_clip) {
      // With far clipping off, one vertex beyond the far plane drops the whole polygon; the near
      // plane still clips.
      for (u32 i = first; i < count; ++i)
        if (vertices[i].z > vertices[i].w) return 0;
    } else {
      count = clip_plane(vertices, count, first, scratch, kPlanes[k], interpolate);
      if (count == 0) return 0;
      std::memcpy(vertices, scratch, count * sizeof(ClipVertex));
    }
    if (k % 2 == 1) {
      if (count < 3) return 0;
      if (interpolate) {
        // The low 12 colour bits are filled after each axis, even on vertices that were not
        // clipped, so the next axis interpolates from the filled values.
        for (u32 i = 0; i < count; ++i) {
          vertices[i].r |= 0xFFF;
          vertices[i].g |= 0xFFF;
          vertices[i].b |= 0xFFF;
        }
      }
    }
  }
  return count;
}

namespace {

ClipVertex clip_vertex(const gx::Vertex& v) {
  return ClipVertex{v.x, v.y, v.z, v.w, v.r, v.g, v.b, s16(v.s), s16(v.t), 0};
}

// A strip's polygon takes over the previous polygon's last two vertices when neither was
// clipped; returns how many it took (0 or 2).
u32 take_strip_vertices(const GeometryState& st, bool quad, ClipVertex* cv, u32 taken_indices[2]) {
  // For triangles the pair alternates to keep the winding: an even strip_polygons takes the
  // previous vertices 0 and 2, an odd one 2 and 1. The caller has checked that the previous
  // polygon has as many vertices as this one, so the indices read here are set.
  const std::size_t p = st.strip_polygons & 1;
  taken_indices[0] = quad ? st.prev_indices[3] : st.prev_indices[2 * p];
  taken_indices[1] = quad ? st.prev_indices[2] : st.prev_indices[2 - p];
  const gx::Vertex& a = st.vertex_list[taken_indices[0]];
  const gx::Vertex& b = st.vertex_list[taken_indices[1]];
  if (a.clipped || b.clipped) return 0;
  cv[0] = clip_vertex(a);
  cv[1] = clip_vertex(b);
  return 2;
}

struct ScreenPositions {
  s32 sx[kMaxClipVertices], sy[kMaxClipVertices], fx[kMaxClipVertices], fy[kMaxClipVertices];
};

// Screen positions: the taken-over vertices keep the ones stored with them.
void screen_positions(const GeometryState& st, ClipVertex* cv, u32 taken, const u32 taken_indices[2], u32 n,
                      ScreenPositions& pos) {
  for (u32 k = 0; k < taken; ++k) {
    const gx::Vertex& v = st.vertex_list[taken_indices[k]];
    pos.sx[k] = v.screen_x;
    pos.sy[k] = v.screen_y;
    pos.fx[k] = v.x16;
    pos.fy[k] = v.y16;
  }
  for (u32 k = taken; k < n; ++k) {
    ClipVertex& v = cv[k];
    // The masked w is written back, so the one-dot test, the high-w test and the stored vertex all
    // see the 24-bit value.
    v.w &= 0xFFFFFF;
    if (v.w == 0) {
      pos.sx[k] = pos.sy[k] = pos.fx[k] = pos.fy[k] = 0;
      continue;
    }
    const u32 shift = v.w > 0xFFFF ? 1 : 0;
    // After clipping, x + w lies between 0 and 2w, so x / den runs from 0 to 1 across the
    // viewport; y is flipped to count downwards. With w 4096, x 16 and a 256-wide viewport at 0,
    // 4112 * 256 / 8192 gives pixel 128, and sixteen times that position has low bits of 8, so fx
    // is 2056.
    const u64 x = u64(u32(v.x + v.w) >> shift), y = u64(u32(v.w - v.y) >> shift);
    const u64 den = 2 * u64(u32(v.w) >> shift);
    const u64 width = st.viewport_width, height = st.viewport_height;
    pos.sx[k] = s32((x * width / den + st.viewport_x1) & 0x1FF);
    pos.sy[k] = s32((y * height / den + st.viewport_top) & 0xFF);
    pos.fx[k] = pos.sx[k] * 16 + s32((16 * width * x / den) & 0xF);
    pos.fy[k] = pos.sy[k] * 16 + s32((16 * height * y / den) & 0xF);
  }
}

// All vertices on one pixel and farther than the one-dot limit.
bool one_dot(const GeometryState& st, const ClipVertex* cv, const ScreenPositions& pos, u32 n) {
  bool dot = true;
  for (u32 k = 0; k < n && dot; ++k)
    dot = pos.sx[k] == pos.sx[0] && pos.sy[k] == pos.sy[0] && u32(cv[k].w) > st.one_dot_limit;
  return dot;
}

void set_polygon_attributes(const GeometryState& st, gx::Polygon& poly, u32 attr, bool front, bool w_depth) {
  poly = gx::Polygon{};
  poly.attr = attr;
  poly.tex_param = st.tex_param;
  poly.palette_base = st.palette_base;
  poly.front_facing = front;
  const u32 format = (st.tex_param >> 26) & 7, alpha = (attr >> 16) & 31;
  // Alpha 0 does not count as translucent, in line with shade_pixel, which gives such a polygon
  // alpha 31.
  poly.translucent = format == 1 || format == 6 || (alpha != 0 && alpha != 31);
  poly.w_buffer = w_depth;
  const u32 mode = (attr >> 4) & 3, id = (attr >> 24) & 63;
  poly.shadow = mode == 3 && id != 0;
  poly.shadow_mask = mode == 3 && id == 0;
}

// The polygon's vertices into the vertex list (a taken-over vertex shared or copied);
// their list indices into `indices`.
void store_vertices(GeometryState& st, const ClipVertex* cv, const ScreenPositions& pos, u32 taken,
                    const u32 taken_indices[2], bool shared, u32 n, u32* indices) {
  for (u32 k = 0; k < taken; ++k) {
    if (shared) {
      indices[k] = taken_indices[k];
    } else {
      indices[k] = st.vertex_count;
      st.vertex_list[st.vertex_count++] = st.vertex_list[taken_indices[k]];
    }
  }
  for (u32 k = taken; k < n; ++k) {
    const ClipVertex& c = cv[k];
    gx::Vertex& v = st.vertex_list[st.vertex_count];
    v = gx::Vertex{c.x,
                   c.y,
                   c.z,
                   c.w,
                   c.r,
                   c.g,
                   c.b,
                   c.s,
                   c.t,
                   c.clipped,
                   pos.sx[k],
                   pos.sy[k],
                   pos.fx[k],
                   pos.fy[k],
                   s32(nine_bit(c.r)),
                   s32(nine_bit(c.g)),
                   s32(nine_bit(c.b))};
    indices[k] = st.vertex_count++;
  }
}

// The OR of the polygon's w values; a w of 0 makes it degenerate.
u32 polygon_w_bits(const GeometryState& st, gx::Polygon& poly, const u32* indices, u32 n) {
  u32 max_w = 0;
  for (u32 k = 0; k < n; ++k) {
    const gx::Vertex& v = st.vertex_list[indices[k]];
    if (v.w == 0) poly.degenerate = 1;
    max_w |= u32(v.w);
  }
  return max_w;
}

// The depth a vertex is stored with: w itself (cut to the w scale's bits) or z / w.
s32 vertex_depth(const gx::Vertex& v, u32 w, u32 b, bool w_depth) {
  s64 z;
  if (w_depth) {
    // Clears the low bits that the 16-bit w drops; with b = 20 these are the lowest four.
    z = b > 16 ? s64((w >> (b - 16)) << (b - 16)) : s64(w);
  } else if (w == 0) {
    z = 0x7FFE00;
  } else {
    // 64-bit: z spans 32 bits, so the shifted value does not fit in 32.
    z = ((s64(v.z) << 14) / s64(w)) * 512 + 0x7FFE00;
  }
  // A z / w from -1 to 1 maps to -0x200 up to 0xFFFE00, so the near end is raised to 0 here.
  return s32(z < 0 ? 0 : z > 0xFFFFFF ? 0xFFFFFF : z);
}

void set_polygon_vertices(const GeometryState& st, gx::Polygon& poly, const u32* indices, u32 n, u32 max_w,
                          bool w_depth) {
  // b becomes the bit length of max_w rounded up to a multiple of four, and every w of the polygon
  // is scaled by it to 16 bits: a largest w of 0x12345 gives b = 20 and 0x1234, one of 0x123 gives
  // b = 12 and 0x1230.
  u32 b = 0;
  while (b < 24 && (max_w >> b) != 0) b += 4;
  for (u32 k = 0; k < n; ++k) {
    const gx::Vertex& v = st.vertex_list[indices[k]];
    const u32 w = u32(v.w);
    gx::PolygonVertex& out = poly.vertices[k];
    out.x = v.screen_x;
    out.y = v.screen_y;
    out.r = v.r9;
    out.g = v.g9;
    out.b = v.b9;
    out.s = v.s;
    out.t = v.t;
    out.w = s32(b >= 16 ? w >> (b - 16) : w << (16 - b));
    out.z = vertex_depth(v, w, b, w_depth);
    out.x16 = v.x16;
    out.y16 = v.y16;
  }
}

}  // namespace

void polygon_extent(gx::Polygon& poly) {
  poly.y_top = 192;
  poly.x_top = 256;
  poly.y_bottom = 0;
  poly.x_bottom = 0;
  poly.top_index = poly.bottom_index = 0;
  for (u32 k = 0; k < poly.vertex_count && k < 10; ++k) {
    const gx::PolygonVertex& v = poly.vertices[k];
    if (v.y < poly.y_top) {
      poly.y_top = v.y;
      poly.x_top = v.x;
      poly.top_index = k;
    }
    if (v.y > poly.y_bottom || (v.y == poly.y_bottom && v.x > poly.x_bottom)) {
      poly.y_bottom = v.y;
      poly.x_bottom = v.x;
      poly.bottom_index = k;
    }
  }
}

void assemble_polygon(GeometryState& st) {
  if (st.list_full) return;
  const auto drop = [&st] { st.strip_continues = 0; };
  const u32 attr = st.attr;
  const bool quad = gx::is_quad(st.primitive_type);
  const bool strip = gx::is_strip(st.primitive_type);
  const u32 count = quad ? 4 : 3;
  const gx::Vertex* buf = st.vertex_buffer;

  const __int128 d = facing(buf);
  // Bit 7 admits front faces and bit 6 back faces; a determinant of zero passes with neither set
  // and counts as front.
  if (d < 0 && !(attr & 0x80)) return drop();
  if (d > 0 && !(attr & 0x40)) return drop();
  const bool front = d <= 0;

  ClipVertex cv[kMaxClipVertices];
  u32 taken = 0;
  u32 taken_indices[2] = {};
  if (strip && st.strip_continues && st.prev_vertex_count == count)
    taken = take_strip_vertices(st, quad, cv, taken_indices);
  for (u32 k = taken; k < count; ++k) cv[k] = clip_vertex(buf[k]);
  const u32 n = clip_polygon(cv, count, taken, true, (attr >> 12) & 1);
  if (n == 0) return drop();

  ScreenPositions pos;
  screen_positions(st, cv, taken, taken_indices, n, pos);
  if (!(attr & 0x2000) && one_dot(st, cv, pos, n)) return drop();

  bool clipped = false, high_w = false;
  for (u32 k = 0; k < n; ++k) {
    clipped |= cv[k].clipped != 0;
    high_w |= cv[k].w > 0x7FFF;
  }
  const bool w_depth = (st.swap_flags & 2) != 0;
  bool shared = false;
  // Taken vertices are shared unless this polygon was clipped. With z depth, both polygons must
  // also agree on whether some w exceeds 0x7FFF; otherwise copies are stored.
  if (taken == 2) shared = clipped ? false : (w_depth ? true : st.prev_high_w == u8(high_w));

  const u32 new_vertices = shared ? n - 2 : n;
  // Checked before anything is stored, so a polygon that does not fit leaves the lists unchanged.
  // A triangle costs 20 units and a quad 24. Once list_full is set, later calls return at once for
  // as long as it stays set.
  if (st.polygon_count >= gx::kMaxPolygons || st.vertex_count + new_vertices > gx::kMaxVertices ||
      st.polygon_ram_units + 8 + 4 * n > gx::kMaxPolygonRamUnits) {
    st.list_overflowed = 1;
    st.list_full = 1;
    return drop();
  }

  st.polygon_ram_units += 8 + 4 * n;
  gx::Polygon& poly = st.polygon_pool[st.polygon_count++];
  set_polygon_attributes(st, poly, attr, front, w_depth);
  u32 indices[kMaxClipVertices];
  store_vertices(st, cv, pos, taken, taken_indices, shared, n, indices);
  poly.vertex_count = n;
  const u32 max_w = polygon_w_bits(st, poly, indices, n);
  set_polygon_vertices(st, poly, indices, n, max_w, w_depth);
  polygon_extent(poly);
  if (poly.y_bottom > 192) poly.degenerate = 1;

  st.prev_vertex_count = n;
  st.prev_high_w = high_w;
  std::memcpy(st.prev_indices, indices, n * sizeof(u32));
  // A clipped polygon ends the takeover, since its stored vertices may no longer be the strip's
  // own.
  st.strip_continues = strip && !clipped;
}

}  // namespace mvale
