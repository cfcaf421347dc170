#pragma once
// The geometry engine's command-level state and the execution of one command: matrices
// and their stacks, vertex attributes, lighting, primitives and the tests. Everything is
// integer arithmetic in the DS fixed-point formats (matrices and vertices 12 fraction
// bits, normals and light vectors 9, texture coordinates 4).
#include <vector>

#include "common/types.h"
#include "video/gx_records.h"

namespace mvale {
namespace gx {

// One vertex of the vertex buffer and of the vertex list.
struct Vertex {
  s32 x = 0, y = 0, z = 0, w = 0;  // clip coordinates
  s32 r = 0, g = 0, b = 0;         // colour with 12 fraction bits
  s32 s = 0, t = 0;                // signed 16-bit texture coordinates
  u8 clipped = 0;                  // made by clipping
  s32 screen_x = 0, screen_y = 0;
  s32 x16 = 0, y16 = 0;        // screen position with 4 fraction bits
  s32 r9 = 0, g9 = 0, b9 = 0;  // 9-bit colour
};

// Command ids (the FIFO's command byte).
inline constexpr u8 kMtxMode = 0x10, kMtxPush = 0x11, kMtxPop = 0x12, kMtxStore = 0x13, kMtxRestore = 0x14,
                    kMtxIdentity = 0x15, kMtxLoad4x4 = 0x16, kMtxLoad4x3 = 0x17, kMtxMult4x4 = 0x18, kMtxMult4x3 = 0x19,
                    kMtxMult3x3 = 0x1A, kMtxScale = 0x1B, kMtxTrans = 0x1C;
inline constexpr u8 kColor = 0x20, kNormal = 0x21, kTexcoord = 0x22, kVtx16 = 0x23, kVtx10 = 0x24, kVtxXY = 0x25,
                    kVtxXZ = 0x26, kVtxYZ = 0x27, kVtxDiff = 0x28, kPolygonAttr = 0x29, kTeximageParam = 0x2A,
                    kPlttBase = 0x2B;
inline constexpr u8 kDifAmb = 0x30, kSpeEmi = 0x31, kLightVector = 0x32, kLightColor = 0x33, kShininess = 0x34;
inline constexpr u8 kBeginVtxs = 0x40, kEndVtxs = 0x41, kSwapBuffers = 0x50, kViewport = 0x60, kBoxTest = 0x70,
                    kPosTest = 0x71, kVecTest = 0x72;

// BEGIN_VTXS's primitive type.
enum class Primitive : u32 { triangles, quads, triangle_strips, quad_strips };
constexpr bool is_quad(Primitive p) { return p == Primitive::quads || p == Primitive::quad_strips; }
constexpr bool is_strip(Primitive p) { return p == Primitive::triangle_strips || p == Primitive::quad_strips; }

inline constexpr u32 kMaxPolygons = 2048;
inline constexpr u32 kMaxVertices = 6144;
inline constexpr u32 kMaxPolygonRamUnits = 40960;

}  // namespace gx

struct GeometryState {
  s32 proj[16] = {}, pos[16] = {}, dir[16] = {}, tex[16] = {};
  s32 proj_stack[16] = {};
  s32 tex_stack[16] = {};
  s32 pos_stack[32][16] = {};
  s32 dir_stack[32][16] = {};
  u32 proj_sp = 0, tex_sp = 0;
  u32 pos_sp = 0;  // 0..63
  s32 clip[16] = {};
  u8 clip_stale = 1;
  u32 matrix_mode = 0;
  u8 stack_error = 0;  // GXSTAT bit 15

  s16 vx = 0, vy = 0, vz = 0;
  u32 color_r = 0, color_g = 0, color_b = 0;
  s32 normal_x = 0, normal_y = 0, normal_z = 0;
  s32 texcoord_s = 0, texcoord_t = 0;
  s32 out_s = 0, out_t = 0;
  u32 attr_pending = 0;
  u32 attr = 0;  // in effect from BEGIN_VTXS
  u32 tex_param = 0;
  u32 palette_base = 0;
  u32 viewport_x1 = 0, viewport_bottom = 191, viewport_x2 = 255, viewport_top = 0;
  u32 viewport_width = 256, viewport_height = 192;

  u32 diffuse[3] = {}, ambient[3] = {}, specular[3] = {}, emission[3] = {};
  u8 shininess_enabled = 0;
  u8 shininess[128] = {};
  s32 light_vectors[4][3] = {};
  u32 light_colors[4][3] = {};
  s32 specular_reciprocals[4] = {};

  gx::Primitive primitive_type = gx::Primitive::triangles;
  u32 buffered_vertices = 0;
  u32 strip_polygons = 0;
  u32 vertices_since_begin = 0;
  gx::Vertex vertex_buffer[4];

  // Owned by polygon assembly.
  u8 strip_continues = 0;
  u32 prev_vertex_count = 0;
  u8 prev_high_w = 0;
  u32 prev_indices[10] = {};
  std::vector<gx::Vertex> vertex_list;    // kMaxVertices entries, the first vertex_count used
  std::vector<gx::Polygon> polygon_pool;  // kMaxPolygons entries, the first polygon_count used
  u32 polygon_count = 0;
  u32 vertex_count = 0;
  u32 polygon_ram_units = 0;
  u8 list_overflowed = 0;
  u8 list_full = 0;

  s32 pos_test[4] = {};
  s32 vec_test[3] = {};
  u8 box_test = 0;
  u8 swap_pending = 0;
  u8 halted = 0;               // a swap inside an incomplete primitive stopped the engine
  u32 swap_flags = 0;          // governs the polygons being built
  u32 pending_swap_flags = 0;  // takes effect at the swap
  u32 one_dot_limit = 0xFFFFFF;
};

// Builds the start state in place: identity matrices, start viewport, full-size lists.
void reset_geometry_engine(GeometryState& state);

// Runs one command; `params` holds its parameter words (may be null for none). Ids
// without a case do nothing.
void execute_geometry_command(GeometryState& state, u8 command, const u32* params);

// The clip matrix pos x proj, recomputed only when stale.
const s32* clip_matrix(GeometryState& state);

// M = N x M with 64-bit products; with rows 3 only rows 0-2 are computed.
void multiply_matrix(s32* m, const s32* n, u32 rows);

}  // namespace mvale
