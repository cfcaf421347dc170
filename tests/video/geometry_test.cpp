// The geometry engine's pure pieces: matrix stacks and operations, vertex formats,
// lighting, primitives, facing, clipping, viewport mapping, depth, list limits and the
// swap's drawing order. Expected values are worked out by hand from the hardware rules.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "video/geometry_commands.h"
#include "video/polygon_assembly.h"
#include "video/polygon_swap.h"

namespace mvale {
namespace {

constexpr s32 kOne = 4096;
constexpr u32 kBothSides = 0xC0 | (31u << 16);  // render front and back, opaque

class Geometry : public testing::Test {
 protected:
  void SetUp() override {
    st = std::make_unique<GeometryState>();
    reset_geometry_engine(*st);
  }
  void run(u8 command, std::initializer_list<u32> params = {}) {
    const std::vector<u32> words(params);
    execute_geometry_command(*st, command, words.empty() ? nullptr : words.data());
  }
  // A vertex in 4.12 units through VTX_16.
  void vertex(s32 x, s32 y, s32 z = 0) { run(gx::kVtx16, {(u32(x) & 0xFFFF) | (u32(y) << 16), u32(z) & 0xFFFF}); }
  void begin(u32 type, u32 attr = kBothSides) {
    run(gx::kPolygonAttr, {attr});
    run(gx::kBeginVtxs, {type});
  }
  const gx::Polygon& polygon(u32 i) { return st->polygon_pool[i]; }
  std::unique_ptr<GeometryState> st;
};

TEST_F(Geometry, PositionStackPointerAndErrors) {
  struct Case {
    u32 start;
    u8 command;
    u32 p;
    u32 pointer;
    u8 error;
    u32 slot_loaded;  // for pops: the slot whose matrix is loaded
  };
  const Case cases[] = {
      {30, gx::kMtxPush, 0, 31, 0, 0}, {31, gx::kMtxPush, 0, 32, 1, 0},
      {0, gx::kMtxPop, 1, 63, 1, 31},  {5, gx::kMtxPop, 0x3F, 6, 0, 6},  // -1: pops upward
      {5, gx::kMtxPop, 2, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SetUp();
    run(gx::kMtxMode, {1});
    for (u32 slot = 0; slot < 32; ++slot) st->pos_stack[slot][12] = s32(slot + 100);
    st->pos_sp = c.start;
    run(c.command, {c.p});
    EXPECT_EQ(st->pos_sp, c.pointer) << c.start;
    EXPECT_EQ(st->stack_error, c.error) << c.start;
    if (c.command == gx::kMtxPush) {
      EXPECT_EQ(st->pos_stack[c.start & 31][12], 0) << "the slot receives the matrix";
    } else {
      EXPECT_EQ(st->pos[12], s32(c.slot_loaded + 100)) << c.start;
    }
  }
}

TEST_F(Geometry, ProjectionAndTextureStacksHoldOne) {
  for (u32 mode : {0u, 3u}) {
    SetUp();
    run(gx::kMtxMode, {mode});
    run(gx::kMtxPush);
    EXPECT_EQ(st->stack_error, 0) << "mode " << mode;
    run(gx::kMtxPush);
    EXPECT_EQ(st->stack_error, 1) << "push onto a full stack, mode " << mode;
    SetUp();
    run(gx::kMtxMode, {mode});
    run(gx::kMtxPop, {1});
    EXPECT_EQ(st->stack_error, 1) << "pop of an empty stack, mode " << mode;
  }
  SetUp();
  run(gx::kMtxMode, {1});
  run(gx::kMtxStore, {31});
  EXPECT_EQ(st->stack_error, 1);
}

TEST_F(Geometry, MatrixOperationsAndModeTwo) {
  // Translation then scale keeps the translation; scale then translation scales it.
  run(gx::kMtxMode, {1});
  run(gx::kMtxTrans, {u32(kOne), u32(2 * kOne), u32(3 * kOne)});
  run(gx::kMtxScale, {u32(2 * kOne), u32(2 * kOne), u32(2 * kOne)});
  run(gx::kPosTest, {u32(kOne), 0});
  EXPECT_EQ(st->pos_test[0], 3 * kOne);
  EXPECT_EQ(st->pos_test[1], 2 * kOne);
  EXPECT_EQ(st->pos_test[2], 3 * kOne);
  EXPECT_EQ(st->pos_test[3], kOne);
  run(gx::kMtxIdentity);
  run(gx::kMtxScale, {u32(2 * kOne), u32(2 * kOne), u32(2 * kOne)});
  run(gx::kMtxTrans, {u32(kOne), u32(2 * kOne), u32(3 * kOne)});
  run(gx::kPosTest, {u32(kOne), 0});
  EXPECT_EQ(st->pos_test[0], 4 * kOne);

  // Mode 2: a scale leaves the directional matrix alone, a translation moves both.
  SetUp();
  run(gx::kMtxMode, {2});
  run(gx::kMtxScale, {u32(2 * kOne), u32(2 * kOne), u32(2 * kOne)});
  EXPECT_EQ(st->pos[0], 2 * kOne);
  EXPECT_EQ(st->dir[0], kOne);
  run(gx::kMtxTrans, {u32(kOne), 0, 0});
  EXPECT_EQ(st->pos[12], 2 * kOne);
  EXPECT_EQ(st->dir[12], kOne);

  // MTX_MULT_3x3 keeps the translation row.
  SetUp();
  run(gx::kMtxMode, {1});
  run(gx::kMtxTrans, {u32(5 * kOne), u32(6 * kOne), u32(7 * kOne)});
  const u32 two = u32(2 * kOne);
  run(gx::kMtxMult3x3, {two, 0, 0, 0, two, 0, 0, 0, two});
  EXPECT_EQ(st->pos[0], 2 * kOne);
  EXPECT_EQ(st->pos[12], 5 * kOne);
  EXPECT_EQ(st->pos[13], 6 * kOne);
  EXPECT_EQ(st->pos[14], 7 * kOne);
  EXPECT_EQ(st->pos[15], kOne);
}

TEST_F(Geometry, VertexFormats) {
  run(gx::kVtx10, {0x3FF});
  EXPECT_EQ(st->vx, s16(-64));
  run(gx::kVtx10, {(1u << 10) | (2u << 20)});
  EXPECT_EQ(st->vx, 0);
  EXPECT_EQ(st->vy, 64);
  EXPECT_EQ(st->vz, 128);
  run(gx::kVtxXY, {0x00050003});
  EXPECT_EQ(st->vx, 3);
  EXPECT_EQ(st->vy, 5);
  EXPECT_EQ(st->vz, 128) << "z is kept";
  run(gx::kVtxDiff, {0x3FFu | (1u << 10) | (0x200u << 20)});  // -1, +1, -512
  EXPECT_EQ(st->vx, 2);
  EXPECT_EQ(st->vy, 6);
  EXPECT_EQ(st->vz, 128 - 512);
}

TEST_F(Geometry, Lighting) {
  // No light enabled: the emission colour.
  run(gx::kSpeEmi, {(3u << 16) | (4u << 21) | (5u << 26)});
  run(gx::kNormal, {0});
  EXPECT_EQ(st->color_r, 3u);
  EXPECT_EQ(st->color_g, 4u);
  EXPECT_EQ(st->color_b, 5u);

  // One light straight at the normal: diffuse 31 with full light gives 31 * 511/512.
  SetUp();
  run(gx::kLightVector, {0x200u << 20});  // (0, 0, -1)
  EXPECT_EQ(st->light_vectors[0][2], 512);
  EXPECT_EQ(st->specular_reciprocals[0], 256);
  run(gx::kLightColor, {0x7FFF});
  run(gx::kDifAmb, {31u | (31u << 5) | (31u << 10)});
  begin(0, 1);
  run(gx::kNormal, {511u << 20});
  EXPECT_EQ(st->color_r, 29u);
  EXPECT_EQ(st->color_b, 29u);

  // Facing away (d <= 0): only ambient and the specular of shine 0 (or table[0]).
  run(gx::kDifAmb, {31u | (31u << 16) | (31u << 21) | (31u << 26)});
  run(gx::kNormal, {0x201u << 20});  // -511
  EXPECT_EQ(st->color_g, 30u) << "31 * 31 / 32";
  run(gx::kDifAmb, {0});
  run(gx::kSpeEmi, {16u | (1u << 15)});
  u32 table[32] = {64};
  execute_geometry_command(*st, gx::kShininess, table);
  run(gx::kLightColor, {16});
  run(gx::kNormal, {0x201u << 20});
  EXPECT_EQ(st->color_r, 2u) << "16 * (2 * 64) * 16 >> 14";
}

TEST_F(Geometry, TestsAndViewport) {
  run(gx::kViewport, {0xBFFF0000});
  EXPECT_EQ(st->viewport_x1, 0u);
  EXPECT_EQ(st->viewport_x2, 255u);
  EXPECT_EQ(st->viewport_bottom, 191u);
  EXPECT_EQ(st->viewport_top, 0u);
  EXPECT_EQ(st->viewport_width, 256u);
  EXPECT_EQ(st->viewport_height, 192u);

  run(gx::kVecTest, {511});
  EXPECT_EQ(st->vec_test[0], 4088);
  EXPECT_EQ(st->vec_test[1], 0);

  struct Box {
    s16 x, y, z, w, h, d;
    u8 inside;
  };
  const Box boxes[] = {
      {-0x800, -0x800, -0x800, 0x1000, 0x1000, 0x1000, 1},  // around the centre
      {0x2000, 0x2000, 0, 0x800, 0x800, 0x800, 0},          // off to a corner
      {0x0C00, -0x100, -0x100, 0x800, 0x200, 0x200, 1},     // across the right plane
  };
  for (const Box& b : boxes) {
    run(gx::kBoxTest, {u32(u16(b.x)) | u32(u16(b.y)) << 16, u32(u16(b.z)) | u32(u16(b.w)) << 16,
                       u32(u16(b.h)) | u32(u16(b.d)) << 16});
    EXPECT_EQ(st->box_test, b.inside) << b.x;
  }
}

TEST_F(Geometry, PrimitivesAndStrips) {
  // Five vertices of a triangle strip: three triangles, the second with its first two
  // vertices exchanged; shared vertices are stored once.
  begin(2);
  const s32 xs[5] = {-0x800, -0x800, 0, 0, 0x800};
  const s32 ys[5] = {-0x800, 0x800, -0x800, 0x800, -0x800};
  for (u32 i = 0; i < 5; ++i) vertex(xs[i], ys[i]);
  ASSERT_EQ(st->polygon_count, 3u);
  EXPECT_EQ(st->vertex_count, 5u);
  const auto screen = [](s32 x, s32 y) { return std::pair<s32, s32>{128 + x / 32, 96 - y * 3 / 128}; };
  const u32 order[3][3] = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}};
  for (u32 p = 0; p < 3; ++p)
    for (u32 k = 0; k < 3; ++k) {
      const gx::PolygonVertex& v = polygon(p).vertices[k];
      EXPECT_EQ(std::make_pair(v.x, v.y), screen(xs[order[p][k]], ys[order[p][k]])) << p << "/" << k;
    }

  // A quad strip of six vertices: two quads drawn 0 1 3 2 and 2 3 5 4.
  SetUp();
  begin(3);
  for (u32 i = 0; i < 6; ++i) vertex(-0x800 + s32(i / 2) * 0x400, (i & 1) ? 0x800 : -0x800);
  ASSERT_EQ(st->polygon_count, 2u);
  EXPECT_EQ(st->vertex_count, 6u);
  for (u32 k = 0; k < 2; ++k) {
    EXPECT_EQ(polygon(1).vertices[k].x, polygon(0).vertices[3 - k].x);
    EXPECT_EQ(polygon(1).vertices[k].y, polygon(0).vertices[3 - k].y);
  }

  // A swap inside a strip after a polygon is fine; inside a separate triangle it halts.
  EXPECT_EQ(st->buffered_vertices, 2u);
  run(gx::kSwapBuffers, {0});
  EXPECT_EQ(st->swap_pending, 1);
  EXPECT_EQ(st->halted, 0);
  SetUp();
  begin(0);
  vertex(0, 0);
  vertex(0x100, 0);
  run(gx::kSwapBuffers, {0});
  EXPECT_EQ(st->halted, 1);
  vertex(0, 0x100);
  EXPECT_EQ(st->polygon_count, 0u) << "nothing runs after the halt";
}

TEST_F(Geometry, StripWithClippedTriangleStoresOwnCopies) {
  begin(2);
  vertex(-0x800, -0x800);
  vertex(-0x800, 0x800);
  vertex(0x800, -0x800);
  EXPECT_EQ(st->vertex_count, 3u);
  vertex(0x1800, 0x800);  // beyond the right plane: the second triangle is clipped
  ASSERT_EQ(st->polygon_count, 2u);
  const u32 second = polygon(1).vertex_count;
  EXPECT_EQ(second, 4u);
  EXPECT_EQ(st->vertex_count, 3u + second) << "the taken-over vertices are copied";
  EXPECT_EQ(st->strip_continues, 0);
  vertex(0x800, 0x700);
  ASSERT_EQ(st->polygon_count, 3u);
  EXPECT_EQ(st->vertex_count, 3u + second + polygon(2).vertex_count) << "nothing taken over";
}

TEST_F(Geometry, FacingCullAndFarPlane) {
  struct Case {
    bool reversed;
    u32 attr;
    u32 kept;
  };
  const Case cases[] = {{false, 0x80, 1}, {false, 0x40, 0}, {true, 0x40, 1}, {true, 0x80, 0}};
  for (const Case& c : cases) {
    SetUp();
    begin(0, c.attr | (31u << 16));
    vertex(0, 0);
    if (c.reversed) {
      vertex(0, 0x400);
      vertex(0x400, 0);
    } else {
      vertex(0x400, 0);
      vertex(0, 0x400);
    }
    EXPECT_EQ(st->polygon_count, c.kept) << c.reversed << " " << c.attr;
    if (c.kept) EXPECT_EQ(polygon(0).front_facing, c.reversed ? 0 : 1);
  }
  // Collinear points: D = 0 is kept without either side bit and counts as the front.
  SetUp();
  begin(0, 31u << 16);
  vertex(0, 0);
  vertex(0x400, 0);
  vertex(0x800, 0);
  ASSERT_EQ(st->polygon_count, 1u);
  EXPECT_EQ(polygon(0).front_facing, 1);

  // One vertex beyond the far plane: dropped with bit 12 clear, clipped into a quad with it set.
  for (u32 far : {0u, 1u}) {
    SetUp();
    begin(0, kBothSides | (far << 12));
    vertex(-0x400, 0, 0);
    vertex(0x400, 0, 0);
    vertex(0, 0x400, 0x1800);
    ASSERT_EQ(st->polygon_count, far);
    if (far) EXPECT_EQ(polygon(0).vertex_count, 4u);
  }
}

TEST_F(Geometry, ClipRejectsElevenVertices) {
  ClipVertex decagon[kMaxClipVertices];
  for (u32 i = 0; i < 10; ++i) decagon[i] = ClipVertex{s32(i) * 100 - 500, s32(i % 2) * 100, 0, kOne};
  ClipVertex copy[kMaxClipVertices];
  std::copy(decagon, decagon + 10, copy);
  EXPECT_EQ(clip_polygon(copy, 10, 0, true, true), 10u);
  decagon[4].x = 2 * kOne;  // one vertex beyond the right plane makes two
  EXPECT_EQ(clip_polygon(decagon, 10, 0, true, true), 0u);
}

// An edge whose span and distance beyond the plane both come near 2^32 (the largest
// product the clip's interpolation takes), met exactly.
TEST_F(Geometry, ClipAtTheLimitsOfThirtyTwoBits) {
  constexpr s32 kMin = INT32_MIN, kMax = INT32_MAX;
  struct Case {
    const char* what;
    ClipVertex outside;  // beyond the far plane (z > w) or the near one (z < -w)
  };
  const Case cases[] = {{"far plane, span and distance 2^32 - 1", {kMin, 0, kMax, kMin, kMin, 0, kMax}},
                        {"near plane, distance 2^32", {kMin, 0, kMin, kMin, kMax, 0, kMin}}};
  for (const Case& c : cases) {
    ClipVertex v[kMaxClipVertices] = {c.outside, {kMax, 0, 0, kMax, kMax, 0, kMin}, {kMax / 2, 0, 0, kMax}};
    const ClipVertex o = v[0], in = v[1];
    ASSERT_EQ(clip_polygon(v, 3, 0, true, true), 4u) << c.what;
    const bool far = o.z > o.w;
    const __int128 d_out = far ? __int128(o.z) - o.w : -(__int128(o.z) + o.w);
    const __int128 d_sum = d_out + (far ? __int128(in.w) - in.z : __int128(in.z) + in.w);
    const auto exact = [&](s32 from, s32 to) {
      const __int128 span = __int128(to) - from;
      return s32(__int128(from) + (span >= 0 ? span * d_out / d_sum : -(-span * d_out / d_sum)));
    };
    // The outside vertex gives way to two, met on its edges to the third and the second.
    const ClipVertex& met = v[1];
    EXPECT_EQ(met.clipped, 1) << c.what;
    EXPECT_EQ(met.x, exact(o.x, in.x)) << c.what;
    EXPECT_EQ(met.w, exact(o.w, in.w)) << c.what;
    EXPECT_EQ(met.z, far ? met.w : -met.w) << c.what;
    EXPECT_EQ(met.r, exact(o.r, in.r) | 0xFFF) << c.what;
    EXPECT_EQ(met.b, exact(o.b, in.b) | 0xFFF) << c.what;
  }
}

TEST_F(Geometry, ViewportMappingAndWMask) {
  struct Case {
    u32 viewport;
    s32 x, y;  // clip coordinates with w = 4096
    s32 sx, sy, x16;
  };
  const Case cases[] = {
      {0xBFFF0000, 0, 0, 128, 96, 128 * 16},
      {0xBFFF0000, 16, 0, 128, 96, 128 * 16 + 8},
      {0xBFFF0000, kOne, kOne, 256, 0, 256 * 16},
      {0x5FBF0040, 0, 0, 128, 144, 128 * 16},  // x 64..191, rows 96..191
  };
  for (const Case& c : cases) {
    SetUp();
    run(gx::kViewport, {c.viewport});
    begin(0, kBothSides | 0x2000);
    for (u32 i = 0; i < 3; ++i) vertex(c.x, c.y - s32(i));  // one point, 1-dot kept
    ASSERT_EQ(st->polygon_count, 1u) << c.viewport;
    EXPECT_EQ(polygon(0).vertices[0].x, c.sx) << c.x;
    EXPECT_EQ(polygon(0).vertices[0].y, c.sy) << c.x;
    EXPECT_EQ(polygon(0).vertices[0].x16, c.x16) << c.x;
  }

  // W of 0x1000000 keeps 24 bits: zero, so the vertex lands at (0, 0).
  SetUp();
  run(gx::kMtxLoad4x4, {u32(kOne), 0, 0, 0, 0, u32(kOne), 0, 0, 0, 0, u32(kOne), 0, 0, 0, 0, 0x1000000});
  begin(0, kBothSides | 0x2000);
  vertex(0x800, 0);
  vertex(0, 0x800);
  vertex(0x800, 0x800);
  ASSERT_EQ(st->polygon_count, 1u);
  EXPECT_EQ(polygon(0).vertices[0].x, 0);
  EXPECT_EQ(polygon(0).vertices[0].y, 0);
  EXPECT_EQ(polygon(0).degenerate, 1);
}

TEST_F(Geometry, OneDotCulling) {
  struct Case {
    u32 limit;
    u32 attr_bit13;
    u32 kept;
  };
  const Case cases[] = {{0x100, 0, 0}, {0x100, 1, 1}, {0xFFFFFF, 0, 1}};
  for (const Case& c : cases) {
    SetUp();
    st->one_dot_limit = c.limit;
    begin(0, kBothSides | (c.attr_bit13 << 13));
    vertex(0, 0);
    vertex(1, 0);
    vertex(0, -1);
    EXPECT_EQ(st->polygon_count, c.kept) << c.limit << " " << c.attr_bit13;
  }
}

TEST_F(Geometry, DepthAndWNormalisation) {
  // z = w = 0x20000: z << 14 needs more than 32 bits.
  struct Case {
    s32 z;
    u32 swap_flags;
    s32 depth;
  };
  const Case cases[] = {
      {kOne, 0, 0xFFFE00},
      {0, 0, 0x7FFE00},
      {-kOne, 0, 0},
      {kOne / 2, 2, 0x20000},
  };
  for (const Case& c : cases) {
    SetUp();
    st->swap_flags = c.swap_flags;
    run(gx::kMtxLoad4x4, {u32(kOne), 0, 0, 0, 0, u32(kOne), 0, 0, 0, 0, 0x20000, 0, 0, 0, 0, 0x20000});
    begin(0, kBothSides);
    vertex(0, 0, c.z);
    vertex(0x100, 0, c.z);
    vertex(0, 0x100, c.z);
    ASSERT_EQ(st->polygon_count, 1u) << c.z;
    EXPECT_EQ(polygon(0).vertices[0].z, c.depth) << c.z;
    EXPECT_EQ(polygon(0).vertices[0].w, 0x2000) << "b = 20";
    EXPECT_EQ(polygon(0).w_buffer, c.swap_flags >> 1);
  }
}

TEST_F(Geometry, ListLimitDropsUntilSwap) {
  for (u32 i = 0; i <= gx::kMaxPolygons; ++i) {
    begin(0);
    vertex(0, 0);
    vertex(0x100, 0);
    vertex(0, 0x100);
  }
  EXPECT_EQ(st->polygon_count, gx::kMaxPolygons);
  EXPECT_EQ(st->list_overflowed, 1);
  EXPECT_EQ(st->list_full, 1);
  run(gx::kSwapBuffers, {0});
  std::vector<gx::Polygon> out;
  swap_buffers(*st, out);
  EXPECT_EQ(out.size(), gx::kMaxPolygons);
  EXPECT_EQ(st->list_full, 0);
  begin(0);
  vertex(0, 0);
  vertex(0x100, 0);
  vertex(0, 0x100);
  EXPECT_EQ(st->polygon_count, 1u) << "accepted again after the swap";
}

// The swap's drawing order, on a hand-filled pool.
TEST_F(Geometry, SwapOrder) {
  struct Entry {
    u8 translucent;
    s32 y_top, y_bottom;
  };
  const Entry pool[] = {{1, 10, 50}, {0, 20, 40}, {1, 5, 30}, {0, 20, 40}, {0, 0, 10}};
  const auto fill = [&] {
    for (u32 i = 0; i < 5; ++i) {
      st->polygon_pool[i].translucent = pool[i].translucent;
      st->polygon_pool[i].y_top = pool[i].y_top;
      st->polygon_pool[i].y_bottom = pool[i].y_bottom;
      st->polygon_pool[i].attr = i;  // the creation index
    }
    st->polygon_count = 5;
    st->swap_pending = 1;
  };
  const auto order = [](const std::vector<gx::Polygon>& list) {
    std::vector<u32> ids;
    for (const gx::Polygon& p : list) ids.push_back(p.attr);
    return ids;
  };
  std::vector<gx::Polygon> out;
  fill();
  st->pending_swap_flags = 3;
  swap_buffers(*st, out);  // sorted with the start flags: translucent ones sorted too
  EXPECT_EQ(order(out), (std::vector<u32>{4, 1, 3, 2, 0}));
  EXPECT_EQ(st->swap_flags, 3u) << "the parameter governs the next list";
  EXPECT_EQ(st->swap_pending, 0);
  fill();
  swap_buffers(*st, out);  // manual: translucent ones in submission order
  EXPECT_EQ(order(out), (std::vector<u32>{4, 1, 3, 0, 2}));

  swap_buffers(*st, out);
  EXPECT_TRUE(out.empty()) << "an empty swap gives an empty list";

  fill();
  st->halted = 1;
  swap_buffers(*st, out);
  EXPECT_EQ(st->polygon_count, 5u) << "a halted engine swaps nothing";
}

TEST(PolygonExtent, TopIsTheFirstHighestBottomTheRightmostLowest) {
  struct Case {
    const char* what;
    std::vector<std::pair<s32, s32>> xy;
    u32 top_index, bottom_index;
    s32 x_top, y_top, x_bottom, y_bottom;
  };
  const Case cases[] = {
      {"a triangle", {{10, 50}, {30, 90}, {5, 70}}, 0, 1, 10, 50, 30, 90},
      {"two on the top line: the first", {{40, 20}, {10, 20}, {20, 60}}, 0, 2, 40, 20, 20, 60},
      {"two on the bottom line: the right one", {{20, 10}, {10, 60}, {50, 60}, {30, 60}}, 0, 2, 20, 10, 50, 60},
      {"below the screen: the top stays at 192", {{10, 200}, {20, 230}, {15, 210}}, 0, 1, 256, 192, 20, 230},
      {"all on line 0 at x 0: the bottom is the first", {{0, 0}, {0, 0}, {0, 0}}, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    gx::Polygon p;
    p.vertex_count = static_cast<u32>(c.xy.size());
    for (u32 k = 0; k < p.vertex_count; ++k) {
      p.vertices[k].x = c.xy[k].first;
      p.vertices[k].y = c.xy[k].second;
    }
    p.top_index = p.bottom_index = 7;  // left from an earlier polygon
    polygon_extent(p);
    EXPECT_EQ(p.top_index, c.top_index) << c.what;
    EXPECT_EQ(p.bottom_index, c.bottom_index) << c.what;
    EXPECT_EQ(p.x_top, c.x_top) << c.what;
    EXPECT_EQ(p.y_top, c.y_top) << c.what;
    EXPECT_EQ(p.x_bottom, c.x_bottom) << c.what;
    EXPECT_EQ(p.y_bottom, c.y_bottom) << c.what;
  }
}

}  // namespace
}  // namespace mvale
