// The composer's 3D passes on lavapipe with validation: hand-made polygon lists drawn by
// the composer and by the reference rasteriser and held against each other pixel for
// pixel at scale 1, values worked out by hand for the rules that fix them, the polygon
// conversion and its cache, and the internal-resolution image read from a ring slot.
#include <gtest/gtest.h>

#include <cstring>
#include <format>
#include <memory>
#include <numeric>

#include "../common/test_support.h"
#include "common/failure.h"
#include "common/png.h"
#include "gpu/composer.h"
#include "gpu/present_ring.h"
#include "gpu_test_support.h"
#include "gpu_work.h"
#include "video/frame_comparison.h"
#include "video/raster_checks.h"
#include "video/reference_renderer.h"
#include "video/renderer_callbacks.h"

namespace mvale {
namespace {

using testing_support::GpuTest;
using video::FrameInput;
using video::FrameOutput;
using video::hand_made_polygon;

// Polygon attribute bits as the scenes use them: mode from bit 4, depth-equal test 0x4000, fog
// 0x8000, alpha from bit 16 and polygon ID from bit 24. Alpha 31 is opaque.
constexpr u32 kOpaque = 31u << 16;
constexpr u16 kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;
// Pixels of the 3D image hold alpha in the top byte, then blue, green and red with six bits each,
// so a full five-bit red of 31 reads back as 0x3F.
constexpr u32 kRed3d = 0x1F00003F, kBlue3d = 0x1F3F0000;

// A vertex in one DS colour (9-bit components c << 4 | 15); x16 and y16 from x and y.
gx::PolygonVertex v(s32 x, s32 y, u16 colour = kRed, s32 z = 0x400000, s32 s = 0, s32 t = 0, s32 w = 0x1000) {
  // Zero stays zero while any other component gets its low four bits set, so 31 becomes 31 << 4 |
  // 15 = 511, the largest nine-bit value.
  const auto nine = [&](u32 shift) {
    return ((colour >> shift) & 31) == 0 ? 0 : static_cast<s32>(((colour >> shift) & 31) << 4 | 15);
  };
  return {x, y, nine(0), nine(5), nine(10), s, t, z, w, x << 4, y << 4};
}

gx::Polygon polygon(std::vector<gx::PolygonVertex> vertices, u32 attr) { return hand_made_polygon(vertices, attr); }

// The corners run top left, bottom left, bottom right, top right. The depth-equal case lists its
// first polygon the other way round to get the opposite facing.
gx::Polygon rectangle(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour, s32 z, u32 attr) {
  return polygon({v(x0, y0, colour, z), v(x0, y1, colour, z), v(x1, y1, colour, z), v(x1, y0, colour, z)}, attr);
}

// A scene is filled through list and regs(), but the renderers read only input, so changes to list
// have no effect until seal() is called.
struct Scene {
  FrameInput input = video::raster_frame_input();
  std::vector<gx::Polygon> list;
  RenderRegisters& regs() { return input.render_registers; }
  // Writes a 16-bit value low byte first at a byte offset into the scene's own VRAM.
  void half(u32 offset, u16 value) {
    input.own_vram[offset] = static_cast<u8>(value);
    input.own_vram[offset + 1] = static_cast<u8>(value >> 8);
  }
  // The list as the frame hands it over: a new object each call.
  void seal() { input.polygons = std::make_shared<const std::vector<gx::Polygon>>(list); }
};

// The complete page list goes with every frame, so no test has to work out which pages its scene
// wrote.
std::vector<u32> all_pages() {
  std::vector<u32> pages(kVramPages);
  std::iota(pages.begin(), pages.end(), 0u);
  return pages;
}

class Composer3dTest : public GpuTest {
 protected:
  std::unique_ptr<VulkanComposer> composer;
  // Incremented before each use, so the first frame is 1 and the numbers keep rising through all
  // the cases of one test.
  u64 frame = 0;

  void SetUp() override {
    GpuTest::SetUp();
    composer = std::make_unique<VulkanComposer>(ComposerOptions{.validation = true, .max_scale = 4, .scale = 1});
  }
  void TearDown() override {
    // The composer is destroyed before the base fixture is torn down, as it was created after the
    // base set up.
    composer.reset();
    GpuTest::TearDown();
  }
  // The scene composed at scale 1 and by the reference; the composer's output, after
  // checking that the two agree in every pixel of the 3D image and both screens.
  FrameOutput draw(Scene& scene, const std::string& name) {
    // Sealing here means a scene passed to draw() needs no seal() of its own, and every draw
    // presents a new list object to the composer.
    scene.seal();
    FrameOutput gpu, reference;
    composer->compose_frame(scene.input, ++frame, all_pages(), &gpu);
    render_reference_frame(scene.input, reference);
    const FrameDifference d = compare_frames(reference, gpu);
    // These are EXPECTs because an ASSERT cannot be used in a function that returns a value. The
    // caller therefore gets the output even after a mismatch and must check its size before
    // indexing.
    EXPECT_FALSE(d.differs()) << name << ": " << describe_difference(d);
    EXPECT_EQ(gpu.image_3d.size(), std::size_t{kScreenPixels}) << name;
    return gpu;
  }
};

struct Probe {
  u32 x, y, want;
};

// A case without probes is still a full check, since draw compares all its pixels with the
// reference.
struct Case {
  std::string name;
  std::function<void(Scene&)> setup;
  std::vector<Probe> probes;  // values worked out by hand
};

using DrawFn = std::function<FrameOutput(Scene&, const std::string&)>;

void run_cases(const std::vector<Case>& cases, const DrawFn& draw) {
  for (const Case& c : cases) {
    // Each case starts from a new scene, so registers and VRAM set by one cannot reach the next.
    Scene s;
    c.setup(s);
    const FrameOutput out = draw(s, c.name);
    // A wrong size has already been reported by draw; going on would read outside the image.
    if (out.image_3d.size() != kScreenPixels) continue;
    for (const Probe& p : c.probes)
      EXPECT_EQ(out.image_3d[p.y * 256 + p.x], p.want)
          << c.name << ": pixel (" << p.x << ", " << p.y << ") " << std::hex << out.image_3d[p.y * 256 + p.x];
  }
}

TEST_F(Composer3dTest, TheNineRasteriserChecksPassAndEachSceneMatchesTheReference) {
  const Renderer gpu = gpu_renderer(*composer);
  std::string differences;
  // Wraps the composer so that each frame the known-answer checks request is also drawn by the
  // reference. Differences are collected in one string and judged once at the end, apart from the
  // checks' own verdicts.
  const Renderer compared = [&](const FrameInput& input, FrameOutput& output) {
    gpu(input, output);
    FrameOutput reference;
    render_reference_frame(input, reference);
    const FrameDifference d = compare_frames(reference, output);
    if (d.differs() || d.pixels_3d_image != 0) differences += describe_difference(d) + "; ";
  };
  u32 passed = 0;
  video::raster_known_answer_tests("gpu", compared, [&](std::string_view text, bool ok) {
    EXPECT_TRUE(ok) << text;
    passed += ok ? 1 : 0;
  });
  // The count matters as well as the verdicts: a check that never ran would report no failure.
  EXPECT_EQ(passed, 9u);
  EXPECT_EQ(differences, "");
}

// Edges and spans, each scene also against the reference.
TEST_F(Composer3dTest, EdgesCoverThePixelsTheirSlopesGive) {
  // Red of alpha 15 blended over the blue clear colour: both edge ranges are drawn.
  constexpr u32 kBlended = 0x1F1F001F;
  // Blending is on, over an opaque blue clear plane. In clear_color, bits 16 to 20 hold alpha 31
  // and bits 24 to 29 hold polygon ID 63.
  const auto translucent = [](Scene& s) {
    s.regs().disp3dcnt = 0x08;
    s.regs().clear_color = 0x3F1F0000 | kBlue;
  };
  // The edge colour is picked by polygon ID divided by eight, so the polygon of ID 9 in the case
  // below takes entry 1. The clear plane's ID of 63 differs from 9, which lets its border be
  // marked.
  const auto edge_marked = [](Scene& s) {
    s.regs().disp3dcnt = 0x20;
    s.regs().clear_color = 0x3F1F0000;  // black
    s.regs().edge_colors[1] = kGreen;
  };
  constexpr u32 kEdge = 0x1F003F00, kBlack = 0x1F000000;
  run_cases(
      {
          // (0,0)-(3,1) as the first edge: x 0 and 3 pixels on line 0, against a vertical second edge at 3.
          {"x-major first edge",
           [&](Scene& s) {
             translucent(s);
             s.list.push_back(polygon({v(0, 0), v(3, 0), v(3, 1)}, 15u << 16));
           },
           {{0, 0, kBlended}, {1, 0, kBlended}, {2, 0, kBlended}, {3, 0, kBlue3d}}},
          // (0,0)-(3,1) as the second edge: x 2, its 3 pixels ending at x 2.
          {"x-major second edge",
           [&](Scene& s) {
             translucent(s);
             s.list.push_back(polygon({v(0, 0), v(3, 1), v(0, 1)}, 15u << 16));
           },
           {{0, 0, kBlended}, {1, 0, kBlended}, {2, 0, kBlended}, {3, 0, kBlue3d}}},
          // (0,0)-(1,4) covers one pixel a line: on lines 1 and 2 only x 0 is its edge.
          {"y-major edge one pixel a line",
           [&](Scene& s) {
             edge_marked(s);
             s.list.push_back(polygon({v(0, 0), v(8, 4), v(1, 4)}, kOpaque | 9u << 24));
           },
           {{0, 1, kEdge}, {1, 1, kRed3d}, {0, 2, kEdge}, {1, 2, kRed3d}, {7, 2, kBlack}}},
          {"one line high",
           [](Scene& s) { s.list.push_back(polygon({v(30, 40), v(90, 40), v(60, 40)}, kOpaque)); },
           {}},
          {"crossing edges on a line",
           [](Scene& s) { s.list.push_back(polygon({v(10, 10), v(200, 12), v(12, 30), v(190, 28)}, kOpaque)); },
           {}},
          {"x-major edges without anti-aliasing or edge marking",
           [](Scene& s) {
             // The same triangle is drawn twice, 90 lines apart, with its vertices in opposite
             // order. Its edges advance 19 and 5 pixels a line, so both are x-major.
             s.list.push_back(polygon({v(10, 10), v(200, 20), v(60, 20)}, kOpaque));
             s.list.push_back(polygon({v(10, 100), v(60, 110), v(200, 110)}, kOpaque));
           },
           {}},
          {"a vertical right edge and the same slopes",
           [](Scene& s) {
             s.list.push_back(rectangle(20, 20, 60, 60, kGreen, 0x300000, kOpaque));
             // Both slanted sides move exactly one pixel a line, the boundary between x-major and
             // y-major.
             s.list.push_back(polygon({v(100, 20), v(140, 60), v(120, 60), v(80, 20)}, kOpaque));
           },
           {}},
          {"a ten-vertex polygon",
           [](Scene& s) {
             // Ten is the most vertices a quad can have once clipped by six planes, four plus one
             // for each plane.
             std::vector<gx::PolygonVertex> ring;
             const s32 xs[10] = {128, 170, 200, 210, 190, 128, 66, 46, 56, 86};
             const s32 ys[10] = {20, 30, 60, 100, 150, 170, 150, 100, 60, 30};
             // Colours alternate and depth climbs from 0x100000 to 0xA00000, so every edge has to
             // interpolate both.
             for (u32 i = 0; i < 10; ++i)
               ring.push_back(v(xs[i], ys[i], i % 2 != 0 ? kRed : kBlue, 0x100000 * static_cast<s32>(i + 1)));
             s.list.push_back(polygon(ring, kOpaque));
           },
           {}},
      },
      [&](Scene& s, const std::string& name) { return draw(s, name); });
}

// Per-pixel rules: translucency, polygon IDs, skipped polygons and shadows.
TEST_F(Composer3dTest, TranslucencyIdsAndShadowsFollowTheRules) {
  // Smaller depths are nearer: blue at 0x500000 lies behind red at 0x300000. The probe at (128,
  // 110) is inside both rectangles.
  const auto blue_under = [](Scene& s) {
    s.list.push_back(rectangle(100, 80, 160, 140, kBlue, 0x500000, kOpaque | 1u << 24));
  };
  const auto red_over = [](Scene& s, u32 id) {
    s.list.push_back(rectangle(110, 90, 150, 130, kRed, 0x300000, 15u << 16 | id << 24));
  };
  run_cases(
      {
          {"alpha 15 over alpha 31 with blending: 16/32 each, alpha 31",
           [&](Scene& s) {
             // Alpha 15 weighs the fragment (15 + 1)/32 and the pixel below 16/32. Red is 63 × 16
             // >> 5 = 31 = 0x1F, and blue comes out the same.
             s.regs().disp3dcnt = 0x08;
             blue_under(s);
             red_over(s, 5);
           },
           {{128, 110, 0x1F1F001F}}},
          {"without blending: the fragment, alpha 31",
           [&](Scene& s) {
             blue_under(s);
             red_over(s, 5);
           },
           {{128, 110, 0x1F00003F}}},
          {"over alpha 0: its own colour and alpha 15",
           [&](Scene& s) {
             s.regs().disp3dcnt = 0x08;
             // The register's alpha field is zero here, so the blue of the clear plane must not
             // enter the result although blending is on.
             s.regs().clear_color = 0x3F000000 | kBlue;
             red_over(s, 5);
           },
           {{128, 110, 0x0F00003F}}},
          {"a second translucent polygon of the same ID draws nothing where the first drew",
           [&](Scene& s) {
             s.regs().disp3dcnt = 0x08;
             blue_under(s);
             red_over(s, 5);
             // Green is nearer than red and would pass the depth test, so only the matching ID 5
             // keeps it out.
             s.list.push_back(rectangle(110, 90, 150, 130, kGreen, 0x200000, 15u << 16 | 5u << 24));
           },
           {{128, 110, 0x1F1F001F}}},
          {"of another ID it blends again",
           [&](Scene& s) {
             s.regs().disp3dcnt = 0x08;
             blue_under(s);
             red_over(s, 5);
             // The second blend halves the first result: red and blue go from 31 to 31 × 16 >> 5 =
             // 15 = 0x0F, and green from 63 to 31 = 0x1F.
             s.list.push_back(rectangle(110, 90, 150, 130, kGreen, 0x200000, 15u << 16 | 6u << 24));
           },
           {{128, 110, 0x1F0F1F0F}}},
          {"a degenerate polygon draws nothing",
           [&](Scene& s) {
             blue_under(s);
             s.list.push_back(rectangle(110, 90, 150, 130, kRed, 0x300000, kOpaque));
             // The rectangle itself is well formed, opaque and nearer than blue. Only this flag,
             // set by hand, stops it from being drawn.
             s.list.back().degenerate = 1;
           },
           {{128, 110, kBlue3d}}},
          {"a mask of alpha 0 under reference 31 leaves the stencil untouched",
           [&](Scene& s) {
             s.regs().disp3dcnt = 0x04;
             // A fragment must have an alpha above the reference, and 31 is not above 31, so even
             // the opaque blue rectangle is rejected.
             s.regs().alpha_test_ref = 31;
             blue_under(s);
             s.list.push_back(rectangle(90, 70, 170, 150, kRed, 0x700000, 3u << 4));
             s.list.push_back(rectangle(90, 70, 170, 150, kRed, 0x100000, kOpaque | 3u << 4 | 2u << 24));
           },
           {{128, 110, 0}}},  // nothing passes the test: the clear colour of alpha 0
          {"a mask and a shadow without the alpha test",
           [&](Scene& s) {
             blue_under(s);
             // Mode 3 with polygon ID 0 is a shadow mask, which marks the stencil where its depth
             // test fails. At 0x700000 it is behind blue, so it marks blue's area; the next
             // polygon, with ID 2, is the shadow that reads those marks.
             s.list.push_back(rectangle(90, 70, 170, 150, kRed, 0x700000, 3u << 4 | 20u << 16));
             s.list.push_back(rectangle(90, 70, 170, 150, kRed, 0x100000, 3u << 4 | 20u << 16 | 2u << 24));
           },
           {}},
          {"a shadow volume under a translucent polygon",
           [&](Scene& s) {
             s.regs().disp3dcnt = 0x08;
             blue_under(s);
             s.list.push_back(rectangle(90, 70, 170, 150, kRed, 0x700000, 3u << 4 | 20u << 16));
             s.list.push_back(rectangle(90, 70, 170, 150, kRed, 0x100000, 3u << 4 | 20u << 16 | 2u << 24));
             // This rectangle overlaps the shadow only partly, so it blends over shadowed and
             // unshadowed pixels in one scene.
             s.list.push_back(rectangle(120, 60, 200, 120, kGreen, 0x200000, 12u << 16 | 7u << 24));
           },
           {}},
          {"depth equal, W-buffered and front-facing over back-facing",
           [&](Scene& s) {
             s.list.push_back(polygon({v(20, 20, kBlue, 0x300000), v(120, 20, kBlue, 0x300000),
                                       v(120, 120, kBlue, 0x300000), v(20, 120, kBlue, 0x300000)},
                                      kOpaque | 1u << 24));
             // Same depth as the blue polygon, 0x300000, with the depth-equal bit 0x4000 set.
             s.list.push_back(rectangle(30, 30, 110, 110, kRed, 0x300000, kOpaque | 0x4000 | 2u << 24));
             gx::Polygon w = rectangle(140, 20, 240, 120, kGreen, 0x3000, kOpaque | 0x4000);
             w.w_buffer = 1;
             // The corners get w 0x3000, 0x5000, 0x7000 and 0x9000, so the W-buffered depth varies
             // across the rectangle.
             for (u32 i = 0; i < 4; ++i) w.vertices[i].w = 0x3000 + static_cast<s32>(i) * 0x2000;
             s.list.push_back(w);
           },
           {}},
      },
      [&](Scene& s, const std::string& name) { return draw(s, name); });
}

TEST_F(Composer3dTest, EveryTextureFormatRepeatsFlipsAndClamps) {
  const auto fixture = [](Scene& s) {
    // Fills the texture area with a pattern that shifts from one run of 16 bytes to the next, so a
    // texel fetched from the wrong place is likely to show.
    for (u32 i = 0; i < 0x1000; ++i) s.input.own_vram[i] = static_cast<u8>(i * 7 + i / 16);
    // The palette area starts at 0x80000, with 256 two-byte colours.
    for (u32 i = 0; i < 256; ++i) s.half(0x80000 + 2 * i, static_cast<u16>(i * 0x111 + 0x8000));
    // 4x4 blocks: the palette index words of slot 0 in slot 1, every mode.
    for (u32 i = 0; i < 0x400; ++i) s.half(0x20000 + 2 * i, static_cast<u16>((i & 3) << 14 | (i % 40)));
  };
  std::vector<Case> cases;
  // Seven formats times three wrap settings give 21 cases: clamp (0), repeat in both directions
  // (3) and repeat with flip in both (15).
  for (u32 format = 1; format <= 7; ++format)
    for (const u32 wrap : {0u, 3u << 16, 15u << 16}) {
      // The setup must capture by value: it runs in run_cases, after format, wrap and the loop are
      // gone.
      cases.push_back({std::format("format {} wrap {:x}", format, wrap >> 16),
                       [=](Scene& s) {
                         fixture(s);
                         s.regs().disp3dcnt = 0x09;
                         // Texture coordinates are in sixteenths of a texel and run from -40 to
                         // 72. On a 32-texel side that leaves the texture on both ends by more
                         // than its own width, reaching flipped as well as plain repeats. Even
                         // formats use polygon mode 1 in place of 0.
                         gx::Polygon p = polygon({v(20, 20, 0x7FFF, 0x400000, -40 * 16, -40 * 16),
                                                  v(20, 170, 0x7FFF, 0x400000, -40 * 16, 72 * 16),
                                                  v(230, 170, 0x7FFF, 0x400000, 72 * 16, 72 * 16),
                                                  v(230, 20, 0x7FFF, 0x400000, 72 * 16, -40 * 16)},
                                                 kOpaque | (format % 2 == 0 ? 1u << 4 : 0));
                         // A size field of 2 means 8 << 2 = 32 texels on each side. Bit 29, which
                         // makes colour 0 transparent, is set for format 4 alone.
                         p.tex_param = format << 26 | wrap | 2u << 20 | 2u << 23 | (format == 4 ? 1u << 29 : 0);
                         p.palette_base = format == 2 ? 3 : 1;
                         s.list.push_back(p);
                       },
                       {}});
    }
  run_cases(cases, [&](Scene& s, const std::string& name) { return draw(s, name); });
}

// The final pass: edge marking against the clear plane, fog at shift 15, anti-aliasing.
TEST_F(Composer3dTest, TheFinalPassMarksFogsAndSmooths) {
  run_cases(
      {
          // The clear plane's polygon ID is the red polygon's: its edge there is not marked; with
          // the clear ID 63 it is.
          {"edge marking against a clear plane of the same ID",
           [](Scene& s) {
             s.regs().disp3dcnt = 0x20;
             s.regs().clear_color = 0x00000000;
             s.regs().edge_colors[0] = kGreen;
             s.list.push_back(rectangle(40, 40, 120, 120, kRed, 0x300000, kOpaque));
             // Blue at 0x3FFFFF lies behind red at 0x300000 and has ID 1, so the scene also holds
             // a border between two polygons of different IDs.
             s.list.push_back(rectangle(100, 100, 200, 160, kBlue, 0x3FFFFF, kOpaque | 1u << 24));
           },
           {{40, 80, kRed3d}}},
          {"edge marking against a clear plane of another ID",
           [](Scene& s) {
             s.regs().disp3dcnt = 0x20;
             // clear_color keeps the scene's initial value here, whose ID is the 63 mentioned
             // above, so red's left border at x 40 is marked green while its inside stays red.
             s.regs().edge_colors[0] = kGreen;
             s.list.push_back(rectangle(40, 40, 120, 120, kRed, 0x300000, kOpaque));
             s.list.push_back(rectangle(100, 100, 200, 160, kBlue, 0x3FFFFF, kOpaque | 1u << 24));
           },
           {{40, 80, 0x1F003F00}, {80, 80, kRed3d}}},
          // Depths 2^19 past the offset: ((d - offset) >> 2) << 15 is 2^32, index 32 (density 127, all fog)
          // and not the 0 a 32-bit index would wrap to.
          {"fog at shift 15",
           [](Scene& s) {
             RenderRegisters& r = s.regs();
             r.disp3dcnt = 0x80;
             r.fog_color = 0x001F0000 | kGreen;
             r.fog_offset = 0x300000;
             r.fog_shift = 15;
             r.fog_density[0] = 0;
             // Only entry 0 is free of fog, so a table index that wrapped to 0 would leave the
             // first rectangle red and fail its probe.
             for (u32 i = 1; i < 34; ++i) r.fog_density[i] = 127;
             s.list.push_back(rectangle(40, 40, 120, 120, kRed, 0x380000, kOpaque | 0x8000));
             // The depth is 2 past the offset and 2 >> 2 = 0, so this one does read entry 0 and
             // keeps its red.
             s.list.push_back(rectangle(130, 40, 200, 120, kRed, 0x300002, kOpaque | 0x8000));
           },
           {{80, 80, 0x1F003F00}, {160, 80, kRed3d}}},
          {"anti-aliased x-major edges",
           [](Scene& s) {
             s.regs().disp3dcnt = 0x10;
             s.regs().clear_color = 0x3F1F0000 | kBlue;
             s.list.push_back(polygon({v(10, 30), v(240, 60), v(20, 90)}, kOpaque | 1u << 24));
             s.list.push_back(
                 polygon({v(30, 100, kGreen), v(60, 180, kGreen), v(250, 110, kGreen)}, kOpaque | 2u << 24));
           },
           {}},
          {"anti-aliasing over a second polygon with fog and edge marking",
           [](Scene& s) {
             RenderRegisters& r = s.regs();
             // Anti-aliasing, edge marking and fog are on together, so the order in which the
             // final pass applies them shows in the result.
             r.disp3dcnt = 0x10 | 0x20 | 0x80;
             r.fog_color = 0x00100000 | 0x4210;
             r.fog_offset = 0x200000;
             r.fog_shift = 4;
             // Densities rise from 0 to 99, so no pixel is completely replaced by the fog colour.
             for (u32 i = 0; i < 34; ++i) r.fog_density[i] = static_cast<u8>(i * 3);
             r.edge_colors[0] = 0x7FFF;
             s.list.push_back(rectangle(0, 0, 255, 191, kBlue, 0x600000, kOpaque | 0x8000 | 9u << 24));
             s.list.push_back(
                 polygon({v(15, 25, kRed, 0x300000), v(230, 70, kGreen, 0x500000), v(60, 170, kRed | kBlue, 0x200000)},
                         kOpaque | 0x8000));
           },
           {}},
      },
      [&](Scene& s, const std::string& name) { return draw(s, name); });
}

// A floor seen at a slant: across a line its depths differ by far more than 2^19, and
// ((Δ >> 9) × k × R) >> 13 needs 64 bits. Columns 127 and 128 fall either side of a
// wall at depth 0x800000 (0x100000 + 127 × 57568 is below it, 128 × 57568 above).
TEST_F(Composer3dTest, AWideFloorsDepthCrossesAWallWhere64BitsPutIt) {
  run_cases({{"the wide floor",
              [](Scene& s) {
                // Depth is equal along each vertical side, so it changes only with x and the
                // crossing falls in the same column on every line.
                s.list.push_back(polygon({v(0, 20, kRed, 0x100000), v(0, 170, kRed, 0x100000),
                                          v(255, 170, kRed, 0xF00000), v(255, 20, kRed, 0xF00000)},
                                         kOpaque | 1u << 24));
                s.list.push_back(rectangle(0, 60, 255, 120, kBlue, 0x800000, kOpaque | 2u << 24));
              },
              {{127, 90, kRed3d}, {128, 90, kBlue3d}, {250, 90, kBlue3d}}}},
            [&](Scene& s, const std::string& name) { return draw(s, name); });
}

// The large screens of the newest ring slot, read back; the slot's scale in `scale`.
std::vector<u32> take_large_screens(PresentRing& ring, u32& scale) {
  PresentFrame shown{};
  // On a timeout scale is left untouched, so the caller's initial 0 makes its first assertion
  // fail.
  if (!ring.take_newest(shown, 1000)) return {};
  scale = shown.scale;
  // Two screens of four-byte pixels, eight bytes for each position: at scale 2, 512 × 384 × 8 =
  // 1572864.
  const u64 bytes = u64{256} * scale * 192 * scale * 8;
  std::vector<u32> out;
  // At scale 1 the result stays empty, but the slot is still released below.
  if (scale >= 2) {
    GpuBuffer host{};
    create_gpu_buffer(host, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback, "test readback");
    testing_support::GpuWork work;
    work.run(QueueUser::other,
             [&](VkCommandBuffer cb) {
               // The large screens start at 0x60000, which is 256 × 192 × 8, the size of both
               // screens at scale 1.
               const VkBufferCopy region{.srcOffset = 0x60000, .dstOffset = 0, .size = bytes};
               vkCmdCopyBuffer(cb, shown.buffer, host.buffer, 1, &region);
               testing_support::transfer_to_host_barrier(cb);
             },
             {ring.timeline(), shown.timeline_value});
    // The mapped memory may not be host coherent, so it is invalidated before the words are read.
    EXPECT_EQ(vulkan_context().allocator->invalidate(host.allocation, 0, bytes), VK_SUCCESS);
    const u32* words = static_cast<const u32*>(host.mapped);
    out.assign(words, words + bytes / 4);
    destroy_gpu_buffer(host);
  }
  // The slot is given back only after the copy has been read, since the composer may write to a
  // released slot again.
  ring.release(shown.slot);
  return out;
}

// At scale 2 the 3D layer, shown alone, is the internal image; its even pixels are the
// 1x image and the 1x top screen; a vertex at x16 = 8.5 pixels puts its edge at column 17.
TEST_F(Composer3dTest, AtScale2TheSlotShowsTheInternalImage) {
  PresentRing ring(true, 4);
  ring.scale = 2;
  composer->set_present_ring(&ring);
  Scene s;
  s.regs().clear_color = 0x3F1F0000 | kGreen;  // opaque: the 3D layer is the top layer everywhere
  // Takes positions in sixteenths of a pixel. The whole-pixel fields are rounded down, 136 giving
  // 8, and the exact values then replace the x16 and y16 that v() derived from them.
  const auto at = [](s32 x16, s32 y16, u16 colour, s32 z) {
    gx::PolygonVertex vertex = v(x16 >> 4, y16 >> 4, colour, z);
    vertex.x16 = x16;
    vertex.y16 = y16;
    return vertex;
  };
  s.list.push_back(polygon({at(136, 160, kRed, 0x300000), at(136, 1600, kRed, 0x300000), at(3200, 1600, kRed, 0x300000),
                            at(3200, 160, kRed, 0x300000)},
                           kOpaque));
  s.list.push_back(polygon(
      {at(1000, 300, kBlue, 0x100000), at(1500, 2900, kGreen, 0x500000), at(3900, 900, kRed | kGreen, 0x200000)},
      kOpaque | 1u << 24));
  s.seal();
  FrameOutput out;
  composer->compose_frame(s.input, ++frame, all_pages(), &out);
  u32 scale = 0;
  const std::vector<u32> large = take_large_screens(ring, scale);
  ASSERT_EQ(scale, 2u);
  ASSERT_EQ(large.size(), std::size_t{512} * 384 * 2);
  // Mismatches are counted so that a broken image gives one failure instead of thousands.
  u32 not_the_1x_top = 0, not_the_3d_image = 0;
  for (u32 y = 0; y < 192; ++y)
    for (u32 x = 0; x < 256; ++x) {
      // Pixel (x, y) at scale 1 is compared with (2x, 2y) in the large image, which is 512 pixels
      // wide.
      not_the_1x_top += large[(2 * y) * 512 + 2 * x] != out.top[y * 256 + x];
      // Pixels of alpha 0 in the 3D image are left out, as the 3D layer does not cover the screen
      // there.
      not_the_3d_image += out.top[y * 256 + x] != screen_colour(out.image_3d[y * 256 + x]) &&
                          ((out.image_3d[y * 256 + x] >> 24) & 31) != 0;
    }
  EXPECT_EQ(not_the_1x_top, 0u);
  EXPECT_EQ(not_the_3d_image, 0u);
  EXPECT_EQ(large[40 * 512 + 16], screen_colour(0x1F003F00)) << "left of the edge";
  EXPECT_EQ(large[40 * 512 + 17], screen_colour(kRed3d)) << "the edge at x16 = 8.5 pixels";
  EXPECT_EQ(out.top[20 * 256 + 8], screen_colour(0x1F003F00)) << "the 1x top is internal pixel (16, 40)";
  EXPECT_EQ(out.top[20 * 256 + 9], screen_colour(kRed3d));

  // The top screen is the first half of the buffer, with the bottom screen behind it.
  std::vector<u32> screen(large.begin(), large.begin() + 512 * 384);
  write_png(testing_support::fresh_folder() / "scale2_top.png", 512, 384, reinterpret_cast<const u8*>(screen.data()));
  // The ring is local to the test while the composer outlives it, so frames in flight must finish
  // before the ring goes.
  composer->drain();
}

TEST(GpuPolygon, TheFlagBytesBecomeWord3AndTheVerticesFollow) {
  gx::Polygon p = hand_made_polygon({v(10, 20), v(30, 40), v(5, 40)}, 0x001F0000);
  p.tex_param = 0x12345678;
  p.palette_base = 0x9A;
  // The flags alternate between 1 and 0, so two neighbouring bits swapped by the conversion would
  // show. Packed from bit 0 upwards they give 0b010101.
  p.front_facing = 1;
  p.translucent = 0;
  p.w_buffer = 1;
  p.shadow = 0;
  p.shadow_mask = 1;
  p.degenerate = 0;
  // The array is left uninitialised, so the zeros checked at the end have to be written by
  // convert_polygon itself.
  u32 words[kGpuPolygonWords];
  convert_polygon(p, 1, words);
  EXPECT_EQ(words[0], 0x001F0000u);
  EXPECT_EQ(words[1], 0x12345678u);
  EXPECT_EQ(words[2], 0x9Au);
  // Word 3 holds the vertex count in its low byte, then the top index, the bottom index and the
  // flags.
  EXPECT_EQ(words[3], 3u | p.top_index << 8 | p.bottom_index << 16 | 0b010101u << 24);
  EXPECT_EQ(words[4], 20u);
  EXPECT_EQ(words[5], 40u);
  // Vertices follow a 16-word header at nine words each, so vertex 1 starts at word 25. Its last
  // two words are depth and w.
  EXPECT_EQ(words[16 + 9 * 1 + 0], 30u);
  EXPECT_EQ(words[16 + 9 * 1 + 1], 40u);
  EXPECT_EQ(words[16 + 9 * 1 + 7], 0x400000u);
  EXPECT_EQ(words[16 + 9 * 1 + 8], 0x1000u);
  for (u32 i = 8; i < 16; ++i) EXPECT_EQ(words[i], 0u) << i;
  for (u32 i = 16 + 27; i < kGpuPolygonWords; ++i) EXPECT_EQ(words[i], 0u) << i;
}

// Above scale 1 the vertices come from x16 and y16, and top and bottom are chosen anew.
TEST(GpuPolygon, AboveScale1TheTopAndBottomAreChosenAgain) {
  struct Row {
    const char* name;
    std::vector<std::pair<s32, s32>> xy16;  // x16, y16
    u32 scale;
    u32 top, bottom;
    s32 y_top, y_bottom;
  };
  const Row rows[] = {
      // At 1x vertices 0 and 1 share y 5 (vertex 0 the top); at 2x vertex 1 lies higher.
      {"a finer top", {{160, 88}, {320, 80}, {240, 400}}, 2, 1, 2, 10, 50},
      // Equal largest y: the largest x, the first of equal ones.
      {"equal bottoms", {{100, 10}, {300, 200}, {500, 200}, {500, 200}}, 3, 0, 2, 1, 37},
      {"x16 of 8.5 pixels", {{136, 16}, {400, 16}, {400, 160}}, 2, 0, 2, 2, 20},
      {"scale 4 at the bottom of the screen", {{0, 0}, {4095, 3071}, {0, 3071}}, 4, 0, 1, 0, 767},
  };
  for (const Row& r : rows) {
    std::vector<gx::PolygonVertex> vertices;
    for (const auto& [x16, y16] : r.xy16) {
      gx::PolygonVertex vertex = v(x16 >> 4, y16 >> 4);
      vertex.x16 = x16;
      vertex.y16 = y16;
      vertices.push_back(vertex);
    }
    const gx::Polygon p = hand_made_polygon(vertices, kOpaque);
    u32 words[kGpuPolygonWords];
    convert_polygon(p, r.scale, words);
    EXPECT_EQ((words[3] >> 8) & 0xFF, r.top) << r.name;
    EXPECT_EQ((words[3] >> 16) & 0xFF, r.bottom) << r.name;
    EXPECT_EQ(static_cast<s32>(words[4]), r.y_top) << r.name;
    EXPECT_EQ(static_cast<s32>(words[5]), r.y_bottom) << r.name;
    for (std::size_t i = 0; i < r.xy16.size(); ++i) {
      // The scale is applied before the shift: 136 × 2 >> 4 is 17, whereas shifting first would
      // lose the half pixel and give 16.
      EXPECT_EQ(static_cast<s32>(words[16 + 9 * i]), (r.xy16[i].first * static_cast<s32>(r.scale)) >> 4) << r.name;
      EXPECT_EQ(static_cast<s32>(words[17 + 9 * i]), (r.xy16[i].second * static_cast<s32>(r.scale)) >> 4) << r.name;
    }
  }
}

TEST_F(Composer3dTest, TheSameListAtTheSameScaleIsConvertedOnce) {
  PresentRing ring(true, 4);
  composer->set_present_ring(&ring);
  Scene s;
  s.list.push_back(rectangle(40, 40, 120, 120, kRed, 0x300000, kOpaque));
  s.seal();
  FrameOutput out;
  // Each frame's slot is taken and released at once so that the ring does not fill up over the
  // repeated calls.
  const auto compose = [&](const FrameInput& input) {
    composer->compose_frame(input, ++frame, all_pages(), &out);
    PresentFrame shown{};
    if (ring.take_newest(shown, 1000)) ring.release(shown.slot);
  };
  // The scene is not sealed between these two calls, so both pass the same list object.
  compose(s.input);
  compose(s.input);
  EXPECT_EQ(composer->polygon_conversions(), 1u);
  EXPECT_EQ(out.image_3d[80 * 256 + 80], kRed3d) << "drawn from the records uploaded a frame before";

  // 2049 polygons are refused naming the frame, before the frame in flight or the cache changes.
  Scene big;
  // One more than the 2048 polygons the DS hardware can hold in a frame.
  big.list.assign(2049, s.list[0]);
  big.seal();
  std::string refusal;
  try {
    // The frame number 77 is given directly, so the refused frame leaves the fixture's counter
    // alone and can be recognised in the message.
    composer->compose_frame(big.input, 77, all_pages(), &out);
  } catch (const Failure& failure) {
    refusal = failure.what();
  }
  // If nothing was thrown, refusal is still empty and this comparison fails.
  EXPECT_EQ(refusal, "frame 77: 2049 polygons");
  compose(s.input);
  // Still one conversion: the refused list did not displace the cached one.
  EXPECT_EQ(composer->polygon_conversions(), 1u);

  ring.scale = 2;
  compose(s.input);
  EXPECT_EQ(composer->polygon_conversions(), 2u) << "a new scale";
  compose(s.input);
  EXPECT_EQ(composer->polygon_conversions(), 2u);
  // The copy at first shares the list object with s. Sealing it makes a new object with equal
  // contents, so the third conversion shows that the cache goes by the object and does not compare
  // polygons.
  Scene copy = s;
  copy.seal();
  compose(copy.input);
  EXPECT_EQ(composer->polygon_conversions(), 3u) << "a new list object";
  composer->drain();
}

}  // namespace
}  // namespace mvale
