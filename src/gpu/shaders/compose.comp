#version 460
// One pixel of one engine's line: the BGs, the OBJ pixel and the 3D layer under the
// windows and the colour effects, the display mode, master brightness; for engine A
// also the picture before master brightness and, above scale 1, the upscale words.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer Vram { uint vram[]; };
layout(std430, set = 0, binding = 1) readonly buffer Versions { uint versions[]; };
layout(std430, set = 0, binding = 2) readonly buffer LineRegs { uint line_regs[]; };
layout(std430, set = 0, binding = 3) readonly buffer PageMaps { uint page_maps[]; };
layout(std430, set = 0, binding = 4) readonly buffer LineVersions { uvec4 line_versions[]; };
layout(std430, set = 0, binding = 5) writeonly buffer Output { uint output_pixels[]; };
layout(std430, set = 0, binding = 6) readonly buffer Sprites { uint sprites[]; };
layout(std430, set = 0, binding = 7) buffer Problems { uint problems[]; };
layout(std430, set = 0, binding = 8) readonly buffer Fifo { uint fifo[]; };
layout(std430, set = 0, binding = 15) readonly buffer Image3d { uint image_3d[]; };
layout(std430, set = 0, binding = 16) writeonly buffer Upscale { uint upscale[]; };

#define USES_VRAM
#define USES_LINE_REGISTERS
#define USES_PAGE_MAPS
#define USES_VERSIONS
#include "common.glsl"

const uint kText = 1u, kAffine = 2u, kExtended = 3u, kLarge = 4u, k3d = 5u, kNone = 0u;
const uint kKinds[32] = uint[32](kText, kText, kText, kText, kText, kText, kText, kAffine, kText, kText, kAffine,
                                 kAffine, kText, kText, kText, kExtended, kText, kText, kAffine, kExtended, kText,
                                 kText, kExtended, kExtended, k3d, kNone, kLarge, kNone, kNone, kNone, kNone, kNone);
const uint kObj = 4u, kBackdrop = 5u;

uint g_engine, g_line, g_map, g_palette;

uint palette_colour(uint index) { return intensity_of(version_half(g_palette + 2u * index)) | kOpaque; }

uint ext_colour(uint slot, uint palette_number, uint colour_index) {
  uint region = g_engine == 0u ? 4u : 6u;
  if (!region_mapped(g_map, region, slot * 0x2000u)) {
    atomicOr(problems[0], g_engine == 0u ? 0x4u : 0x8u);
    return kOpaque;
  }
  return intensity_of(region_half(g_map, region, slot * 0x2000u + palette_number * 512u + colour_index * 2u)) | kOpaque;
}

uint mosaic_x(uint x, bool mosaic, uint width) { return mosaic ? x - x % width : x; }

uint text_pixel(uint index, uint src_line, uint x, bool mosaic, uint mosaic_w, bool ext_palettes) {
  uint cnt = line_word(g_engine, src_line, 1u + index);
  uint dispcnt = line_word(g_engine, src_line, 0u);
  uint region = g_engine * 2u;
  uint map_base = ((cnt >> 8) & 31u) * 0x800u;
  uint tile_base = ((cnt >> 2) & 15u) * 0x4000u;
  if (g_engine == 0u) {
    map_base += ((dispcnt >> 27) & 7u) * 0x10000u;
    tile_base += ((dispcnt >> 24) & 7u) * 0x10000u;
  }
  uint offsets = line_word(g_engine, src_line, 5u + index);
  uint hofs = offsets & 0x1FFu, vofs = (offsets >> 16) & 0x1FFu;
  bool wide = (cnt & 0x4000u) != 0u, tall = (cnt & 0x8000u) != 0u, colours_256 = (cnt & 0x80u) != 0u;
  uint y = (src_line + vofs) & 0x1FFu;
  uint slot = index < 2u ? index + ((cnt & 0x2000u) != 0u ? 2u : 0u) : index;
  uint tx = (mosaic_x(x, mosaic, mosaic_w) + hofs) & 0x1FFu;
  uint block = (wide ? (tx >> 8) & 1u : 0u) + (tall ? ((y >> 8) & 1u) * (wide ? 2u : 1u) : 0u);
  uint entry = region_half(g_map, region, map_base + block * 0x800u + (((y / 8u) % 32u) * 32u + (tx / 8u) % 32u) * 2u);
  uint tile = entry & 0x3FFu;
  uint column = (entry & 0x400u) != 0u ? 7u - tx % 8u : tx % 8u;
  uint row = (entry & 0x800u) != 0u ? 7u - y % 8u : y % 8u;
  uint palette_number = entry >> 12;
  if (!colours_256) {
    uint pair = region_byte(g_map, region, tile_base + tile * 32u + row * 4u + column / 2u);
    uint colour_index = (column & 1u) != 0u ? pair >> 4 : pair & 15u;
    return colour_index == 0u ? 0u : palette_colour(palette_number * 16u + colour_index);
  }
  uint colour_index = region_byte(g_map, region, tile_base + tile * 64u + row * 8u + column);
  if (colour_index == 0u) return 0u;
  return ext_palettes ? ext_colour(slot, palette_number, colour_index) : palette_colour(colour_index);
}

uint rotated_pixel(uint index, uint kind, uint src_line, uint x, bool mosaic, uint mosaic_w, bool ext_palettes) {
  uint cnt = line_word(g_engine, src_line, 1u + index);
  uint dispcnt = line_word(g_engine, src_line, 0u);
  uint region = g_engine * 2u;
  uint p = index == 2u ? 9u : 13u;
  int pa = int(line_word(g_engine, src_line, p) << 16) >> 16;
  int pc_ = int(line_word(g_engine, src_line, p + 1u) << 16) >> 16;
  uint ref_x = line_word(g_engine, src_line, p + 2u), ref_y = line_word(g_engine, src_line, p + 3u);
  bool wrap = (cnt & 0x2000u) != 0u;
  uint size = (cnt >> 14) & 3u;
  uint map_base = ((cnt >> 8) & 31u) * 0x800u;
  uint tile_base = ((cnt >> 2) & 15u) * 0x4000u;
  if (g_engine == 0u) {
    map_base += ((dispcnt >> 27) & 7u) * 0x10000u;
    tile_base += ((dispcnt >> 24) & 7u) * 0x10000u;
  }
  uint bitmap_base = ((cnt >> 8) & 31u) * 0x4000u;
  uint width = 128u << size, height = 128u << size;
  // 0 8-bit tiles, 1 16-bit map entries, 2 256-colour bitmap, 3 direct colour, 4 large bitmap
  uint form = 0u;
  if (kind == kExtended) {
    if ((cnt & 0x80u) == 0u) {
      form = 1u;
    } else {
      form = (cnt & 4u) != 0u ? 3u : 2u;
      width = size == 0u ? 128u : size == 1u ? 256u : 512u;
      height = size == 0u ? 128u : size == 3u ? 512u : 256u;
    }
  } else if (kind == kLarge) {
    form = 4u;
    if (size >= 2u) atomicOr(problems[0], 0x40u);
    width = size == 0u ? 512u : 1024u;
    height = size == 0u ? 1024u : 512u;
  }
  uint s = mosaic_x(x, mosaic, mosaic_w);
  int tx = int(ref_x + uint(pa) * s) >> 8;
  int ty = int(ref_y + uint(pc_) * s) >> 8;
  if (wrap) {
    tx &= int(width) - 1;
    ty &= int(height) - 1;
  } else if (tx < 0 || ty < 0 || tx >= int(width) || ty >= int(height)) {
    return 0u;
  }
  uint ux = uint(tx), uy = uint(ty);
  if (form == 0u) {
    uint tile = region_byte(g_map, region, map_base + (uy / 8u) * (width / 8u) + ux / 8u);
    uint colour_index = region_byte(g_map, region, tile_base + tile * 64u + (uy % 8u) * 8u + ux % 8u);
    return colour_index == 0u ? 0u : palette_colour(colour_index);
  }
  if (form == 1u) {
    uint entry = region_half(g_map, region, map_base + ((uy / 8u) * (width / 8u) + ux / 8u) * 2u);
    uint column = (entry & 0x400u) != 0u ? 7u - ux % 8u : ux % 8u;
    uint row = (entry & 0x800u) != 0u ? 7u - uy % 8u : uy % 8u;
    uint colour_index = region_byte(g_map, region, tile_base + (entry & 0x3FFu) * 64u + row * 8u + column);
    if (colour_index == 0u) return 0u;
    return ext_palettes ? ext_colour(index, entry >> 12, colour_index) : palette_colour(colour_index);
  }
  if (form == 2u) {
    uint colour_index = region_byte(g_map, region, bitmap_base + uy * width + ux);
    return colour_index == 0u ? 0u : palette_colour(colour_index);
  }
  if (form == 3u) {
    uint value = region_half(g_map, region, bitmap_base + (uy * width + ux) * 2u);
    return (value & 0x8000u) != 0u ? intensity_of(value) | kOpaque : 0u;
  }
  uint colour_index = region_byte(g_map, region, uy * width + ux);
  return colour_index == 0u ? 0u : palette_colour(colour_index);
}

bool in_window(uint h, uint x) {
  uint x1 = (h >> 8) & 0xFFu, x2_raw = h & 0xFFu;
  if (x1 == 0u && x2_raw == 0u) return false;
  uint x2 = x2_raw == 0u ? 256u : x2_raw;
  return x1 <= x2 ? x >= x1 && x < x2 : x >= x1 || x < x2;
}

struct Setup {
  uint dispcnt, bldcnt, eva, evb, evy, effect, backdrop;
  uint bgcnt[4];
};

struct Top {
  uint found0, found1, colour0, colour1;
};

Top top_layers(Setup s, uint bg[4], uint obj, uint wbits, bool without_3d, bool has_3d) {
  Top t = Top(kBackdrop, kBackdrop, s.backdrop, s.backdrop);
  uint count = 0u;
  for (uint p = 0u; p < 4u && count < 2u; ++p) {
    if ((wbits & 0x10u) != 0u && (obj & (1u << 24)) != 0u && ((obj >> 26) & 3u) == p) {
      if (count == 0u) {
        t.found0 = kObj;
        t.colour0 = obj & 0x3F3F3Fu;
      } else {
        t.found1 = kObj;
        t.colour1 = obj & 0x3F3F3Fu;
      }
      ++count;
    }
    for (uint i = 0u; i < 4u && count < 2u; ++i) {
      if ((s.dispcnt & (0x100u << i)) == 0u || (wbits & (1u << i)) == 0u || (s.bgcnt[i] & 3u) != p || bg[i] == 0u)
        continue;
      if (i == 0u && without_3d && has_3d) continue;
      if (count == 0u) {
        t.found0 = i;
        t.colour0 = bg[i] & 0xFFFFFFu;
      } else {
        t.found1 = i;
        t.colour1 = bg[i] & 0xFFFFFFu;
      }
      ++count;
    }
  }
  return t;
}

uint compose_pixel(Setup s, Top t, bool has_3d, uint alpha_3d, uint obj, uint wbits) {
  uint top = t.found0;
  bool second_target = (s.bldcnt & (0x100u << t.found1)) != 0u;
  bool effects = (wbits & 0x20u) != 0u;
  if (top == 0u && has_3d && alpha_3d != 0u && second_target) {
    if (alpha_3d == 31u) return t.colour0;
    return blend_3d(t.colour0, t.colour1, alpha_3d);
  }
  if (top == kObj && (obj & (1u << 25)) != 0u && second_target) {
    uint alpha = ((obj >> 6) & 3u) | (((obj >> 14) & 3u) << 2);
    if (alpha != 0u) {
      uint e = min(alpha + 1u, 16u);
      return blend(t.colour0, t.colour1, e, 16u - e);
    }
    return blend(t.colour0, t.colour1, s.eva, s.evb);
  }
  if (effects && top != kBackdrop) {
    bool first_target = (s.bldcnt & (1u << top)) != 0u;
    if (s.effect == 0u) return t.colour0;
    if (s.effect == 1u) return first_target && second_target ? blend(t.colour0, t.colour1, s.eva, s.evb) : t.colour0;
    if (!first_target) return t.colour0;
    return s.effect == 2u ? brighten(t.colour0, s.evy) : darken(t.colour0, s.evy);
  }
  if (effects && s.effect >= 2u && (s.bldcnt & 0x20u) != 0u)
    return s.effect == 2u ? brighten(t.colour0, s.evy) : darken(t.colour0, s.evy);
  return t.colour0;
}

void main() {
  uint x = gl_GlobalInvocationID.x;
  uint line = pc.first_line + gl_GlobalInvocationID.y;
  uint engine = gl_GlobalInvocationID.z;
  if (x >= 256u || line >= 192u || engine >= 2u) return;
  g_engine = engine;
  g_line = line;
  g_map = line_versions[line].z;
  g_palette = palette_base(line, engine);
  uint dispcnt = line_word(engine, line, 0u);
  uint powcnt1 = line_versions[line].w;
  uint mode = display_mode(engine, dispcnt, powcnt1);
  bool composes = mode == 1u || (engine == 0u && pc.capture_active != 0u);
  uint composed = 0u;
  uint upscale0 = 0u, upscale1 = 0u, upscale2 = 0u;
  uint bg_mode = dispcnt & 7u;
  if (composes && !(bg_mode == 7u || (engine == 1u && bg_mode == 6u))) {
    uint mosaic = line_word(engine, line, 20u);
    uint mosaic_w = (mosaic & 15u) + 1u, mosaic_h = ((mosaic >> 4) & 15u) + 1u;
    bool ext_palettes = (dispcnt & 0x40000000u) != 0u;
    uint bg[4] = uint[4](0u, 0u, 0u, 0u);
    bool has_3d = false;
    uint alpha_3d = 0u;
    for (uint i = 0u; i < 4u; ++i) {
      if ((dispcnt & (0x100u << i)) == 0u) continue;
      uint kind = kKinds[bg_mode * 4u + i];
      if (i == 0u && engine == 0u && (kind == k3d || (dispcnt & 8u) != 0u)) {
        has_3d = true;
        uint pixel = image_3d[line * 256u + x];
        alpha_3d = (pixel >> 24) & 31u;
        bg[0] = alpha_3d >= 1u ? (pixel & 0xFFFFFFu) | kOpaque : 0u;
        continue;
      }
      if (kind == kNone || kind == k3d) continue;
      bool mosaic_on = (line_word(engine, line, 1u + i) & 0x40u) != 0u;
      uint src_line = mosaic_on ? line - line % mosaic_h : line;
      if (kind == kText)
        bg[i] = text_pixel(i, src_line, x, mosaic_on, mosaic_w, ext_palettes);
      else
        bg[i] = rotated_pixel(i, kind, src_line, x, mosaic_on, mosaic_w, ext_palettes);
    }
    uint obj = sprites[(engine * 192u + line) * 256u + x];
    Setup s;
    s.dispcnt = dispcnt;
    for (uint i = 0u; i < 4u; ++i) s.bgcnt[i] = line_word(engine, line, 1u + i);
    uint blend_word = line_word(engine, line, 21u);
    s.bldcnt = blend_word & 0xFFFFu;
    s.eva = min((blend_word >> 16) & 31u, 16u);
    s.evb = min((blend_word >> 24) & 31u, 16u);
    s.evy = min(line_word(engine, line, 22u) & 31u, 16u);
    s.effect = (s.bldcnt >> 6) & 3u;
    s.backdrop = intensity_of(version_half(g_palette));
    uint wbits = 0x3Fu;
    if ((dispcnt & 0xE000u) != 0u) {
      uint win_h = line_word(engine, line, 17u), win = line_word(engine, line, 19u);
      uint vertical = line_word(engine, line, 24u);
      if ((dispcnt & 0x2000u) != 0u && (vertical & 1u) != 0u && in_window(win_h & 0xFFFFu, x))
        wbits = win & 0x3Fu;
      else if ((dispcnt & 0x4000u) != 0u && (vertical & 2u) != 0u && in_window(win_h >> 16, x))
        wbits = (win >> 8) & 0x3Fu;
      else if ((dispcnt & 0x8000u) != 0u && (obj & (1u << 28)) != 0u)
        wbits = (win >> 24) & 0x3Fu;
      else
        wbits = (win >> 16) & 0x3Fu;
    }
    Top t = top_layers(s, bg, obj, wbits, false, has_3d);
    composed = compose_pixel(s, t, has_3d, alpha_3d, obj, wbits);
    if (pc.scale >= 2u && engine == 0u && mode == 1u && t.found0 == 0u && has_3d) {
      bool second_target = (s.bldcnt & (0x100u << t.found1)) != 0u;
      upscale0 = (1u << 31) | t.colour1 | (second_target ? 1u << 24 : 0u) | ((wbits & 0x20u) != 0u ? 1u << 25 : 0u) |
                 (s.effect << 26) | ((s.bldcnt & 1u) << 28);
      Top under = top_layers(s, bg, obj, wbits, true, has_3d);
      upscale1 = compose_pixel(s, under, false, 0u, obj, wbits);
      upscale2 = s.eva | (s.evb << 5) | (s.evy << 10);
    }
  }
  if (pc.scale >= 2u && engine == 0u) {
    uint at = (line * 256u + x) * 3u;
    upscale[at] = upscale0;
    upscale[at + 1u] = upscale1;
    upscale[at + 2u] = upscale2;
  }
  uint shown;
  if (mode == 0u) {
    shown = 0x3F3F3Fu;
  } else if (mode == 1u) {
    shown = composed;
  } else if (mode == 2u) {
    uint at = ((dispcnt >> 18) & 3u) * kBank + line * 512u + 2u * x;
    shown = intensity_of(vram_half(at));
  } else {
    uint at = line * 256u + x;
    shown = pc.fifo_present != 0u ? intensity_of((fifo[at >> 1] >> ((at & 1u) * 16u)) & 0xFFFFu) : 0u;
  }
  if (engine == 0u) output_pixels[0x18000u + line * 256u + x] = composes ? composed : shown;
  if (mode != 0u) shown = master_brightness(shown, line_word(engine, line, 23u));
  output_pixels[screen_of(engine, powcnt1) * 0xC000u + line * 256u + x] = screen_colour(shown);
}
