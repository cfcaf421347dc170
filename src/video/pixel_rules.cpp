// What one polygon does at one pixel, and the final pass of a line.
#include "video/pixel_rules.h"

#include <algorithm>

#include "cpu/io_fields.h"
#include "video/texture_sampling.h"

namespace mvale::raster {
namespace {

// The depths are 64-bit so that d - z keeps its sign for any 32-bit values. The equal tests accept
// a band: with d = 0x1000, EqualZ passes z from 0xE00 to 0x1200 and EqualW from 0xF01 to 0x10FF.
bool depth_passes(DepthTest test, s64 z, s64 d, u32 a) {
  switch (test) {
    case DepthTest::Less: return z < d;
    case DepthTest::LessFrontFacing:
      // An opaque back face at the same depth gives way to a front face.
      return (a & kBackFacing) != 0 && (a & kTranslucent) == 0 ? z <= d : z < d;
    case DepthTest::EqualZ: return d - z >= -0x200 && d - z <= 0x200;
    case DepthTest::EqualW: return d - z >= -0xFF && d - z <= 0xFF;
  }
  return false;
}

u32 component(u32 colour, u32 i) { return (colour >> (8 * i)) & 0x3F; }
u32 alpha_of(u32 colour) { return (colour >> 24) & 31; }
u32 pack(const u32 c[3], u32 alpha) { return c[0] | c[1] << 8 | c[2] << 16 | alpha << 24; }

// The fog density (0-128) at depth d.
u32 fog_density(const RenderRegisters& regs, u32 d) {
  u32 index = 0, fraction = 0;
  if (d >= regs.fog_offset) {
    // 64 bits: the index reaches 2^37 at shift 15.
    const u64 v = static_cast<u64>((d - regs.fog_offset) >> 2) << (regs.fog_shift & 31);
    if (v > 0x3FFFFF) {
      index = 32;
    } else {
      index = static_cast<u32>(v >> 17);
      fraction = static_cast<u32>(v & 0x1FFFF);
    }
  }
  // Interpolates between two neighbouring table entries by a 17-bit fraction. Entry index + 1 is
  // read even at index 32, where its weight is zero, so the table needs 34 entries.
  const u32 s = (0x20000 - fraction) * regs.fog_density[index] + fraction * regs.fog_density[index + 1];
  // 127 * 0x20000 is 0xFE0000, so a full table value of 127 becomes 128 and leaves nothing of the
  // pixel's own colour in the blend.
  return s > 0xFDFFFF ? 128 : s >> 17;
}

void apply_fog(RasterContext& ctx, s32 at, u32 fog, u32 fog_alpha, bool alpha_only) {
  const u32 u = fog_density(*ctx.regs, ctx.depth[at]);
  const u32 colour = ctx.colour[at];
  u32 c[3];
  for (u32 i = 0; i < 3; ++i)
    c[i] = alpha_only ? component(colour, i) : (component(fog, i) * u + component(colour, i) * (128 - u)) >> 7;
  ctx.colour[at] = pack(c, (alpha_of(colour) * (128 - u) + fog_alpha * u) >> 7);
}

}  // namespace

bool plot_translucent_pixel(RasterContext& ctx, s32 at, u32 colour, s64 depth, u32 attr_value, bool shadow) {
  const u32 a = ctx.attr[at];
  // The polygon ID moves from bits 24-29 to bits 16-21, while the opaque ID in the top byte, the
  // coverage and the edge bits stay those of the pixel already there. Edge marking and
  // anti-aliasing therefore still see the opaque polygon.
  u32 attr = ((attr_value >> 8) & 0xBF0000u) | (attr_value & 0xE0F0u) | (a & 0xFF001F0Fu) | kTranslucent;
  if (!shadow) {
    // Only the latest translucent ID is remembered, so overlapping polygons of one ID blend once
    // unless another ID is drawn between them.
    if ((a & kTranslucent) != 0 && (a & 0x3F0000u) == (attr & 0x3F0000u)) return false;
  } else {
    // A shadow is kept off pixels that carry its own ID: the translucent ID is compared where the
    // pixel is translucent, the opaque ID elsewhere.
    const u32 id = (attr_value >> 24) & 0x3F;
    if ((a & kTranslucent) != 0 ? ((a >> 16) & 0x3F) == id : ((a >> 24) & 0x3F) == id) return false;
  }
  if ((a & kFog) == 0) attr &= ~kFog;
  const u32 there = ctx.colour[at];
  u32 out = colour;
  // With alpha 0 there, nothing is blended and the incoming colour is stored as it is. Otherwise
  // the result takes the larger of the two alphas, even with blending switched off.
  if (alpha_of(there) != 0) {
    const u32 alpha = alpha_of(colour);
    u32 c[3];
    for (u32 i = 0; i < 3; ++i)
      c[i] = io::Disp3dcnt{ctx.regs->disp3dcnt}.alpha_blending()
                 ? (component(colour, i) * (alpha + 1) + component(there, i) * (31 - alpha)) >> 5
                 : component(colour, i);
    out = pack(c, std::max(alpha, alpha_of(there)));
  }
  if (depth != -1) ctx.depth[at] = static_cast<u32>(depth);
  ctx.colour[at] = out;
  ctx.attr[at] = attr;
  return true;
}

namespace {

// The explanation's steps for the one pixel asked about; nothing for the others.
struct StepLog {
  RasterContext& ctx;
  const Span& span;
  const gx::Polygon& p;
  bool active;

  PolygonStep* operator()(const char* text, u32 depth, u32 depth_there) const {
    if (!active) return nullptr;
    PolygonStep& s = ctx.explain->steps.emplace_back();
    s.polygon = span.record->index;
    s.text = text;
    s.attr = p.attr;
    s.tex_param = p.tex_param;
    s.palette_base = p.palette_base;
    s.depth = depth;
    s.depth_there = depth_there;
    return &s;
  }
};

// Which layer of the pixel the polygon draws into (the nearer one or the one under an
// edge), after the shadow stencil and the depth test; -1 when it draws nothing.
s32 target_layer(RasterContext& ctx, const Span& span, const StepLog& step, s32 x, s32 z, s32 top, bool& top_is_edge) {
  const gx::Polygon& p = *span.record->polygon;
  const s32 under = top + kLayer;
  const u32 uz = static_cast<u32>(z);
  // Two stencil rows alternate by line parity. Bit 0 belongs to the nearer pixel, bit 1 to the one
  // under an edge.
  u8& stencil = ctx.stencil[span.y & 1][x];
  u32 top_attr = ctx.attr[top];
  if (p.shadow_mask != 0) {
    step("shadow mask: sets the stencil where the depth test fails", uz, ctx.depth[top]);
    if (!depth_passes(span.test, z, ctx.depth[top], top_attr)) stencil |= 1;
    if ((top_attr & kEdgeBits) != 0 && !depth_passes(span.test, z, ctx.depth[under], ctx.attr[under])) stencil |= 2;
    return -1;
  }
  s32 at = top;
  if (p.shadow != 0) {
    if (stencil == 0) {
      step("shadow polygon: the stencil is clear here, nothing drawn", uz, ctx.depth[top]);
      return -1;
    }
    // A stencil of 2 alone sends the shadow to the layer under the edge. When bit 1 is clear the
    // edge bits are dropped, so that neither the fallback below nor plot_pixel's second draw
    // reaches that layer.
    at = (stencil & 1) != 0 ? top : under;
    if ((stencil & 2) == 0) top_attr &= ~kEdgeBits;
  }
  top_is_edge = (top_attr & kEdgeBits) != 0;
  if (depth_passes(span.test, z, ctx.depth[at], at == top ? top_attr : ctx.attr[at])) return at;
  if (!top_is_edge || at != top) {
    step("depth test failed against the nearer pixel", uz, ctx.depth[at]);
    return -1;
  }
  if (!depth_passes(span.test, z, ctx.depth[under], ctx.attr[under])) {
    step("depth test failed against the nearer pixel and the one under it (edge pixel)", uz, ctx.depth[under]);
    return -1;
  }
  return under;
}

// The polygon's colour at the pixel: vertex colour, toon or highlight table, texture.
struct Shade {
  u32 colour = 0;
  u32 alpha = 0;
  u32 vertex_seen[3] = {};
  s16 s = 0, t = 0;
  bool textured = false;
  Texel texel;
};

Shade shade_pixel(const RasterContext& ctx, Span& span) {
  const gx::Polygon& p = *span.record->polygon;
  const RenderRegisters& regs = *ctx.regs;
  Shade out;
  // The interpolator must already stand at this x, which plot_pixel sees to. Colours come out with
  // nine bits: >> 3 gives the 6-bit component and >> 4 the 5-bit toon index.
  const s32 r9 = span.interp.value(span.r[0], span.r[1]);
  const s32 g9 = span.interp.value(span.g[0], span.g[1]);
  const s32 b9 = span.interp.value(span.b[0], span.b[1]);
  out.s = static_cast<s16>(span.interp.value(span.s[0], span.s[1]));
  out.t = static_cast<s16>(span.interp.value(span.t[0], span.t[1]));
  u32 vertex[3] = {static_cast<u32>(r9 >> 3) & 0x3F, static_cast<u32>(g9 >> 3) & 0x3F,
                   static_cast<u32>(b9 >> 3) & 0x3F};
  std::copy(std::begin(vertex), std::end(vertex), out.vertex_seen);
  const u32 pa = (p.attr >> 16) & 31, mode = (p.attr >> 4) & 3;
  const io::Disp3dcnt disp3dcnt{regs.disp3dcnt};
  const bool highlight = mode == 2 && disp3dcnt.highlight_shading();
  if (mode == 2) {
    if (!highlight) {
      const u32 toon = expand_colour(regs.toon_table[(static_cast<u32>(r9) >> 4) & 31]);
      for (u32 i = 0; i < 3; ++i) vertex[i] = component(toon, i);
    } else {
      vertex[1] = vertex[2] = vertex[0];
    }
  }
  u32 c[3] = {vertex[0], vertex[1], vertex[2]};
  u32 alpha = pa;
  out.textured = disp3dcnt.texture_mapping() && ((p.tex_param >> 26) & 7) != 0;
  if (out.textured) {
    out.texel = texture_lookup(ctx, p.tex_param, p.palette_base, out.s, out.t);
    const u32 tc = expand_colour(out.texel.colour & 0x7FFF);
    const u32 ta = out.texel.alpha;
    const bool decal_like = mode == 1 || mode == 3;
    // Adding one to both factors keeps full brightness exact: 63 with 31 gives (64 * 32 - 1) >> 6
    // = 31. The ends of the decal blend are picked directly because the formula would darken them,
    // 63 * 31 >> 5 being 61.
    for (u32 i = 0; i < 3; ++i) {
      const u32 tex = component(tc, i);
      if (!decal_like)
        c[i] = ((tex + 1) * (vertex[i] + 1) - 1) >> 6;
      else if (ta == 0 || ta == 31)
        c[i] = ta == 0 ? vertex[i] : tex;
      else
        c[i] = (tex * ta + vertex[i] * (31 - ta)) >> 5;
    }
    alpha = decal_like ? pa : ((ta + 1) * (pa + 1) - 1) >> 5;
  }
  if (highlight) {
    // Added after the texture, so the texel does not darken the highlight; the clamp keeps each
    // sum within six bits.
    const u32 add = expand_colour(regs.toon_table[vertex[0] >> 1]);
    for (u32 i = 0; i < 3; ++i) c[i] = std::min<u32>(c[i] + component(add, i), 63);
  }
  // This replaces the texture's alpha too, so even a texel of alpha 0 comes out opaque.
  if (pa == 0) alpha = 31;  // wireframe
  out.alpha = alpha;
  out.colour = pack(c, alpha);
  return out;
}

PolygonStep* explain_shade(const RasterContext& ctx, const StepLog& step, const Shade& shade, u32 uz, s32 at) {
  const char* text = shade.alpha > ctx.alpha_ref
                         ? (shade.alpha == 31 ? "drawn: opaque, replaces the pixel" : "drew a translucent pixel")
                         : "passed the depth test; discarded by the alpha test";
  // Call only with an active step, as the returned pointer is used unchecked, and before the pixel
  // is written, so that the depth recorded as being there is the old one.
  PolygonStep* explained = step(text, uz, ctx.depth[at]);
  explained->r = shade.vertex_seen[0];
  explained->g = shade.vertex_seen[1];
  explained->b = shade.vertex_seen[2];
  explained->s = shade.s;
  explained->t = shade.t;
  if (shade.textured) {
    explained->texel_colour = shade.texel.colour;
    explained->texel_alpha = shade.texel.alpha;
  }
  explained->colour = shade.colour & 0xFFFFFF;
  explained->alpha = shade.alpha;
  return explained;
}

// The anti-aliasing coverage (0-31) of an opaque pixel on a polygon edge.
u32 edge_coverage(Span& span, u32 edge_bits, bool left_edge, bool right_edge) {
  if (!left_edge && !right_edge) return edge_bits != 0 ? 31 : 0;
  const u32 word = span.coverage[left_edge ? 0 : 1];
  // With the top bit set, coverage changes along the edge: acc grows by the word's low ten bits on
  // each call, so pixels must come in span order. An acc of 320 gives 10 on a left edge and 21 on
  // a right one; a pixel that is both counts as left.
  if ((word & 0x80000000u) == 0) return word & 31;
  u32 coverage;
  if (left_edge)
    coverage = span.acc < 992 ? span.acc >> 5 : 31;
  else
    coverage = static_cast<u32>(std::max<s32>(31 - static_cast<s32>(span.acc >> 5), 0));
  span.acc += word & 0x3FF;
  return coverage;
}

}  // namespace

void plot_pixel(RasterContext& ctx, Span& span, s32 x, u32 edge_bits, bool left_edge, bool right_edge) {
  const gx::Polygon& p = *span.record->polygon;
  const s32 top = entry(x, span.y), under = top + kLayer;
  const StepLog step{ctx, span, p, ctx.explain != nullptr && ctx.explain->y == span.y && ctx.explain->x == x};

  span.interp.move_to(x);
  const s32 z = span.interp.depth(span.z[0], span.z[1]);
  const u32 uz = static_cast<u32>(z);
  bool top_is_edge = false;
  const s32 at = target_layer(ctx, span, step, x, z, top, top_is_edge);
  if (at < 0) return;

  const Shade shade = shade_pixel(ctx, span);
  PolygonStep* explained = step.active ? explain_shade(ctx, step, shade, uz, at) : nullptr;
  if (shade.alpha <= ctx.alpha_ref) return;

  if (shade.alpha < 31) {
    const s64 depth = (p.attr & 0x800) != 0 ? s64{z} : -1;
    const bool drew = plot_translucent_pixel(ctx, at, shade.colour, depth, span.attr_value, p.shadow != 0);
    bool drew_under = false;
    // The colour also goes into the layer under an edge pixel, because the final blend may let
    // that layer show through.
    if (top_is_edge && at == top)
      drew_under = plot_translucent_pixel(ctx, under, shade.colour, depth, span.attr_value, p.shadow != 0);
    if (explained != nullptr && !drew)
      explained->text = drew_under ? "drawn only under the edge pixel" : "discarded because the polygon ID matches";
    return;
  }

  u32 attr = span.attr_value | edge_bits;
  if (io::Disp3dcnt{ctx.regs->disp3dcnt}.anti_aliasing()) {
    attr |= edge_coverage(span, edge_bits, left_edge, right_edge) << 8;
    // The pixel an anti-aliased edge covers stays under it for the final blend.
    if (edge_bits != 0 && at == top) {
      ctx.colour[under] = ctx.colour[top];
      ctx.depth[under] = ctx.depth[top];
      ctx.attr[under] = ctx.attr[top];
    }
  }
  ctx.depth[at] = uz;
  ctx.colour[at] = shade.colour;
  ctx.attr[at] = attr;
}

namespace {

// Edge marking: an edge pixel nearer than a neighbour of another polygon ID takes the edge colour.
void mark_edges(RasterContext& ctx, s32 row) {
  const RenderRegisters& regs = *ctx.regs;
  for (s32 at = row; at < row + 256; ++at) {
    const u32 a = ctx.attr[at];
    if ((a & kEdgeBits) == 0) continue;
    const u32 id = a >> 24;
    const u32 d = ctx.depth[at];
    // The neighbours reach one entry past each end of the row and into the lines above and below,
    // so those entries must be filled, and line y + 1 drawn, before this runs. The final passes
    // change neither depth nor the ID byte, so a finished line above still compares the same.
    for (const s32 n : {at - 1, at + 1, at - kStride, at + kStride}) {
      if ((ctx.attr[n] >> 24) == id || d >= ctx.depth[n]) continue;
      ctx.colour[at] = expand_colour(regs.edge_colors[(id & 0x3F) >> 3]) | (ctx.colour[at] & 0xFF000000u);
      // A coverage of 16 makes anti-aliasing give the marked edge 17/32 of the blend.
      ctx.attr[at] = (a & ~0x1F00u) | 16u << 8;
      break;
    }
  }
}

void fog_line(RasterContext& ctx, s32 row) {
  const RenderRegisters& regs = *ctx.regs;
  const u32 fog = expand_colour(regs.fog_color & 0x7FFF), fog_alpha = (regs.fog_color >> 16) & 31;
  const bool alpha_only = io::Disp3dcnt{regs.disp3dcnt}.fog_alpha_only();
  for (s32 at = row; at < row + 256; ++at) {
    const u32 a = ctx.attr[at];
    // The lower layer of an edge pixel is fogged by its own flag and depth, because antialias_line
    // mixes it in afterwards.
    if ((a & kFog) != 0) apply_fog(ctx, at, fog, fog_alpha, alpha_only);
    if ((a & kEdgeBits) != 0 && (ctx.attr[at + kLayer] & kFog) != 0)
      apply_fog(ctx, at + kLayer, fog, fog_alpha, alpha_only);
  }
}

// Anti-aliasing: an edge pixel blends with the pixel under it by its coverage.
void antialias_line(RasterContext& ctx, s32 row) {
  for (s32 at = row; at < row + 256; ++at) {
    const u32 a = ctx.attr[at];
    if ((a & kEdgeBits) == 0) continue;
    const u32 k = (a >> 8) & 31;
    if (k == 31) continue;
    const u32 top = ctx.colour[at], under = ctx.colour[at + kLayer];
    if (k == 0) {
      ctx.colour[at] = under;
      continue;
    }
    u32 c[3];
    // The weights are k + 1 and 31 - k: at k = 16, a component of 63 over 0 gives 63 * 17 >> 5 =
    // 33. Where the lower alpha is 0, its colour is ignored and only the alpha fades.
    for (u32 i = 0; i < 3; ++i)
      c[i] = alpha_of(under) == 0 ? component(top, i)
                                  : (component(top, i) * (k + 1) + component(under, i) * (31 - k)) >> 5;
    ctx.colour[at] = pack(c, (alpha_of(top) * (k + 1) + alpha_of(under) * (31 - k)) >> 5);
  }
}

}  // namespace

void final_pass(RasterContext& ctx, s32 y) {
  const io::Disp3dcnt disp3dcnt{ctx.regs->disp3dcnt};
  const s32 row = entry(0, y);
  // The order matters: marking sets the colour and coverage that the next steps use, and fog has
  // to reach both layers before anti-aliasing merges them into one.
  if (disp3dcnt.edge_marking()) mark_edges(ctx, row);
  if (disp3dcnt.fog()) fog_line(ctx, row);
  if (disp3dcnt.anti_aliasing()) antialias_line(ctx, row);
}

}  // namespace mvale::raster
