#version 460
// Edge marking, fog and anti-aliasing of one internal pixel, from its two layers and its
// neighbours' front layer, into the 3D image: at 256 x 192, and above scale 1 at the
// internal resolution with every s-th pixel of every s-th line also at 256 x 192. The
// planes are only read, so neighbours are seen as the polygon pass left them.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(constant_id = 0) const uint kScale = 1u;

layout(std430, set = 0, binding = 9) readonly buffer Colour { uint colour_plane[]; };
layout(std430, set = 0, binding = 10) readonly buffer Depth { uint depth_plane[]; };
layout(std430, set = 0, binding = 11) readonly buffer Attributes { uint attribute_plane[]; };
layout(std430, set = 0, binding = 12) writeonly buffer Image3dLarge { uint image_large[]; };
layout(std430, set = 0, binding = 14) readonly buffer Registers { uint registers[]; };
layout(std430, set = 0, binding = 15) writeonly buffer Image3d { uint image_3d[]; };

const uint kStride = 256u * kScale + 2u;
const uint kLayer = kStride * (192u * kScale + 2u);
const uint kEdgeBits = 15u;
const uint kFog = 1u << 15;

uint expand(uint c5) { return c5 == 0u ? 0u : 2u * c5 + 1u; }
uint expand_colour(uint ds) {
  return expand(ds & 31u) | (expand((ds >> 5) & 31u) << 8) | (expand((ds >> 10) & 31u) << 16);
}
uint component(uint colour, uint i) { return (colour >> (8u * i)) & 0x3Fu; }
uint alpha_of(uint colour) { return (colour >> 24) & 31u; }

// The fog density (0-128) at depth d.
uint fog_density(uint d) {
  uint offset = registers[5];
  uint index = 0u, fraction = 0u;
  if (d >= offset) {
    // 64 bits: the index reaches 2^37 at shift 15.
    uint64_t v = uint64_t((d - offset) >> 2) << (registers[6] & 31u);
    if (v > 0x3FFFFFul) {
      index = 32u;
    } else {
      index = uint(v >> 17);
      fraction = uint(v & 0x1FFFFul);
    }
  }
  uint s = (0x20000u - fraction) * registers[16u + index] + fraction * registers[17u + index];
  return s > 0xFDFFFFu ? 128u : s >> 17;
}

uint fogged(uint colour, uint depth, bool alpha_only) {
  uint u = fog_density(depth);
  uint fog = expand_colour(registers[4] & 0x7FFFu), fog_alpha = (registers[4] >> 16) & 31u;
  uint out_colour = ((alpha_of(colour) * (128u - u) + fog_alpha * u) >> 7) << 24;
  for (uint i = 0u; i < 3u; ++i)
    out_colour |= (alpha_only ? component(colour, i) : (component(fog, i) * u + component(colour, i) * (128u - u)) >> 7)
                  << (8u * i);
  return out_colour;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= 256u * kScale || y >= 192u * kScale) return;
  uint disp3dcnt = registers[0];
  uint e = kStride + 1u + y * kStride + x;
  uint colour = colour_plane[e];
  uint a = attribute_plane[e];
  uint depth = depth_plane[e];
  uint under = colour_plane[e + kLayer];

  // Edge marking: an edge pixel nearer than a neighbour of another polygon ID.
  if ((disp3dcnt & 0x20u) != 0u && (a & kEdgeBits) != 0u) {
    uint id = a >> 24;
    uint neighbours[4] = uint[4](e - 1u, e + 1u, e - kStride, e + kStride);
    for (uint i = 0u; i < 4u; ++i) {
      uint n = neighbours[i];
      if ((attribute_plane[n] >> 24) == id || depth >= depth_plane[n]) continue;
      colour = expand_colour(registers[8u + ((id & 0x3Fu) >> 3)]) | (colour & 0xFF000000u);
      a = (a & ~0x1F00u) | (16u << 8);
      break;
    }
  }
  if ((disp3dcnt & 0x80u) != 0u) {
    bool alpha_only = (disp3dcnt & 0x40u) != 0u;
    if ((a & kFog) != 0u) colour = fogged(colour, depth, alpha_only);
    if ((a & kEdgeBits) != 0u && (attribute_plane[e + kLayer] & kFog) != 0u)
      under = fogged(under, depth_plane[e + kLayer], alpha_only);
  }
  // Anti-aliasing: an edge pixel blends with the pixel under it by its coverage.
  if ((disp3dcnt & 0x10u) != 0u && (a & kEdgeBits) != 0u) {
    uint k = (a >> 8) & 31u;
    if (k == 0u) {
      colour = under;
    } else if (k != 31u) {
      uint blended = ((alpha_of(colour) * (k + 1u) + alpha_of(under) * (31u - k)) >> 5) << 24;
      for (uint i = 0u; i < 3u; ++i)
        blended |= (alpha_of(under) == 0u ? component(colour, i)
                                          : (component(colour, i) * (k + 1u) + component(under, i) * (31u - k)) >> 5)
                   << (8u * i);
      colour = blended;
    }
  }

  if (kScale == 1u) {
    image_3d[y * 256u + x] = colour;
    return;
  }
  image_large[y * 256u * kScale + x] = colour;
  if (x % kScale == 0u && y % kScale == 0u) image_3d[(y / kScale) * 256u + x / kScale] = colour;
}
