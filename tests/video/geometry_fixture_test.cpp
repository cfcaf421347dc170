// The installed fixture's 3D scene run in process: every list the frames carried is held
// against a fixed-point model of the DS geometry rules written here on its own (it calls
// nothing of the engine), the packed, port and DMA frames of an angle give the same bytes, two
// runs give the same lists, and the test results, GXSTAT words and latched registers are the
// ones the hardware rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <format>
#include <memory>

#include "../cartridge/common/geometry.h"
#include "../common/test_support.h"
#include "common/json_writer.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "fixture_run.h"
#include "run/machine_run.h"
#include "setup/module.h"
#include "system/frame_road.h"
#include "video_support.h"

namespace mvale {
namespace {

constexpr u64 kFrames = 60;  // past the scene's last frame (the main loop lags two VBlanks)

// --- The model ----------------------------------------------------------------------------

using Matrix = std::array<s32, 16>;

Matrix identity() {
  Matrix m{};
  m[0] = m[5] = m[10] = m[15] = 4096;
  return m;
}

// m = n x m, rows 0-2 only with `rows` 3 (row 3 of m kept).
void mul(Matrix& m, const Matrix& n, u32 rows) {
  Matrix r = m;
  for (u32 i = 0; i < rows; ++i)
    for (u32 j = 0; j < 4; ++j) {
      s64 sum = 0;
      for (u32 k = 0; k < 4; ++k) sum += s64{n[4 * i + k]} * m[4 * k + j];
      r[4 * i + j] = static_cast<s32>(sum >> 12);
    }
  m = r;
}

s32 sext(u32 v, u32 bits) { return static_cast<s32>(v << (32 - bits)) >> (32 - bits); }

struct View {
  Matrix proj, pos, dir, clip;
  s32 light[3];
  s32 reciprocal;
};

// The turn the scene builds from its table, as the 3x3 it multiplies by.
Matrix turn(u32 axis, u32 steps) {
  const u32 q = steps & 63, k = q & 15;
  s32 s = (q & 16) ? gx_sine[16 - k] : gx_sine[k];
  s32 c = (q & 16) ? gx_sine[k] : gx_sine[16 - k];
  if (q & 32) s = -s;
  if (((q + 16) & 63) >= 32) c = -c;
  Matrix m{};
  if (axis == 1) {
    m[0] = c, m[2] = -s, m[5] = 4096, m[8] = s, m[10] = c;
  } else {
    m[0] = 4096, m[5] = c, m[6] = s, m[9] = -s, m[10] = c;
  }
  return m;
}

View view(u32 angle) {
  View v;
  std::copy(std::begin(gx_projection), std::end(gx_projection), v.proj.begin());
  v.pos = v.dir = identity();
  // The light, taken through the identity directional matrix and negated.
  for (u32 c = 0; c < 3; ++c) {
    const s32 u = sext((GX_LIGHT_VECTOR >> (10 * c)) & 0x3FF, 10);
    v.light[c] = sext(static_cast<u32>(-u), 11);
  }
  const s32 uz = sext((GX_LIGHT_VECTOR >> 20) & 0x3FF, 10);
  v.reciprocal = uz == 512 ? 0 : 0x40000 / (512 - uz);
  for (Matrix* m : {&v.pos, &v.dir})
    for (u32 c = 0; c < 4; ++c) (*m)[12 + c] += static_cast<s32>((s64{GX_DISTANCE} * (*m)[8 + c]) >> 12);
  for (const Matrix& t : {turn(0, GX_TILT), turn(1, angle)}) {
    mul(v.pos, t, 3);
    mul(v.dir, t, 3);
  }
  v.clip = v.proj;
  mul(v.clip, v.pos, 4);
  return v;
}

std::array<s32, 4> transform(const Matrix& m, s32 x, s32 y, s32 z) {
  std::array<s32, 4> out;
  for (u32 i = 0; i < 4; ++i)
    out[i] = static_cast<s32>(
        static_cast<u32>(static_cast<s32>((s64{x} * m[i] + s64{y} * m[4 + i] + s64{z} * m[8 + i]) >> 12)) +
        static_cast<u32>(m[12 + i]));
  return out;
}

// The lit colour of a face: one light, no specular, no shininess table.
std::array<u32, 3> light(const View& v, const short* normal) {
  s32 n[3];
  for (u32 c = 0; c < 3; ++c) {
    const u32 sum = static_cast<u32>(normal[0]) * static_cast<u32>(v.dir[c]) +
                    static_cast<u32>(normal[1]) * static_cast<u32>(v.dir[4 + c]) +
                    static_cast<u32>(normal[2]) * static_cast<u32>(v.dir[8 + c]);
    n[c] = static_cast<s32>(sum << 9) >> 21;
  }
  const s32 d = ((n[0] * v.light[0]) >> 9) + ((n[1] * v.light[1]) >> 9) + ((n[2] * v.light[2]) >> 9);
  std::array<u32, 3> colour;
  for (u32 c = 0; c < 3; ++c) {
    const u32 diffuse = (GX_DIF_AMB >> (5 * c)) & 31, ambient = (GX_DIF_AMB >> (16 + 5 * c)) & 31;
    const u32 emission = (GX_SPE_EMI >> (16 + 5 * c)) & 31, light_colour = (GX_LIGHT_COLOR >> (5 * c)) & 31;
    u32 acc = emission << 14;
    if (d > 0) acc += (diffuse * light_colour * static_cast<u32>(sext(static_cast<u32>(d), 11))) & 0xFFFFF;
    acc += (ambient << 9) * light_colour;  // specular 0: shine does not count
    colour[c] = std::min<u32>(acc, 0x7FFFF) >> 14;
  }
  return colour;
}

struct ModelVertex {
  std::array<s32, 4> clip;
  std::array<u32, 3> colour;
  s32 s, t;
};

s32 colour9(u32 c) { return c == 0 ? 0 : static_cast<s32>(c * 16 + 15); }

// One triangle as the hardware stores it, or false when the facing cull drops it.
bool triangle(const ModelVertex* v[3], u32 tex_param, gx::Polygon& p) {
  auto xyw = [](const ModelVertex* m) { return std::array<__int128, 3>{m->clip[0], m->clip[1], m->clip[3]}; };
  const auto p0 = xyw(v[0]), p1 = xyw(v[1]), p2 = xyw(v[2]);
  const __int128 a[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
  const __int128 b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  __int128 n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  auto fits = [](__int128 x) { return x >= INT_MIN && x <= INT_MAX; };
  while (!fits(n[0]) || !fits(n[1]) || !fits(n[2]))
    for (__int128& x : n) x >>= 4;
  const __int128 d = n[0] * p1[0] + n[1] * p1[1] + n[2] * p1[2];
  if (d > 0) return false;  // a back face; the scene draws front faces only
  p = gx::Polygon{};
  p.attr = GX_POLYGON_ATTR;
  p.tex_param = tex_param;
  p.vertex_count = 3;
  p.front_facing = 1;
  const u32 format = (tex_param >> 26) & 7, alpha = (GX_POLYGON_ATTR >> 16) & 31;
  p.translucent = format == 1 || format == 6 || (alpha != 0 && alpha != 31) ? 1 : 0;
  u32 b_bits = 0;
  while (b_bits < 24 && std::any_of(v, v + 3, [&](const ModelVertex* m) { return (m->clip[3] >> b_bits) != 0; }))
    b_bits += 4;
  p.y_top = 192;
  p.x_top = 256;
  for (u32 i = 0; i < 3; ++i) {
    const s32 x = v[i]->clip[0], y = v[i]->clip[1], z = v[i]->clip[2], w = v[i]->clip[3];
    gx::PolygonVertex& o = p.vertices[i];
    const u64 big_x = static_cast<u64>(x + w), big_y = static_cast<u64>(w - y), den = 2 * static_cast<u64>(w);
    o.x = static_cast<s32>((big_x * 256 / den) & 0x1FF);
    o.y = static_cast<s32>((big_y * 192 / den) & 0xFF);
    o.x16 = o.x * 16 + static_cast<s32>((16 * 256 * big_x / den) & 0xF);
    o.y16 = o.y * 16 + static_cast<s32>((16 * 192 * big_y / den) & 0xF);
    o.r = colour9(v[i]->colour[0]);
    o.g = colour9(v[i]->colour[1]);
    o.b = colour9(v[i]->colour[2]);
    o.s = v[i]->s;
    o.t = v[i]->t;
    o.z = static_cast<s32>(std::clamp<s64>((((s64{z} << 14) / w) * 512) + 0x7FFE00, 0, 0xFFFFFF));
    o.w = b_bits >= 16 ? w >> (b_bits - 16) : w << (16 - b_bits);
    if (o.y < p.y_top) p.top_index = i, p.y_top = o.y, p.x_top = o.x;
    if (o.y > p.y_bottom || (o.y == p.y_bottom && o.x > p.x_bottom))
      p.bottom_index = i, p.y_bottom = o.y, p.x_bottom = o.x;
  }
  p.degenerate = p.y_bottom > 192 ? 1 : 0;
  return true;
}

std::vector<gx::Polygon> model_cube(u32 angle) {
  const View v = view(angle);
  std::vector<gx::Polygon> built;
  for (u32 f = 0; f < 6; ++f) {
    const std::array<u32, 3> colour = light(v, gx_face_normals[f]);
    ModelVertex corner[4];
    for (u32 i = 0; i < 4; ++i) {
      const short* c = gx_corners[gx_faces[f][i]];
      corner[i] = {transform(v.clip, c[0], c[1], c[2]), colour, gx_texcoords[i][0], gx_texcoords[i][1]};
    }
    // The strip's second triangle keeps the winding: 2, 1, 3.
    const ModelVertex* first[3] = {&corner[0], &corner[1], &corner[2]};
    const ModelVertex* second[3] = {&corner[2], &corner[1], &corner[3]};
    for (const ModelVertex** t : {first, second}) {
      gx::Polygon p;
      if (!triangle(t, gx_face_textures[f], p)) continue;
      p.palette_base = gx_face_palettes[f];
      built.push_back(p);
    }
  }
  // Drawing order: opaque first, each part by bottom then top row, creation order kept.
  auto key = [](const gx::Polygon& p) { return u32(p.translucent) << 16 | u32(p.y_bottom) << 8 | u32(p.y_top); };
  std::stable_sort(built.begin(), built.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return built;
}

// --- The run ------------------------------------------------------------------------------

struct Seen {
  std::vector<std::shared_ptr<const std::vector<gx::Polygon>>> lists;  // each new list, in order
  std::vector<RenderRegisters> registers;                              // with each
  std::vector<u32> texture_pages;  // with each: where the texture image's first page lies (line 0)
  std::vector<u16> first_texels;   // and its first halfword
  Bytes results;
};
Seen g_seen;

void render_and_keep(const video::FrameInput& in, video::FrameOutput& out) {
  if (in.polygons != nullptr && (g_seen.lists.empty() || g_seen.lists.back() != in.polygons)) {
    g_seen.lists.push_back(in.polygons);
    g_seen.registers.push_back(in.render_registers);
    const u32 page = in.vram_maps.at(in.line_vram_map[0]).page[8][0];
    g_seen.texture_pages.push_back(page);
    u16 texel = 0;
    if (page != video::kNoPage) std::memcpy(&texel, in.frame_vram() + page, 2);
    g_seen.first_texels.push_back(texel);
  }
  testing_support::paint_frame(in, out);
}

u32 result_address(const std::string& field) { return testing_support::fixture_result_address("geometry", field); }

Seen run_fixture() {
  g_seen = Seen{};
  set_reference_renderer({.render = &render_and_keep, .differ = &testing_support::outputs_differ});
  RunConfig config;
  config.frames = kFrames;
  config.video.reference = true;
  const testing_support::FixtureRun fixture =
      testing_support::run_installed_fixture(testing_support::fresh_folder(), config, [](Machine& m, void*) {
        const u8* at = m.ds_memory->host() + (GX_RESULTS_ADDR - 0x02000000);
        g_seen.results.assign(at, at + GX_RESULTS_SIZE);
      });
  EXPECT_EQ(fixture.result, 0);
  testing_support::use_built_renderer();
  return std::move(g_seen);
}

u32 word(const Seen& seen, const std::string& field, u32 index = 0) {
  u32 v = 0;
  std::memcpy(&v, seen.results.data() + (result_address(field) - GX_RESULTS_ADDR) + 4 * index, 4);
  return v;
}

bool same_bytes(const std::vector<gx::Polygon>& a, const std::vector<gx::Polygon>& b) {
  // An empty list may have no storage, and memcmp is not given null.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(gx::Polygon)) == 0);
}

std::string describe(const gx::Polygon& p) {
  std::string s = std::format("attr {:x} tex {:x} n {} top {} bottom {} y {}..{} x {} {} ff {} tr {} dg {}", p.attr,
                              p.tex_param, p.vertex_count, p.top_index, p.bottom_index, p.y_top, p.y_bottom, p.x_top,
                              p.x_bottom, p.front_facing, p.translucent, p.degenerate);
  for (u32 i = 0; i < p.vertex_count && i < 10; ++i) {
    const gx::PolygonVertex& v = p.vertices[i];
    s += std::format("\n  ({}, {}) rgb {} {} {} st {} {} z {:x} w {:x} x16 {} y16 {}", v.x, v.y, v.r, v.g, v.b, v.s,
                     v.t, v.z, v.w, v.x16, v.y16);
  }
  return s;
}

TEST(GeometryFixture, TheFramesListsAreTheModelsAndTheTestsGiveItsResults) {
  const Seen seen = run_fixture();
  ASSERT_EQ(word(seen, "steps"), u32{GX_LAST - GX_FIRST + 1});
  // Each angle's three frames, the tests' empty swap, the overflow's full list, the last empty swap.
  ASSERT_EQ(seen.lists.size(), u32{GX_CUBE_FRAMES + 3});
  for (u32 a = 0; a < GX_ANGLES; ++a) {
    SCOPED_TRACE(a);
    const std::vector<gx::Polygon> expected = model_cube(gx_angles[a]);
    ASSERT_FALSE(expected.empty());
    for (u32 way = 0; way < GX_WAYS; ++way) {
      const std::vector<gx::Polygon>& list = *seen.lists[a * GX_WAYS + way];
      ASSERT_EQ(list.size(), expected.size()) << way;
      for (std::size_t i = 0; i < list.size(); ++i)
        ASSERT_TRUE(same_bytes({list[i]}, {expected[i]})) << "way " << way << " polygon " << i << "\nseen "
                                                          << describe(list[i]) << "\nmodel " << describe(expected[i]);
    }
    EXPECT_EQ(word(seen, "dma_left", a) & 0x80000000u, 0u);
  }
  EXPECT_TRUE(seen.lists[GX_CUBE_FRAMES]->empty());
  EXPECT_EQ(seen.lists[GX_CUBE_FRAMES + 1]->size(), gx::kMaxPolygons);
  EXPECT_TRUE(seen.lists.back()->empty());

  // The cube's textures lie in bank D, mapped to the texture image while the cubes are drawn.
  EXPECT_EQ(seen.texture_pages.front(), 0x60000u);
  EXPECT_EQ(seen.first_texels.front(), cube_texel(0, 0, 0) | cube_texel(0, 1, 0) << 8);
  EXPECT_EQ(seen.texture_pages.back(), video::kNoPage);

  // The latched registers are what the scene wrote (FOG_TABLE 0x94 and 0xFF read as 0x14 and 0x7F).
  const RenderRegisters& r = seen.registers.front();
  EXPECT_EQ(r.disp3dcnt, u32{GX_DISP3DCNT});
  EXPECT_EQ(r.alpha_test_ref, u32{GX_ALPHA_TEST_REF});
  EXPECT_EQ(r.clear_color, GX_CLEAR_COLOR);
  EXPECT_EQ(r.clear_depth, GX_CLEAR_DEPTH);
  EXPECT_EQ(r.fog_color, GX_FOG_COLOR);
  EXPECT_EQ(r.fog_offset, u32{GX_FOG_OFFSET} << 9);
  EXPECT_EQ(r.fog_shift, (u32{GX_DISP3DCNT} >> 8) & 15);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(r.edge_colors[i], GX_EDGE_COLOR(i)) << i;
  for (u32 i = 0; i < 32; ++i) EXPECT_EQ(r.fog_density[1 + i], GX_FOG_DENSITY(i) & 0x7F) << i;
  EXPECT_EQ(r.fog_density[11], 20) << "entry 10 without bit 7";
  EXPECT_EQ(r.fog_density[32], 0x7F);
  EXPECT_EQ(r.fog_density[0], r.fog_density[1]);
  EXPECT_EQ(r.fog_density[33], r.fog_density[32]);
  for (u32 i = 0; i < 32; ++i) EXPECT_EQ(r.toon_table[i], GX_TOON(i)) << i;

  // The tests ran on the first angle's view.
  const View v = view(gx_angles[0]);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(static_cast<s32>(word(seen, "clipmtx", i)), v.clip[i]) << i;
  constexpr u32 kVecmtx[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(static_cast<s32>(word(seen, "vecmtx", i)), v.dir[kVecmtx[i]]) << i;
  const auto pos = transform(v.clip, s16(GX_POS_TEST_0 & 0xFFFF), s16(GX_POS_TEST_0 >> 16), s16(GX_POS_TEST_1));
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(static_cast<s32>(word(seen, "pos_result", i)), pos[i]) << i;
  for (u32 c = 0; c < 3; ++c) {
    u32 sum = 0;
    for (u32 k = 0; k < 3; ++k)
      sum += static_cast<u32>(sext((GX_VEC_TEST >> (10 * k)) & 0x3FF, 10)) * static_cast<u32>(v.dir[4 * k + c]);
    EXPECT_EQ(word(seen, "vec_result", c), static_cast<u32>(static_cast<s32>(sum << 10) >> 19) & 0xFFFF) << c;
  }
  EXPECT_EQ(word(seen, "box_inside"), 1u);
  EXPECT_EQ(word(seen, "box_outside"), 0u);

  // GXSTAT: the stack error and its clearing, bit 27 from the swap to the VBlank.
  EXPECT_NE(word(seen, "stack_gxstat", 0) & 0x8000, 0u);
  EXPECT_EQ(word(seen, "stack_gxstat", 1) & 0xA000, 0u);
  EXPECT_NE(word(seen, "swap_gxstat", 0) & (1u << 27), 0u);
  EXPECT_EQ(word(seen, "swap_gxstat", 1) & (1u << 27), 0u);
  EXPECT_EQ(word(seen, "fifo_irqs"), 1u);
  // The 2049th triangle is dropped: DISP3DCNT bit 13 until a 1 is written to it.
  EXPECT_EQ(word(seen, "overflow_disp3dcnt", 0) & 0x2000, 0u);
  EXPECT_NE(word(seen, "overflow_disp3dcnt", 1) & 0x2000, 0u);
  EXPECT_EQ(word(seen, "overflow_disp3dcnt", 2) & 0x2000, 0u);
  EXPECT_EQ(word(seen, "overflow_ram_count"), (gx::kMaxVertices << 16) | gx::kMaxPolygons);

  // A second run gives the same lists.
  const Seen again = run_fixture();
  ASSERT_EQ(again.lists.size(), seen.lists.size());
  for (std::size_t i = 0; i < seen.lists.size(); ++i) EXPECT_TRUE(same_bytes(*again.lists[i], *seen.lists[i])) << i;
}

}  // namespace
}  // namespace mvale
