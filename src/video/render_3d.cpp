// The 3D image as far as it is built: the cleared rear plane (the clear colour or the
// rear-plane bitmap). A polygon list or a final pass that would alter the cleared image
// is not drawn by guess: the frame gets a problem naming it.
#include <format>

#include "video/composition.h"
#include "video/reference_renderer.h"

namespace mvale {
namespace {

// A DS colour's 5-bit components as the 3D engine widens them: 2c + 1, 0 staying 0.
u32 intensity_3d(u16 ds) {
  u32 out = 0;
  for (u32 i = 0; i < 3; ++i) {
    const u32 c = (ds >> (5 * i)) & 31;
    out |= (c == 0 ? 0 : 2 * c + 1) << (8 * i);
  }
  return out;
}

}  // namespace

void render_3d(const std::vector<gx::Polygon>& polygons, const RenderRegisters& registers,
               const video::FrameInput& input, std::vector<u32>& image_3d, u64 pages_read[3],
               Pixel3DExplanation* explain, std::vector<std::string>& problems) {
  if (!polygons.empty())
    problems.push_back(
        std::format("the frame's {} polygon(s) cannot be drawn: the 3D rasteriser is not built yet", polygons.size()));
  const u32 final_pass = registers.disp3dcnt & 0xB0;
  if (final_pass != 0)
    problems.push_back(
        std::format("DISP3DCNT 0x{:04x} enables anti-aliasing, edge marking or fog, whose final pass "
                    "is not built yet",
                    registers.disp3dcnt));
  image_3d.resize(kScreenPixels);
  const u32 clear = registers.clear_color;
  if ((registers.disp3dcnt & 0x4000) == 0) {
    const u32 pixel = intensity_3d(static_cast<u16>(clear & 0x7FFF)) | ((clear >> 16) & 31) << 24;
    std::fill(image_3d.begin(), image_3d.end(), pixel);
  } else {
    const VramReader vram{input.frame_vram(), &input.vram_maps[input.line_vram_map[0]], pages_read};
    const u32 offset_x = registers.clear_image_offset & 0xFF, offset_y = (registers.clear_image_offset >> 8) & 0xFF;
    for (u32 y = 0; y < 192; ++y) {
      for (u32 x = 0; x < 256; ++x) {
        const u32 at = ((offset_y + y) % 256) * 512 + ((offset_x + x) % 256) * 2;
        const u16 colour = vram.half(kRegionTexture, 0x40000 + at);
        vram.half(kRegionTexture, 0x60000 + at);  // the depth image is read with it
        image_3d[y * 256 + x] = intensity_3d(colour & 0x7FFF) | ((colour & 0x8000) != 0 ? 31u << 24 : 0);
      }
    }
  }
  if (explain != nullptr && explain->x >= 0 && explain->x <= 255 && explain->y >= 0 && explain->y <= 191) {
    explain->found = true;
    explain->final = image_3d[static_cast<u32>(explain->y) * 256 + static_cast<u32>(explain->x)];
  }
}

}  // namespace mvale
