#version 460
// The OBJ line of one engine: the 128 OAM entries scanned under the OBJ rendering
// budget, each pixel a sprite word (colour, alpha, present, blends, priority, window).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer Vram { uint vram[]; };
layout(std430, set = 0, binding = 1) readonly buffer Versions { uint versions[]; };
layout(std430, set = 0, binding = 2) readonly buffer LineRegs { uint line_regs[]; };
layout(std430, set = 0, binding = 3) readonly buffer PageMaps { uint page_maps[]; };
layout(std430, set = 0, binding = 4) readonly buffer LineVersions { uvec4 line_versions[]; };
layout(std430, set = 0, binding = 6) writeonly buffer Sprites { uint sprites[]; };
layout(std430, set = 0, binding = 7) buffer Problems { uint problems[]; };

#define USES_VRAM
#define USES_LINE_REGISTERS
#define USES_PAGE_MAPS
#define USES_VERSIONS
#include "common.glsl"

const uint kWidths[12] = uint[12](8u, 16u, 32u, 64u, 16u, 32u, 32u, 64u, 8u, 8u, 16u, 32u);
const uint kHeights[12] = uint[12](8u, 16u, 32u, 64u, 8u, 8u, 16u, 32u, 16u, 32u, 32u, 64u);
const uint kPresent = 1u << 24, kBlends = 1u << 25, kWindow = 1u << 28;

uint line_pixels[256];

// The OBJ's colour at one texel: an intensity colour with kOpaque, or 0.
uint texel(uint engine, uint map, uint obj_palette, uint dispcnt, uint a0, uint a2, uint width, uint tx, uint ty) {
  uint region = 1u + engine * 2u;
  uint tile = a2 & 0x3FFu;
  if (((a0 >> 10) & 3u) == 3u) {
    uint address;
    if ((dispcnt & 0x40u) == 0u) {
      uint mask = (dispcnt & 0x20u) != 0u ? 31u : 15u;
      uint bitmap_w = (dispcnt & 0x20u) != 0u ? 256u : 128u;
      address = (tile & mask) * 16u + (tile & ~mask) * 128u + (ty * bitmap_w + tx) * 2u;
    } else {
      uint step_size = engine == 0u && (dispcnt & 0x400000u) != 0u ? 256u : 128u;
      address = tile * step_size + (ty * width + tx) * 2u;
    }
    uint value = region_half(map, region, address);
    return (value & 0x8000u) != 0u ? intensity_of(value) | kOpaque : 0u;
  }
  bool colours_256 = (a0 & 0x2000u) != 0u;
  uint tile_size = colours_256 ? 64u : 32u;
  uint address;
  if ((dispcnt & 0x10u) == 0u)
    address = tile * 32u + (ty / 8u) * 1024u + (tx / 8u) * tile_size;
  else
    address = tile * (32u << ((dispcnt >> 20) & 3u)) + ((ty / 8u) * (width / 8u) + tx / 8u) * tile_size;
  uint row = ty % 8u, column = tx % 8u;
  uint palette_number = a2 >> 12;
  if (!colours_256) {
    uint pair = region_byte(map, region, address + row * 4u + column / 2u);
    uint index = (column & 1u) != 0u ? pair >> 4 : pair & 15u;
    return index == 0u ? 0u : intensity_of(version_half(obj_palette + 2u * (palette_number * 16u + index))) | kOpaque;
  }
  uint index = region_byte(map, region, address + row * 8u + column);
  if (index == 0u) return 0u;
  if ((dispcnt & 0x80000000u) == 0u) return intensity_of(version_half(obj_palette + 2u * index)) | kOpaque;
  uint ext = 5u + engine * 2u;
  if (!region_mapped(map, ext, 0u)) {
    atomicOr(problems[0], engine == 0u ? 0x10u : 0x20u);
    return kOpaque;
  }
  return intensity_of(region_half(map, ext, (palette_number * 256u + index) * 2u)) | kOpaque;
}

void main() {
  uint line = pc.first_line + gl_GlobalInvocationID.x;
  uint engine = gl_GlobalInvocationID.y;
  if (line >= 192u || engine >= 2u) return;
  for (uint x = 0u; x < 256u; ++x) line_pixels[x] = 0u;
  uint dispcnt = line_word(engine, line, 0u);
  uint powcnt1 = line_versions[line].w;
  bool drawn_line = layers_composed(engine, dispcnt, powcnt1) && (dispcnt & 0x1000u) != 0u;
  uint out_at = (engine * 192u + line) * 256u;
  if (!drawn_line) {
    for (uint x = 0u; x < 256u; ++x) sprites[out_at + x] = 0u;
    return;
  }
  uint mosaic = line_word(engine, line, 20u);
  uint mosaic_w = ((mosaic >> 8) & 15u) + 1u, mosaic_h = ((mosaic >> 12) & 15u) + 1u;
  uint map = line_versions[line].z;
  uint oam = oam_base(line, engine);
  uint obj_palette = palette_base(line, engine) + 0x200u;
  int budget = (dispcnt & 0x800000u) != 0u ? 1530 : 2124;
  int used = 0;
  bool cut = false;
  for (uint n = 0u; n < 128u; ++n) {
    uint a0 = version_half(oam + n * 8u), a1 = version_half(oam + n * 8u + 2u), a2 = version_half(oam + n * 8u + 4u);
    uint shape = a0 >> 14, size = a1 >> 14;
    bool affine = (a0 & 0x100u) != 0u;
    bool double_size = (a0 & 0x200u) != 0u;
    bool drawn = shape != 3u && (affine || !double_size);
    uint width = 0u, height = 0u, box_w = 0u, box_h = 0u, y = 0u;
    int x = 0;
    if (drawn) {
      width = kWidths[shape * 4u + size];
      height = kHeights[shape * 4u + size];
      box_w = affine && double_size ? 2u * width : width;
      box_h = affine && double_size ? 2u * height : height;
      y = a0 & 0xFFu;
      x = int(a1 << 23) >> 23;
      drawn = ((line - y) & 0xFFu) < box_h && x + int(box_w) >= 1;
    }
    if (!drawn) {
      used = min(budget, used + 2);
      continue;
    }
    int cost = affine ? 2 * int(box_w) + 10 : int(box_w);
    int left = budget - used;
    uint columns = box_w;
    if (cost > left) {
      cut = true;
      columns = uint(affine ? (left < 11 ? 0 : (left - 10) / 2) : left);
    }
    used = min(budget, used + cost);
    if (columns == 0u) continue;

    uint mode = (a0 >> 10) & 3u;
    uint alpha = a2 >> 12;
    if (mode == 3u && alpha == 0u) continue;
    bool mosaic_on = (a0 & 0x1000u) != 0u;
    uint row = (line - y) & 0xFFu;
    if (mosaic_on) {
      row = (line - line % mosaic_h - y) & 0xFFu;
      if (row >= box_h) row = 0u;
    }
    int pa = 0, pb = 0, pc_ = 0, pd = 0;
    if (affine) {
      uint group = (a1 >> 9) & 31u;
      pa = int(version_half(oam + (group * 4u + 0u) * 8u + 6u) << 16) >> 16;
      pb = int(version_half(oam + (group * 4u + 1u) * 8u + 6u) << 16) >> 16;
      pc_ = int(version_half(oam + (group * 4u + 2u) * 8u + 6u) << 16) >> 16;
      pd = int(version_half(oam + (group * 4u + 3u) * 8u + 6u) << 16) >> 16;
    }
    uint priority = (a2 >> 10) & 3u;
    for (uint k = 0u; k < columns; ++k) {
      int sx = x + int(k);
      if (sx < 0 || sx > 255) continue;
      int column = int(k);
      if (mosaic_on) column = max(0, column - sx % int(mosaic_w));
      int tx, ty;
      if (affine) {
        int u = column - int(box_w / 2u), v = int(row) - int(box_h / 2u);
        tx = ((pa * u + pb * v) >> 8) + int(width / 2u);
        ty = ((pc_ * u + pd * v) >> 8) + int(height / 2u);
        if (tx < 0 || ty < 0 || tx >= int(width) || ty >= int(height)) continue;
      } else {
        tx = (a1 & 0x1000u) != 0u ? int(width) - 1 - column : column;
        ty = (a1 & 0x2000u) != 0u ? int(height - 1u - row) : int(row);
      }
      uint colour = texel(engine, map, obj_palette, dispcnt, a0, a2, width, uint(tx), uint(ty));
      if (colour == 0u) continue;
      uint px = uint(sx);
      uint there = line_pixels[px];
      if (mode == 2u) {
        line_pixels[px] = there | kWindow;
        continue;
      }
      if ((there & kPresent) != 0u && priority >= ((there >> 26) & 3u)) continue;
      uint word = (colour & 0x3F3F3Fu) | kPresent | (priority << 26) | (there & kWindow);
      if (mode == 1u || mode == 3u) word |= kBlends;
      if (mode == 3u) word |= ((alpha & 3u) << 6) | ((alpha >> 2) << 14);
      line_pixels[px] = word;
    }
  }
  for (uint x = 0u; x < 256u; ++x) sprites[out_at + x] = line_pixels[x];
  if (cut) atomicAdd(problems[1u + engine], 1u);
}
