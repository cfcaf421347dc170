#pragma once
// The 3D benchmarks' scenes, shared by bench-raster and bench-composer-3d: 256 x 192 lists
// of 1, 100, 500 and 2048 rectangles of 32 x 24 pixels drawn back to front (every pixel
// passes), flat or textured, over a frame input with random texels and fog registers; the
// final pass (anti-aliasing, edge marking, fog) off or on.
#include <vector>

#include "video/raster_checks.h"

namespace mvale::bench {

inline constexpr s32 kRectangleWidth = 32, kRectangleHeight = 24;
inline constexpr u32 kSceneCounts[] = {1, 100, 500, 2048};

inline std::vector<gx::Polygon> raster_scene(u32 count, bool textured) {
  std::vector<gx::Polygon> list;
  for (u32 i = 0; i < count; ++i) {
    const s32 x = s32(i * 37 % (256 - kRectangleWidth)), y = s32(i * 23 % (192 - kRectangleHeight));
    const s32 z = 0xFFFF00 - s32(i) * 0x1000;
    const auto v = [&](s32 vx, s32 vy, s32 s, s32 t) {
      return gx::PolygonVertex{vx, vy,     s32(i * 5 % 512), 300,    511 - s32(i * 3 % 512), s, t,
                               z,  0x1000, vx << 4,          vy << 4};
    };
    gx::Polygon p = video::hand_made_polygon(
        {v(x, y, 0, 0), v(x, y + kRectangleHeight, 0, 512), v(x + kRectangleWidth, y + kRectangleHeight, 512, 512),
         v(x + kRectangleWidth, y, 512, 0)},
        31u << 16 | (i % 64) << 24 | 0x8000);
    if (textured) p.tex_param = 7u << 26 | 2u << 20 | 2u << 23 | 3u << 16;
    list.push_back(p);
  }
  return list;
}

inline video::FrameInput raster_scene_input() {
  video::FrameInput input = video::raster_frame_input();
  u32 seed = 1;
  for (u32 i = 0; i < 0x800; ++i) {
    seed = seed * 1664525 + 1013904223;
    input.own_vram[i] = u8(seed >> 24);
  }
  RenderRegisters& regs = input.render_registers;
  regs.clear_color = 0x3F1F0000 | 0x4210 | 0x8000;
  regs.fog_color = 0x1F6318;
  regs.fog_offset = 0x400000;
  regs.fog_shift = 2;
  for (u32 i = 0; i < 34; ++i) regs.fog_density[i] = u8(i * 127 / 33);
  return input;
}

// DISP3DCNT of a scene: textures, and the final pass's three effects.
inline u32 raster_scene_disp3dcnt(bool textured, bool final_pass) {
  return (textured ? 1u : 0u) | (final_pass ? 0xB0u : 0u);
}

}  // namespace mvale::bench
