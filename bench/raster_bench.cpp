// bench-raster: milliseconds per frame and million pixels drawn per second of the 3D
// rasteriser, for 256 x 192 scenes of 1, 100, 500 and 2048 rectangles of 32 x 24 pixels
// drawn back to front (every pixel passes), flat and textured, with anti-aliasing, edge
// marking and fog off and on.
#include <chrono>
#include <cstdio>
#include <vector>

#include "video/raster_checks.h"
#include "video/rasteriser.h"

namespace mvale {
namespace {

constexpr s32 kWidth = 32, kHeight = 24;

std::vector<gx::Polygon> scene(u32 count, bool textured) {
  std::vector<gx::Polygon> list;
  for (u32 i = 0; i < count; ++i) {
    const s32 x = s32(i * 37 % (256 - kWidth)), y = s32(i * 23 % (192 - kHeight));
    const s32 z = 0xFFFF00 - s32(i) * 0x1000;
    const auto v = [&](s32 vx, s32 vy, s32 s, s32 t) {
      return gx::PolygonVertex{vx, vy,     s32(i * 5 % 512), 300,    511 - s32(i * 3 % 512), s, t,
                               z,  0x1000, vx << 4,          vy << 4};
    };
    gx::Polygon p = video::hand_made_polygon(
        {v(x, y, 0, 0), v(x, y + kHeight, 0, 512), v(x + kWidth, y + kHeight, 512, 512), v(x + kWidth, y, 512, 0)},
        31u << 16 | (i % 64) << 24 | 0x8000);
    if (textured) p.tex_param = 7u << 26 | 2u << 20 | 2u << 23 | 3u << 16;
    list.push_back(p);
  }
  return list;
}

}  // namespace
}  // namespace mvale

int main() {
  using namespace mvale;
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
  std::printf("polygons\ttextured\tfinal_pass\tms_per_frame\tmillion_pixels_per_second\n");
  for (u32 count : {1u, 100u, 500u, 2048u}) {
    for (bool textured : {false, true}) {
      const std::vector<gx::Polygon> list = scene(count, textured);
      for (bool final_pass : {false, true}) {
        regs.disp3dcnt = (textured ? 1u : 0u) | (final_pass ? 0xB0u : 0u);
        std::vector<u32> image;
        u64 pages[3] = {};
        const u32 frames = count >= 500 ? 20 : 60;
        render_3d(list, regs, input, image, pages, nullptr);  // warm
        const auto start = std::chrono::steady_clock::now();
        for (u32 f = 0; f < frames; ++f) render_3d(list, regs, input, image, pages, nullptr);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
        const double pixels = double(count) * kWidth * kHeight;
        std::printf("%u\t%s\t%s\t%.3f\t%.1f\n", count, textured ? "yes" : "no", final_pass ? "on" : "off", ms,
                    pixels / (ms * 1000.0));
      }
    }
  }
  return 0;
}
