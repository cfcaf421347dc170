#version 460
// The 3D image from the planes' front layer: at 256 x 192, and above scale 1 at the
// internal resolution with every s-th pixel of every s-th line also at 256 x 192.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(constant_id = 0) const uint kScale = 1u;

layout(std430, set = 0, binding = 9) readonly buffer Colour { uint colour_plane[]; };
layout(std430, set = 0, binding = 12) writeonly buffer Image3dLarge { uint image_large[]; };
layout(std430, set = 0, binding = 14) readonly buffer Registers { uint registers[]; };
layout(std430, set = 0, binding = 15) writeonly buffer Image3d { uint image_3d[]; };

const uint kStride = 256u * kScale + 2u;

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= 256u * kScale || y >= 192u * kScale) return;
  uint colour = colour_plane[kStride + 1u + y * kStride + x];
  if (kScale == 1u) {
    image_3d[y * 256u + x] = colour;
    return;
  }
  image_large[y * 256u * kScale + x] = colour;
  if (x % kScale == 0u && y % kScale == 0u) image_3d[(y / kScale) * 256u + x / kScale] = colour;
}
