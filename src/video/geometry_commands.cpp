/*
 * Runs the geometry commands one at a time against a GeometryState. Matrix commands change the
 * matrices and their stacks and mark the combined clip matrix stale; it is rebuilt when a vertex
 * or a test next needs it. Normal, colour and texture commands set the values the next vertex
 * takes along. Each vertex command transforms its position, buffers the vertex and hands complete
 * primitives to assemble_polygon. Vectors are rows multiplied from the left, so a matrix's
 * translation is in elements 12 to 14.
 */
#include "video/geometry_commands.h"

#include <algorithm>
#include <cstring>

#include "video/polygon_assembly.h"

namespace mvale {
namespace {

// 1.0 with 12 fraction bits, the format behind the shifts by 12 below.
constexpr s32 kOne = 4096;

// Moves the field's sign bit to bit 31 and shifts back arithmetically: 0x3FF with 10 bits gives
// -1. bits must be 1 to 32, as 0 would shift by 32.
s32 sign_extend(u32 value, u32 bits) {
  const u32 shift = 32 - bits;
  return s32(value << shift) >> shift;
}

// The 32-bit wrapping dot product of a 10-bit vector with column c of a 3x3 part,
// shifted left then arithmetically right (the hardware keeps only the low bits).
s32 wrapped_column(s32 x, s32 y, s32 z, const s32* m, u32 c, u32 left, u32 right) {
  // Unsigned arithmetic makes the overflow wrap; signed overflow would be undefined. Shifts of 9
  // and 21 keep bits 12 to 22 of the sum, a signed 11-bit result.
  const u32 sum = u32(x) * u32(m[c]) + u32(y) * u32(m[4 + c]) + u32(z) * u32(m[8 + c]);
  return s32(sum << left) >> right;
}

void set_identity(s32* m) {
  std::memset(m, 0, 16 * sizeof(s32));
  m[0] = m[5] = m[10] = m[15] = kOne;
}

void copy_matrix(s32* to, const s32* from) { std::memcpy(to, from, 16 * sizeof(s32)); }

// The 4x3 parameters as rows 0-3 of three columns, column 3 (0, 0, 0, 1).
void expand_4x3(s32* m, const u32* p) {
  for (u32 r = 0; r < 4; ++r) {
    for (u32 c = 0; c < 3; ++c) m[4 * r + c] = s32(p[3 * r + c]);
    m[4 * r + 3] = r == 3 ? kOne : 0;
  }
}

// The input's fourth component is an implied 1.0, so row 3 is added after the shift and needs no
// multiplication. The sum is 64-bit, but the result is cut to 32 bits and the addition wraps.
void transform(const s32* m, s64 x, s64 y, s64 z, s32* out) {
  for (u32 i = 0; i < 4; ++i) {
    const s64 sum = x * m[i] + y * m[4 + i] + z * m[8 + i];
    out[i] = s32(u32(s32(sum >> 12)) + u32(m[12 + i]));
  }
}

struct Current {
  s32* matrix;
  s32* dir;  // also changed in mode 2, else null
};

Current current(GeometryState& st) {
  switch (st.matrix_mode) {
    case 0: return {st.proj, nullptr};
    case 1: return {st.pos, nullptr};
    case 2: return {st.pos, st.dir};
    default: return {st.tex, nullptr};
  }
}

// The clip matrix is built from the projection and position matrices, so a texture matrix change
// leaves it valid.
void touched(GeometryState& st) {
  if (st.matrix_mode != 3) st.clip_stale = 1;
}

void push(GeometryState& st) {
  if (st.matrix_mode == 0 || st.matrix_mode == 3) {
    u32& sp = st.matrix_mode == 0 ? st.proj_sp : st.tex_sp;
    // The projection and texture stacks have one slot, and their pointer toggles between 0 and 1.
    // A push onto a full stack sets the error flag but still overwrites the slot.
    if (sp == 1) st.stack_error = 1;
    copy_matrix(st.matrix_mode == 0 ? st.proj_stack : st.tex_stack, st.matrix_mode == 0 ? st.proj : st.tex);
    sp ^= 1;
    return;
  }
  // The pointer counts through 0 to 63 while the index uses its low five bits. From 31 on the
  // error flag is set, yet the copy still happens, at a wrapped slot: pointer 33 writes slot 1.
  if (st.pos_sp >= 31) st.stack_error = 1;
  copy_matrix(st.pos_stack[st.pos_sp & 31], st.pos);
  copy_matrix(st.dir_stack[st.pos_sp & 31], st.dir);
  st.pos_sp = (st.pos_sp + 1) & 63;
}

void pop(GeometryState& st, u32 p) {
  if (st.matrix_mode == 0 || st.matrix_mode == 3) {
    u32& sp = st.matrix_mode == 0 ? st.proj_sp : st.tex_sp;
    if (sp == 0) st.stack_error = 1;
    sp ^= 1;
    copy_matrix(st.matrix_mode == 0 ? st.proj : st.tex, st.matrix_mode == 0 ? st.proj_stack : st.tex_stack);
    touched(st);
    return;
  }
  // The count is a signed 6-bit number: from pointer 3, a count of 2 goes to 1 and loads slot 1,
  // while 63 means -1 and moves up to 4. Push writes before it moves the pointer, so pop must move
  // it before it reads.
  st.pos_sp = u32(s32(st.pos_sp) - sign_extend(p & 63, 6)) & 63;
  if (st.pos_sp >= 31) st.stack_error = 1;
  copy_matrix(st.pos, st.pos_stack[st.pos_sp & 31]);
  copy_matrix(st.dir, st.dir_stack[st.pos_sp & 31]);
  st.clip_stale = 1;
}

// Copies into a chosen slot without moving the stack pointer. Slot 31 sets the error flag and is
// written all the same.
void store(GeometryState& st, u32 p) {
  if (st.matrix_mode == 0) return copy_matrix(st.proj_stack, st.proj);
  if (st.matrix_mode == 3) return copy_matrix(st.tex_stack, st.tex);
  const u32 slot = p & 31;
  if (slot == 31) st.stack_error = 1;
  copy_matrix(st.pos_stack[slot], st.pos);
  copy_matrix(st.dir_stack[slot], st.dir);
}

void restore(GeometryState& st, u32 p) {
  // Returns before the stale mark, since the clip matrix does not use the texture matrix.
  if (st.matrix_mode == 3) return copy_matrix(st.tex, st.tex_stack);
  if (st.matrix_mode == 0) {
    copy_matrix(st.proj, st.proj_stack);
  } else {
    const u32 slot = p & 31;
    if (slot == 31) st.stack_error = 1;
    copy_matrix(st.pos, st.pos_stack[slot]);
    copy_matrix(st.dir, st.dir_stack[slot]);
  }
  st.clip_stale = 1;
}

void load(GeometryState& st, const s32* m) {
  const Current cur = current(st);
  copy_matrix(cur.matrix, m);
  if (cur.dir) copy_matrix(cur.dir, m);
  touched(st);
}

// Puts n in front of the current matrix, so n acts on a vertex first. Mode 2 applies it to the
// position and directional matrices alike.
void multiply(GeometryState& st, const s32* n, u32 rows) {
  const Current cur = current(st);
  multiply_matrix(cur.matrix, n, rows);
  if (cur.dir) multiply_matrix(cur.dir, n, rows);
  touched(st);
}

void scale(GeometryState& st, const u32* p) {
  s32* m = current(st).matrix;  // the directional matrix keeps its length
  // Scales rows 0 to 2 and leaves the translation row as it is, like a multiplication by a
  // diagonal matrix.
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 4; ++c) m[4 * r + c] = s32((s64(m[4 * r + c]) * s32(p[r])) >> 12);
  touched(st);
}

// Adds the vector times rows 0 to 2 to row 3, the same as multiplying by a translation matrix but
// without touching the other rows.
void translate(s32* m, const u32* p) {
  for (u32 c = 0; c < 4; ++c) {
    const s64 sum = s64(s32(p[0])) * m[c] + s64(s32(p[1])) * m[4 + c] + s64(s32(p[2])) * m[8 + c];
    m[12 + c] = s32(u32(m[12 + c]) + u32(s32(sum >> 12)));
  }
}

u32 tex_mode(const GeometryState& st) { return st.tex_param >> 30; }

// Computes the vertex colour from the normal, the material and the enabled lights, all as they are
// when the normal arrives. Later light or material changes do not alter this colour until another
// normal is sent.
void light_vertex(GeometryState& st) {
  const s32 nx = st.normal_x, ny = st.normal_y, nz = st.normal_z;
  // Texture mode 2 derives the coordinates from the normal and adds the last texture coordinate
  // command's values as an offset.
  if (tex_mode(st) == 2) {
    const s32* t = st.tex;
    st.out_s = s16(s32((s64(nx) * t[0] + s64(ny) * t[4] + s64(nz) * t[8]) >> 21) + st.texcoord_s);
    st.out_t = s16(s32((s64(nx) * t[1] + s64(ny) * t[5] + s64(nz) * t[9]) >> 21) + st.texcoord_t);
  }
  s32 n[3];
  for (u32 c = 0; c < 3; ++c) n[c] = wrapped_column(nx, ny, nz, st.dir, c, 9, 21);
  u32 acc[3];
  // The sums keep a 5-bit colour in bits 14 to 18, so emission 31 starts at 31 << 14.
  for (u32 c = 0; c < 3; ++c) acc[c] = st.emission[c] << 14;
  for (u32 i = 0; i < 4; ++i) {
    // Bits 0 to 3 enable the lights. This is the attribute word latched at the last begin command,
    // not a pending one.
    if (!(st.attr & (1u << i))) continue;
    const s32* l = st.light_vectors[i];
    // Each product is shifted before the addition, so the three round down separately; shifting
    // the sum once could give a different result.
    const s32 d = ((n[0] * l[0]) >> 9) + ((n[1] * l[1]) >> 9) + ((n[2] * l[2]) >> 9);
    s32 shine = 0;
    if (d > 0) {
      const s32 level = sign_extend(u32(d), 11);
      for (u32 c = 0; c < 3; ++c) acc[c] += u32(s32(st.diffuse[c] * st.light_colors[i][c]) * level) & 0xFFFFF;
      // The specular level comes from the squared sum of d and the normal's z, scaled by the
      // light's reciprocal. For a light along -z the reciprocal is 256; a normal z of 511 gives d
      // 511, h 1022, q 1020 and a shine of 508.
      const s32 h = sign_extend(u32(d + n[2]), 11);
      const s32 q = (s32((u32(h * h) >> 10) & 0x3FF) * st.specular_reciprocals[i]) >> 8;
      if (q >= 512) shine = std::max(0, std::min(sign_extend(u32(q - 512) & 0x3FFF, 14), 511));
    }
    // The shine is 0 to 511, so a quarter of it indexes the 128 entries, and doubling the byte
    // returns it to about the same range: 508 reads entry 127.
    if (st.shininess_enabled) shine = 2 * st.shininess[shine >> 2];
    // Ambient is added for each enabled light, even one behind the surface. There the shine is 0,
    // but with the table enabled entry 0 can still add specular light.
    for (u32 c = 0; c < 3; ++c) acc[c] += (st.specular[c] * u32(shine) + (st.ambient[c] << 9)) * st.light_colors[i][c];
  }
  // Clamping to 0x7FFFF before the shift caps the channel at 31 instead of letting it wrap.
  st.color_r = std::min(acc[0], 0x7FFFFu) >> 14;
  st.color_g = std::min(acc[1], 0x7FFFFu) >> 14;
  st.color_b = std::min(acc[2], 0x7FFFFu) >> 14;
}

void texcoord(GeometryState& st, u32 p) {
  // The raw coordinates are kept apart from the output ones, because texture modes 2 and 3 add
  // them again at later normals and vertices.
  st.texcoord_s = s16(p & 0xFFFF);
  st.texcoord_t = s16(p >> 16);
  st.out_s = st.texcoord_s;
  st.out_t = st.texcoord_t;
  if (tex_mode(st) == 1) {
    const s32* m = st.tex;
    const u32 s = u32(st.texcoord_s), t = u32(st.texcoord_t);
    // The coordinates have 4 fraction bits and the third and fourth inputs are 1/16, that is 1 in
    // this format, so rows 2 and 3 are added unmultiplied. The shifts drop 12 fraction bits and
    // keep a signed 16-bit result: s 16 times 4096 gives 16 again.
    st.out_s = s32((s * u32(m[0]) + t * u32(m[4]) + u32(m[8]) + u32(m[12])) << 4) >> 16;
    st.out_t = s32((s * u32(m[1]) + t * u32(m[5]) + u32(m[9]) + u32(m[13])) << 4) >> 16;
  }
}

// Transforms the light by the directional matrix of this moment, so later matrix changes do not
// move it. The vector is stored negated, which makes the dot product with a normal facing the
// light positive.
void light_vector(GeometryState& st, u32 p) {
  const u32 i = p >> 30;
  const s32 x = sign_extend(p & 0x3FF, 10), y = sign_extend((p >> 10) & 0x3FF, 10),
            z = sign_extend((p >> 20) & 0x3FF, 10);
  s32 u[3];
  for (u32 c = 0; c < 3; ++c) {
    u[c] = wrapped_column(x, y, z, st.dir, c, 9, 21);
    st.light_vectors[i][c] = sign_extend(u32(-u[c]), 11);
  }
  // 512 would make the divisor zero, so it gets a reciprocal of 0 and with it no shine.
  st.specular_reciprocals[i] = u[2] == 512 ? 0 : 0x40000 / (512 - u[2]);
}

// Builds a vertex from the current position, colour and texture coordinates, then assembles a
// polygon once the primitive has enough vertices. Strips keep their last two vertices for the next
// polygon.
void submit_vertex(GeometryState& st) {
  const s32* m = clip_matrix(st);
  gx::Vertex& v = st.vertex_buffer[st.buffered_vertices];
  s32 c[4];
  transform(m, st.vx, st.vy, st.vz, c);
  v = gx::Vertex{};
  v.x = c[0];
  v.y = c[1];
  v.z = c[2];
  v.w = c[3];
  // Widens 5 bits to 17 with the low 12 bits set: 31 becomes 0x1FFFF and 0 becomes 0xFFF.
  v.r = s32((st.color_r << 12) | 0xFFF);
  v.g = s32((st.color_g << 12) | 0xFFF);
  v.b = s32((st.color_b << 12) | 0xFFF);
  v.s = st.out_s;
  v.t = st.out_t;
  // Texture mode 3 depends on the position, so it can be worked out only here, per vertex, and
  // replaces the values from the texture coordinate command.
  if (tex_mode(st) == 3) {
    const s32* t = st.tex;
    const s64 x = st.vx, y = st.vy, z = st.vz;
    v.s = s16(s32((x * t[0] + y * t[4] + z * t[8]) >> 24) + st.texcoord_s);
    v.t = s16(s32((x * t[1] + y * t[5] + z * t[9]) >> 24) + st.texcoord_t);
  }
  ++st.vertices_since_begin;
  ++st.buffered_vertices;
  gx::Vertex* buf = st.vertex_buffer;
  switch (st.primitive_type) {
    case gx::Primitive::triangles:
    case gx::Primitive::quads:
      if (st.buffered_vertices == (st.primitive_type == gx::Primitive::triangles ? 3u : 4u)) {
        st.buffered_vertices = 0;
        assemble_polygon(st);
        ++st.strip_polygons;
      }
      break;
    case gx::Primitive::triangle_strips:
      if (st.buffered_vertices == 3) {
        // Saved before the swap and the assembly, so the next triangle starts from the last two
        // vertices in the order they were sent.
        const gx::Vertex last[2] = {buf[1], buf[2]};
        st.buffered_vertices = 2;
        // Each second triangle of a strip winds the other way; swapping its first two vertices
        // gives them all the same winding. The polygon counter supplies the parity, so it rises
        // after the assembly.
        if (st.strip_polygons & 1) std::swap(buf[0], buf[1]);
        assemble_polygon(st);
        ++st.strip_polygons;
        buf[0] = last[0];
        buf[1] = last[1];
      }
      break;
    case gx::Primitive::quad_strips:
      if (st.buffered_vertices == 4) {
        const gx::Vertex last[2] = {buf[2], buf[3]};
        st.buffered_vertices = 2;
        std::swap(buf[2], buf[3]);  // the quad is drawn 0, 1, 3, 2
        assemble_polygon(st);
        ++st.strip_polygons;
        buf[0] = last[0];
        buf[1] = last[1];
      }
      break;
  }
}

// The box's corners through the clip matrix; true when some face keeps a part of
// itself inside the view volume.
bool box_test(GeometryState& st, const u32* p) {
  // The three words hold x, y, z, width, height and depth as signed halfwords, low half first.
  const s32 x = s16(p[0]), y = s16(p[0] >> 16), z = s16(p[1]);
  const s32 xs[2] = {x, s32(u32(x) + u32(s16(p[1] >> 16)))};
  const s32 ys[2] = {y, s32(u32(y) + u32(s16(p[2])))};
  const s32 zs[2] = {z, s32(u32(z) + u32(s16(p[2] >> 16)))};
  const s32* m = clip_matrix(st);
  ClipVertex corners[8];
  for (u32 i = 0; i < 8; ++i) {
    s32 c[4];
    transform(m, xs[i & 1], ys[(i >> 1) & 1], zs[(i >> 2) & 1], c);
    corners[i] = ClipVertex{c[0], c[1], c[2], c[3]};
  }
  // Corner i has bit 0 = x, bit 1 = y, bit 2 = z; each face is a quad in winding order.
  static constexpr u8 kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                      {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  // Uses the attribute word latched by the last begin command, so a pending polygon attribute has
  // no effect on the test.
  const bool far_clip = (st.attr >> 12) & 1;
  for (const auto& face : kFaces) {
    ClipVertex quad[kMaxClipVertices];
    for (u32 k = 0; k < 4; ++k) quad[k] = corners[face[k]];
    // Fewer than three vertices left means nothing of this face remains.
    if (clip_polygon(quad, 4, 0, false, far_clip) >= 3) return true;
  }
  return false;
}

}  // namespace

// Replaces m by n times m for the first rows rows. With 3 rows the translation row of m stays as
// it was, and n needs just 12 elements. The result is built in a copy because each new row reads
// all four old rows of m.
void multiply_matrix(s32* m, const s32* n, u32 rows) {
  s32 result[16];
  std::memcpy(result, m, sizeof(result));
  for (u32 r = 0; r < rows; ++r) {
    for (u32 c = 0; c < 4; ++c) {
      s64 sum = 0;
      for (u32 k = 0; k < 4; ++k) sum += s64(n[4 * r + k]) * m[4 * k + c];
      result[4 * r + c] = s32(sum >> 12);
    }
  }
  std::memcpy(m, result, sizeof(result));
}

// Rebuilds position times projection only when a change has marked it stale. Read the clip matrix
// through this function, since st.clip itself may be out of date.
const s32* clip_matrix(GeometryState& st) {
  if (st.clip_stale) {
    copy_matrix(st.clip, st.proj);
    multiply_matrix(st.clip, st.pos, 4);
    st.clip_stale = 0;
  }
  return st.clip;
}

void reset_geometry_engine(GeometryState& st) {
  // Replaces the whole state, so the identity matrices and the two lists must be set after it.
  st = GeometryState{};
  set_identity(st.proj);
  set_identity(st.pos);
  set_identity(st.dir);
  set_identity(st.tex);
  st.vertex_list.assign(gx::kMaxVertices, gx::Vertex{});
  st.polygon_pool.assign(gx::kMaxPolygons, gx::Polygon{});
}

// Does nothing once the engine has halted. params may be null for commands that use at most the
// first word, which then reads as 0; commands with more words read params directly and need all of
// them.
void execute_geometry_command(GeometryState& st, u8 command, const u32* params) {
  if (st.halted) return;
  const u32 p = params ? params[0] : 0;
  s32 m[16];
  switch (command) {
    case gx::kMtxMode: st.matrix_mode = p & 3; break;
    case gx::kMtxPush: push(st); break;
    case gx::kMtxPop: pop(st, p); break;
    case gx::kMtxStore: store(st, p); break;
    case gx::kMtxRestore: restore(st, p); break;
    case gx::kMtxIdentity:
      set_identity(m);
      load(st, m);
      break;
    case gx::kMtxLoad4x4:
      for (u32 i = 0; i < 16; ++i) m[i] = s32(params[i]);
      load(st, m);
      break;
    case gx::kMtxLoad4x3:
      expand_4x3(m, params);
      load(st, m);
      break;
    case gx::kMtxMult4x4:
      for (u32 i = 0; i < 16; ++i) m[i] = s32(params[i]);
      multiply(st, m, 4);
      break;
    case gx::kMtxMult4x3:
      expand_4x3(m, params);
      multiply(st, m, 4);
      break;
    case gx::kMtxMult3x3:
      std::memset(m, 0, sizeof(m));
      for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c) m[4 * r + c] = s32(params[3 * r + c]);
      // Three rows keep the current translation, which a 3x3 matrix does not contain.
      multiply(st, m, 3);
      break;
    case gx::kMtxScale: scale(st, params); break;
    case gx::kMtxTrans: {
      const Current cur = current(st);
      translate(cur.matrix, params);
      if (cur.dir) translate(cur.dir, params);
      touched(st);
      break;
    }
    case gx::kColor:
      st.color_r = p & 31;
      st.color_g = (p >> 5) & 31;
      st.color_b = (p >> 10) & 31;
      break;
    case gx::kNormal:
      st.normal_x = sign_extend(p & 0x3FF, 10);
      st.normal_y = sign_extend((p >> 10) & 0x3FF, 10);
      st.normal_z = sign_extend((p >> 20) & 0x3FF, 10);
      light_vertex(st);
      break;
    case gx::kTexcoord: texcoord(st, p); break;
    case gx::kVtx16:
      st.vx = s16(p);
      st.vy = s16(p >> 16);
      st.vz = s16(params[1]);
      submit_vertex(st);
      break;
    case gx::kVtx10:
      // The 10-bit coordinates have 6 fraction bits; placing each in bits 6 to 15 gives the usual
      // 12 and lets the s16 cast extend the sign.
      st.vx = s16(p << 6);
      st.vy = s16((p >> 4) & 0xFFC0);
      st.vz = s16((p >> 14) & 0xFFC0);
      submit_vertex(st);
      break;
    case gx::kVtxXY:
      // The coordinate not named keeps its value from the previous vertex, as in the XZ and YZ
      // forms.
      st.vx = s16(p);
      st.vy = s16(p >> 16);
      submit_vertex(st);
      break;
    case gx::kVtxXZ:
      st.vx = s16(p);
      st.vz = s16(p >> 16);
      submit_vertex(st);
      break;
    case gx::kVtxYZ:
      st.vy = s16(p);
      st.vz = s16(p >> 16);
      submit_vertex(st);
      break;
    case gx::kVtxDiff:
      // The differences are added in the position's own smallest units, and the sum wraps at 16
      // bits.
      st.vx = s16(st.vx + sign_extend(p & 0x3FF, 10));
      st.vy = s16(st.vy + sign_extend((p >> 10) & 0x3FF, 10));
      st.vz = s16(st.vz + sign_extend((p >> 20) & 0x3FF, 10));
      submit_vertex(st);
      break;
    // Takes effect at the next begin command, so the polygons of a running primitive keep their
    // attributes.
    case gx::kPolygonAttr: st.attr_pending = p; break;
    case gx::kTeximageParam: st.tex_param = p; break;
    case gx::kPlttBase: st.palette_base = p & 0x1FFF; break;
    case gx::kDifAmb:
      for (u32 c = 0; c < 3; ++c) {
        st.diffuse[c] = (p >> (5 * c)) & 31;
        st.ambient[c] = (p >> (16 + 5 * c)) & 31;
      }
      // Bit 15 also makes the diffuse colour the current vertex colour, with no normal needed.
      if (p & 0x8000) {
        st.color_r = st.diffuse[0];
        st.color_g = st.diffuse[1];
        st.color_b = st.diffuse[2];
      }
      break;
    case gx::kSpeEmi:
      for (u32 c = 0; c < 3; ++c) {
        st.specular[c] = (p >> (5 * c)) & 31;
        st.emission[c] = (p >> (16 + 5 * c)) & 31;
      }
      st.shininess_enabled = (p >> 15) & 1;
      break;
    case gx::kLightVector: light_vector(st, p); break;
    case gx::kLightColor:
      for (u32 c = 0; c < 3; ++c) st.light_colors[p >> 30][c] = (p >> (5 * c)) & 31;
      break;
    case gx::kShininess:
      // Each of the 32 words holds four entries, lowest byte first: entry 5 is the second byte of
      // word 1.
      for (u32 i = 0; i < 128; ++i) st.shininess[i] = u8(params[i / 4] >> (8 * (i % 4)));
      break;
    case gx::kBeginVtxs:
      st.primitive_type = static_cast<gx::Primitive>(p & 3);
      st.buffered_vertices = 0;
      st.strip_polygons = 0;
      st.vertices_since_begin = 0;
      st.strip_continues = 0;
      st.attr = st.attr_pending;
      break;
    case gx::kSwapBuffers:
      // A swap is accepted between primitives: with an empty buffer, or with the two vertices a
      // strip carries over after at least one polygon. A swap in the middle of a primitive halts
      // the engine, and later commands are ignored.
      if (st.buffered_vertices == 0 ||
          (gx::is_strip(st.primitive_type) && st.buffered_vertices == 2 && st.strip_polygons > 0)) {
        st.swap_pending = 1;
        st.pending_swap_flags = p & 3;
      } else {
        st.halted = 1;
      }
      break;
    case gx::kViewport:
      st.viewport_x1 = p & 0xFF;
      // The command counts y from the bottom, the state from the top: y 0 to 191 becomes bottom
      // 191 and top 0, with height 192.
      st.viewport_bottom = (191 - ((p >> 8) & 0xFF)) & 0xFF;
      st.viewport_x2 = (p >> 16) & 0xFF;
      st.viewport_top = (191 - (p >> 24)) & 0xFF;
      // Nine bits are needed for the full width: 0 to 255 gives 256.
      st.viewport_width = (st.viewport_x2 - st.viewport_x1 + 1) & 0x1FF;
      st.viewport_height = ((p >> 24) - ((p >> 8) & 0xFF) + 1) & 0xFF;
      break;
    case gx::kBoxTest: st.box_test = box_test(st, params); break;
    // Overwrites the current position, so a following XY, XZ, YZ or difference vertex starts from
    // the tested point.
    case gx::kPosTest:
      st.vx = s16(p);
      st.vy = s16(p >> 16);
      st.vz = s16(params[1]);
      transform(clip_matrix(st), st.vx, st.vy, st.vz, st.pos_test);
      break;
    case gx::kVecTest: {
      const s32 x = sign_extend(p & 0x3FF, 10), y = sign_extend((p >> 10) & 0x3FF, 10),
                z = sign_extend((p >> 20) & 0x3FF, 10);
      // These shifts keep bits 9 to 21, a signed 13-bit result with 12 fraction bits, three more
      // than the lighting code keeps.
      for (u32 c = 0; c < 3; ++c) st.vec_test[c] = wrapped_column(x, y, z, st.dir, c, 10, 19);
      break;
    }
    default: break;
  }
}

}  // namespace mvale
