// The 3D rasteriser on hand-made polygon lists over a small VRAM fixture: clears, edges
// and fill rules, the per-pixel rules, the final pass, texture formats, the pages read,
// explanations, the shadow-stencil survey, and the nine known-answer checks.
#include <gtest/gtest.h>

#include <cstring>
#include <format>
#include <functional>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/png.h"
#include "video/raster_checks.h"
#include "video/raster_context.h"
#include "video/rasteriser.h"
#include "video/reference_renderer.h"
#include "video/renderer_callbacks.h"
#include "video/texture_sampling.h"

namespace mvale {
namespace {

using video::FrameInput;
using video::FrameOutput;
using video::hand_made_polygon;

// Alpha 31 in attribute bits 16-20. Other tests put 16 there for a translucent polygon and 0 for a
// wireframe one; bits 24 up hold the polygon ID.
constexpr u32 kOpaque = 31u << 16;
constexpr u16 kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;
// Image entries: 6-bit intensities (2c + 1 of the DS colour) and the alpha in byte 3.
constexpr u32 kRed3d = 0x1F00003F, kGreen3d = 0x1F003F00, kBlue3d = 0x1F3F0000;

// A vertex in one DS colour (9-bit components c << 4 | 15).
gx::PolygonVertex v(s32 x, s32 y, u16 colour = kRed, s32 z = 0x400000, s32 s = 0, s32 t = 0, s32 w = 0x1000) {
  // A zero component stays 0 instead of becoming 15, so a pure red vertex carries no trace of
  // green or blue into the exact comparisons: 31 gives 511, 16 gives 271, 0 gives 0.
  const auto nine = [&](u32 shift) {
    return ((colour >> shift) & 31) == 0 ? 0 : s32(((colour >> shift) & 31) << 4 | 15);
  };
  // The order is position, red, green, blue, s, t, z, w, then the position again in sixteenths of
  // a pixel.
  return {x, y, nine(0), nine(5), nine(10), s, t, z, w, x << 4, y << 4};
}

// The default corners surround pixel (128, 110), which several tests probe, and leave (5, 5)
// outside. The vertices run top, bottom left, bottom right, the winding of a front face.
gx::Polygon triangle(u16 colour, s32 z, u32 attr, s32 x0 = 128, s32 y0 = 50, s32 x1 = 40, s32 y1 = 144, s32 x2 = 216,
                     s32 y2 = 144) {
  return hand_made_polygon({v(x0, y0, colour, z), v(x1, y1, colour, z), v(x2, y2, colour, z)}, attr);
}

// Corners run top left, bottom left, bottom right, top right, which makes a front face. x1 and y1
// are exclusive when filled: 10 to 20 draws pixels 10-19, except that a zero-width rectangle still
// draws one column.
gx::Polygon rectangle(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour, s32 z, u32 attr) {
  return hand_made_polygon({v(x0, y0, colour, z), v(x0, y1, colour, z), v(x1, y1, colour, z), v(x1, y0, colour, z)},
                           attr);
}

// One test's registers, VRAM and polygon list. The list is handed to render_3d directly and is not
// put in the input's own polygons, so changing it between two renders is enough to change the
// picture.
struct Scene {
  FrameInput input = video::raster_frame_input();
  std::vector<gx::Polygon> list;
  RenderRegisters& regs() { return input.render_registers; }
  u8* vram(u32 offset) { return input.own_vram.data() + offset; }
  // Stores a 16-bit value low byte first at a linear offset into the VRAM array, not at a guest
  // address. In these tests slot 1 data starts at 0x20000, slot 2 at 0x40000, slot 3 at 0x60000
  // and the palette at 0x80000.
  void half(u32 offset, u16 value) {
    input.own_vram[offset] = u8(value);
    input.own_vram[offset + 1] = u8(value >> 8);
  }
};

// The image holds one word per pixel, red in the low byte and alpha in the top one. The pages are
// a bit set over 4 KiB pages of the VRAM array: page p is bit p % 64 of word p / 64, so offset
// 0x80000, page 128, is bit 0 of the third word.
struct Rendered {
  std::vector<u32> image;
  u64 pages[3] = {};
  u32 at(u32 x, u32 y) const { return image[y * 256 + x]; }
};

// Each call starts from an empty image and a zeroed page set, so the pages of one render don't add
// to those of the one before, even for the same scene.
Rendered render(Scene& scene, Pixel3DExplanation* explain = nullptr) {
  Rendered out;
  render_3d(scene.list, scene.input.render_registers, scene.input, out.image, out.pages, explain);
  return out;
}

// The coordinates have to be set before the render, which gathers the steps for that one pixel as
// it draws. The image itself is dropped.
Pixel3DExplanation explain(Scene& scene, s32 x, s32 y) {
  Pixel3DExplanation e;
  e.x = x;
  e.y = y;
  render(scene, &e);
  return e;
}

TEST(Rasteriser, ClearsToTheClearColourAndDepth) {
  Scene s;
  // Alpha sits in bits 16-20 and becomes byte 3 (0x15); blue 31 becomes 63 and red 1 becomes 3,
  // hence 0x153F0003.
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
    // The clear depth d widens to (d << 9) | 0x1FF: 0x1234 gives 0x246800 + 0x1FF = 0x2469FF. A z
    // of 0x100 is nearer than even the smallest result, 0x1FF.
    d.list.push_back(triangle(kRed, 0x100, kOpaque));
    const Pixel3DExplanation e = explain(d, 128, 110);
    ASSERT_EQ(e.steps.size(), 1u);
    EXPECT_EQ(e.steps[0].depth_there, want) << clear;
  }
}

TEST(Rasteriser, TheRearPlaneBitmapScrollsAndWrapsAt256) {
  Scene s;
  // Bit 14 takes the rear plane from the two images instead of the clear registers.
  s.regs().disp3dcnt = 0x4000;
  s.regs().clear_image_offset = 190 << 8 | 250;
  // Colour image in slot 2 (bank C), depth image in slot 3 (bank D): row r at r x 512.
  const u32 row = (190 + 5) % 256, column = (250 + 10) % 256;
  s.half(0x40000 + row * 512 + column * 2, 0x8000 | kGreen);
  s.half(0x60000 + row * 512 + column * 2, 0x8000 | 0x10);  // fog bit, depth 0x10
  // Screen pixel (0, 0) reads this entry. Its colour survives with alpha 0, which is why
  // 0x0000003F is expected there and not 0.
  s.half(0x40000 + 190 * 512 + 250 * 2, kRed);              // no bit 15: alpha 0
  Rendered r = render(s);
  EXPECT_EQ(r.at(10, 5), kGreen3d);
  EXPECT_EQ(r.at(0, 0), 0x0000003Fu);
  EXPECT_EQ(r.at(11, 5), 0u);
  // The depth image gives depth (d << 9) | 0x1FF and the fog bit.
  s.regs().disp3dcnt |= 0x80;
  // Fog alpha 31 with a density of 127 throughout is full fog, so a pixel that carries the fog bit
  // turns exactly blue and one without it stays as it was.
  s.regs().fog_color = 0x001F0000 | kBlue;
  for (u8& d : s.regs().fog_density) d = 127;
  EXPECT_EQ(render(s).at(10, 5), kBlue3d);
  EXPECT_EQ(render(s).at(11, 5), 0u) << "no fog bit, no fog";
  // The z equals the image's depth, 0x21FF, to the unit. The rectangle is red and has no fog bit
  // (0x8000), so drawing it would show.
  s.list.push_back(rectangle(0, 0, 256, 192, kRed, 0x10 << 9 | 0x1FF, kOpaque));
  EXPECT_EQ(render(s).at(10, 5), kBlue3d) << "the same depth does not pass the less-than test";
  // Both images are read, rows 190-255 and 0-125 of each: VRAM array pages 64-127 but for
  // the 16 KiB at 0x10000-0x16FFF of each slot that only rows 128-183 would use.
  const u64 unread = u64{0x7F} << 16 | u64{0x7F} << 48;
  // A page holds eight rows of 512 bytes. Rows 126-127 and 184-189 are not displayed, yet they
  // share pages with rows that are, so seven pages per slot stay unread: 80-86 and 112-118.
  EXPECT_EQ(r.pages[0], 0u);
  EXPECT_EQ(r.pages[1], ~unread);
  EXPECT_EQ(r.pages[2], 0u);
}

// A picture to look at: a Gouraud triangle, a textured quad in fog, a translucent
// triangle, anti-aliased and edge-marked.
TEST(Rasteriser, AMixedSceneLooksRight) {
  Scene s;
  // A 16 x 16 direct-colour checkerboard of 4-texel squares, white and red. Both values have bit
  // 15 set, so no texel is transparent.
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) s.half((y * 16 + x) * 2, ((x / 4 + y / 4) & 1) != 0 ? 0xFFFF : 0x801F);
  // Each vertex is full in one component, 511 in nine bits, so the colours run into each other
  // across the face.
  s.list.push_back(hand_made_polygon({{30, 20, 511, 0, 0, 0, 0, 0x500000, 0x1000, 0, 0},
                                      {10, 150, 0, 511, 0, 0, 0, 0x500000, 0x1000, 0, 0},
                                      {120, 180, 0, 0, 511, 0, 0, 0x500000, 0x1000, 0, 0}},
                                     kOpaque | 1u << 24));
  // Texture coordinates count sixteenths of a texel: 64 * 16 spans 64 texels, four repetitions of
  // the 16-texel pattern. The depth grows from left to right, so the fog (attribute bit 15)
  // thickens that way.
  gx::Polygon quad =
      hand_made_polygon({v(100, 30, 0x7FFF, 0x300000, 0, 0), v(110, 120, 0x7FFF, 0x300000, 0, 64 * 16),
                         v(220, 110, 0x7FFF, 0x700000, 64 * 16, 64 * 16), v(200, 20, 0x7FFF, 0x700000, 64 * 16, 0)},
                        kOpaque | 2u << 24 | 0x8000);
  // Format 7 is direct colour at address 0, the two size codes of 1 mean 16 x 16, and bits 16 and
  // 17 repeat the texture in s and t.
  quad.tex_param = 7u << 26 | 1u << 20 | 1u << 23 | 3u << 16;
  s.list.push_back(quad);
  s.list.push_back(triangle(kRed | kGreen, 0x200000, 16u << 16 | 3u << 24, 60, 60, 80, 170, 250, 140));
  RenderRegisters& r = s.regs();
  // Textures, blending, anti-aliasing, edge marking and fog, in that order of bits.
  r.disp3dcnt = 0x01 | 0x08 | 0x10 | 0x20 | 0x80;
  // Each component is 16, which becomes 33 (0x21). Bit 15 is clear, so the fog passes over the
  // rear plane and the pixel outside the polygons keeps this colour.
  r.clear_color = 0x3F1F0000 | 0x4210;
  // The edge colour is chosen by polygon ID / 8, so IDs 1, 2 and 3 share entry 0.
  r.edge_colors[0] = 0x7FFF;
  r.fog_color = 0x1F0000 | 0x6318;
  r.fog_offset = 0x300000;
  r.fog_shift = 1;
  // The densities climb by 4 and are capped from entry 32 on, where 32 * 4 = 128 would pass the
  // largest density, 127.
  for (u32 i = 0; i < 34; ++i) r.fog_density[i] = u8(std::min<u32>(127, i * 4));
  Rendered out = render(s);
  std::vector<u32> screen(out.image.size());
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = screen_colour(out.image[i]);
  write_png(testing_support::fresh_folder() / "scene.png", 256, 192, reinterpret_cast<const u8*>(screen.data()));
  EXPECT_EQ(out.at(5, 5), 0x1F212121u) << "the clear colour, not fogged";
  EXPECT_EQ(out.at(30, 24) & 0xFFFFC0C0, kRed3d & 0xFFFFC0C0) << "near the red apex, little green or blue";
}

struct Probe {
  u32 x, y, want;
};

// A setup changes a fresh scene, and the probes then look at a single render of it.
struct RasterCase {
  const char* name;
  std::function<void(Scene&)> setup;
  std::vector<Probe> probes;
};

// The scene is built anew for each case, so registers, texels and polygons can't leak from one
// case into the next and the cases may be reordered freely.
void run_cases(const std::vector<RasterCase>& cases) {
  for (const RasterCase& c : cases) {
    Scene s;
    c.setup(s);
    const Rendered r = render(s);
    for (const Probe& p : c.probes)
      EXPECT_EQ(r.at(p.x, p.y), p.want) << c.name << ": pixel (" << p.x << ", " << p.y << ")";
  }
}

constexpr u32 kClearBlack = 0x3F1F0000;  // black, alpha 31, clear polygon ID 63
constexpr u32 kBlack3d = 0x1F000000, kBlue3dClear = 0x1F3F0000;

// The same four corners as rectangle() taken the other way round: the face turns while the area
// stays the same, so a test can vary the facing alone.
gx::Polygon back_facing_rectangle(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour, s32 z, u32 attr) {
  return hand_made_polygon({v(x0, y0, colour, z), v(x1, y0, colour, z), v(x1, y1, colour, z), v(x0, y1, colour, z)},
                           attr);
}

TEST(Rasteriser, EdgesSpansAndFillRules) {
  const auto black = [](Scene& s) { s.regs().clear_color = kClearBlack; };
  // T(10,10), L(60,20), R(200,10): on line 15 the left edge (X-major, moving right) covers
  // 35-39 and the right edge (X-major, moving left) 116-129.
  const auto x_major = [](u32 disp3dcnt) {
    // The register value is captured by copy because the returned setup runs after this call has
    // ended.
    return [disp3dcnt](Scene& s) {
      s.regs().clear_color = kClearBlack;
      s.regs().disp3dcnt = disp3dcnt;
      s.regs().edge_colors[0] = kBlue;
      s.list.push_back(triangle(kRed, 0x400000, kOpaque, 10, 10, 60, 20, 200, 10));
    };
  };
  run_cases({
      {"a polygon one line high spans its leftmost to its rightmost vertex, less the vertical right end",
       [&](Scene& s) {
         black(s);
         s.list.push_back(triangle(kRed, 0x400000, kOpaque, 10, 20, 50, 20, 30, 20));
       },
       {{9, 20, kBlack3d},
        {10, 20, kRed3d},
        {49, 20, kRed3d},
        {50, 20, kBlack3d},
        {30, 19, kBlack3d},
        {30, 21, kBlack3d}}},
      {"a vertical right edge ends one pixel left of its x",
       [&](Scene& s) {
         black(s);
         // The left edge goes from x 20 to x 4 in 20 lines, so ten lines down it stands at 20 - 8
         // = 12, the first red pixel.
         s.list.push_back(triangle(kRed, 0x400000, kOpaque, 20, 10, 4, 30, 20, 30));
       },
       {{11, 20, kBlack3d}, {12, 20, kRed3d}, {19, 20, kRed3d}, {20, 20, kBlack3d}}},
      {"two vertical edges: the right one ends a pixel early, unless the span is one pixel wide",
       [&](Scene& s) {
         black(s);
         s.list.push_back(rectangle(10, 10, 20, 20, kRed, 0x400000, kOpaque));
         // With both edges at x 40, ending the right one a pixel early would leave nothing; this
         // rectangle checks that one column remains.
         s.list.push_back(rectangle(40, 10, 40, 20, kGreen, 0x400000, kOpaque));
       },
       {{10, 15, kRed3d}, {19, 15, kRed3d}, {20, 15, kBlack3d}, {10, 20, kBlack3d}, {40, 15, kGreen3d}}},
      {"anti-aliasing and edge marking off: X-major edges that move inward are not filled",
       x_major(0),
       {{37, 15, kBlack3d}, {40, 15, kRed3d}, {115, 15, kRed3d}, {116, 15, kBlack3d}, {129, 15, kBlack3d}}},
      {"edge marking on: every edge pixel is drawn, and marked against the clear plane",
       x_major(0x20),
       {{37, 15, kBlue3d}, {40, 15, kRed3d}, {120, 15, kBlue3d}}},
      {"anti-aliasing on: the left edge blends by its coverage (15 of 31 at x 37)",
       x_major(0x10),
       {{37, 15, 0x1F00001F}, {40, 15, kRed3d}}},
      {"an anti-aliased edge pixel of coverage 0 shows the pixel under it",
       [](Scene& s) {
         // A blue clear plane makes the share of the pixel underneath visible in the blue byte.
         s.regs().clear_color = 0x3F1F0000 | kBlue;
         s.regs().disp3dcnt = 0x10;
         // The left edge advances 100 pixels per line, so coverage rises slowly from 0 at x 10. At
         // x 50 it is 12: red is 63 * 13 / 32 = 25 (0x19) and blue 63 * 19 / 32 = 37 (0x25). The
         // same formula at coverage 0 would add a red of 1, so the pure blue at x 12 shows that
         // such a pixel is left out of the blend.
         s.list.push_back(triangle(kRed, 0x400000, kOpaque, 10, 10, 210, 12, 250, 10));
       },
       {{10, 10, kBlue3dClear}, {12, 10, kBlue3dClear}, {50, 10, 0x1F250019}}},
  });
}

TEST(Rasteriser, DepthTests) {
  run_cases({
      {"a front face at the depth of an opaque back face replaces it",
       [](Scene& s) {
         // The back face has to be drawn first, since the rule depends on what already holds the
         // pixel. The next case differs in the facing of this polygon alone.
         s.list.push_back(back_facing_rectangle(10, 10, 30, 30, kRed, 0x400000, kOpaque | 1u << 24));
         s.list.push_back(rectangle(10, 10, 30, 30, kGreen, 0x400000, kOpaque | 2u << 24));
       },
       {{20, 20, kGreen3d}}},
      {"a front face at the depth of an opaque front face does not",
       [](Scene& s) {
         s.list.push_back(rectangle(10, 10, 30, 30, kRed, 0x400000, kOpaque | 1u << 24));
         s.list.push_back(rectangle(10, 10, 30, 30, kGreen, 0x400000, kOpaque | 2u << 24));
       },
       {{20, 20, kRed3d}}},
      {"equal test, Z-buffering: a difference of 0x200 passes",
       [](Scene& s) {
         s.list.push_back(rectangle(10, 10, 30, 30, kRed, 0x400000, kOpaque));
         // Attribute bit 14 selects the equal test, which accepts depths within a margin instead
         // of nearer ones.
         s.list.push_back(rectangle(10, 10, 30, 30, kGreen, 0x400000 - 0x200, kOpaque | 0x4000));
       },
       {{20, 20, kGreen3d}}},
      {"equal test, W-buffering: a difference of 0x200 fails (the limit is 0xFF)",
       [](Scene& s) {
         s.list.push_back(rectangle(10, 10, 30, 30, kRed, 0x400000, kOpaque));
         // The green is nearer by 0x200, so a less-than test would draw it. That the red stays
         // proves that the equal test ran with the narrower limit.
         gx::Polygon p = rectangle(10, 10, 30, 30, kGreen, 0x400000 - 0x200, kOpaque | 0x4000);
         p.w_buffer = 1;
         s.list.push_back(p);
       },
       {{20, 20, kRed3d}}},
      {"a farther polygon drawn later stays behind",
       [](Scene& s) {
         s.list.push_back(rectangle(10, 10, 30, 30, kRed, 0x300000, kOpaque));
         // One unit farther, the smallest difference there is, so any rounding of the depth would
         // show here.
         s.list.push_back(rectangle(10, 10, 30, 30, kGreen, 0x300001, kOpaque));
       },
       {{20, 20, kRed3d}}},
  });
}

TEST(Rasteriser, TranslucencyAndShadows) {
  // The shared floor: opaque, ID 1, depth 0x500000, with alpha blending on. It also sets
  // DISP3DCNT, so a case that wants another value must write it afterwards.
  const auto over_red = [](Scene& s) {
    s.regs().disp3dcnt = 0x08;
    s.list.push_back(rectangle(0, 0, 100, 100, kRed, 0x500000, kOpaque | 1u << 24));
  };
  // Alpha 16 gives the new colour 17/32 and the old one 15/32. Over red that is blue 63 * 17 / 32
  // = 33 (0x21) and red 63 * 15 / 32 = 29 (0x1D). A second blend with another ID gives blue (63 *
  // 17 + 33 * 15) / 32 = 48 and red 29 * 15 / 32 = 13. The attribute doesn't ask for a depth
  // write; otherwise the second polygon, at the same z, would fail the less-than test.
  const auto blue = [](u32 id) { return rectangle(10, 10, 80, 80, kBlue, 0x300000, 16u << 16 | id << 24); };
  // shadow_id is copied because this call has returned by the time the setup runs; over_red may be
  // held by reference, as it lives until the test ends.
  const auto shadows = [&](u32 shadow_id) {
    return [&, shadow_id](Scene& s) {
      over_red(s);
      // Mode 3 (bits 4-5) with ID 0 makes a mask. It lies behind the floor, so its depth test
      // fails and marks 20-59 in both directions without drawing anything.
      s.list.push_back(rectangle(20, 20, 60, 60, kRed, 0x600000, 16u << 16 | 3u << 4));  // mask, behind the floor
      // Mode 3 with a nonzero ID draws the shadow itself, black at alpha 16. It is larger than the
      // mask, so (70, 70) tests a pixel it covers but the mask did not mark.
      s.list.push_back(rectangle(10, 10, 80, 80, 0, 0x300000, 16u << 16 | 3u << 4 | shadow_id << 24));
    };
  };
  run_cases({
      {"a translucent polygon blends over the opaque one",
       [&](Scene& s) {
         over_red(s);
         s.list.push_back(blue(5));
       },
       {{40, 40, 0x1F21001D}}},
      {"a second translucent polygon with the same ID does not blend again",
       [&](Scene& s) {
         over_red(s);
         s.list.push_back(blue(5));
         s.list.push_back(blue(5));
       },
       {{40, 40, 0x1F21001D}}},
      {"one with another ID blends over the first",
       [&](Scene& s) {
         over_red(s);
         s.list.push_back(blue(5));
         s.list.push_back(blue(6));
       },
       {{40, 40, 0x1F30000D}}},
      {"without alpha blending the translucent colour replaces the colour, keeping the greater alpha",
       [&](Scene& s) {
         over_red(s);
         // Has to follow over_red, which turns blending on. The blue then replaces the red
         // outright, and the pixel keeps alpha 31, the greater of 31 and 16.
         s.regs().disp3dcnt = 0;
         s.list.push_back(blue(5));
       },
       {{40, 40, kBlue3d}}},
      {"a shadow polygon darkens where the mask failed the depth test, and only there",
       shadows(2),
       {{40, 40, 0x1F00001D}, {70, 70, kRed3d}}},
      {"a shadow polygon with the opaque pixel's ID draws nothing", shadows(1), {{40, 40, kRed3d}}},
  });
}

TEST(Rasteriser, ColourModesAndTextures) {
  // Direct-colour 8x8 textures at slot 0: texel colours by the case.
  const auto textured = [](u16 texel, u32 mode, u16 vertex) {
    return [=](Scene& s) {
      s.regs().disp3dcnt = 0x01;
      // All 64 texels are alike, so the result depends on the colour mode and not on which texel a
      // pixel picks.
      for (u32 i = 0; i < 64; ++i) s.half(2 * i, texel);
      gx::Polygon p = rectangle(10, 10, 30, 30, vertex, 0x400000, kOpaque | mode << 4);
      p.tex_param = 7u << 26;
      s.list.push_back(p);
    };
  };
  run_cases({
      {"toon: the vertex red picks the toon colour",
       [](Scene& s) {
         // Red 31 selects the last of the 32 toon entries; the vertex's own colour does not reach
         // the pixel.
         s.regs().toon_table[31] = kGreen;
         s.list.push_back(rectangle(10, 10, 30, 30, kRed, 0x400000, kOpaque | 2u << 4));
       },
       {{20, 20, kGreen3d}}},
      {"highlight: green and blue take red, the toon entry of red / 2 is added",
       [](Scene& s) {
         s.regs().disp3dcnt = 0x02;
         // Vertex red 16 becomes 33 in six bits, and 33 / 2 picks entry 16. Its components of 2
         // become 5, so each channel is 33 + 5 = 38 (0x26).
         s.regs().toon_table[16] = 0x0842;
         // Vertex red 31 becomes 63 and picks entry 31, whose components of 1 become 3. The sum of
         // 66 is held at 63, so this case checks the cap.
         s.regs().toon_table[31] = 0x0421;
         s.list.push_back(rectangle(10, 10, 30, 30, 16, 0x400000, kOpaque | 2u << 4));
         s.list.push_back(rectangle(40, 10, 60, 30, kRed, 0x400000, kOpaque | 2u << 4));
       },
       {{20, 20, 0x1F262626}, {50, 20, 0x1F3F3F3F}}},
      {"modulate: texel 31 by vertex 63 is 63", textured(0xFFFF, 0, kRed), {{20, 20, kRed3d}}},
      {"modulate: texel 16 by vertex 63 is 33", textured(0x8010, 0, kRed), {{20, 20, 0x1F000021}}},
      {"decal: a texel of alpha 0 shows the vertex colour", textured(0x03E0, 1, kRed), {{20, 20, kRed3d}}},
      {"decal: an opaque texel replaces it", textured(0x83E0, 1, kRed), {{20, 20, kGreen3d}}},
      {"without DISP3DCNT bit 0 the texture is not read",
       [&](Scene& s) {
         // The texture is green and the vertex red, so modulating them would give black. Plain red
         // shows that the texel played no part.
         textured(0x83E0, 0, kRed)(s);
         s.regs().disp3dcnt = 0;
       },
       {{20, 20, kRed3d}}},
  });
}

TEST(Rasteriser, AlphaTestAndWireframe) {
  const auto faint = [](u32 disp3dcnt) {
    return [disp3dcnt](Scene& s) {
      s.regs().clear_color = kClearBlack;
      s.regs().disp3dcnt = disp3dcnt;
      // With blending off as well, a pixel that passes shows the plain polygon colour, and its
      // alpha of 5 gives way to the clear plane's 31.
      s.regs().alpha_test_ref = 20;
      s.list.push_back(rectangle(10, 10, 30, 30, kRed, 0x400000, 5u << 16));
    };
  };
  run_cases({
      {"DISP3DCNT bit 2 clear: the reference counts as 0", faint(0), {{20, 20, 0x1F00003F}}},
      {"bit 2 set: alpha 5 is not above 20 and is discarded", faint(4), {{20, 20, kBlack3d}}},
      {"a wireframe polygon draws its edges and its top and bottom lines with alpha 31",
       [](Scene& s) {
         s.regs().clear_color = kClearBlack;
         // Alpha 0 in the attribute means wireframe, not invisible. The rectangle fills 10-19, so
         // its last column and its bottom line are both at 19.
         s.list.push_back(rectangle(10, 10, 20, 20, kRed, 0x400000, 0));
       },
       {{10, 15, kRed3d}, {19, 15, kRed3d}, {15, 10, kRed3d}, {15, 19, kRed3d}, {15, 15, kBlack3d}}},
  });
}

TEST(Rasteriser, EdgeMarkingAndFog) {
  // Density 64 mixes half and half: 63 * 64 / 128 = 31 (0x1F) in both red and blue. Density 127
  // counts as full: taken as 127/128 it would leave blue at 62, and the exact kBlue3d would not
  // match.
  const auto fogged = [](u32 disp3dcnt, s32 z, u32 offset, u32 shift, std::vector<u8> density) {
    return [=](Scene& s) {
      RenderRegisters& r = s.regs();
      r.disp3dcnt = disp3dcnt;
      r.fog_color = 0x001F0000 | kBlue;
      r.fog_offset = offset;
      r.fog_shift = shift;
      // A short list is stretched by repeating its last value over the 34 entries: {64, 127} is 64
      // at entry 0 and 127 from there on. The list must not be empty, since size() - 1 would wrap
      // round.
      for (u32 i = 0; i < 34; ++i) r.fog_density[i] = density[std::min<std::size_t>(i, density.size() - 1)];
      s.list.push_back(rectangle(10, 10, 30, 30, kRed, z, kOpaque | 0x8000));
    };
  };
  run_cases({
      {"edge marking: an edge in front of another ID is marked, one in front of the clear plane too",
       [](Scene& s) {
         s.regs().disp3dcnt = 0x20;
         // Entry ID / 8 again: the floor's ID 8 uses entry 1 and the small rectangle's ID 16 entry
         // 2, so the colour of a mark tells whose edge it is.
         s.regs().edge_colors[1] = kGreen;
         s.regs().edge_colors[2] = kBlue;
         s.list.push_back(rectangle(0, 0, 100, 100, kRed, 0x600000, kOpaque | 8u << 24));
         // Nearer than the floor, so the mark falls on this rectangle's own border (20, 40). The
         // floor pixel next to it, (19, 40), belongs to the farther polygon and stays red.
         s.list.push_back(rectangle(20, 20, 60, 60, 0x7FFF, 0x300000, kOpaque | 16u << 24));
       },
       {{20, 40, kBlue3d}, {19, 40, kRed3d}, {0, 40, kGreen3d}, {40, 40, 0x1F3F3F3F}}},
      {"fog below the offset uses density entry 0 (64: half way)",
       fogged(0x80, 0x100000, 0x200000, 0, {64, 127}),
       {{20, 20, 0x1F1F001F}}},
      {"a density sum above 0xFDFFFF is full fog", fogged(0x80, 0x400000, 0, 0, {127}), {{20, 20, kBlue3d}}},
      {"fog alpha only keeps the colour", fogged(0xC0, 0x400000, 0, 0, {127}), {{20, 20, kRed3d}}},
      {"shift 15 takes the index past 2^32: entry 32 applies, not entry 0",
       fogged(0x80, 0x400000, 0x300000, 15,
              {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127}),
       {{20, 20, kBlue3d}}},
  });
}

TEST(Rasteriser, ASpanAcrossTheWholeDepthRangeInterpolatesIn64Bits) {
  Scene s;
  s.list.push_back(hand_made_polygon(
      {v(0, 10, kRed, 0), v(0, 20, kRed, 0), v(200, 20, kRed, 0xFFFFFF), v(200, 10, kRed, 0xFFFFFF)}, kOpaque));
  const Pixel3DExplanation e = explain(s, 100, 15);
  ASSERT_EQ(e.steps.size(), 1u);
  // x 100 is half way from 0 to 200, so the depth must be near half of 0xFFFFFF. One pixel is a
  // step of about 83886, and the tolerance of 0x2000 is a tenth of it, so even the neighbouring
  // pixel's depth would fail.
  EXPECT_NEAR(double(e.steps[0].depth), double(0x800000), double(0x2000));
}

// The texture reader over a fixture: slot 0 bank A, slot 1 bank B, the palette bank E.
struct TextureFixture {
  Scene scene;
  u64 pages[3] = {};
  raster::RasterContext ctx;
  // The context points into this object's own scene and page set. Copying or moving a fixture, or
  // resizing the VRAM vector, would leave those pointers on the old storage.
  TextureFixture() { ctx.vram = {scene.input.own_vram.data(), &scene.input.vram_maps[0], pages}; }
  // The base is a byte offset here, while at() takes the palette base as the polygon holds it:
  // 0x20 there stands for byte 0x100 in the 4-colour case.
  void palette(u32 entry, u16 colour, u32 base = 0) { scene.half(0x80000 + base + 2 * entry, colour); }
  // s and t are in sixteenths of a texel, so column x is x * 16. Pages read are added to the
  // fixture's set and are not cleared between calls.
  raster::Texel at(u32 tex_param, u32 palette_base, s32 s, s32 t) const {
    return raster::texture_lookup(ctx, tex_param, palette_base, s, t);
  }
};

TEST(TextureSampling, CoordinatesRepeatFlipAndClamp) {
  TextureFixture f;
  for (u32 y = 0; y < 32; ++y)
    for (u32 x = 0; x < 32; ++x) f.scene.half(2 * (y * 32 + x), u16(0x8000 | x | y << 5));
  // A size code n means 8 << n texels, so 2 gives 32.
  const u32 direct32 = 7u << 26 | 2u << 20 | 2u << 23;  // 32 x 32
  struct Case {
    u32 param;
    s32 s, t;
    u32 x, y;
  } cases[] = {
      {direct32 | 1u << 16, 33 * 16, 0, 1, 0},                 // repeat
      {direct32 | 1u << 16 | 1u << 18, 32 * 16, 0, 31, 0},     // flip: the second repetition mirrored
      {direct32 | 1u << 16 | 1u << 18, 63 * 16 + 8, 0, 0, 0},  //   down to column 0
      {direct32 | 1u << 16 | 1u << 18, 64 * 16, 0, 0, 0},      //   and the third starts again
      {direct32, -8, 0, 0, 0},                                 // clamp: s = -0.5 reads column 0
      {direct32, 40 * 16, 0, 31, 0},                           //   s = 40.0 the last column
      {direct32 | 1u << 17 | 1u << 19, 0, 40 * 16, 0, 23},     // t repeats and flips the same way
  };
  // Each texel holds its own column in bits 0-4 and row in bits 5-9, so the colour that comes back
  // names the texel read. Flipped, t = 40 lies 8 rows into the second repetition and reads row 31
  // - 8 = 23.
  for (const Case& c : cases) {
    const raster::Texel texel = f.at(c.param, 0, c.s, c.t);
    EXPECT_EQ(texel.colour, 0x8000 | c.x | c.y << 5) << c.s << ", " << c.t;
    EXPECT_EQ(texel.alpha, 31u);
  }
}

TEST(TextureSampling, EveryFormat) {
  TextureFixture f;
  // Colours are 0x100 plus the index, so an expected value of 0x10A says directly that index 10
  // was looked up.
  for (u32 i = 0; i < 16; ++i) f.palette(i, u16(0x100 + i));
  for (u32 i = 0; i < 4; ++i) f.palette(i, u16(0x200 + i), 0x100);  // 4-colour palette at base 0x20 x 8
  f.scene.input.own_vram[0x1000] = 0xE5;                            // A3I5: alpha 7, colour 5
  // Three bits of alpha widen to five as 4a + a / 2: 3 gives 12 + 1 = 13, and the 7 of the byte
  // before gives 28 + 3 = 31.
  f.scene.input.own_vram[0x1001] = 0x62;                            // alpha 3, colour 2
  // The first texel is in the lowest two bits, so the literal reads from right to left.
  f.scene.input.own_vram[0x1100] = 0b00'01'00'01;                   // 4 colours: 1, 0, 1, 0
  f.scene.input.own_vram[0x1200] = 0x3A;                            // 16 colours: 10, then 3
  f.scene.input.own_vram[0x1300] = 0x0B;                            // 256 colours: 11
  f.scene.input.own_vram[0x1400] = 0xF8;                            // A5I3: alpha 31, colour 0
  f.scene.half(0x1500, 0x1234);                                     // direct without bit 15
  // The address field counts units of 8 bytes, so a base must be a multiple of 8. Bit 29 makes
  // index 0 transparent in the palette formats that use it, and the size codes are left at 0, 8 x
  // 8.
  const auto param = [](u32 format, u32 base, bool zero_transparent = false) {
    return format << 26 | base / 8 | (zero_transparent ? 1u << 29 : 0) | 1u << 16 | 1u << 17;
  };
  struct Case {
    const char* name;
    u32 param, palette_base;
    s32 x;
    u16 colour;
    u32 alpha;
  } cases[] = {
      {"A3I5 alpha 7", param(1, 0x1000), 0, 0, 0x105, 31},
      {"A3I5 alpha 3", param(1, 0x1000), 0, 1, 0x102, 13},
      {"4 colours, index 1", param(2, 0x1100, true), 0x20, 0, 0x201, 31},
      {"4 colours, index 0 transparent with bit 29", param(2, 0x1100, true), 0x20, 1, 0x200, 0},
      {"4 colours, index 0 opaque without it", param(2, 0x1100), 0x20, 1, 0x200, 31},
      {"16 colours, even x the low nibble", param(3, 0x1200), 0, 0, 0x10A, 31},
      {"16 colours, odd x the high nibble", param(3, 0x1200), 0, 1, 0x103, 31},
      {"256 colours", param(4, 0x1300), 0, 0, 0x10B, 31},
      {"A5I3 0xF8", param(6, 0x1400), 0, 0, 0x100, 31},
      {"direct colour without bit 15", param(7, 0x1500), 0, 0, 0x1234, 0},
      {"format 0: no texture", param(0, 0), 0, 0, 0, 31},
  };
  // A transparent texel still returns its palette colour, 0x200 with alpha 0, so colour and alpha
  // are checked apart.
  for (const Case& c : cases) {
    const raster::Texel texel = f.at(c.param, c.palette_base, c.x * 16, 0);
    EXPECT_EQ(texel.colour, c.colour) << c.name;
    EXPECT_EQ(texel.alpha, c.alpha) << c.name;
  }
}

TEST(TextureSampling, CompressedBlocksInTheirFourModes) {
  TextureFixture f;
  f.palette(0, kRed);
  f.palette(1, kBlue);
  f.palette(2, kGreen);
  f.palette(3, 0x7FFF);
  f.scene.input.own_vram[0] = 0b11'10'01'00;  // row 0: codes 0, 1, 2, 3
  // Format 5, compressed, 8 x 8 texels, repeating in both directions.
  const u32 param = 5u << 26 | 1u << 16 | 1u << 17;
  // Codes 0 and 1 are the palette's first two colours. Mode 1 averages them for code 2: 31 / 2 =
  // 15 of red and of blue. Mode 3 mixes them 5 to 3 for code 2, 155 / 8 = 19 and 93 / 8 = 11, and
  // 3 to 5 for code 3. In modes 0 and 1 code 3 is transparent.
  struct Case {
    u16 mode;
    u32 code;
    u16 colour;
    u32 alpha;
  } cases[] = {
      {0, 0, kRed, 31},          {0, 1, kBlue, 31},
      {0, 2, kGreen, 31},        {0, 3, 0, 0},
      {1, 2, 15 | 15 << 10, 31}, {1, 3, 0, 0},
      {2, 2, kGreen, 31},        {2, 3, 0x7FFF, 31},
      {3, 2, 19 | 11 << 10, 31}, {3, 3, 11 | 19 << 10, 31},
  };
  for (const Case& c : cases) {
    // The mode is the top two bits of the word. The rest is 0, so the block's colours start at
    // palette entry 0.
    f.scene.half(0x20000, u16(c.mode << 14));  // the block's palette index word in slot 1
    const raster::Texel texel = f.at(param, 0, s32(c.code) * 16, 0);
    EXPECT_EQ(texel.colour, c.colour) << "mode " << c.mode << " code " << c.code;
    EXPECT_EQ(texel.alpha, c.alpha) << "mode " << c.mode << " code " << c.code;
  }
  // A block in slot 1 reads no codes: every texel is code 0.
  f.scene.input.own_vram[0x20040] = 0xFF;  // code 3 for x 3, were it read
  // s = 48 is column 3. Code 0 is the first palette colour in each mode, so the mode word left by
  // the loop does not matter.
  EXPECT_EQ(f.at(param | (0x20040 / 8), 0, 48, 0).colour, kRed);
}

TEST(TextureSampling, AnUnmappedPageReadsZerosAndIsNotMarked) {
  TextureFixture f;
  // The bytes behind the page are an opaque white texel, so a lookup that went past the map would
  // return 0xFFFF and not 0.
  f.scene.half(0, 0xFFFF);
  // Takes away the map entry through which texture address 0 is found; the VRAM contents stay as
  // they are.
  f.scene.input.vram_maps[0].page[8][0] = video::kNoPage;
  const raster::Texel texel = f.at(7u << 26, 0, 0, 0);
  EXPECT_EQ(texel.colour, 0);
  EXPECT_EQ(texel.alpha, 0u) << "a transparent black texel";
  EXPECT_EQ(f.pages[0] | f.pages[1] | f.pages[2], 0u);
}

TEST(Rasteriser, PagesReadAreExactlyTheTexelAndPalettePages) {
  Scene s;
  s.regs().disp3dcnt = 0x01;
  s.input.own_vram[0x80000 + 2] = 0x1F;  // palette entry 1: red
  // All 64 texels of the 8 x 8 picture are index 1, and together they stay within one 4 KiB page.
  for (u32 i = 0; i < 64; ++i) s.input.own_vram[0x3000 + i] = 1;
  // Coordinates end at 127 sixteenths, just short of texel 8, so the picture is neither repeated
  // nor clamped.
  gx::Polygon p = hand_made_polygon({v(10, 10, 0x7FFF, 0x400000, 0, 0), v(10, 30, 0x7FFF, 0x400000, 0, 127),
                                     v(30, 30, 0x7FFF, 0x400000, 127, 127), v(30, 10, 0x7FFF, 0x400000, 127, 0)},
                                    kOpaque);
  p.tex_param = 4u << 26 | 0x3000 / 8;
  s.list.push_back(p);
  const Rendered r = render(s);
  EXPECT_EQ(r.at(20, 20), kRed3d);
  // Offset 0x3000 is page 3 and the palette's 0x80000 is page 128, the first bit of the third
  // word. Comparing whole words also catches a page marked without having been read.
  EXPECT_EQ(r.pages[0], u64{1} << 3);
  EXPECT_EQ(r.pages[1], 0u);
  EXPECT_EQ(r.pages[2], u64{1} << (0x80 - 128));
}

TEST(Rasteriser, AnExplanationListsEveryPolygonThatReachedThePixel) {
  Scene s;
  s.regs().disp3dcnt = 0x08;
  s.list.push_back(triangle(kRed, 0x400000, kOpaque | 1u << 24));
  s.list.push_back(triangle(kBlue, 0x300000, 16u << 16 | 2u << 24));
  // Drawn last but farthest away. It leaves no colour behind, yet it must still appear as a step
  // with the reason it was refused.
  s.list.push_back(triangle(kGreen, 0x500000, kOpaque | 3u << 24));
  const Pixel3DExplanation e = explain(s, 128, 110);
  EXPECT_TRUE(e.found);
  ASSERT_EQ(e.steps.size(), 3u);
  EXPECT_EQ(e.steps[0].polygon, 0u);
  EXPECT_EQ(e.steps[0].text, "drawn: opaque, replaces the pixel");
  EXPECT_EQ(e.steps[0].depth, 0x400000u);
  EXPECT_EQ(e.steps[0].depth_there, 0xFFFFFFu);
  EXPECT_EQ(e.steps[0].r, 63u);
  EXPECT_EQ(e.steps[0].colour, 0x00003Fu);
  EXPECT_EQ(e.steps[0].alpha, 31u);
  EXPECT_EQ(e.steps[1].polygon, 1u);
  EXPECT_EQ(e.steps[1].text, "drew a translucent pixel");
  EXPECT_EQ(e.steps[1].attr, 16u << 16 | 2u << 24);
  // The translucent polygon met the depth left by the first one, which shows that the steps record
  // the pixel as it stood before each polygon.
  EXPECT_EQ(e.steps[1].depth_there, 0x400000u);
  EXPECT_EQ(e.steps[1].alpha, 16u);
  EXPECT_EQ(e.steps[2].text, "depth test failed against the nearer pixel");
  EXPECT_EQ(e.steps[2].depth, 0x500000u);
  EXPECT_EQ(e.final, 0x1F21001Du);
  // A second render without an explanation must give the same pixel, so that asking for one does
  // not alter the drawing.
  Rendered r = render(s);
  EXPECT_EQ(e.final, r.at(128, 110));
}

TEST(ShadowStencilSurvey, CountsLinesWhereACarriedStencilWouldDiffer) {
  const gx::Polygon mask = rectangle(0, 10, 50, 20, kRed, 0x400000, 16u << 16 | 3u << 4);
  const gx::Polygon shadow = rectangle(0, 10, 50, 20, 0, 0x300000, 16u << 16 | 3u << 4 | 5u << 24);
  const gx::Polygon early_shadow = rectangle(0, 5, 50, 12, 0, 0x300000, 16u << 16 | 3u << 4 | 5u << 24);
  const gx::Polygon plain = rectangle(0, 0, 50, 100, kRed, 0x400000, kOpaque);
  // A copy of the mask marked degenerate: it would count as a shadow polygon if the survey did not
  // pass over it.
  gx::Polygon degenerate = mask;
  degenerate.degenerate = 1;
  // The expected values are, in order, shadow polygons (masks included), lines with a carried
  // mask, lines reading a stale row, and the first such line, or -1 if there is none.
  struct Case {
    const char* name;
    std::vector<gx::Polygon> list;
    ShadowStencilSurvey want;
  } cases[] = {
      {"no shadow polygons", {plain, degenerate}, {0, 0, 0, -1}},
      {"mask then shadow on each line", {mask, shadow}, {2, 0, 0, -1}},
      {"a mask alone is carried from line 10 to lines 11-19", {mask}, {1, 9, 0, 11}},
      {"an opaque polygon after the mask ends the carry", {mask, plain}, {1, 0, 0, -1}},
      {"a shadow before any mask of lines 5-11 reads a stale row", {early_shadow, mask}, {2, 8, 7, 5}},
  };
  for (const Case& c : cases) {
    const ShadowStencilSurvey got = survey_shadow_stencil(c.list);
    EXPECT_EQ(got.shadow_polygons, c.want.shadow_polygons) << c.name;
    EXPECT_EQ(got.lines_with_a_carried_mask, c.want.lines_with_a_carried_mask) << c.name;
    EXPECT_EQ(got.lines_reading_a_stale_row, c.want.lines_reading_a_stale_row) << c.name;
    EXPECT_EQ(got.first_line, c.want.first_line) << c.name;
  }
}

// Collects each check's text and verdict in the order reported, since the tests pick checks by
// index. The text is copied into a string because the view need not outlive the callback.
std::vector<std::pair<std::string, bool>> run_checks(const Renderer& renderer) {
  std::vector<std::pair<std::string, bool>> out;
  video::raster_known_answer_tests("test", renderer,
                                   [&](std::string_view text, bool ok) { out.emplace_back(std::string(text), ok); });
  return out;
}

TEST(RasterChecks, TheReferenceRendererPassesAllNine) {
  const auto results = run_checks(cpu_reference_renderer());
  ASSERT_EQ(results.size(), 9u);
  for (const auto& [text, ok] : results) EXPECT_TRUE(ok) << text;
  EXPECT_EQ(results[0].first, "test 3D: coverage: an opaque triangle covers its inside and nothing beyond it");
}

TEST(RasterChecks, ABrokenSceneGivesTheCheckItemsInDecimal) {
  // Draws the frame correctly, then damages one inner pixel and one on the triangle's bottom line.
  // As each check renders through this function, the same two pixels spoil several checks in
  // different ways.
  const Renderer broken = [](const FrameInput& in, FrameOutput& out) {
    render_frame(in, out, nullptr, nullptr);
    // Alpha 16 and red 5, in decimal 268435461, the number the messages must show.
    out.image_3d[110 * 256 + 128] = 0x10000005;
    // Alpha 31 and red 1, in decimal 520093697. The alpha is right and the colour wrong, so the
    // wireframe check must compare the colour too.
    out.image_3d[143 * 256 + 128] = 0x1F000001;
  };
  const auto results = run_checks(broken);
  ASSERT_EQ(results.size(), 9u);
  EXPECT_FALSE(results[0].second);
  EXPECT_EQ(results[0].first,
            "test 3D: coverage: an opaque triangle covers its inside and nothing beyond it: inside: got 268435461, "
            "want 520093759; ");
  EXPECT_EQ(results[3].first,
            "test 3D: wireframe: the edges are drawn and the interior is not filled: interior is the clear colour: got "
            "268435461, want 520109824; the bottom edge is red: got 520093697, want 520093759; ");
  EXPECT_FALSE(results[4].second) << "colour only: 0x000005 is not the blend";
  EXPECT_FALSE(results[5].second) << "alpha 0x10 is not 0";

  // A renderer that yields no 3D image must fail each check with the pixel count, 256 * 192 =
  // 49152, before any pixel is looked up.
  const auto empty = run_checks(empty_renderer());
  for (const auto& [text, ok] : empty) {
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find("the 3D image's pixel count: got 0, want 49152; "), std::string::npos) << text;
  }
}

TEST(RasterChecks, TheTopScreenShowsTheThreeDLayer) {
  FrameInput in = video::raster_frame_input();
  // Here the polygons travel in the frame input, as render_frame takes them, and not as a list
  // given to render_3d.
  in.polygons =
      std::make_shared<const std::vector<gx::Polygon>>(std::vector<gx::Polygon>{triangle(kRed, 0x400000, kOpaque)});
  FrameOutput out;
  render_frame(in, out, nullptr, nullptr);
  // The message is evaluated on failure alone, so problems[0] is not touched while the list is
  // empty.
  ASSERT_TRUE(out.problems.empty()) << out.problems[0];
  // Screen words have 8-bit components with alpha on top, so the 3D layer's red of 63 arrives as
  // 255.
  EXPECT_EQ(out.top[110 * 256 + 128], 0xFF0000FFu);
  EXPECT_EQ(out.top[5 * 256 + 5], 0xFF000000u) << "clear alpha 0: the backdrop";
}

}  // namespace
}  // namespace mvale
