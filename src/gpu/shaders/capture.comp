#version 460
// The display capture of the frame's first lines into the VRAM mirror, line by line in
// one workgroup: every read of a line (source B, and a shown VRAM display of the bank
// being written) happens before any write of it, as on the hardware.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 128, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) coherent buffer Vram { uint vram[]; };
layout(std430, set = 0, binding = 2) readonly buffer LineRegs { uint line_regs[]; };
layout(std430, set = 0, binding = 4) readonly buffer LineVersions { uvec4 line_versions[]; };
layout(std430, set = 0, binding = 5) buffer Output { uint output_pixels[]; };
layout(std430, set = 0, binding = 8) readonly buffer Fifo { uint fifo[]; };
layout(std430, set = 0, binding = 15) readonly buffer Image3d { uint image_3d[]; };

#define USES_VRAM
#define USES_LINE_REGISTERS
#include "common.glsl"

uint ds_colour(uint intensity) {
  return ((intensity & 0x3Fu) >> 1) | ((((intensity >> 8) & 0x3Fu) >> 1) << 5) |
         ((((intensity >> 16) & 0x3Fu) >> 1) << 10);
}

uint capture_blend(uint cnt, uint a, bool a_alpha, uint b) {
  uint eva_raw = cnt & 31u, evb_raw = (cnt >> 8) & 31u;
  uint eva = min(eva_raw, 16u), evb = min(evb_raw, 16u);
  bool b_alpha = (b & 0x8000u) != 0u;
  uint word = (eva_raw != 0u && a_alpha) || (evb_raw != 0u && b_alpha) ? 0x8000u : 0u;
  for (uint shift = 0u; shift < 15u; shift += 5u) {
    uint ca = a_alpha ? (a >> shift) & 31u : 0u;
    uint cb = b_alpha ? (b >> shift) & 31u : 0u;
    word |= min(31u, (ca * eva + cb * evb + 8u) >> 4) << shift;
  }
  return word;
}

void main() {
  uint i = gl_LocalInvocationID.x;
  uint cnt = pc.capture_control;
  uint size = (cnt >> 20) & 3u;
  uint width = size == 0u ? 128u : 256u;
  uint height = size == 1u ? 64u : size == 3u ? 192u : 128u;
  uint destination = ((cnt >> 16) & 3u) * kBank;
  uint write_offset = ((cnt >> 18) & 3u) * 0x8000u;
  uint selection = (cnt >> 29) & 3u;
  for (uint line = 0u; line < height; ++line) {
    uint dispcnt = line_word(0u, line, 0u);
    uint powcnt1 = line_versions[line].w;
    uint bank = ((dispcnt >> 18) & 3u) * kBank;
    // A VRAM display of the bank being written shows it as the lines before left it.
    if (display_mode(0u, dispcnt, powcnt1) == 2u && bank == destination) {
      uint master = line_word(0u, line, 23u);
      uint screen = screen_of(0u, powcnt1) * 0xC000u + line * 256u;
      for (uint k = 0u; k < 2u; ++k) {
        uint x = 2u * i + k;
        uint shown = intensity_of(vram_half(bank + line * 512u + 2u * x));
        output_pixels[screen + x] = screen_colour(master_brightness(shown, master));
      }
    }
    uint words[2] = uint[2](0u, 0u);
    bool in_capture = 2u * i < width;
    if (in_capture) {
      for (uint k = 0u; k < 2u; ++k) {
        uint x = 2u * i + k;
        uint b = 0u;
        if (selection != 0u) {
          if ((cnt & (1u << 25)) != 0u) {
            uint at = line * 256u + x;
            if (pc.fifo_present != 0u) b = (fifo[at >> 1] >> ((at & 1u) * 16u)) & 0xFFFFu;
          } else {
            uint read_offset = ((dispcnt >> 16) & 3u) == 2u ? 0u : ((cnt >> 26) & 3u) * 0x8000u;
            b = vram_half(bank + (read_offset + line * 512u + 2u * x) % kBank);
          }
        }
        uint a;
        bool a_alpha;
        if ((cnt & (1u << 24)) != 0u) {
          uint pixel = image_3d[line * 256u + x];
          a_alpha = ((pixel >> 24) & 31u) != 0u;
          a = ds_colour(pixel) | (a_alpha ? 0x8000u : 0u);
        } else {
          a_alpha = true;
          a = ds_colour(output_pixels[0x18000u + line * 256u + x]) | 0x8000u;
        }
        if (selection == 0u)
          words[k] = a;
        else if (selection == 1u)
          words[k] = b;
        else
          words[k] = capture_blend(cnt, a, a_alpha, b);
      }
    }
    memoryBarrierBuffer();
    barrier();
    if (in_capture) {
      uint at = destination + (line * width * 2u + write_offset + 4u * i) % kBank;
      vram[at >> 2] = words[0] | (words[1] << 16);
    }
    memoryBarrierBuffer();
    barrier();
  }
}
