// The 3D rasteriser on hand-made polygon lists over a small VRAM fixture: clears, edges
// and fill rules, the per-pixel rules, the final pass, texture formats, the pages read,
// explanations, the shadow-stencil survey, and the nine known-answer checks.
#include <gtest/gtest.h>

#include <cstring>
#include <format>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/png.h"
#include "video/raster_checks.h"
#include "video/raster_context.h"
#include "video/rasteriser.h"
#include "video/reference_renderer.h"
#include "video/texture_sampling.h"

namespace mvale {
namespace {

using video::FrameInput;
using video::FrameOutput;
using video::hand_made_polygon;

constexpr u32 kOpaque = 31u << 16;
constexpr u16 kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;
// Image entries: 6-bit intensities (2c + 1 of the DS colour) and the alpha in byte 3.
constexpr u32 kRed3d = 0x1F00003F, kGreen3d = 0x1F003F00, kBlue3d = 0x1F3F0000;

// A vertex in one DS colour (9-bit components c << 4 | 15).
gx::PolygonVertex v(s32 x, s32 y, u16 colour = kRed, s32 z = 0x400000, s32 s = 0, s32 t = 0, s32 w = 0x1000) {
  const auto nine = [&](u32 shift) {
    return ((colour >> shift) & 31) == 0 ? 0 : s32(((colour >> shift) & 31) << 4 | 15);
  };
  return {x, y, nine(0), nine(5), nine(10), s, t, z, w, x << 4, y << 4};
}

gx::Polygon triangle(u16 colour, s32 z, u32 attr, s32 x0 = 128, s32 y0 = 50, s32 x1 = 40, s32 y1 = 144, s32 x2 = 216,
                     s32 y2 = 144) {
  return hand_made_polygon({v(x0, y0, colour, z), v(x1, y1, colour, z), v(x2, y2, colour, z)}, attr);
}

gx::Polygon rectangle(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour, s32 z, u32 attr) {
  return hand_made_polygon({v(x0, y0, colour, z), v(x0, y1, colour, z), v(x1, y1, colour, z), v(x1, y0, colour, z)},
                           attr);
}

struct Scene {
  FrameInput input = video::raster_frame_input();
  std::vector<gx::Polygon> list;
  RenderRegisters& regs() { return input.render_registers; }
  u8* vram(u32 offset) { return input.own_vram.data() + offset; }
  void half(u32 offset, u16 value) {
    input.own_vram[offset] = u8(value);
    input.own_vram[offset + 1] = u8(value >> 8);
  }
};

struct Rendered {
  std::vector<u32> image;
  u64 pages[3] = {};
  u32 at(u32 x, u32 y) const { return image[y * 256 + x]; }
};

Rendered render(Scene& scene, Pixel3DExplanation* explain = nullptr) {
  Rendered out;
  render_3d(scene.list, scene.input.render_registers, scene.input, out.image, out.pages, explain);
  return out;
}

Pixel3DExplanation explain(Scene& scene, s32 x, s32 y) {
  Pixel3DExplanation e;
  e.x = x;
  e.y = y;
  render(scene, &e);
  return e;
}

TEST(Rasteriser, ClearsToTheClearColourAndDepth) {
  Scene s;
  s.regs().clear_color = 0x3F150000 | kBlue | 1;  // alpha 21, red 1
  Rendered r = render(s);
  EXPECT_EQ(r.at(0, 0), 0x153F0003u);
  EXPECT_EQ(r.at(255, 191), 0x153F0003u);
  EXPECT_EQ(r.pages[0] | r.pages[1] | r.pages[2], 0u);
  s.regs().clear_color = 0x3F000000 | kBlue;
  EXPECT_EQ(render(s).at(9, 9) >> 24, 0u) << "clear alpha 0 leaves the 3D layer transparent";

  // The clear depth as a polygon meets it.
  for (auto [clear, want] : {std::pair<u16, u32>{0x7FFF, 0xFFFFFF}, {0, 0x1FF}, {0x1234, 0x2469FF}}) {
    Scene d;
    d.regs().clear_depth = clear;
    d.list.push_back(triangle(kRed, 0x100, kOpaque));
    const Pixel3DExplanation e = explain(d, 128, 110);
    ASSERT_EQ(e.steps.size(), 1u);
    EXPECT_EQ(e.steps[0].depth_there, want) << clear;
  }
}

TEST(Rasteriser, TheRearPlaneBitmapScrollsAndWrapsAt256) {
  Scene s;
  s.regs().disp3dcnt = 0x4000;
  s.regs().clear_image_offset = 190 << 8 | 250;
  // Colour image in slot 2 (bank C), depth image in slot 3 (bank D): row r at r x 512.
  const u32 row = (190 + 5) % 256, column = (250 + 10) % 256;
  s.half(0x40000 + row * 512 + column * 2, 0x8000 | kGreen);
  s.half(0x60000 + row * 512 + column * 2, 0x8000 | 0x10);  // fog bit, depth 0x10
  s.half(0x40000 + 190 * 512 + 250 * 2, kRed);              // no bit 15: alpha 0
  Rendered r = render(s);
  EXPECT_EQ(r.at(10, 5), kGreen3d);
  EXPECT_EQ(r.at(0, 0), 0x0000003Fu);
  EXPECT_EQ(r.at(11, 5), 0u);
  // The depth image gives depth (d << 9) | 0x1FF and the fog bit.
  s.regs().disp3dcnt |= 0x80;
  s.regs().fog_color = 0x001F0000 | kBlue;
  for (u8& d : s.regs().fog_density) d = 127;
  EXPECT_EQ(render(s).at(10, 5), kBlue3d);
  EXPECT_EQ(render(s).at(11, 5), 0u) << "no fog bit, no fog";
  s.list.push_back(rectangle(0, 0, 256, 192, kRed, 0x10 << 9 | 0x1FF, kOpaque));
  EXPECT_EQ(render(s).at(10, 5), kBlue3d) << "the same depth does not pass the less-than test";
  // Both images are read, rows 190-255 and 0-125 of each: VRAM array pages 64-127 but for
  // the 16 KiB at 0x10000-0x16FFF of each slot that only rows 128-183 would use.
  const u64 unread = u64{0x7F} << 16 | u64{0x7F} << 48;
  EXPECT_EQ(r.pages[0], 0u);
  EXPECT_EQ(r.pages[1], ~unread);
  EXPECT_EQ(r.pages[2], 0u);
}

// A picture to look at: a Gouraud triangle, a textured quad in fog, a translucent
// triangle, anti-aliased and edge-marked.
TEST(Rasteriser, AMixedSceneLooksRight) {
  Scene s;
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) s.half((y * 16 + x) * 2, ((x / 4 + y / 4) & 1) != 0 ? 0xFFFF : 0x801F);
  s.list.push_back(hand_made_polygon({{30, 20, 511, 0, 0, 0, 0, 0x500000, 0x1000, 0, 0},
                                      {10, 150, 0, 511, 0, 0, 0, 0x500000, 0x1000, 0, 0},
                                      {120, 180, 0, 0, 511, 0, 0, 0x500000, 0x1000, 0, 0}},
                                     kOpaque | 1u << 24));
  gx::Polygon quad =
      hand_made_polygon({v(100, 30, 0x7FFF, 0x300000, 0, 0), v(110, 120, 0x7FFF, 0x300000, 0, 64 * 16),
                         v(220, 110, 0x7FFF, 0x700000, 64 * 16, 64 * 16), v(200, 20, 0x7FFF, 0x700000, 64 * 16, 0)},
                        kOpaque | 2u << 24 | 0x8000);
  quad.tex_param = 7u << 26 | 1u << 20 | 1u << 23 | 3u << 16;
  s.list.push_back(quad);
  s.list.push_back(triangle(kRed | kGreen, 0x200000, 16u << 16 | 3u << 24, 60, 60, 80, 170, 250, 140));
  RenderRegisters& r = s.regs();
  r.disp3dcnt = 0x01 | 0x08 | 0x10 | 0x20 | 0x80;
  r.clear_color = 0x3F1F0000 | 0x4210;
  r.edge_colors[0] = 0x7FFF;
  r.fog_color = 0x1F0000 | 0x6318;
  r.fog_offset = 0x300000;
  r.fog_shift = 1;
  for (u32 i = 0; i < 34; ++i) r.fog_density[i] = u8(std::min<u32>(127, i * 4));
  Rendered out = render(s);
  std::vector<u32> screen(out.image.size());
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = screen_colour(out.image[i]);
  write_png(testing_support::fresh_folder() / "scene.png", 256, 192, reinterpret_cast<const u8*>(screen.data()));
  EXPECT_EQ(out.at(5, 5), 0x1F212121u) << "the clear colour, not fogged";
  EXPECT_EQ(out.at(30, 24) & 0xFFFFC0C0, kRed3d & 0xFFFFC0C0) << "near the red apex, little green or blue";
}

}  // namespace
}  // namespace mvale
