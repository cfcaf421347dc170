#version 460
// One internal line of the 3D planes. Every pixel starts from the clear colour, depth
// and attributes, or from the rear-plane image; the second layer starts empty.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
layout(constant_id = 0) const uint kScale = 1u;

layout(std430, set = 0, binding = 0) readonly buffer Vram { uint vram[]; };
layout(std430, set = 0, binding = 3) readonly buffer PageMaps { uint page_maps[]; };
layout(std430, set = 0, binding = 4) readonly buffer LineVersions { uvec4 line_versions[]; };
layout(std430, set = 0, binding = 9) writeonly buffer Colour { uint colour_plane[]; };
layout(std430, set = 0, binding = 10) writeonly buffer Depth { uint depth_plane[]; };
layout(std430, set = 0, binding = 11) writeonly buffer Attributes { uint attribute_plane[]; };
layout(std430, set = 0, binding = 14) readonly buffer Registers { uint registers[]; };

const uint kStride = 256u * kScale + 2u;
const uint kLayer = kStride * (192u * kScale + 2u);
const uint kVramSize = 0xA4000u;
const uint kNoPage = 0xFFFFFFFFu;
const uint kTextureRegion = 8u;

uint vram_byte(uint at) {
  if (at >= kVramSize) return 0u;
  return (vram[at >> 2] >> ((at & 3u) * 8u)) & 0xFFu;
}
uint texture_byte(uint map, uint address) {
  address &= 0x7FFFFu;
  uint base = page_maps[map * 320u + kTextureRegion * 32u + address / 0x4000u];
  return base == kNoPage ? 0u : vram_byte(base + (address & 0x3FFFu));
}
uint texture_half(uint map, uint address) { return texture_byte(map, address) | (texture_byte(map, address + 1u) << 8); }

uint expand(uint c5) { return c5 == 0u ? 0u : 2u * c5 + 1u; }
uint expand_colour(uint ds) {
  return expand(ds & 31u) | (expand((ds >> 5) & 31u) << 8) | (expand((ds >> 10) & 31u) << 16);
}

void main() {
  uint line = gl_WorkGroupID.x;
  if (line >= 192u * kScale) return;
  uint disp3dcnt = registers[0];
  uint clear = registers[2];
  uint polygon_id = clear & 0x3F000000u;
  uint clear_depth = ((registers[3] & 0x7FFFu) << 9) | 0x1FFu;
  uint offset_x = (registers[3] >> 16) & 0xFFu, offset_y = (registers[3] >> 24) & 0xFFu;
  uint map = line_versions[0].z;
  for (uint k = 0u; k < kScale; ++k) {
    uint column = gl_LocalInvocationID.x + 256u * k;
    uint colour, depth, attributes;
    if ((disp3dcnt & 0x4000u) == 0u) {
      colour = expand_colour(clear & 0x7FFFu) | (((clear >> 16) & 31u) << 24);
      depth = clear_depth;
      attributes = polygon_id | (clear & 0x8000u);
    } else {
      uint at = ((offset_y + line / kScale) & 255u) * 512u + ((offset_x + column / kScale) & 255u) * 2u;
      uint c = texture_half(map, 0x40000u + at);
      uint d = texture_half(map, 0x60000u + at);
      colour = expand_colour(c & 0x7FFFu) | ((c & 0x8000u) != 0u ? 31u << 24 : 0u);
      depth = ((d << 9) & 0xFFFE00u) | 0x1FFu;
      attributes = polygon_id | (d & 0x8000u);
    }
    uint e = kStride + 1u + line * kStride + column;
    colour_plane[e] = colour;
    depth_plane[e] = depth;
    attribute_plane[e] = attributes;
    colour_plane[e + kLayer] = 0u;
    depth_plane[e + kLayer] = 0u;
    attribute_plane[e + kLayer] = 0u;
  }
}
