#version 460
// One internal line of the 3D planes: every owned pixel starts from the clear state (or
// the rear-plane image), the polygons are drawn in list order into the pixel's two
// layers held privately, and the layers are written out once at the end. Each
// invocation sets the polygon's edges and span up for the line itself; the workgroup
// meets only around the bit mask from which anti-aliased x-major edges take their
// coverage. Scale 1 computes the perspective factor in 32 bits, wrapping as the
// hardware does; larger scales need 64. The loops over a pixel's columns and layers are
// kept as loops, so that the fragment's code is compiled once, whatever the scale.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_control_flow_attributes : require
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
layout(constant_id = 0) const uint kScale = 1u;

layout(std430, set = 0, binding = 0) readonly buffer Vram { uint vram[]; };
layout(std430, set = 0, binding = 3) readonly buffer PageMaps { uint page_maps[]; };
layout(std430, set = 0, binding = 4) readonly buffer LineVersions { uvec4 line_versions[]; };
layout(std430, set = 0, binding = 9) writeonly buffer Colour { uint colour_plane[]; };
layout(std430, set = 0, binding = 10) writeonly buffer Depth { uint depth_plane[]; };
layout(std430, set = 0, binding = 11) writeonly buffer Attributes { uint attribute_plane[]; };
layout(std430, set = 0, binding = 13) readonly buffer Polygons { uint polygons[]; };
layout(std430, set = 0, binding = 14) readonly buffer Registers { uint registers[]; };

const uint kWidth = 256u * kScale;
const uint kStride = kWidth + 2u;
const uint kLayer = kStride * (192u * kScale + 2u);
const uint kVramSize = 0xA4000u;
const uint kNoPage = 0xFFFFFFFFu;
const uint kRegionTexture = 8u;
const uint kRegionPalette = 9u;
const uint kPolygonWords = 112u;

const uint kEdgeBits = 15u;
const uint kBackFacing = 1u << 4;
const uint kFog = 1u << 15;
const uint kTranslucent = 1u << 22;
const uint kXMajorWord = 0x80000000u;

// Polygon flag bits of word 3.
const uint kFrontFacing = 1u << 24;
const uint kWBuffer = 1u << 26;
const uint kShadow = 1u << 27;
const uint kShadowMask = 1u << 28;
const uint kDegenerate = 1u << 29;

const uint kLess = 0u, kLessFrontFacing = 1u, kEqualZ = 2u, kEqualW = 3u;

// One bit per column of the line: the pixels of an x-major edge drawn opaque so far.
shared uint drawn_bits[8u * kScale];

// ---- VRAM through the page map of line 0 ----

uint g_map;

uint vram_byte(uint at) {
  if (at >= kVramSize) return 0u;
  return (vram[at >> 2] >> ((at & 3u) * 8u)) & 0xFFu;
}
uint region_byte(uint region, uint address) {
  address &= (region == kRegionTexture ? 0x80000u : 0x20000u) - 1u;
  uint base = page_maps[g_map * 320u + region * 32u + address / 0x4000u];
  return base == kNoPage ? 0u : vram_byte(base + (address & 0x3FFFu));
}
uint region_half(uint region, uint address) {
  return region_byte(region, address) | (region_byte(region, address + 1u) << 8);
}
uint palette_colour(uint address) { return region_half(kRegionPalette, address); }

uint expand(uint c5) { return c5 == 0u ? 0u : 2u * c5 + 1u; }
uint expand_colour(uint ds) {
  return expand(ds & 31u) | (expand((ds >> 5) & 31u) << 8) | (expand((ds >> 10) & 31u) << 16);
}
uint component(uint colour, uint i) { return (colour >> (8u * i)) & 0x3Fu; }
uint alpha_of(uint colour) { return (colour >> 24) & 31u; }

// ---- Interpolation along an edge (Y) or a span (X) ----

struct Interp {
  int x0;
  int xdiff;
  int x;
  uint shift;
  bool linear;
  bool w_buffer;
  bool along_x;
  uint reciprocal;
  uint w0n, w0d, w1d;
  uint yfactor;
};

Interp interp_none() { return Interp(0, 0, 0, 9u, true, false, false, 0u, 0u, 0u, 0u, 0u); }

void move_to(inout Interp it, int position) {
  it.x = position - it.x0;
  if (it.xdiff == 0 || !(it.w_buffer || !it.linear)) return;
  uint ux = uint(it.x);
  uint rest = uint(it.xdiff - it.x);
  if (kScale == 1u) {
    uint numerator = it.w0n * ux * (1u << it.shift);
    uint denominator = it.w0d * ux + it.w1d * rest;
    it.yfactor = denominator == 0u ? 0u : numerator / denominator;
  } else {
    uint64_t numerator = (uint64_t(it.w0n) * uint64_t(ux)) << it.shift;
    uint64_t denominator = uint64_t(it.w0d) * uint64_t(ux) + uint64_t(it.w1d) * uint64_t(rest);
    it.yfactor = denominator == 0ul ? 0u : uint(numerator / denominator);
  }
}

int perspective(Interp it, int a0, int a1) {
  if (a0 < a1) return a0 + int((int64_t(a1 - a0) * int64_t(it.yfactor)) >> it.shift);
  return a1 + int((int64_t(a0 - a1) * ((int64_t(1) << it.shift) - int64_t(it.yfactor))) >> it.shift);
}

int interp_value(Interp it, int a0, int a1) {
  if (it.xdiff == 0 || a0 == a1) return a0;
  // Colours, texture coordinates and W differ by less than 2^20 over at most 2^10 steps.
  if (it.linear) {
    if (a0 < a1) return a0 + (a1 - a0) * it.x / it.xdiff;
    return a1 + (a0 - a1) * (it.xdiff - it.x) / it.xdiff;
  }
  return perspective(it, a0, a1);
}

int interp_depth(Interp it, int z0, int z1) {
  if (it.xdiff == 0 || z0 == z1) return z0;
  if (it.w_buffer) return perspective(it, z0, z1);
  int base = min(z0, z1);
  uint64_t disp = uint64_t(uint(max(z0, z1) - base));
  uint64_t factor = uint64_t(int64_t(z0 < z1 ? it.x : it.xdiff - it.x));
  uint64_t reciprocal = uint64_t(it.reciprocal);
  // 64 bits: a span across depths more than 2^19 apart overflows 32.
  if (it.along_x) return base + int(uint(((disp >> 9) * factor * reciprocal) >> 13));
  uint count = 0u;
  while (disp > 0x3FFul) {
    disp >>= 1;
    ++count;
  }
  return base + int(uint(((disp * factor * reciprocal) >> 22) << count));
}

// ---- Edges ----

struct Edge {
  int x0;
  int increment;  // 18 fraction bits
  bool negative;
  bool x_major;
  int xmin, xmax, xlen, ylen;
  int dx;
  int coverage_step;
  uint side;  // 0 left, 1 right
  Interp it;
  uint cur, next;
};

uint g_base;  // the polygon's first word
uint polygon_word(uint i) { return polygons[g_base + i]; }
uint vertex_word(uint v, uint i) { return polygons[g_base + 16u + 9u * v + i]; }
int vertex_x(uint v) { return int(vertex_word(v, 0u)); }
int vertex_y(uint v) { return int(vertex_word(v, 1u)); }

void setup_edge(inout Edge e, int x1, int y0, int line) {
  // e.x0 and the vertices' W come from the caller's vertices.
  int from_x = e.x0;
  if (from_x < x1) {
    e.xmin = from_x;
    e.xmax = x1 - 1;
    e.negative = false;
  } else if (x1 < from_x) {
    e.xmin = x1;
    e.xmax = from_x - 1;
    e.negative = true;
  } else {
    e.xmin = from_x;
    e.xmax = from_x;
    e.negative = false;
  }
  e.xlen = e.xmax - e.xmin + 1;
  int y1 = vertex_y(e.next);
  e.ylen = y1 - y0;
  if (e.ylen == 0)
    e.increment = 0;
  else if (e.ylen == e.xlen && e.xmin != e.xmax)
    e.increment = 0x40000;
  else
    e.increment = abs((x1 - from_x) * (0x40000 / e.ylen));
  e.x_major = e.increment > 0x40000;
  if (e.x_major) {
    if (e.side == 0u)
      e.dx = e.negative ? 0x20000 + e.increment : 0x20000;
    else
      e.dx = e.negative ? 0x60000 : e.increment - 0x20000;
  } else {
    e.dx = e.negative && e.increment != 0 ? 0x40000 : 0;
  }
  e.dx += (line - y0) * e.increment;

  int w0 = int(vertex_word(e.cur, 8u)), w1 = int(vertex_word(e.next, 8u));
  int offset = e.increment >= 0x40000 && e.side != (e.negative ? 1u : 0u) ? 1 : 0;
  e.it = interp_none();
  e.it.x0 = y0 - offset;
  e.it.xdiff = e.ylen;
  e.it.shift = 9u;
  e.it.w_buffer = (polygon_word(3u) & kWBuffer) != 0u;
  e.it.w0n = uint(w0 >> 1);
  e.it.w0d = uint((w0 & 1) != 0 && (w1 & 1) == 0 ? (w0 + 1) >> 1 : w0 >> 1);
  e.it.w1d = uint(w1 >> 1);
  e.it.linear = w0 == w1 && (w0 & 0x7E) == 0 && (w1 & 0x7E) == 0;
  e.it.reciprocal = e.ylen != 0 ? 0x400000u / uint(e.ylen) : 0u;
  move_to(e.it, line);
  e.coverage_step = e.x_major ? e.ylen * 1024 / e.xlen : 0;
}

int edge_x(Edge e) {
  int at = e.negative ? e.x0 - (e.dx >> 18) : e.x0 + (e.dx >> 18);
  return clamp(at, e.xmin, e.xmax);
}

uint step_to(uint vertex, uint count, bool forward) {
  if (forward) return vertex + 1u == count ? 0u : vertex + 1u;
  return vertex == 0u ? count - 1u : vertex - 1u;
}

// The edge as it stands on the line: walked from the top vertex past every vertex the
// line has reached (never past the bottom one), its slope set up from there.
Edge walk_edge(uint side, int line) {
  uint w3 = polygon_word(3u);
  uint count = w3 & 0xFFu, top = (w3 >> 8) & 0xFFu, bottom = (w3 >> 16) & 0xFFu;
  bool forward = (side == 0u) == ((w3 & kFrontFacing) != 0u);
  Edge e;
  e.side = side;
  e.cur = top;
  e.next = step_to(top, count, forward);
  // A sound polygon reaches its bottom vertex within count steps either way round.
  for (uint steps = 0u; steps < count && line >= vertex_y(e.next) && e.cur != bottom; ++steps) {
    e.cur = e.next;
    e.next = step_to(e.next, count, forward);
  }
  e.x0 = vertex_x(e.cur);
  setup_edge(e, vertex_x(e.next), vertex_y(e.cur), line);
  return e;
}

// One of the two edges of a polygon one line high: a vertical edge of one pixel.
Edge dummy_edge(uint side, uint vertex) {
  Edge e;
  e.side = side;
  e.cur = vertex;
  e.next = vertex;
  e.x0 = vertex_x(vertex);
  e.xmin = e.x0;
  e.xmax = e.x0;
  e.xlen = 1;
  e.ylen = 0;
  e.increment = 0;
  e.negative = false;
  e.x_major = false;
  e.dx = 0;
  e.coverage_step = 0;
  e.it = interp_none();
  return e;
}

// The values of both vertices of the edge, interpolated to the line.
struct EdgeValues {
  int w, z, r, g, b, s, t;
};

EdgeValues edge_values(Edge e, bool shadow_mask) {
  Interp it = e.it;
  EdgeValues v;
  v.w = interp_value(it, int(vertex_word(e.cur, 8u)), int(vertex_word(e.next, 8u)));
  v.z = interp_depth(it, int(vertex_word(e.cur, 7u)), int(vertex_word(e.next, 7u)));
  v.r = 0;
  v.g = 0;
  v.b = 0;
  v.s = 0;
  v.t = 0;
  if (!shadow_mask) {
    v.r = interp_value(it, int(vertex_word(e.cur, 2u)), int(vertex_word(e.next, 2u)));
    v.g = interp_value(it, int(vertex_word(e.cur, 3u)), int(vertex_word(e.next, 3u)));
    v.b = interp_value(it, int(vertex_word(e.cur, 4u)), int(vertex_word(e.next, 4u)));
    v.s = interp_value(it, int(vertex_word(e.cur, 5u)), int(vertex_word(e.next, 5u)));
    v.t = interp_value(it, int(vertex_word(e.cur, 6u)), int(vertex_word(e.next, 6u)));
  }
  return v;
}

// An edge's pixels on its line and its coverage word: a Y-major edge's 5-bit coverage,
// or for an x-major one bit 31, its start coverage in bits 12-21 and its step in 0-9.
struct EdgeShape {
  int pixels;
  uint coverage;
};

EdgeShape edge_shape(Edge e, bool swapped) {
  EdgeShape shape = EdgeShape(1, 0u);
  bool side_is_negative = (e.side == 1u) == e.negative;
  if (!e.x_major) {
    if (e.increment == 0) {
      shape.coverage = swapped ? 0u : 31u;
      return shape;
    }
    int sum = (e.dx >> 9) + (e.increment >> 10);
    uint c = uint(sum >> 4);
    if ((sum >> 9) != (e.dx >> 18)) c = 31u;
    c &= 31u;
    if (swapped ? !side_is_negative : side_is_negative) c = 31u - c;
    shape.coverage = c;
    return shape;
  }
  int length =
      side_is_negative ? ((e.dx + e.increment) >> 18) - (e.dx >> 18) : (e.dx >> 18) - ((e.dx - e.increment) >> 18);
  int start = e.negative ? e.xlen - (e.dx >> 18) : e.dx >> 18;
  if (e.side == 1u) start -= length - 1;
  uint start_coverage = kScale == 1u ? uint((start * 1024 + 0x1FF) * e.ylen / e.xlen) & 0x3FFu
                                     : uint((int64_t(start) * 1024 + 0x1FF) * int64_t(e.ylen) / int64_t(e.xlen)) & 0x3FFu;
  shape.coverage = kXMajorWord | (start_coverage << 12) | (uint(e.coverage_step) & 0x3FFu);
  shape.pixels = swapped ? 1 : length;
  return shape;
}

// ---- The pixels a polygon owns ----

// Each owned pixel's front layer and the layer under it: colour, depth, attributes.
uvec3 g_front[4], g_under[4];
uint g_stencil[4];

uvec3 layer_of(uint k, uint layer) { return layer == 0u ? g_front[k] : g_under[k]; }
void set_layer(uint k, uint layer, uvec3 pixel) {
  if (layer == 0u)
    g_front[k] = pixel;
  else
    g_under[k] = pixel;
}

bool depth_passes(uint test, int64_t z, int64_t d, uint a) {
  if (test == kLess) return z < d;
  if (test == kLessFrontFacing) return (a & kBackFacing) != 0u && (a & kTranslucent) == 0u ? z <= d : z < d;
  if (test == kEqualZ) return d - z >= -0x200l && d - z <= 0x200l;
  return d - z >= -0xFFl && d - z <= 0xFFl;
}

// The texel of a texture at 12.4 coordinates: its DS colour and alpha.
uint texel_coordinate(int c, uint size, bool repeat, bool flip) {
  int c0 = c >> 4;
  if (repeat) {
    if (flip && (c0 & int(size)) != 0) return (size - 1u) & ~uint(c0);
    return uint(c0) & (size - 1u);
  }
  if (c < 0) return 0u;
  return min(uint(c0), size - 1u);
}

uvec2 palette_texel(uint palette, uint index, bool zero_transparent) {
  return uvec2(palette_colour(palette + 2u * index), zero_transparent && index == 0u ? 0u : 31u);
}

uint blend_pair(uint address, uint a, uint b, uint shift) {
  uint c0 = palette_colour(address), c1 = palette_colour(address + 2u);
  uint out_colour = 0u;
  for (uint at = 0u; at < 15u; at += 5u)
    out_colour |= (((a * ((c0 >> at) & 31u) + b * ((c1 >> at) & 31u)) >> shift) & 31u) << at;
  return out_colour;
}

// Each format in a loop of its own, so that a CPU Vulkan runs only the polygon's.
uvec2 texture_lookup(uint tex_param, uint palette_base, int s, int t) {
  uint width = 8u << ((tex_param >> 20) & 7u), height = 8u << ((tex_param >> 23) & 7u);
  uint x = texel_coordinate(s, width, (tex_param & (1u << 16)) != 0u, (tex_param & (1u << 18)) != 0u);
  uint y = texel_coordinate(t, height, (tex_param & (1u << 17)) != 0u, (tex_param & (1u << 19)) != 0u);
  uint base = (tex_param & 0xFFFFu) * 8u;
  uint index = x + y * width;
  bool zero_transparent = (tex_param & (1u << 29)) != 0u;
  uint format = (tex_param >> 26) & 7u;
  uvec2 texel = uvec2(0u, 31u);
  for (bool go = format == 1u || format == 6u; go; go = false) {
    uint byte_value = region_byte(kRegionTexture, base + index);
    if (format == 1u) {
      uint a3 = byte_value >> 5;
      texel = uvec2(palette_colour(palette_base * 16u + 2u * (byte_value & 31u)), (a3 << 2) | (a3 >> 1));
    } else {
      texel = uvec2(palette_colour(palette_base * 16u + 2u * (byte_value & 7u)), byte_value >> 3);
    }
  }
  for (bool go = format >= 2u && format <= 4u; go; go = false) {
    uint idx, palette = palette_base * 16u;
    if (format == 2u) {
      idx = (region_byte(kRegionTexture, base + index / 4u) >> ((x & 3u) * 2u)) & 3u;
      palette = palette_base * 8u;
    } else if (format == 3u) {
      idx = (region_byte(kRegionTexture, base + index / 2u) >> ((x & 1u) * 4u)) & 15u;
    } else {
      idx = region_byte(kRegionTexture, base + index);
    }
    texel = palette_texel(palette, idx, zero_transparent);
  }
  for (bool go = format == 5u; go; go = false) {
    uint block = (base + (y >> 2) * width + (x >> 2) * 4u) & 0x7FFFFu;
    uint code = 0u;
    if ((block & 0x60000u) != 0x20000u) code = (region_byte(kRegionTexture, block + (y & 3u)) >> ((x & 3u) * 2u)) & 3u;
    uint index_at = 0x20000u + (block >= 0x40000u ? 0x10000u : 0u) + ((block >> 1) & 0xFFFEu);
    uint word = region_half(kRegionTexture, index_at);
    uint p = palette_base * 16u + (word & 0x3FFFu) * 4u;
    uint mode = word >> 14;
    if (code == 0u) {
      texel = uvec2(palette_colour(p), 31u);
    } else if (code == 1u) {
      texel = uvec2(palette_colour(p + 2u), 31u);
    } else if (code == 2u) {
      if (mode == 1u)
        texel = uvec2(blend_pair(p, 1u, 1u, 1u), 31u);
      else if (mode == 3u)
        texel = uvec2(blend_pair(p, 5u, 3u, 3u), 31u);
      else
        texel = uvec2(palette_colour(p + 4u), 31u);
    } else if (mode == 2u) {
      texel = uvec2(palette_colour(p + 6u), 31u);
    } else if (mode == 3u) {
      texel = uvec2(blend_pair(p, 3u, 5u, 3u), 31u);
    } else {
      texel = uvec2(0u, 0u);
    }
  }
  for (bool go = format == 7u; go; go = false) {
    uint colour = region_half(kRegionTexture, base + index * 2u);
    texel = uvec2(colour, (colour & 0x8000u) != 0u ? 31u : 0u);
  }
  return texel;
}

// One polygon's span on the line, the same for every pixel.
struct Span {
  Interp it;
  int z[2], r[2], g[2], b[2], s[2], t[2];
  uint attr_value;
  uint test;
};

// The polygon's colour at the pixel (alpha in bits 24-28).
uint shade(Span span, uint attr, uint tex_param, uint palette_base) {
  uint disp3dcnt = registers[0];
  int r9 = interp_value(span.it, span.r[0], span.r[1]);
  int g9 = interp_value(span.it, span.g[0], span.g[1]);
  int b9 = interp_value(span.it, span.b[0], span.b[1]);
  int s = (interp_value(span.it, span.s[0], span.s[1]) << 16) >> 16;
  int t = (interp_value(span.it, span.t[0], span.t[1]) << 16) >> 16;
  uint vertex[3] = uint[3](uint(r9 >> 3) & 0x3Fu, uint(g9 >> 3) & 0x3Fu, uint(b9 >> 3) & 0x3Fu);
  uint pa = (attr >> 16) & 31u, mode = (attr >> 4) & 3u;
  bool highlight = mode == 2u && (disp3dcnt & 2u) != 0u;
  if (mode == 2u) {
    if (!highlight) {
      uint toon = expand_colour(registers[50u + ((uint(r9) >> 4) & 31u)]);
      for (uint i = 0u; i < 3u; ++i) vertex[i] = component(toon, i);
    } else {
      vertex[1] = vertex[0];
      vertex[2] = vertex[0];
    }
  }
  uint c[3] = uint[3](vertex[0], vertex[1], vertex[2]);
  uint alpha = pa;
  for (bool go = (disp3dcnt & 1u) != 0u && ((tex_param >> 26) & 7u) != 0u; go; go = false) {
    uvec2 texel = texture_lookup(tex_param, palette_base, s, t);
    uint tc = expand_colour(texel.x & 0x7FFFu);
    uint ta = texel.y;
    bool decal_like = mode == 1u || mode == 3u;
    for (uint i = 0u; i < 3u; ++i) {
      uint tex = component(tc, i);
      if (!decal_like)
        c[i] = ((tex + 1u) * (vertex[i] + 1u) - 1u) >> 6;
      else if (ta == 0u || ta == 31u)
        c[i] = ta == 0u ? vertex[i] : tex;
      else
        c[i] = (tex * ta + vertex[i] * (31u - ta)) >> 5;
    }
    alpha = decal_like ? pa : ((ta + 1u) * (pa + 1u) - 1u) >> 5;
  }
  if (highlight) {
    uint add = expand_colour(registers[50u + (vertex[0] >> 1)]);
    for (uint i = 0u; i < 3u; ++i) c[i] = min(c[i] + component(add, i), 63u);
  }
  if (pa == 0u) alpha = 31u;  // wireframe
  return c[0] | (c[1] << 8) | (c[2] << 16) | (alpha << 24);
}

// A translucent colour into layer `layer` of owned pixel k; depth -1 keeps the depth there.
bool plot_translucent(uint k, uint layer, uint colour, int64_t depth, uint attr_value, bool shadow) {
  uvec3 pixel = layer_of(k, layer);
  uint a = pixel.z;
  uint attr = ((attr_value >> 8) & 0xBF0000u) | (attr_value & 0xE0F0u) | (a & 0xFF001F0Fu) | kTranslucent;
  if (!shadow) {
    if ((a & kTranslucent) != 0u && (a & 0x3F0000u) == (attr & 0x3F0000u)) return false;
  } else {
    uint id = (attr_value >> 24) & 0x3Fu;
    if ((a & kTranslucent) != 0u ? ((a >> 16) & 0x3Fu) == id : ((a >> 24) & 0x3Fu) == id) return false;
  }
  if ((a & kFog) == 0u) attr &= ~kFog;
  uint there = pixel.x;
  uint out_colour = colour;
  if (alpha_of(there) != 0u) {
    uint alpha = alpha_of(colour);
    bool blending = (registers[0] & 8u) != 0u;
    out_colour = max(alpha, alpha_of(there)) << 24;
    for (uint c = 0u; c < 3u; ++c)
      out_colour |= (blending ? (component(colour, c) * (alpha + 1u) + component(there, c) * (31u - alpha)) >> 5
                              : component(colour, c))
                    << (8u * c);
  }
  if (depth != -1l) pixel.y = uint(depth);
  pixel.x = out_colour;
  pixel.z = attr;
  set_layer(k, layer, pixel);
  return true;
}

// What a fragment does at an owned pixel, decided before anti-aliased coverage is known.
struct Fragment {
  bool opaque;  // goes into `layer` as an opaque pixel (coverage still to come)
  uint layer;
  uint colour;
  uint depth;
};

Fragment plot(uint k, int x, Span span, uint edge_bits, uint w3, uint attr, uint tex_param, uint palette_base,
              uint alpha_ref) {
  Fragment f = Fragment(false, 0u, 0u, 0u);
  move_to(span.it, x);
  int z = interp_depth(span.it, span.z[0], span.z[1]);
  int64_t z64 = int64_t(z);
  uvec3 top = g_front[k], under = g_under[k];
  uint top_attr = top.z;
  bool mask = (w3 & kShadowMask) != 0u, shadow = (w3 & kShadow) != 0u;
  for (bool go = mask; go; go = false) {
    if (!depth_passes(span.test, z64, int64_t(top.y), top_attr)) g_stencil[k] |= 1u;
    if ((top_attr & kEdgeBits) != 0u && !depth_passes(span.test, z64, int64_t(under.y), under.z)) g_stencil[k] |= 2u;
  }
  // The layer the fragment goes to after the stencil and the depth test, if any.
  bool drawn = !mask;
  uint layer = 0u;
  if (shadow) {
    drawn = g_stencil[k] != 0u;
    layer = (g_stencil[k] & 1u) != 0u ? 0u : 1u;
    if ((g_stencil[k] & 2u) == 0u) top_attr &= ~kEdgeBits;
  }
  bool top_is_edge = (top_attr & kEdgeBits) != 0u;
  if (drawn &&
      !depth_passes(span.test, z64, int64_t(layer == 0u ? top.y : under.y), layer == 0u ? top_attr : under.z)) {
    drawn = top_is_edge && layer == 0u && depth_passes(span.test, z64, int64_t(under.y), under.z);
    layer = 1u;
  }
  for (bool go = drawn; go; go = false) {
    uint colour = shade(span, attr, tex_param, palette_base);
    uint alpha = alpha_of(colour);
    for (bool translucent = alpha > alpha_ref && alpha < 31u; translucent; translucent = false) {
      int64_t depth = (attr & 0x800u) != 0u ? z64 : -1l;
      // Its layer, and the layer under an edge pixel too.
      uint last = top_is_edge && layer == 0u ? 1u : layer;
      [[dont_unroll]] for (uint l = layer; l <= last; ++l)
        plot_translucent(k, l, colour, depth, span.attr_value, shadow);
    }
    f.opaque = alpha > alpha_ref && alpha == 31u;
    f.layer = layer;
    f.colour = colour;
    f.depth = uint(z);
  }
  return f;
}

// Drawn bits of the columns [from, to).
uint drawn_before(uint from, uint to) {
  uint n = 0u;
  for (uint w = from / 32u; w * 32u < to; ++w) {
    uint bits = drawn_bits[w];
    uint lo = max(from, w * 32u) - w * 32u, hi = min(to, w * 32u + 32u) - w * 32u;
    uint mask = (hi >= 32u ? 0xFFFFFFFFu : (1u << hi) - 1u) & ~((1u << lo) - 1u);
    n += bitCount(bits & mask);
  }
  return n;
}

// Whether polygon p is drawn on line y: not skipped, and between its top and bottom.
bool on_line(uint p, int y) {
  uint base = p * kPolygonWords;
  if ((polygons[base + 3u] & kDegenerate) != 0u) return false;
  int y_top = int(polygons[base + 4u]), y_bottom = int(polygons[base + 5u]);
  return (y_top <= y && y < y_bottom) || (y == y_top && y == y_bottom);
}

void main() {
  uint line = gl_WorkGroupID.x;
  if (line >= 192u * kScale) return;
  uint lane = gl_LocalInvocationID.x;
  uint disp3dcnt = registers[0];
  uint clear = registers[2];
  uint polygon_id = clear & 0x3F000000u;
  uint clear_depth = ((registers[3] & 0x7FFFu) << 9) | 0x1FFu;
  uint offset_x = (registers[3] >> 16) & 0xFFu, offset_y = (registers[3] >> 24) & 0xFFu;
  g_map = line_versions[0].z;
  for (uint k = 0u; k < kScale; ++k) {
    uint column = lane + 256u * k;
    if ((disp3dcnt & 0x4000u) == 0u) {
      g_front[k] = uvec3(expand_colour(clear & 0x7FFFu) | (((clear >> 16) & 31u) << 24), clear_depth,
                         polygon_id | (clear & kFog));
    } else {
      uint at = ((offset_y + line / kScale) & 255u) * 512u + ((offset_x + column / kScale) & 255u) * 2u;
      uint c = region_half(kRegionTexture, 0x40000u + at);
      uint d = region_half(kRegionTexture, 0x60000u + at);
      g_front[k] = uvec3(expand_colour(c & 0x7FFFu) | ((c & 0x8000u) != 0u ? 31u << 24 : 0u),
                         ((d << 9) & 0xFFFE00u) | 0x1FFu, polygon_id | (d & kFog));
    }
    g_under[k] = uvec3(0u);
    g_stencil[k] = 0u;
  }

  int y = int(line);
  bool anti_aliasing = (disp3dcnt & 0x10u) != 0u;
  bool fill_everything_on = (disp3dcnt & 0x30u) != 0u;
  uint alpha_ref = registers[1] & 31u;
  bool previous_was_mask = false;
  uint count = registers[7];
  uint next = 0u;
  for (;;) {
    // Skipped in a loop of their own: a Vulkan on the CPU runs both sides of a branch with
    // lanes masked and leaves only loops early, so the polygons not on the line cost little.
    while (next < count && !on_line(next, y)) ++next;
    if (next >= count) break;
    g_base = next * kPolygonWords;
    ++next;
    uint w3 = polygon_word(3u);
    int y_top = int(polygon_word(4u)), y_bottom = int(polygon_word(5u));
    uint attr = polygon_word(0u);
    bool mask = (w3 & kShadowMask) != 0u;
    bool front = (w3 & kFrontFacing) != 0u;
    bool w_buffer = (w3 & kWBuffer) != 0u;
    Span span;
    span.attr_value = (attr & 0x3F008000u) | (front ? 0u : kBackFacing);
    if ((attr & 0x4000u) != 0u)
      span.test = w_buffer ? kEqualW : kEqualZ;
    else
      span.test = front ? kLessFrontFacing : kLess;
    if (mask && !previous_was_mask)
      for (uint k = 0u; k < kScale; ++k) g_stencil[k] = 0u;
    previous_was_mask = mask;

    uint alpha = (attr >> 16) & 31u;
    bool wireframe = alpha == 0u;
    if (mask && (wireframe ? 31u : alpha) <= alpha_ref) continue;
    // Only invocations that own a column between the polygon's leftmost and rightmost vertex
    // set its span up and draw; all of them meet at the barriers around the coverage mask.
    uint vertices = w3 & 0xFFu;
    int min_x = vertex_x(0u), max_x = min_x;
    for (uint v = 1u; v < vertices && v < 10u; ++v) {
      min_x = min(min_x, vertex_x(v));
      max_x = max(max_x, vertex_x(v));
    }
    bool near = false;
    for (uint k = 0u; k < kScale; ++k) {
      int column = int(lane + 256u * k);
      near = near || (column >= min_x - 1 && column <= max_x);  // a vertical right edge ends one left
    }
    bool draws = false, fill_left = false, fill_right = false, draw_inside = false;
    bool count_left = false, count_right = false;
    uint line_bits = 0u;
    int left_from = 0, left_to = 0, inside_from = 0, inside_to = 0, right_from = 0, right_to = 0;
    EdgeShape left_edge = EdgeShape(1, 0u), right_edge = EdgeShape(1, 0u);
    // As above, a loop rather than an if: the lanes far from the polygon skip its set-up.
    for (bool go = near; go; go = false) {
      // The two edges on this line.
      Edge l, r;
      if (y_top == y_bottom) {
        uint last = (w3 & 0xFFu) - 1u;
        uint li = 0u, ri = 0u;
        if (vertex_x(1u) < vertex_x(0u)) li = 1u;
        if (vertex_x(last) < vertex_x(li)) li = last;
        if (vertex_x(1u) > vertex_x(0u)) ri = 1u;
        if (vertex_x(last) > vertex_x(ri)) ri = last;
        l = dummy_edge(0u, li);
        r = dummy_edge(1u, ri);
      } else {
        l = walk_edge(0u, y);
        r = walk_edge(1u, y);
      }
      bool fill_all = fill_everything_on || ((disp3dcnt & 8u) != 0u && alpha != 31u) || wireframe;

      // The span's ends, its edges' shapes and which of them are drawn.
      EdgeValues lv = edge_values(l, mask), rv = edge_values(r, mask);
      int xstart = edge_x(l), xend = edge_x(r);
      if (r.increment == 0) {
        if (l.increment != 0)
          xend = max(xend - 1, 0);
        else if (xend != xstart && xend != 0)
          --xend;
      }
      bool last_line = y == y_bottom - 1;
      bool next_differ = vertex_x(l.next) != vertex_x(r.next);
      fill_left = fill_all;
      fill_right = fill_all;
      if (xstart <= xend) {
        left_edge = edge_shape(l, false);
        right_edge = edge_shape(r, false);
        if (!fill_all) {
          fill_left = !l.x_major || l.negative || (last_line && next_differ) ||
                      (l.increment == r.increment && xstart + left_edge.pixels == xend + 1);
          fill_right = (r.x_major && !r.negative) || r.increment == 0 || (last_line && r.x_major && next_differ);
        }
      } else {
        // The edges crossed on this line: the right slope draws the left end and the left slope the right.
        int swap_x = xstart;
        xstart = xend;
        xend = swap_x;
        EdgeValues swap_v = lv;
        lv = rv;
        rv = swap_v;
        left_edge = edge_shape(r, true);
        right_edge = edge_shape(l, true);
        if (!fill_all) {
          fill_left = !r.x_major || r.negative || (last_line && next_differ);
          fill_right = l.increment == 0 || (l.x_major && !l.negative) || (last_line && l.x_major && next_differ);
        }
      }
      span.it = interp_none();
      span.it.x0 = xstart;
      span.it.xdiff = xend + 1 - xstart;
      span.it.w0n = uint(lv.w);
      span.it.w0d = uint(lv.w);
      span.it.w1d = uint(rv.w);
      span.it.linear = lv.w == rv.w && (lv.w & 0x7F) == 0 && (rv.w & 0x7F) == 0;
      span.it.shift = 8u;
      span.it.w_buffer = w_buffer;
      span.it.along_x = true;
      span.it.reciprocal = span.it.xdiff != 0 ? 0x400000u / uint(span.it.xdiff) : 0u;
      span.z = int[2](lv.z, rv.z);
      span.r = int[2](lv.r, rv.r);
      span.g = int[2](lv.g, rv.g);
      span.b = int[2](lv.b, rv.b);
      span.s = int[2](lv.s, rv.s);
      span.t = int[2](lv.t, rv.t);

      draws = xstart <= xend;
      line_bits = y == y_top ? 4u : last_line ? 8u : 0u;

      // The three ranges: the left edge, the inside, the right edge.
      int width = int(kWidth);
      left_from = max(xstart, 0);
      left_to = min(min(xstart + left_edge.pixels, xend + 1), width);
      inside_from = max(left_from, left_to);
      inside_to = min(right_edge.pixels > 0 ? xend + 1 - right_edge.pixels : xend + 1, width);
      right_from = max(inside_from, inside_to);
      right_to = min(xend + 1, width);
      draw_inside = !wireframe || line_bits != 0u;
      count_left = fill_left && (left_edge.coverage & kXMajorWord) != 0u && left_from < left_to;
      count_right = fill_right && (right_edge.coverage & kXMajorWord) != 0u && right_from < right_to;

    }
    bool counting_possible = anti_aliasing && !mask;
    bool counting = counting_possible && draws && (count_left || count_right);

    if (counting_possible) {
      barrier();
      if (lane < 8u * kScale) drawn_bits[lane] = 0u;
      barrier();
    }
    Fragment fragments[4];
    uint kinds[4];  // 0 none, 1 left edge, 2 inside, 3 right edge
    [[dont_unroll]] for (uint k = 0u; k < kScale; ++k) {
      int x = int(lane + 256u * k);
      uint kind = 0u;
      uint edge_bits = line_bits;
      if (x >= left_from && x < left_to) {
        if (fill_left) kind = 1u;
        edge_bits |= 1u;
      } else if (x >= inside_from && x < inside_to) {
        if (draw_inside) kind = 2u;
      } else if (x >= right_from && x < right_to) {
        if (fill_right) kind = 3u;
        edge_bits |= 2u;
      }
      kinds[k] = 0u;
      fragments[k] = Fragment(false, 0u, 0u, 0u);
      for (bool go = draws && kind != 0u; go; go = false) {
        fragments[k] = plot(k, x, span, edge_bits, w3, attr, polygon_word(1u), polygon_word(2u), alpha_ref);
        if (counting && fragments[k].opaque && ((kind == 1u && count_left) || (kind == 3u && count_right)))
          atomicOr(drawn_bits[uint(x) / 32u], 1u << (uint(x) % 32u));
        // The edge bits go with the fragment's kind.
        kinds[k] = kind | (edge_bits << 4);
      }
    }
    if (counting_possible) barrier();
    [[dont_unroll]] for (uint k = 0u; k < kScale; ++k) {
      uint kind = kinds[k] & 15u, edge_bits = kinds[k] >> 4;
      for (bool go = kind != 0u && fragments[k].opaque; go; go = false) {
      uint x = lane + 256u * k;
      uint a = span.attr_value | edge_bits;
      uint layer = fragments[k].layer;
      if (anti_aliasing) {
        uint coverage;
        if (kind == 2u) {
          coverage = edge_bits != 0u ? 31u : 0u;
        } else {
          uint word = kind == 1u ? left_edge.coverage : right_edge.coverage;
          if ((word & kXMajorWord) == 0u) {
            coverage = word & 31u;
          } else {
            uint start = (word >> 12) & 0x3FFu;
            if (start == 1023u) start = 0u;
            uint from = uint(kind == 1u ? left_from : right_from);
            uint acc = start + drawn_before(from, x) * (word & 0x3FFu);
            coverage = kind == 1u ? (acc < 992u ? acc >> 5 : 31u) : uint(max(31 - int(acc >> 5), 0));
          }
        }
        a |= coverage << 8;
        // The pixel an anti-aliased edge covers stays under it for the final blend.
        if (edge_bits != 0u && layer == 0u) {
          g_under[k] = g_front[k];
        }
      }
      set_layer(k, layer, uvec3(fragments[k].colour, fragments[k].depth, a));
      }
    }
  }

  for (uint k = 0u; k < kScale; ++k) {
    uint e = kStride + 1u + line * kStride + lane + 256u * k;
    colour_plane[e] = g_front[k].x;
    depth_plane[e] = g_front[k].y;
    attribute_plane[e] = g_front[k].z;
    colour_plane[e + kLayer] = g_under[k].x;
    depth_plane[e + kLayer] = g_under[k].y;
    attribute_plane[e + kLayer] = g_under[k].z;
  }
}
