#version 460
// The border of the 3D planes, which no line of the polygon pass owns: the clear
// depth and polygon ID, no colour.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(constant_id = 0) const uint kScale = 1u;

layout(std430, set = 0, binding = 9) writeonly buffer Colour { uint colour_plane[]; };
layout(std430, set = 0, binding = 10) writeonly buffer Depth { uint depth_plane[]; };
layout(std430, set = 0, binding = 11) writeonly buffer Attributes { uint attribute_plane[]; };
layout(std430, set = 0, binding = 14) readonly buffer Registers { uint registers[]; };

const uint kStride = 256u * kScale + 2u;
const uint kRows = 192u * kScale + 2u;
const uint kLayer = kStride * kRows;

void main() {
  uint e = gl_GlobalInvocationID.x;
  if (e >= kLayer) return;
  uint x = e % kStride, y = e / kStride;
  if (x != 0u && y != 0u && x != kStride - 1u && y != kRows - 1u) return;
  uint depth = ((registers[3] & 0x7FFFu) << 9) | 0x1FFu;
  uint attributes = registers[2] & 0x3F000000u;
  for (uint layer = 0u; layer < 2u; ++layer) {
    colour_plane[e + layer * kLayer] = 0u;
    depth_plane[e + layer * kLayer] = depth;
    attribute_plane[e + layer * kLayer] = attributes;
  }
}
