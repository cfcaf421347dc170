// bench-composer-3d: the GPU composer's 3D passes on bench-raster's scenes at scales 1 and
// 2: the 3D GPU milliseconds (the uploads and the three passes, by timestamps), polygons per
// millisecond of them, the whole compose_frame with its read-back, and render_3d on the same
// lists; then the composer's construction time for each largest scale up to 4, whose growth
// is the 3D pipelines of that scale.
//   bench-composer-3d [ROUNDS [POLYGONS]]   (POLYGONS: only the scenes of that many)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <numeric>
#include <vector>

#include "gpu/composer.h"
#include "gpu/vulkan_context.h"
#include "raster_scenes.h"
#include "video/rasteriser.h"

namespace mvale {
namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

int run(u32 rounds, u32 only) {
  init_vulkan({});
  std::printf("device: %s\n", vulkan_context().device_name.c_str());
  std::printf("scale\tpolygons\ttextured\tfinal_pass\tgpu_3d_ms\tpolygons_per_ms\tcompose_ms\trender_3d_ms\n");
  std::vector<u32> all_pages(kVramPages);
  std::iota(all_pages.begin(), all_pages.end(), 0u);
  for (const u32 scale : {1u, 2u}) {
    VulkanComposer composer({.validation = false, .max_scale = scale, .scale = scale});
    u64 frame = 0;
    video::FrameInput input = bench::raster_scene_input();
    bool timed_out = false;
    for (u32 count : bench::kSceneCounts)
      for (bool textured : {false, true}) {
        if (timed_out || (only != 0 && count != only)) continue;
        input.polygons = std::make_shared<const std::vector<gx::Polygon>>(bench::raster_scene(count, textured));
        for (bool final_pass : {false, true}) {
          if (timed_out) break;
          input.render_registers.disp3dcnt = bench::raster_scene_disp3dcnt(textured, final_pass);
          std::vector<double> gpu_3d, compose, reference;
          video::FrameOutput output;
          try {
            composer.compose_frame(input, ++frame, all_pages, &output);  // warm, and the whole VRAM
            for (u32 r = 0; r < rounds; ++r) {
              const ComposeResult result = composer.compose_frame(input, ++frame, {}, &output);
              gpu_3d.push_back(result.frames[result.count - 1].gpu_seconds_3d * 1000);
              compose.push_back(result.cpu_seconds * 1000);
              std::vector<u32> image;
              u64 pages[3] = {};
              const auto start = std::chrono::steady_clock::now();
              render_3d(*input.polygons, input.render_registers, input, image, pages, nullptr);
              reference.push_back(milliseconds_since(start));
            }
          } catch (const std::exception& e) {
            // lavapipe can take longer than the composer waits for a frame: the scale's later
            // scenes are heavier still.
            std::printf("%u\t%u\t%s\t%s\tnot finished: %.60s\n", scale, count, textured ? "yes" : "no",
                        final_pass ? "on" : "off", e.what());
            timed_out = true;
            break;
          }
          const double ms = median(gpu_3d);
          std::printf("%u\t%u\t%s\t%s\t%.3f\t%.1f\t%.3f\t%.3f\n", scale, count, textured ? "yes" : "no",
                      final_pass ? "on" : "off", ms, ms > 0 ? count / ms : 0.0, median(compose), median(reference));
        }
      }
  }
  std::printf("max_scale\tconstruction_ms\n");
  for (u32 s = 1; s <= 4; ++s) {
    const auto start = std::chrono::steady_clock::now();
    {
      const VulkanComposer composer({.validation = false, .max_scale = s, .scale = 1});
    }
    std::printf("%u\t%.1f\n", s, milliseconds_since(start));
  }
  shutdown_vulkan();
  return 0;
}

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  try {
    const mvale::u32 rounds = argc > 1 ? static_cast<mvale::u32>(std::strtoul(argv[1], nullptr, 10)) : 5;
    const mvale::u32 only = argc > 2 ? static_cast<mvale::u32>(std::strtoul(argv[2], nullptr, 10)) : 0;
    return mvale::run(std::max<mvale::u32>(rounds, 1), only);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-composer-3d: %s\n", e.what());
    return 3;
  }
}
