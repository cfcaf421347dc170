#version 460
// Both screens at the internal resolution: the 1x pixel, except where engine A's top
// layer is the 3D layer, which is redrawn from the internal-resolution 3D image with
// the pixel's blend as the compose pass left it in the upscale words.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 2) readonly buffer LineRegs { uint line_regs[]; };
layout(std430, set = 0, binding = 4) readonly buffer LineVersions { uvec4 line_versions[]; };
layout(std430, set = 0, binding = 5) readonly buffer Output { uint output_pixels[]; };
layout(std430, set = 0, binding = 12) readonly buffer Image3dLarge { uint image_large[]; };
layout(std430, set = 0, binding = 16) readonly buffer Upscale { uint upscale[]; };
layout(std430, set = 0, binding = 17) writeonly buffer Screens { uint screens[]; };

#define USES_LINE_REGISTERS
#include "common.glsl"

void main() {
  uint s = pc.scale;
  uint width = 256u * s, height = 192u * s;
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, screen = gl_GlobalInvocationID.z;
  if (x >= width || y >= height || screen >= 2u) return;
  uint line = y / s, column = x / s;
  uint powcnt1 = line_versions[line].w;
  uint result = output_pixels[screen * 0xC000u + line * 256u + column];
  uint engine = screen ^ ((powcnt1 & 0x8000u) != 0u ? 0u : 1u);
  if (engine == 0u) {
    uint at = (line * 256u + column) * 3u;
    uint info = upscale[at];
    if ((info & (1u << 31)) != 0u) {
      uint pixel = image_large[y * width + x];
      uint a = (pixel >> 24) & 31u;
      uint c;
      if (a == 0u) {
        c = upscale[at + 1u];
      } else {
        uint top = pixel & 0xFFFFFFu, under = info & 0xFFFFFFu;
        uint params = upscale[at + 2u];
        uint effect = (info >> 26) & 3u;
        uint evy = (params >> 10) & 31u;
        if ((info & (1u << 24)) != 0u)
          c = a == 31u ? top : blend_3d(top, under, a);
        else if ((info & (1u << 25)) != 0u && (info & (1u << 28)) != 0u && effect >= 2u)
          c = effect == 2u ? brighten(top, evy) : darken(top, evy);
        else
          c = top;
      }
      result = screen_colour(master_brightness(c, line_word(0u, line, 23u)));
    }
  }
  screens[screen * width * height + y * width + x] = result;
}
