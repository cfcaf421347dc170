// The 3D capture scene (common/capture3d.h): the turning cube's trail captured from the 3D
// picture into bank A and shown from there, then a still a frame apart for each of the 3D
// engine's harder cases.
#include "capture3d.h"

#include "geometry.h"

#define R CAPTURE3D
#define DISPCNT_A REG32(0x04000000)
#define BG0CNT_A REG16(0x04000008)
#define DISP3DCNT REG16(0x04000060)
#define DISPCAPCNT REG32(0x04000064)
#define POWCNT1 REG16(0x04000304)
#define VRAMCNT(bank) REG8(0x04000240u + (bank) + ((bank) >= 7 ? 1u : 0u))  // WRAMCNT sits between G and H
#define CLEAR_COLOR REG32(0x04000350)
#define CLEAR_DEPTH REG16(0x04000354)
#define FOG_COLOR REG32(0x04000358)
#define FOG_OFFSET REG16(0x0400035C)
#define FOG_TABLE(i) REG32(0x04000360u + 4u * (i))  // four densities a word
#define GXSTAT REG32(0x04000600)
#define RAM_COUNT REG32(0x04000604)
#define DOT_POLYGON_LIMIT REG16(0x04000610)
#define DMA3SAD REG32(0x040000D4)
#define DMA3DAD REG32(0x040000D8)
#define DMA3CNT REG32(0x040000DC)
#define GX_PORT(command) REG32(0x04000400u + 4u * (command))
#define LCDC_A ((volatile u32*)0x06800000)

enum { MTX_MODE = 0x10, MTX_IDENTITY = 0x15, COLOR = 0x20, VTX_16 = 0x23, POLYGON_ATTR = 0x29 };
enum { TEXIMAGE_PARAM = 0x2A, BEGIN_VTXS = 0x40, END_VTXS = 0x41, SWAP_BUFFERS = 0x50, VIEWPORT = 0x60 };

// DISPCAPCNT: source A the 3D picture, source B the VRAM display's bank (A, the last capture),
// blended 8/16 each into bank A, the whole screen.
#define CAPTURE_TRAIL (0x80000000u | 2u << 29 | 1u << 24 | 3u << 20 | 8u << 8 | 8u)
#define SHOW_BANK_A 0x00020000u     // display mode 2, bank A
#define SHOW_3D 0x00010108u         // display mode 1, BG0 the 3D layer
#define BOTH_FACES 0xC0u
#define OPAQUE (31u << 16)
#define ID(n) ((u32)(n) << 24)
#define SHADOW_MODE (3u << 4)
#define FOG_BIT 0x8000u
#define FAR_PLANE_DRAWN 0x1000u
#define ONE_DOT_DRAWN 0x2000u
#define ONE 4096  // 1.0 in 4.12: with identity matrices, the screen's edges and the depth range

static u8 saved_vramcnt[9];
static u32 saved_dispcnt_a;
static u16 saved_bg0cnt_a;
static u32 readback[CAPTURE3D_READ_BYTES / 4];

static u32 half(s32 v) { return (u32)v & 0xFFFF; }

static void vertex(s32 x, s32 y, s32 z) {
  GX_PORT(VTX_16) = half(x) | half(y) << 16;
  GX_PORT(VTX_16) = half(z);
}

static void identity_view(void) {
  GX_PORT(VIEWPORT) = 0xBFFF0000u;
  GX_PORT(MTX_MODE) = 0;
  GX_PORT(MTX_IDENTITY) = 0;
  GX_PORT(MTX_MODE) = 2;
  GX_PORT(MTX_IDENTITY) = 0;
  GX_PORT(TEXIMAGE_PARAM) = 0;
}

// A quad from (x0, y0) to (x1, y1) whose depth goes from z_left to z_right across it.
static void quad(u32 attr, u16 colour, s32 x0, s32 y0, s32 x1, s32 y1, s32 z_left, s32 z_right) {
  GX_PORT(POLYGON_ATTR) = attr;
  GX_PORT(COLOR) = colour;
  GX_PORT(BEGIN_VTXS) = 1;
  vertex(x0, y0, z_left);
  vertex(x1, y0, z_right);
  vertex(x1, y1, z_right);
  vertex(x0, y1, z_left);
  GX_PORT(END_VTXS) = 0;
}

static void triangle(u32 attr, u16 colour, const s32 p[9]) {
  GX_PORT(POLYGON_ATTR) = attr;
  GX_PORT(COLOR) = colour;
  GX_PORT(BEGIN_VTXS) = 0;
  for (u32 v = 0; v < 3; v++) vertex(p[3 * v], p[3 * v + 1], p[3 * v + 2]);
  GX_PORT(END_VTXS) = 0;
}

// Fog at shift 15: the far quad lies 2^21 past the offset, where ((d - offset) >> 2) << 15
// passes 2^32 (full fog; entry 0 is clear); the near one in front of it; one across it.
static void still_fog(void) {
  DISP3DCNT = 0x0080 | 15u << 8;
  FOG_COLOR = 0x001F6318u;
  FOG_OFFSET = 0x6000;
  for (u32 i = 0; i < 8; i++) {
    u32 word = 0;
    for (u32 k = 0; k < 4; k++) {
      const u32 entry = 4 * i + k, density = entry * 4 > 127 ? 127 : entry * 4;  // entry 0 clear
      word |= density << (8 * k);
    }
    FOG_TABLE(i) = word;
  }
  identity_view();
  quad(BOTH_FACES | OPAQUE | FOG_BIT | ID(1), 0x001F, -ONE * 9 / 10, ONE * 8 / 10, -ONE / 10, -ONE * 8 / 10,
       ONE * 9 / 10, ONE * 9 / 10);
  quad(BOTH_FACES | OPAQUE | FOG_BIT | ID(2), 0x03E0, ONE / 10, ONE * 8 / 10, ONE * 9 / 10, ONE / 10, ONE / 4,
       ONE / 4);
  quad(BOTH_FACES | OPAQUE | FOG_BIT | ID(3), 0x7C00, ONE / 10, 0, ONE * 9 / 10, -ONE * 8 / 10, ONE * 45 / 100,
       ONE * 56 / 100);
  GX_PORT(SWAP_BUFFERS) = 0;
}

// A floor from near on the left to far on the right (its depths span far more than 2^19 across
// a line) with a wall at mid depth standing in it.
static void still_floor(void) {
  DISP3DCNT = 0;
  identity_view();
  GX_PORT(POLYGON_ATTR) = BOTH_FACES | OPAQUE | ID(1);
  GX_PORT(BEGIN_VTXS) = 1;
  GX_PORT(COLOR) = 0x0210;
  vertex(-ONE, -ONE, -ONE * 8 / 10);
  GX_PORT(COLOR) = 0x2A5F;
  vertex(ONE, -ONE, ONE * 8 / 10);
  GX_PORT(COLOR) = 0x7FE0;
  vertex(ONE, ONE / 10, ONE * 9 / 10);
  GX_PORT(COLOR) = 0x03FF;
  vertex(-ONE, ONE / 10, -ONE * 7 / 10);
  GX_PORT(END_VTXS) = 0;
  quad(BOTH_FACES | OPAQUE | ID(2), 0x7C00, -ONE * 3 / 10, ONE * 6 / 10, ONE * 3 / 10, -ONE, 0, 0);
  GX_PORT(SWAP_BUFFERS) = 0;
}

// A shadow volume's mask behind the ground and its shadow in front, then a translucent
// polygon over part of them; the translucent polygons keep their order.
static void still_shadow(void) {
  DISP3DCNT = 0x0008;
  identity_view();
  quad(BOTH_FACES | OPAQUE | ID(1), 0x2AE5, -ONE, ONE, ONE, -ONE, ONE / 2, ONE / 2);
  quad(BOTH_FACES | SHADOW_MODE | 16u << 16 | ID(0), 0, -ONE / 2, ONE / 2, ONE * 3 / 10, -ONE / 2, ONE * 8 / 10,
       ONE * 8 / 10);
  quad(BOTH_FACES | SHADOW_MODE | 16u << 16 | ID(2), 0, -ONE / 2, ONE / 2, ONE * 3 / 10, -ONE / 2, ONE / 5, ONE / 5);
  quad(BOTH_FACES | 14u << 16 | ID(3), 0x001F, -ONE / 10, ONE * 7 / 10, ONE * 7 / 10, -ONE * 3 / 10, ONE / 10,
       ONE / 10);
  GX_PORT(SWAP_BUFFERS) = 1;
}

// One-dot polygons (every vertex in one pixel) with and without their display bit, and two
// triangles reaching past the far plane, clipped or hidden by theirs.
static void still_dots_and_far_plane(void) {
  DISP3DCNT = 0;
  DOT_POLYGON_LIMIT = 0x0800;  // w is 1.0: beyond the limit, hidden without the display bit
  identity_view();
  for (u32 i = 0; i < 16; i++) {
    const s32 x = -ONE * 9 / 10 + (s32)i * ONE / 10, y = ONE / 2;
    const s32 p[9] = {x, y, 0, x + 8, y, 0, x, y - 8, 0};
    triangle(BOTH_FACES | OPAQUE | ID(4) | ((i & 1) == 0 ? ONE_DOT_DRAWN : 0), 0x7FFF, p);
  }
  const s32 clipped[9] = {-ONE * 8 / 10, -ONE / 5, ONE / 2, -ONE / 10, -ONE / 5, ONE / 2, -ONE * 45 / 100,
                          -ONE * 9 / 10, ONE * 16 / 10};
  const s32 hidden[9] = {ONE / 10, -ONE / 5, ONE / 2, ONE * 8 / 10, -ONE / 5, ONE / 2, ONE * 45 / 100,
                         -ONE * 9 / 10, ONE * 16 / 10};
  triangle(BOTH_FACES | OPAQUE | ID(5) | FAR_PLANE_DRAWN, 0x03FF, clipped);
  triangle(BOTH_FACES | OPAQUE | ID(6), 0x7C1F, hidden);
  GX_PORT(SWAP_BUFFERS) = 0;
}

// One triangle more than the list holds, in a grid of small ones.
static void still_triangles(void) {
  DISP3DCNT = 0;
  identity_view();
  GX_PORT(POLYGON_ATTR) = BOTH_FACES | OPAQUE | ID(7);
  GX_PORT(BEGIN_VTXS) = 0;
  for (u32 i = 0; i < CAPTURE3D_TRIANGLES; i++) {
    const s32 x = (s32)(i & 63) * 96 - 3072, y = (s32)(i >> 6) * 192 - 3072;
    GX_PORT(COLOR) = (u16)(i * 0x0123u) & 0x7FFF;
    vertex(x, y, 0);
    vertex(x + 64, y, 0);
    vertex(x, y + 96, 0);
  }
  GX_PORT(END_VTXS) = 0;
  while (GXSTAT & (1u << 27)) {
  }
  R->ram_count[0] = RAM_COUNT;
  GX_PORT(SWAP_BUFFERS) = 0;
}

static void read_back(void) {
  const u32 n = R->readbacks[0];
  const volatile u32* range = (const volatile u32*)CAPTURE3D_READ_ADDR;
  u32 sum = 0;
  for (u32 i = 0; i < CAPTURE3D_READ_BYTES / 4; i++) sum += range[i];
  R->cpu_sums[n] = sum;
  DMA3SAD = (u32)range;
  DMA3DAD = (u32)readback;
  DMA3CNT = 0x84000000u | (CAPTURE3D_READ_BYTES / 4);  // 32-bit units, now
  while (DMA3CNT & 0x80000000u) {
  }
  sum = 0;
  for (u32 i = 0; i < CAPTURE3D_READ_BYTES / 4; i++) sum += readback[i];
  R->dma_sums[n] = sum;
  R->readbacks[0] = n + 1;
}

static void set_up(void) {
  for (u32 bank = 0; bank < 9; bank++) saved_vramcnt[bank] = VRAMCNT(bank);
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = 0;  // no two banks meet while they move
  saved_dispcnt_a = DISPCNT_A;
  saved_bg0cnt_a = BG0CNT_A;
  geometry_cube_textures(1);
  VRAMCNT(0) = 0x80;  // bank A in LCDC: the captures and the picture shown
  for (u32 i = 0; i < 0x20000 / 4; i++) LCDC_A[i] = 0;
  POWCNT1 |= 0x000C;
  DISP3DCNT = 0x0009;  // textures and alpha blending
  CLEAR_COLOR = 0x3F000000u;
  CLEAR_DEPTH = 0x7FFF;
  BG0CNT_A = 0;
  DISPCNT_A = SHOW_BANK_A;
}

static void tear_down(void) {
  DISP3DCNT = 0;
  DISPCNT_A = saved_dispcnt_a;
  BG0CNT_A = saved_bg0cnt_a;
  geometry_cube_textures(0);
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = 0;
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = saved_vramcnt[bank];
}

void capture3d_frame(u32 frame) {
  if (frame < CAPTURE3D_FIRST || frame > CAPTURE3D_LAST) return;
  R->steps[0]++;
  const u32 k = frame - CAPTURE3D_FIRST;
  if (frame < CAPTURE3D_STILLS_FIRST) {
    if (k == 0) set_up();
    if (k == 9) read_back();  // capture 7, from the frame before
    geometry_send_cube(k * 3);  // shown two frames on
    if (k == 0) return;
    const u32 n = R->captures[0]++;
    R->started_in[n] = frame;
    DISPCAPCNT = CAPTURE_TRAIL;
    return;
  }
  if (frame == CAPTURE3D_LAST) return tear_down();
  const u32 still = frame - CAPTURE3D_STILLS_FIRST;
  if (still == 0) {
    read_back();  // capture 15
    DISPCNT_A = SHOW_3D;
  }
  if ((still & 1) != 0) return;
  switch (still / 2) {
    case 0: still_fog(); break;
    case 1: still_floor(); break;
    case 2: still_shadow(); break;
    case 3: still_dots_and_far_plane(); break;
    case 4: still_triangles(); break;
    default:
      DISP3DCNT = 0x2000;  // a 1 clears the overflow bit
      GX_PORT(SWAP_BUFFERS) = 0;  // an empty list
  }
}
