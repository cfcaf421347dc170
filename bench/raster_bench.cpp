// bench-raster: milliseconds per frame and million pixels drawn per second of the 3D
// rasteriser, for 256 x 192 scenes of 1, 100, 500 and 2048 rectangles of 32 x 24 pixels
// drawn back to front (every pixel passes), flat and textured, with anti-aliasing, edge
// marking and fog off and on.
#include <chrono>
#include <cstdio>
#include <vector>

#include "raster_scenes.h"
#include "video/rasteriser.h"

int main() {
  using namespace mvale;
  video::FrameInput input = bench::raster_scene_input();
  RenderRegisters& regs = input.render_registers;
  std::printf("polygons\ttextured\tfinal_pass\tms_per_frame\tmillion_pixels_per_second\n");
  for (u32 count : bench::kSceneCounts) {
    for (bool textured : {false, true}) {
      const std::vector<gx::Polygon> list = bench::raster_scene(count, textured);
      for (bool final_pass : {false, true}) {
        regs.disp3dcnt = bench::raster_scene_disp3dcnt(textured, final_pass);
        std::vector<u32> image;
        u64 pages[3] = {};
        const u32 frames = count >= 500 ? 20 : 60;
        render_3d(list, regs, input, image, pages, nullptr);  // warm
        const auto start = std::chrono::steady_clock::now();
        for (u32 f = 0; f < frames; ++f) render_3d(list, regs, input, image, pages, nullptr);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
        const double pixels = double(count) * bench::kRectangleWidth * bench::kRectangleHeight;
        std::printf("%u\t%s\t%s\t%.3f\t%.1f\n", count, textured ? "yes" : "no", final_pass ? "on" : "off", ms,
                    pixels / (ms * 1000.0));
      }
    }
  }
  return 0;
}
