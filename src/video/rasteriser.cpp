// The 3D rasteriser: buffers and their clearing, each polygon's two edges walked from
// line to line, the span of a polygon on a line with its edge lengths, coverage and
// fill rules, and the interpolation of depth, W, colour and texture coordinates.
#include "video/rasteriser.h"

#include <algorithm>
#include <cstring>

#include "cpu/io_fields.h"
#include "video/pixel_rules.h"
#include "video/raster_context.h"

namespace mvale {

// Keeps the pixel being asked about and returns every other field to its default, so one object
// can serve several frames.
void Pixel3DExplanation::reset() {
  const s32 keep_x = x, keep_y = y;
  *this = Pixel3DExplanation{};
  x = keep_x;
  y = keep_y;
}

namespace raster {

// Has to run before value() or depth() for a position: both read the x and yfactor stored here.
// The factor is also needed when linear is set but w_buffer is on, because depth() then still uses
// it.
void Interpolator::move_to(s32 position) {
  x = position - x0;
  if (xdiff != 0 && (w_buffer || !linear)) {
    // Unsigned 32-bit, as the hardware computes the perspective factor.
    const u32 ux = static_cast<u32>(x);
    // The factor is the weight of the far end, scaled by 1 << shift. With both w0 terms 100, w1d
    // 300, shift 8 and x 4 of 8 it is 400 * 256 / (400 + 1200) = 64, a quarter of the way rather
    // than half.
    const u32 numerator = w0n * ux * (1u << shift);
    const u32 denominator = w0d * ux + w1d * static_cast<u32>(xdiff - x);
    yfactor = denominator == 0 ? 0 : numerator / denominator;
  }
}

// Both directions measure from the smaller value, so truncation rounds down whichever way the
// value runs. From 10 to 3 over 4 steps, x = 1 gives 3 + 7 * 3 / 4 = 8, where counting down from
// 10 would give 9. A zero length returns a0 and avoids the division.
s32 Interpolator::value(s32 a0, s32 a1) const {
  if (xdiff == 0 || a0 == a1) return a0;
  if (linear) {
    if (a0 < a1) return a0 + static_cast<s32>(s64{a1 - a0} * x / xdiff);
    return a1 + static_cast<s32>(s64{a0 - a1} * (xdiff - x) / xdiff);
  }
  if (a0 < a1) return a0 + static_cast<s32>((s64{a1 - a0} * yfactor) >> shift);
  return a1 + static_cast<s32>((s64{a0 - a1} * ((s64{1} << shift) - yfactor)) >> shift);
}

// With w_buffer the perspective factor weighs the ends; otherwise depth is linear on the screen,
// even where colours are perspective-correct. The division is replaced by a reciprocal with 22
// fraction bits, and the shifts add up to 22.
s32 Interpolator::depth(s32 z0, s32 z1) const {
  if (xdiff == 0 || z0 == z1) return z0;
  if (w_buffer) {
    if (z0 < z1) return z0 + static_cast<s32>((s64{z1 - z0} * yfactor) >> shift);
    return z1 + static_cast<s32>((s64{z0 - z1} * ((s64{1} << shift) - yfactor)) >> shift);
  }
  const s32 base = std::min(z0, z1);
  u64 disp = static_cast<u64>(std::max(z0, z1) - base);
  const u64 factor = static_cast<u64>(z0 < z1 ? x : xdiff - x);
  // 64 bits: a span across depths more than 2^19 apart overflows 32.
  if (along_x) return base + static_cast<s32>(((disp >> 9) * factor * reciprocal) >> 13);
  // Along an edge the difference is first cut to 10 bits and scaled back at the end, losing low
  // bits: 0x1000 becomes 0x200 with count 3, and halfway gives 0x100 << 3 = 0x800.
  u32 count = 0;
  while (disp > 0x3FF) {
    disp >>= 1;
    ++count;
  }
  return base + static_cast<s32>(((disp * factor * reciprocal) >> 22) << count);
}

s32 EdgeSlope::setup(s32 from_x, s32 y0, s32 x1, s32 y1, s32 w0, s32 w1, s32 line, bool w_buffering) {
  x0 = from_x;
  y = line;
  // The edge covers its columns half-open, whichever way it runs: from 10 to 20 and from 20 to 10
  // both give 10 to 19. A vertical edge keeps its one column.
  if (x0 < x1) {
    xmin = x0;
    xmax = x1 - 1;
    negative = false;
  } else if (x1 < x0) {
    xmin = x1;
    xmax = x0 - 1;
    negative = true;
  } else {
    xmin = xmax = x0;
    negative = false;
  }
  xlen = xmax - xmin + 1;
  ylen = y1 - y0;
  // The 45-degree case is set exactly, because dividing first truncates: 3 * (0x40000 / 3) is
  // 0x3FFFF, just short of one pixel per line. A horizontal edge gets 0 instead of a division by
  // zero.
  if (ylen == 0)
    increment = 0;
  else if (ylen == xlen && xmin != xmax)
    increment = 0x40000;
  else
    increment = std::abs((x1 - x0) * (0x40000 / ylen));
  x_major = increment > 0x40000;
  // dx is the distance from x0 in the direction of travel. An X-major edge covers several pixels
  // on a line, and these starts put x() on the outermost one: a right edge running right at 2
  // pixels per line starts at 1.5, column x0 + 1.
  if (x_major) {
    if (side == 0)
      dx = negative ? 0x20000 + increment : 0x20000;
    else
      dx = negative ? 0x60000 : increment - 0x20000;
  } else {
    // An edge running left starts one whole pixel in, since x0 itself is outside its half-open
    // range.
    dx = negative && increment != 0 ? 0x40000 : 0;
  }
  dx += (line - y0) * increment;

  // Applies to edges that move outwards by at least a pixel per line (left edge going left, right
  // edge going right). Their x is the far end of the line's run, so interpolation is taken one
  // line further on.
  const s32 offset = increment >= 0x40000 && side != (negative ? 1u : 0u) ? 1 : 0;
  interp = Interpolator{};
  interp.x0 = y0 - offset;
  interp.xdiff = ylen;
  interp.shift = 9;
  interp.w_buffer = w_buffering;
  interp.w0n = static_cast<u32>(w0 >> 1);
  // The W values are halved, and the denominator's copy rounds up when only w0 is odd: w0 = 5 and
  // w1 = 8 give w0n 2, w0d 3 and w1d 4.
  interp.w0d = static_cast<u32>((w0 & 1) != 0 && (w1 & 1) == 0 ? (w0 + 1) >> 1 : w0 >> 1);
  interp.w1d = static_cast<u32>(w1 >> 1);
  // Equal W is not enough: bits 1 to 6 must be clear too. 0x1000 at both ends is linear, 0x1002 at
  // both ends still takes the perspective path.
  interp.linear = w0 == w1 && (w0 & 0x7E) == 0 && (w1 & 0x7E) == 0;
  interp.reciprocal = ylen != 0 ? 0x400000u / static_cast<u32>(ylen) : 0;
  // Must come after the fields above, since the perspective factor is computed from them.
  interp.move_to(line);
  // Coverage gained per pixel in 1/1024: an edge 10 lines high and 40 pixels wide gains 256.
  coverage_step = x_major ? ylen * 1024 / xlen : 0;
  return x();
}

// For a polygon of a single row. The default interpolator has length 0, so it returns its first
// value, and the zero increment keeps x in place.
s32 EdgeSlope::setup_dummy(s32 at) {
  x0 = xmin = xmax = at;
  xlen = 1;
  ylen = 0;
  increment = 0;
  negative = x_major = false;
  dx = 0;
  coverage_step = 0;
  interp = Interpolator{};
  return at;
}

s32 EdgeSlope::step() {
  dx += increment;
  ++y;
  interp.move_to(y);
  return x();
}

s32 EdgeSlope::x() const {
  const s32 at = negative ? x0 - (dx >> 18) : x0 + (dx >> 18);
  // The rounded start can carry dx past the end. A right edge from 0 to 10 over 4 lines gives 2,
  // 4, 7 and 9, and the step after its last line would give 12 without the clamp.
  return std::clamp(at, xmin, xmax);
}

namespace {

struct EdgeShape {
  s32 length = 1;
  u32 coverage = 0;  // bit 31: an X-major word (start coverage in bits 12-21, step in 0-9)
};

// The length and coverage of an edge on its line; swapped when the two edges crossed.
EdgeShape edge_shape(const EdgeSlope& e, bool swapped) {
  EdgeShape out;
  // True for an edge that moves into the polygon: a left edge going right or a right edge going
  // left.
  const bool side_is_negative = (e.side == 1) == e.negative;
  if (!e.x_major) {
    if (e.increment == 0) {
      out.coverage = swapped ? 0 : 31;
      return out;
    }
    // Where the edge crosses the middle of the line, with 9 fraction bits; the shift by 4 keeps 5
    // of them. A crossing already in the next pixel counts as 31. For an inward left edge with dx
    // 0 and half a pixel per line, sum is 128, c is 8 and the result 31 - 8 = 23.
    const s32 sum = (e.dx >> 9) + (e.increment >> 10);
    u32 c = static_cast<u32>(sum >> 4);
    if ((sum >> 9) != (e.dx >> 18)) c = 31;
    c &= 31;
    if (swapped ? !side_is_negative : side_is_negative) c = 31 - c;
    out.coverage = c;
    return out;
  }
  // The run is the difference between two whole-pixel positions, so it varies from line to line:
  // at 2.5 pixels per line from 0.5, an inward edge takes 3 pixels, then 2.
  const s32 length =
      side_is_negative ? ((e.dx + e.increment) >> 18) - (e.dx >> 18) : (e.dx >> 18) - ((e.dx - e.increment) >> 18);
  s32 start = e.negative ? e.xlen - (e.dx >> 18) : e.dx >> 18;
  // A right edge's x is the right end of its run, while coverage is counted from the left end.
  if (e.side == 1) start -= length - 1;
  const u32 start_coverage = static_cast<u32>((start * 1024 + 0x1FF) * e.ylen / e.xlen) & 0x3FF;
  out.coverage = 0x80000000u | start_coverage << 12 | (static_cast<u32>(e.coverage_step) & 0x3FF);
  out.length = swapped ? 1 : length;
  return out;
}

u32 step_to(u32 vertex, u32 count, bool forward) {
  if (forward) return vertex + 1 == count ? 0 : vertex + 1;
  return vertex == 0 ? count - 1 : vertex - 1;
}

// Moves one edge on to the vertices around line y; sets its slope up again when it moved.
void walk_edge(RasterPolygon& rp, u32 side, s32 y, bool force) {
  const gx::Polygon& p = *rp.polygon;
  // The two edges leave the top vertex in opposite directions around the outline, and the facing
  // decides which of them follows the list order.
  const bool forward = (side == 0) == (p.front_facing != 0);
  u32& cur = side == 0 ? rp.cur_l : rp.cur_r;
  u32& next = side == 0 ? rp.next_l : rp.next_r;
  bool moved = force;
  // A loop, since one line can pass several vertices, such as those of a flat top. Stopping at the
  // bottom vertex keeps the edge from climbing up the other side.
  while (y >= p.vertices[next].y && cur != p.bottom_index) {
    cur = next;
    next = step_to(next, p.vertex_count, forward);
    moved = true;
  }
  // Setting the slope up again without need would discard the position that step() has
  // accumulated.
  if (!moved) return;
  const gx::PolygonVertex &a = p.vertices[cur], &b = p.vertices[next];
  (side == 0 ? rp.xl : rp.xr) = rp.slope[side].setup(a.x, a.y, b.x, b.y, a.w, b.w, y, p.w_buffer != 0);
}

RasterPolygon make_record(const gx::Polygon& p, u32 index) {
  RasterPolygon rp;
  rp.index = index;
  // Points into the caller's list, which must stay unchanged for as long as the record is in use.
  rp.polygon = &p;
  rp.slope[0].side = 0;
  rp.slope[1].side = 1;
  const u32 last = p.vertex_count - 1;
  // A flat polygon has no edges to walk. Its ends are picked among the first, second and last
  // vertex, and cur equals next so that the edge values are those of one vertex.
  if (p.y_top == p.y_bottom) {
    const gx::PolygonVertex* v = p.vertices;
    u32 l = 0, r = 0;
    if (v[1].x < v[0].x) l = 1;
    if (v[last].x < v[l].x) l = last;
    if (v[1].x > v[0].x) r = 1;
    if (v[last].x > v[r].x) r = last;
    rp.cur_l = rp.next_l = l;
    rp.cur_r = rp.next_r = r;
    rp.xl = rp.slope[0].setup_dummy(v[l].x);
    rp.xr = rp.slope[1].setup_dummy(v[r].x);
    return rp;
  }
  const bool front = p.front_facing != 0;
  rp.cur_l = rp.cur_r = p.top_index;
  rp.next_l = step_to(p.top_index, p.vertex_count, front);
  rp.next_r = step_to(p.top_index, p.vertex_count, !front);
  // Forced, so that both slopes are set up even when the first vertex pair already fits the top
  // line.
  walk_edge(rp, 0, p.y_top, true);
  walk_edge(rp, 1, p.y_top, true);
  return rp;
}

void clear_buffers(RasterContext& ctx, const RenderRegisters& regs, io::Disp3dcnt disp3dcnt) {
  // One block of six layers: two each of colour, depth and attributes. The under layers stay zero;
  // the loop below fills depth and ID of the top ones, including the border, which neither kind of
  // rear plane writes again.
  ctx.storage.assign(std::size_t{6} * kLayer, 0);
  ctx.colour = ctx.storage.data();
  ctx.depth = ctx.colour + std::ptrdiff_t{2} * kLayer;
  ctx.attr = ctx.depth + std::ptrdiff_t{2} * kLayer;
  const u32 clear = regs.clear_color;
  const u32 polygon_id = clear & 0x3F000000u;
  // Widens 15 bits to 24 with the low bits set, so 0x7FFF becomes 0xFFFFFF, the farthest depth.
  const u32 depth = static_cast<u32>(regs.clear_depth & 0x7FFF) << 9 | 0x1FF;
  for (s32 i = 0; i < kLayer; ++i) {
    ctx.depth[i] = depth;
    ctx.attr[i] = polygon_id;
  }
  if (!disp3dcnt.rear_plane_bitmap()) {
    const u32 colour = expand_colour(clear & 0x7FFF) | ((clear >> 16) & 31) << 24;
    for (s32 y = 0; y < 192; ++y) {
      std::fill_n(ctx.colour + entry(0, y), 256, colour);
      std::fill_n(ctx.attr + entry(0, y), 256, polygon_id | (clear & kFog));
    }
    return;
  }
  // The rear-plane bitmap: colours in texture slot 2, depths in slot 3, scrolled and wrapping at 256.
  const u32 offset_x = regs.clear_image_offset & 0xFF, offset_y = (regs.clear_image_offset >> 8) & 0xFF;
  for (u32 y = 0; y < 192; ++y) {
    for (u32 x = 0; x < 256; ++x) {
      // Rows are 512 bytes, two per pixel. With offset_x 250, x = 10 wraps to column 4, byte 8 of
      // the row.
      const u32 at = ((offset_y + y) % 256) * 512 + ((offset_x + x) % 256) * 2;
      const u16 colour = ctx.vram.half(kRegionTexture, 0x40000 + at);
      const u16 depth_value = ctx.vram.half(kRegionTexture, 0x60000 + at);
      const s32 e = entry(static_cast<s32>(x), static_cast<s32>(y));
      ctx.colour[e] = expand_colour(colour & 0x7FFF) | ((colour & 0x8000) != 0 ? 31u << 24 : 0);
      // Bit 15 of the depth word is the fog flag, not depth: the mask removes it here and the next
      // line stores it as an attribute.
      ctx.depth[e] = (static_cast<u32>(depth_value) << 9 & 0xFFFE00) | 0x1FF;
      ctx.attr[e] = polygon_id | (depth_value & kFog);
    }
  }
}

struct EdgeValues {
  s32 w, z, r, g, b, s, t;
};

// Relies on the slope belonging to the current cur and next vertices, which walk_edge changes
// together. A shadow mask keeps zero colours and texture coordinates.
EdgeValues edge_values(const RasterPolygon& rp, u32 side) {
  const gx::Polygon& p = *rp.polygon;
  const gx::PolygonVertex& a = p.vertices[side == 0 ? rp.cur_l : rp.cur_r];
  const gx::PolygonVertex& b = p.vertices[side == 0 ? rp.next_l : rp.next_r];
  const Interpolator& i = rp.slope[side].interp;
  EdgeValues out{i.value(a.w, b.w), i.depth(a.z, b.z), 0, 0, 0, 0, 0};
  if (p.shadow_mask == 0) {
    out.r = i.value(a.r, b.r);
    out.g = i.value(a.g, b.g);
    out.b = i.value(a.b, b.b);
    out.s = i.value(a.s, b.s);
    out.t = i.value(a.t, b.t);
  }
  return out;
}

// The span's attributes and depth test; a shadow mask after other polygons clears the stencil.
void start_span(RasterContext& ctx, RasterPolygon& rp, s32 y, bool& previous_was_mask, Span& span) {
  const gx::Polygon& p = *rp.polygon;
  span.record = &rp;
  span.y = y;
  span.attr_value = (p.attr & 0x3F008000u) | (p.front_facing != 0 ? 0 : kBackFacing);
  if ((p.attr & 0x4000) != 0)
    span.test = p.w_buffer != 0 ? DepthTest::EqualW : DepthTest::EqualZ;
  else
    span.test = p.front_facing != 0 ? DepthTest::LessFrontFacing : DepthTest::Less;
  // Masks that follow each other directly build up one stencil, so only the first of a group
  // clears the row. The flag is updated for every polygon on the line, even one that ends up
  // drawing nothing.
  if (p.shadow_mask != 0 && !previous_was_mask) std::memset(ctx.stencil[y & 1], 0, 256);
  previous_was_mask = p.shadow_mask != 0;
}

// Where the polygon covers the line, its two edges' shapes, and which of them are filled.
struct LineExtent {
  // Both ends are inclusive, so xstart > xend means the edges have crossed.
  s32 xstart = 0, xend = 0;
  EdgeValues left{}, right{};
  EdgeShape left_edge, right_edge;
  bool fill_left = false, fill_right = false;
};

LineExtent line_extent(const RasterPolygon& rp, s32 y, bool fill_all) {
  const gx::Polygon& p = *rp.polygon;
  LineExtent e;
  e.left = edge_values(rp, 0);
  e.right = edge_values(rp, 1);
  const EdgeSlope &ls = rp.slope[0], &rs = rp.slope[1];
  e.xstart = rp.xl;
  e.xend = rp.xr;
  // A vertical right edge reports its vertex column, which lies outside the polygon, so the end
  // moves one left: an edge at 100 ends the span at 99. Two vertical edges in the same column keep
  // their one pixel.
  if (rs.increment == 0) {
    if (ls.increment != 0)
      e.xend = std::max(e.xend - 1, 0);
    else if (e.xend != e.xstart && e.xend != 0)
      --e.xend;
  }
  const bool last_line = y == p.y_bottom - 1;
  const bool next_differ = p.vertices[rp.next_l].x != p.vertices[rp.next_r].x;
  e.fill_left = e.fill_right = fill_all;
  if (e.xstart <= e.xend) {
    e.left_edge = edge_shape(ls, false);
    e.right_edge = edge_shape(rs, false);
    if (!fill_all) {
      // Without fill_all, an X-major left edge running inwards is left out except on a last line
      // that ends in a flat bottom. The final condition covers parallel edges where the left run
      // is the whole span; without it such a thin polygon would lose the line.
      e.fill_left = !ls.x_major || ls.negative || (last_line && next_differ) ||
                    (ls.increment == rs.increment && e.xstart + e.left_edge.length == e.xend + 1);
      e.fill_right = (rs.x_major && !rs.negative) || rs.increment == 0 || (last_line && rs.x_major && next_differ);
    }
  } else {
    // The edges crossed on this line: the right slope draws the left end and the left slope the right.
    std::swap(e.xstart, e.xend);
    // Only the values and ends are exchanged; ls and rs still name the original slopes, hence the
    // crossed arguments and the swapped flag below.
    std::swap(e.left, e.right);
    e.left_edge = edge_shape(rs, true);
    e.right_edge = edge_shape(ls, true);
    if (!fill_all) {
      e.fill_left = !rs.x_major || rs.negative || (last_line && next_differ);
      e.fill_right = ls.increment == 0 || (ls.x_major && !ls.negative) || (last_line && ls.x_major && next_differ);
    }
  }
  return e;
}

void set_span_values(Span& span, const LineExtent& e, bool w_buffer) {
  Interpolator& si = span.interp;
  si.x0 = e.xstart;
  // Measured to the column after the last pixel: a span from 40 to 59 has length 20, and its last
  // pixel is at 19/20, just short of the right value.
  si.xdiff = e.xend + 1 - e.xstart;
  si.w0n = si.w0d = static_cast<u32>(e.left.w);
  si.w1d = static_cast<u32>(e.right.w);
  si.linear = e.left.w == e.right.w && (e.left.w & 0x7F) == 0 && (e.right.w & 0x7F) == 0;
  si.shift = 8;
  si.w_buffer = w_buffer;
  si.along_x = true;
  si.reciprocal = si.xdiff != 0 ? 0x400000u / static_cast<u32>(si.xdiff) : 0;
  span.z[0] = e.left.z, span.z[1] = e.right.z;
  span.r[0] = e.left.r, span.r[1] = e.right.r;
  span.g[0] = e.left.g, span.g[1] = e.right.g;
  span.b[0] = e.left.b, span.b[1] = e.right.b;
  span.s[0] = e.left.s, span.s[1] = e.right.s;
  span.t[0] = e.left.t, span.t[1] = e.right.t;
  span.coverage[0] = e.left_edge.coverage;
  span.coverage[1] = e.right_edge.coverage;
}

// The left edge, the inside (a wireframe's only on its top and bottom lines), the right edge.
void draw_span(RasterContext& ctx, Span& span, const LineExtent& e, u32 line_bits, bool wireframe) {
  const auto start_accumulator = [&](u32 word) {
    if ((word & 0x80000000u) == 0) return;
    const u32 start = (word >> 12) & 0x3FF;
    // A start of 1023 begins again from 0.
    span.acc = start == 1023 ? 0 : start;
  };
  s32 x = std::max(e.xstart, 0);
  s32 end = std::min({e.xstart + e.left_edge.length, e.xend + 1, 256});
  if (e.fill_left) {
    start_accumulator(e.left_edge.coverage);
    for (; x < end; ++x) plot_pixel(ctx, span, x, line_bits | kEdgeLeft, true, false);
  }
  // Moves past the left edge even when it was not filled, which leaves its pixels untouched. For a
  // span from 10 to 29 with edge lengths 3 and 4 the parts are 10-12, 13-25 and 26-29.
  x = std::max(x, end);
  end = std::min(e.right_edge.length > 0 ? e.xend + 1 - e.right_edge.length : e.xend + 1, 256);
  if (!wireframe || line_bits != 0)
    for (; x < end; ++x) plot_pixel(ctx, span, x, line_bits, false, false);
  x = std::max(x, end);
  end = std::min(e.xend + 1, 256);
  if (e.fill_right) {
    start_accumulator(e.right_edge.coverage);
    for (; x < end; ++x) plot_pixel(ctx, span, x, line_bits | kEdgeRight, false, true);
  }
}

void rasterise_polygon_line(RasterContext& ctx, RasterPolygon& rp, s32 y, bool& previous_was_mask) {
  const gx::Polygon& p = *rp.polygon;
  const io::Disp3dcnt disp3dcnt{ctx.regs->disp3dcnt};
  const u32 alpha = (p.attr >> 16) & 31;
  const bool wireframe = alpha == 0;
  Span span;
  start_span(ctx, rp, y, previous_was_mask, span);

  if (p.y_top != p.y_bottom) {
    // The edges must reach this line's vertices before the extent is taken from them.
    walk_edge(rp, 0, y, false);
    walk_edge(rp, 1, y, false);
  }
  const bool fill_all =
      disp3dcnt.anti_aliasing() || disp3dcnt.edge_marking() || (disp3dcnt.alpha_blending() && alpha != 31) || wireframe;
  const LineExtent extent = line_extent(rp, y, fill_all);
  set_span_values(span, extent, p.w_buffer != 0);

  // The mask has one alpha for all its pixels, so the alpha test can drop the whole span. A
  // wireframe counts as 31.
  const bool mask_hidden = p.shadow_mask != 0 && (wireframe ? 31 : alpha) <= ctx.alpha_ref;
  if (!mask_hidden && extent.xstart <= extent.xend) {
    const bool last_line = y == p.y_bottom - 1;
    // On a polygon one line high the top bit wins over the bottom bit.
    const u32 line_bits = y == p.y_top ? kEdgeTop : last_line ? kEdgeBottom : 0;
    draw_span(ctx, span, extent, line_bits, wireframe);
  }
  // Runs even when nothing was drawn; otherwise the edges would lag behind on the next line.
  rp.xl = rp.slope[0].step();
  rp.xr = rp.slope[1].step();
}

bool takes_part(const gx::Polygon& p, s32 y) {
  // The bottom row is exclusive, so rows 50 to 144 draw 50 to 143; a polygon with equal rows still
  // gets its one line.
  return (p.y_top <= y && y < p.y_bottom) || (y == p.y_top && y == p.y_bottom);
}

void rasterise_line(RasterContext& ctx, std::vector<RasterPolygon>& records, s32 y) {
  std::memset(ctx.stencil[y & 1], 0, 256);
  bool previous_was_mask = false;
  for (RasterPolygon& rp : records)
    if (takes_part(*rp.polygon, y)) rasterise_polygon_line(ctx, rp, y, previous_was_mask);
}

}  // namespace
}  // namespace raster

void render_3d(const std::vector<gx::Polygon>& polygons, const RenderRegisters& registers,
               const video::FrameInput& input, std::vector<u32>& image_3d, u64 pages_read[3],
               Pixel3DExplanation* explain) {
  using namespace raster;
  // Stands in when the frame has no VRAM or names a map that does not exist, so the reader always
  // has a page map.
  static const video::VramPageMap kUnmapped = [] {
    video::VramPageMap map{};
    std::fill(&map.page[0][0], &map.page[0][0] + std::size_t{10} * 32, video::kNoPage);
    return map;
  }();
  RasterContext ctx;
  ctx.regs = &registers;
  const bool has_vram = input.frame_vram() != nullptr && input.line_vram_map[0] < input.vram_maps.size();
  ctx.vram = {input.frame_vram(), has_vram ? &input.vram_maps[input.line_vram_map[0]] : &kUnmapped, pages_read};
  // With the alpha test off the reference is 0.
  ctx.alpha_ref = io::Disp3dcnt{registers.disp3dcnt}.alpha_test() ? registers.alpha_test_ref & 31 : 0;
  ctx.explain = explain;
  clear_buffers(ctx, registers, io::Disp3dcnt{registers.disp3dcnt});

  std::vector<RasterPolygon> records;
  records.reserve(polygons.size());
  // The record keeps the position in the full list, so skipping degenerate polygons does not shift
  // the indices.
  for (u32 i = 0; i < polygons.size(); ++i)
    if (polygons[i].degenerate == 0) records.push_back(make_record(polygons[i], i));
  // The final pass of a line runs once the line below it is drawn.
  rasterise_line(ctx, records, 0);
  for (s32 y = 1; y < 192; ++y) {
    rasterise_line(ctx, records, y);
    final_pass(ctx, y - 1);
  }
  final_pass(ctx, 191);

  image_3d.resize(kScreenPixels);
  // Copies the top colour layer without its border.
  for (s32 y = 0; y < 192; ++y) std::copy_n(ctx.colour + entry(0, y), 256, image_3d.data() + std::ptrdiff_t{y} * 256);
  if (explain != nullptr && explain->x >= 0 && explain->x <= 255 && explain->y >= 0 && explain->y <= 191) {
    explain->found = true;
    explain->final = image_3d[static_cast<u32>(explain->y) * 256 + static_cast<u32>(explain->x)];
  }
}

ShadowStencilSurvey survey_shadow_stencil(const std::vector<gx::Polygon>& polygons) {
  ShadowStencilSurvey out;
  for (const gx::Polygon& p : polygons)
    if (p.degenerate == 0 && (p.shadow_mask != 0 || p.shadow != 0)) ++out.shadow_polygons;
  if (out.shadow_polygons == 0) return out;
  // Declared outside the line loop, unlike the flag in rasterise_line: a mask that ends one line
  // is still remembered when the next begins, and that is the carried case counted here.
  bool previous_was_mask = false;
  for (s32 y = 0; y < 192; ++y) {
    bool mask_on_line = false, carried = false, stale = false;
    for (const gx::Polygon& p : polygons) {
      if (p.degenerate != 0 || !raster::takes_part(p, y)) continue;
      if (p.shadow_mask != 0) {
        if (!mask_on_line && previous_was_mask) carried = true;
        mask_on_line = true;
        previous_was_mask = true;
      } else {
        // A shadow reached before any mask on its line would read a stencil row that no mask of
        // this line has written.
        if (p.shadow != 0 && !mask_on_line) stale = true;
        previous_was_mask = false;
      }
    }
    out.lines_with_a_carried_mask += carried ? 1 : 0;
    out.lines_reading_a_stale_row += stale ? 1 : 0;
    if ((carried || stale) && out.first_line < 0) out.first_line = y;
  }
  return out;
}

}  // namespace mvale
