// The installed fixture's cube drawn by the rasteriser: the 3D image of a frame that shows it
// against the hash we keep (after looking at the picture), the same in two runs and on the top
// screen, and three pixels worked out here from the scene's own definitions: the clear plane,
// an outline pixel (the edge colour, fogged) and a face's centre (its texel modulated by the
// lit vertex colour, fogged by its depth), with the textures the scene writes; then every face
// in view at the three angles, texel by texel, against its picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "../cartridge/common/geometry.h"
#include "../common/test_support.h"
#include "common/json_writer.h"
#include "common/png.h"
#include "cpu/dispatch.h"
#include "fixture_run.h"
#include "run/machine_run.h"
#include "setup/module.h"
#include "system/frame_road.h"
#include "system/machine.h"
#include "video/frame_comparison.h"
#include "video/rasteriser.h"
#include "video/reference_renderer.h"

namespace mvale {
namespace {

// The machine frame that shows the first angle's cube (the main loop's frame 30 is machine
// frame 32; its list is drawn at the next VBlank).
constexpr u64 kFrame = 34;
// Looked at: the cube with its digits 5 and 1 readable, fogged by a smooth ramp, edge-marked.
constexpr u64 kImageHash = 0x45665d6b6c433718;

struct CubeRun {
  std::unique_ptr<video::FrameInput> input;
  std::vector<u32> image;
  u64 top_hash = 0;
};

CubeRun* g_cube = nullptr;

CubeRun run_cube(u64 frame = kFrame) {
  set_reference_renderer({.render = &render_reference_frame, .differ = &frames_differ});
  const std::filesystem::path folder = testing_support::fresh_folder();
  RunConfig config;
  config.frames = frame;
  config.video.reference = true;
  config.video.png_frames = {frame};
  config.video.png_folder = folder;
  CubeRun run;
  g_cube = &run;
  const testing_support::FixtureRun fixture =
      testing_support::run_installed_fixture(folder, config, [](Machine& m, void*) {
        // The frame input as the frame road built it, with its own copy of the frame's VRAM.
        g_cube->input = std::make_unique<video::FrameInput>(*m.video->input);
        video::FrameInput& in = *g_cube->input;
        in.own_vram.assign(in.frame_vram(), in.frame_vram() + kVramSize);
        g_cube->top_hash = screen_hash(m.video->reference_output.top);
      });
  EXPECT_EQ(fixture.result, 0);
  g_cube = nullptr;
  if (run.input == nullptr) return run;
  u64 pages[3] = {};
  static const std::vector<gx::Polygon> kNone;
  render_3d(run.input->polygons ? *run.input->polygons : kNone, run.input->render_registers, *run.input, run.image,
            pages, nullptr);
  return run;
}

u64 image_hash(const std::vector<u32>& image) {
  std::vector<u32> screen(image.size());
  for (std::size_t i = 0; i < image.size(); ++i) screen[i] = screen_colour(image[i]);
  return screen_hash(screen);
}

// The fog of the scene's registers at depth d, and a colour (6-bit components, alpha) fogged.
u32 fogged(const RenderRegisters& r, u32 d, u32 colour) {
  u32 index = 0, fraction = 0;
  if (d >= r.fog_offset) {
    const u64 v = u64{(d - r.fog_offset) >> 2} << r.fog_shift;
    if (v > 0x3FFFFF) {
      index = 32;
    } else {
      index = u32(v >> 17);
      fraction = u32(v & 0x1FFFF);
    }
  }
  const u32 s = (0x20000 - fraction) * r.fog_density[index] + fraction * r.fog_density[index + 1];
  const u32 u = s > 0xFDFFFF ? 128 : s >> 17;
  const auto expand = [](u32 c) { return c == 0 ? 0 : 2 * c + 1; };
  u32 out = 0;
  for (u32 i = 0; i < 3; ++i) {
    const u32 f = expand((r.fog_color >> (5 * i)) & 31), c = (colour >> (8 * i)) & 63;
    out |= ((f * u + c * (128 - u)) >> 7) << (8 * i);
  }
  const u32 alpha = (((colour >> 24) & 31) * (128 - u) + ((r.fog_color >> 16) & 31) * u) >> 7;
  return out | alpha << 24;
}

// The texel a face shows at (s, t), 12.4, worked out from the scene's pictures (cube_textures.h)
// by the formats' rules: coordinates repeated and, where the face flips, mirrored on every odd
// repetition; indices through the palette base (8-byte steps for 4 colours, else 16); the 4x4
// format's codes through the block's index word and mode; A3I5 alpha a x 4 + a / 2.
struct ExpectedTexel {
  u16 colour = 0;
  u32 alpha = 0;
  u32 mode = 0;  // the 4x4 format's block mode
};

ExpectedTexel expected_texel(u32 tex_param, u32 palette_base, s32 s, s32 t) {
  const u32 face = (tex_param & 0xFFFF) * 8 / CUBE_TEXEL_BASE(1), format = (tex_param >> 26) & 7;
  const auto coordinate = [](s32 c, u32 size, bool flip) {
    const s32 n = c >> 4;
    const u32 m = u32(n) & (size - 1);
    return flip && (u32(n) & size) != 0 ? size - 1 - m : m;
  };
  const u32 x = coordinate(s, 8u << ((tex_param >> 20) & 7), (tex_param & (1u << 18)) != 0);
  const u32 y = coordinate(t, 8u << ((tex_param >> 23) & 7), (tex_param & (1u << 19)) != 0);
  const u32 v = cube_texel(face, x, y);
  const auto colour = [](u32 byte_address) { return cube_palette(byte_address / 2); };
  switch (format) {
    case 1: return {colour(palette_base * 16 + 2 * (v & 31)), (v >> 5) * 4 + (v >> 5) / 2};
    case 2: return {colour(palette_base * 8 + 2 * v), 31};
    case 3:
    case 4: return {colour(palette_base * 16 + 2 * v), 31};
    case 5: {
      const u16 word = cube_block_index(x / 4, y / 4);
      const u32 at = palette_base * 16 + (word & 0x3FFFu) * 4, mode = word >> 14;
      const auto mix = [&](u32 a, u32 b, u32 d) {
        u32 out = 0;
        for (u32 i = 0; i < 15; i += 5)
          out |= ((a * ((colour(at) >> i) & 31) + b * ((colour(at + 2) >> i) & 31)) / d) << i;
        return u16(out);
      };
      if (v < 2 || (v == 2 && (mode == 0 || mode == 2)) || (v == 3 && mode == 2)) return {colour(at + 2 * v), 31, mode};
      if (v == 2) return {mode == 1 ? mix(1, 1, 2) : mix(5, 3, 8), 31, mode};
      if (mode == 3) return {mix(3, 5, 8), 31, mode};
      return {0, 0, mode};
    }
    case 7: return {u16(v), (v & 0x8000) != 0 ? 31u : 0u};
    default: return {0, 0};
  }
}

Pixel3DExplanation explain(const CubeRun& run, s32 x, s32 y) {
  Pixel3DExplanation e;
  e.x = x;
  e.y = y;
  std::vector<u32> image;
  u64 pages[3] = {};
  render_3d(*run.input->polygons, run.input->render_registers, *run.input, image, pages, &e);
  return e;
}

TEST(CubeFixture, TheCubeIsTexturedFoggedAndEdgeMarked) {
  const CubeRun first = run_cube();
  ASSERT_NE(first.input, nullptr);
  ASSERT_NE(first.input->polygons, nullptr);
  ASSERT_EQ(first.image.size(), kScreenPixels);
  const CubeRun second = run_cube();
  ASSERT_EQ(second.image.size(), kScreenPixels);
  EXPECT_EQ(first.image, second.image);
  std::vector<u32> screen(first.image.size());
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = screen_colour(first.image[i]);
  write_png(testing_support::fresh_folder() / "cube.png", 256, 192, reinterpret_cast<const u8*>(screen.data()));
  EXPECT_EQ(image_hash(first.image), kImageHash) << std::hex << image_hash(first.image);
  EXPECT_EQ(first.top_hash, kImageHash) << "the 3D layer covers the top screen, opaque";

  const RenderRegisters& regs = first.input->render_registers;
  EXPECT_EQ(regs.disp3dcnt, u32{GX_DISP3DCNT});
  // Beyond the cube: the clear colour, which has no fog bit, as it is.
  EXPECT_EQ(first.image[5 * 256 + 5], 0x1F212121u);

  // The cube's leftmost pixel on its middle row borders the clear plane: the edge colour of
  // polygon ID 0, fogged by the pixel's depth.
  const gx::Polygon& any = first.input->polygons->front();
  const s32 row = (any.y_top + any.y_bottom) / 2;
  s32 left = 0;
  while (left < 256 && first.image[u32(row * 256 + left)] == 0x1F212121u) ++left;
  ASSERT_LT(left, 256);
  const Pixel3DExplanation outline = explain(first, left, row);
  const PolygonStep* drawn = nullptr;
  for (const PolygonStep& step : outline.steps)
    if (step.text == "drawn: opaque, replaces the pixel") drawn = &step;
  ASSERT_NE(drawn, nullptr) << left << ", " << row;
  const u32 edge = u32(GX_EDGE_COLOR(0));
  const u32 edge_colour = (edge & 31 ? 2 * (edge & 31) + 1 : 0) |
                          ((edge >> 5) & 31 ? 2 * ((edge >> 5) & 31) + 1 : 0) << 8 |
                          ((edge >> 10) & 31 ? 2 * ((edge >> 10) & 31) + 1 : 0) << 16 | 31u << 24;
  EXPECT_EQ(outline.final, fogged(regs, drawn->depth, edge_colour)) << left << ", " << row;

  // The centre of an opaque face's first triangle: its texel (the scene's picture through the
  // format's rules), modulated by the lit vertex colour, then fogged.
  const PolygonStep* found = nullptr;
  Pixel3DExplanation centre;
  for (const gx::Polygon& p : *first.input->polygons) {
    const u32 format = (p.tex_param >> 26) & 7;
    if (found != nullptr || format == 1 || format == 6) continue;
    const s32 cx = (p.vertices[0].x + p.vertices[1].x + p.vertices[2].x) / 3;
    const s32 cy = (p.vertices[0].y + p.vertices[1].y + p.vertices[2].y) / 3;
    centre = explain(first, cx, cy);
    if (centre.steps.size() == 1 && centre.steps[0].text == "drawn: opaque, replaces the pixel")
      found = &centre.steps[0];
  }
  ASSERT_NE(found, nullptr) << "no opaque textured face centre";
  const PolygonStep& step = *found;
  const auto [texel, texel_alpha, mode] = expected_texel(step.tex_param, step.palette_base, step.s, step.t);
  EXPECT_EQ(step.texel_colour, texel);
  EXPECT_EQ(step.texel_alpha, texel_alpha);
  const u32 vertex[3] = {step.r, step.g, step.b};
  u32 modulated = 31u << 24;
  for (u32 i = 0; i < 3; ++i) {
    const u32 c5 = (texel >> (5 * i)) & 31, t = c5 == 0 ? 0 : 2 * c5 + 1;
    modulated |= (((t + 1) * (vertex[i] + 1) - 1) >> 6) << (8 * i);
  }
  EXPECT_EQ(centre.final, fogged(regs, step.depth, modulated)) << centre.x << ", " << centre.y;
  EXPECT_EQ(centre.final, first.image[u32(centre.y * 256 + centre.x)]);
  EXPECT_NE(fogged(regs, step.depth, modulated), modulated) << "the fog shows at the cube's depth";
}

// Every face the three angles turn to view, sampled every other pixel: each texel a polygon
// reads is its picture's, and between them the pictures show the five formats in view (the
// bottom face, the direct one, never turns up), A3I5 texels translucent, opaque and discarded,
// and the 4x4 blocks in all four modes, with their transparent texels.
TEST(CubeFixture, EveryFaceInViewShowsItsPicture) {
  std::set<u32> formats, modes, a3i5_alphas, compressed_alphas;
  for (const u64 frame : {kFrame, kFrame + GX_WAYS, kFrame + 2 * GX_WAYS}) {
    SCOPED_TRACE(frame);
    const CubeRun run = run_cube(frame);
    ASSERT_NE(run.input, nullptr);
    ASSERT_NE(run.input->polygons, nullptr);
    s32 x0 = 255, x1 = 0, y0 = 191, y1 = 0;
    for (const gx::Polygon& p : *run.input->polygons)
      for (u32 i = 0; i < p.vertex_count; ++i) {
        x0 = std::min(x0, p.vertices[i].x), x1 = std::max(x1, p.vertices[i].x);
        y0 = std::min(y0, p.vertices[i].y), y1 = std::max(y1, p.vertices[i].y);
      }
    for (s32 y = y0; y <= y1; y += 2)
      for (s32 x = x0; x <= x1; x += 2)
        for (const PolygonStep& step : explain(run, x, y).steps) {
          const u32 format = (step.tex_param >> 26) & 7;
          if (format == 0 || step.text.starts_with("depth test failed")) continue;
          const ExpectedTexel want = expected_texel(step.tex_param, step.palette_base, step.s, step.t);
          ASSERT_EQ(step.texel_colour, want.colour) << x << ", " << y << ": format " << format;
          ASSERT_EQ(step.texel_alpha, want.alpha) << x << ", " << y << ": format " << format;
          formats.insert(format);
          if (format == 1) a3i5_alphas.insert(want.alpha);
          if (format == 5) modes.insert(want.mode), compressed_alphas.insert(want.alpha);
        }
  }
  EXPECT_EQ(formats, (std::set<u32>{1, 2, 3, 4, 5}));
  EXPECT_EQ(modes, (std::set<u32>{0, 1, 2, 3}));
  EXPECT_EQ(compressed_alphas, (std::set<u32>{0, 31}));
  EXPECT_TRUE(a3i5_alphas.contains(31) && a3i5_alphas.contains(0));
  EXPECT_GE(
      std::count_if(a3i5_alphas.begin(), a3i5_alphas.end(), [](u32 a) { return a > GX_ALPHA_TEST_REF && a < 31; }), 2);
}

}  // namespace
}  // namespace mvale
