// The 3D scene: the cube's commands are listed once per frame, then sent as packed GXFIFO words,
// through the command ports or by a GXFIFO DMA of the packed words; then the frames of the
// one-off checks (see geometry.h).
#include "geometry.h"

#include "os.h"

#define R GX_RESULTS
#define GXFIFO REG32(0x04000400)
#define GXSTAT REG32(0x04000600)
#define RAM_COUNT REG32(0x04000604)
#define DISP3DCNT REG16(0x04000060)
#define POWCNT1 REG16(0x04000304)
#define GX_PORT(command) REG32(0x04000400u + 4u * (command))
#define DMA0SAD REG32(0x040000B0)
#define DMA0DAD REG32(0x040000B4)
#define DMA0CNT REG32(0x040000B8)
#define IRQ_GXFIFO (1u << 21)

enum {
  MTX_MODE = 0x10,
  MTX_PUSH = 0x11,
  MTX_POP = 0x12,
  MTX_IDENTITY = 0x15,
  MTX_LOAD_4x4 = 0x16,
  MTX_MULT_3x3 = 0x1A,
  MTX_TRANS = 0x1C,
  NORMAL = 0x21,
  TEXCOORD = 0x22,
  VTX_16 = 0x23,
  POLYGON_ATTR = 0x29,
  TEXIMAGE_PARAM = 0x2A,
  PLTT_BASE = 0x2B,
  DIF_AMB = 0x30,
  SPE_EMI = 0x31,
  LIGHT_VECTOR = 0x32,
  LIGHT_COLOR = 0x33,
  BEGIN_VTXS = 0x40,
  END_VTXS = 0x41,
  SWAP_BUFFERS = 0x50,
  VIEWPORT = 0x60,
  BOX_TEST = 0x70,
  POS_TEST = 0x71,
  VEC_TEST = 0x72
};

#define MAX_COMMANDS 160
#define MAX_PARAMS 480

static u8 commands[MAX_COMMANDS];
static u8 param_counts[MAX_COMMANDS];
static u32 params[MAX_PARAMS];
static u32 command_total, param_total;
static u32 packed[MAX_COMMANDS / 4 + MAX_PARAMS + 4];
static u32 packed_total;
static volatile u32 fifo_irqs;

static void add(u32 command, u32 count, const u32* p) {
  commands[command_total] = (u8)command;
  param_counts[command_total] = (u8)count;
  command_total++;
  for (u32 i = 0; i < count; i++) params[param_total++] = p[i];
}

static void add0(u32 command) { add(command, 0, 0); }

static void add1(u32 command, u32 a) { add(command, 1, &a); }

static void add2(u32 command, u32 a, u32 b) {
  u32 p[2] = {a, b};
  add(command, 2, p);
}

static void add3(u32 command, u32 a, u32 b, u32 c) {
  u32 p[3] = {a, b, c};
  add(command, 3, p);
}

static u32 half(s32 v) { return (u32)v & 0xFFFF; }

// Up to four command bytes a word, each group's parameters after it.
static void pack(void) {
  u32 at = 0, first_param = 0;
  packed_total = 0;
  for (u32 i = 0; i < command_total; i += 4) {
    u32 word = 0, end = i + 4 < command_total ? i + 4 : command_total;
    for (u32 k = i; k < end; k++) word |= (u32)commands[k] << (8 * (k - i));
    packed[packed_total++] = word;
    for (u32 k = i; k < end; k++) at += param_counts[k];
    while (first_param < at) packed[packed_total++] = params[first_param++];
  }
}

static void send_packed(void) {
  pack();
  for (u32 i = 0; i < packed_total; i++) GXFIFO = packed[i];
}

static void send_ports(void) {
  u32 at = 0;
  for (u32 i = 0; i < command_total; i++) {
    if (param_counts[i] == 0) GX_PORT(commands[i]) = 0;
    for (u32 k = 0; k < param_counts[i]; k++) GX_PORT(commands[i]) = params[at++];
  }
}

// The geometry FIFO's DMA: 32-bit words to a fixed destination, started while the FIFO is below half.
static u32 send_dma(void) {
  pack();
  DMA0CNT = 0;
  DMA0SAD = (u32)packed;
  DMA0DAD = 0x04000400u;
  DMA0CNT = 0xBC400000u | packed_total;
  while (DMA0CNT & 0x80000000u) {
  }
  return DMA0CNT;
}

// A turn of `steps` sixty-fourths as a 3x3 matrix about Y (axis 1) or X (axis 0).
static void add_turn(u32 axis, u32 steps) {
  u32 q = steps & 63, k = q & 15;
  s32 s = (q & 16) ? gx_sine[16 - k] : gx_sine[k];
  s32 c = (q & 16) ? gx_sine[k] : gx_sine[16 - k];
  if (q & 32) s = -s;
  if (((q + 16) & 63) >= 32) c = -c;
  u32 m[9];
  if (axis == 1) {
    u32 y[9] = {(u32)c, 0, (u32)-s, 0, 4096, 0, (u32)s, 0, (u32)c};
    for (u32 i = 0; i < 9; i++) m[i] = y[i];
  } else {
    u32 x[9] = {4096, 0, 0, 0, (u32)c, (u32)s, 0, (u32)-s, (u32)c};
    for (u32 i = 0; i < 9; i++) m[i] = x[i];
  }
  add(MTX_MULT_3x3, 9, m);
}

// The view: the projection, the position matrix at the cube's place and turn, the light.
static void add_view(u32 angle) {
  add1(MTX_MODE, 0);
  add(MTX_LOAD_4x4, 16, (const u32*)gx_projection);
  add1(MTX_MODE, 2);
  add0(MTX_IDENTITY);
  add1(LIGHT_VECTOR, GX_LIGHT_VECTOR);  // in view space: before the cube's turn
  add1(LIGHT_COLOR, GX_LIGHT_COLOR);
  add3(MTX_TRANS, 0, 0, (u32)GX_DISTANCE);
  add_turn(0, GX_TILT);
  add_turn(1, angle);
}

static void list_cube(u32 angle) {
  command_total = param_total = 0;
  add1(VIEWPORT, 0xBFFF0000u);
  add_view(angle);
  add1(DIF_AMB, GX_DIF_AMB);
  add1(SPE_EMI, GX_SPE_EMI);
  add1(POLYGON_ATTR, GX_POLYGON_ATTR);
  for (u32 f = 0; f < 6; f++) {
    add0(MTX_PUSH);  // each face on the cube's matrix, kept for the next
    add1(TEXIMAGE_PARAM, gx_face_textures[f]);
    add1(PLTT_BASE, gx_face_palettes[f]);
    add1(BEGIN_VTXS, 2);
    add1(NORMAL, ((u32)gx_face_normals[f][0] & 0x3FF) | ((u32)gx_face_normals[f][1] & 0x3FF) << 10 |
                     ((u32)gx_face_normals[f][2] & 0x3FF) << 20);
    for (u32 v = 0; v < 4; v++) {
      const short* p = gx_corners[gx_faces[f][v]];
      add1(TEXCOORD, half(gx_texcoords[v][0]) | half(gx_texcoords[v][1]) << 16);
      add2(VTX_16, half(p[0]) | half(p[1]) << 16, half(p[2]));
    }
    add0(END_VTXS);
    add1(MTX_POP, 1);
  }
  add1(SWAP_BUFFERS, 0);
}

#define VRAMCNT_B REG8(0x04000241)
#define VRAMCNT_D REG8(0x04000243)
#define VRAMCNT_E REG8(0x04000244)
#define LCDC_B ((volatile u16*)0x06820000)
#define LCDC_D ((volatile u16*)0x06860000)
#define LCDC_E ((volatile u16*)0x06880000)

// Where texel (x, y) of a w-texel-wide texture starts, in bits from its first byte: in rows,
// or in the 4x4 format's 32-bit blocks of four 8-bit rows.
static u32 texel_bit(u32 format, u32 width_log2, u32 x, u32 y) {
  static const u8 kBits[8] = {0, 8, 2, 4, 8, 2, 8, 16};
  if (format == 5) return ((y >> 2 << (width_log2 - 2)) + (x >> 2)) * 32 + (y & 3) * 8 + (x & 3) * 2;
  return ((y << width_log2) + x) * kBits[format];
}

// The faces' pictures packed into bank D, the 4x4 face's index words into bank B and the
// palettes into bank E, written through LCDC and then given to the texture image slots 0 and 1
// and the palette slots; `fill` 0 clears them again.
static void write_textures(u32 fill) {
  VRAMCNT_B = 0x80;
  VRAMCNT_D = 0x80;
  VRAMCNT_E = 0x80;
  for (u32 f = 0; f < 6; f++) {
    const u32 param = gx_face_textures[f], format = (param >> 26) & 7, width_log2 = 3 + ((param >> 20) & 7);
    const u32 height_log2 = 3 + ((param >> 23) & 7);
    volatile u16* at = LCDC_D + CUBE_TEXEL_BASE(f) / 2;
    const u32 end = texel_bit(format, width_log2, 0, 1u << height_log2) / 16;
    for (u32 i = 0; i < end; i++) at[i] = 0;
    if (fill)
      for (u32 y = 0; y < (1u << height_log2); y++)
        for (u32 x = 0; x < (1u << width_log2); x++) {
          const u32 bit = texel_bit(format, width_log2, x, y);
          at[bit >> 4] |= (u16)(cube_texel(f, x, y) << (bit & 15));
        }
    if (format == 5)
      for (u32 k = 0; k < (1u << (width_log2 + height_log2 - 4)); k++)
        LCDC_B[CUBE_INDEX_BASE(f) / 2 + k] =
            fill ? cube_block_index(k & ((1u << (width_log2 - 2)) - 1), k >> (width_log2 - 2)) : 0;
  }
  for (u32 i = 0; i < CUBE_PALETTE_HALVES; i++) LCDC_E[i] = fill ? cube_palette(i) : 0;
  if (!fill) {
    VRAMCNT_B = 0;
    VRAMCNT_D = 0;
    VRAMCNT_E = 0;
    return;
  }
  VRAMCNT_B = 0x8B;  // texture image slot 1
  VRAMCNT_D = 0x83;  // texture image slot 0
  VRAMCNT_E = 0x83;  // texture palette slots 0-3
}

static void write_render_registers(void) {
  POWCNT1 |= 0x000C;  // the 3D rendering and geometry engines
  DISP3DCNT = GX_DISP3DCNT;
  REG32(0x04000350) = GX_CLEAR_COLOR;
  REG16(0x04000354) = GX_CLEAR_DEPTH;
  REG16(0x04000340) = GX_ALPHA_TEST_REF;
  REG32(0x04000358) = GX_FOG_COLOR;
  REG16(0x0400035C) = GX_FOG_OFFSET;
  for (u32 i = 0; i < 8; i++) REG16(0x04000330 + 2 * i) = (u16)GX_EDGE_COLOR(i);
  for (u32 i = 0; i < 32; i += 4)
    REG32(0x04000360 + i) = GX_FOG_DENSITY(i) | GX_FOG_DENSITY(i + 1) << 8 | GX_FOG_DENSITY(i + 2) << 16 |
                            GX_FOG_DENSITY(i + 3) << 24;
  for (u32 i = 0; i < 32; i++) REG16(0x04000380 + 2 * i) = (u16)GX_TOON(i);
}

static void wait_tests(void) {
  while (GXSTAT & 1) {
  }
}

static void wait_idle(void) {
  while (GXSTAT & (1u << 27)) {
  }
}

static void run_tests(void) {
  // The projection stack holds one matrix: a second push overflows it.
  GX_PORT(MTX_MODE) = 0;
  GX_PORT(MTX_PUSH) = 0;
  GX_PORT(MTX_PUSH) = 0;
  wait_idle();
  R->stack_gxstat[0] = GXSTAT;
  GXSTAT = 0x8000;
  R->stack_gxstat[1] = GXSTAT;
  command_total = param_total = 0;
  add_view(gx_angles[0]);
  send_ports();
  GX_PORT(BOX_TEST) = GX_BOX_INSIDE_0;
  GX_PORT(BOX_TEST) = GX_BOX_INSIDE_1;
  GX_PORT(BOX_TEST) = GX_BOX_INSIDE_2;
  wait_tests();
  R->box_inside[0] = (GXSTAT >> 1) & 1;
  GX_PORT(BOX_TEST) = GX_BOX_OUTSIDE_0;
  GX_PORT(BOX_TEST) = GX_BOX_OUTSIDE_1;
  GX_PORT(BOX_TEST) = GX_BOX_OUTSIDE_2;
  wait_tests();
  R->box_outside[0] = (GXSTAT >> 1) & 1;
  GX_PORT(POS_TEST) = GX_POS_TEST_0;
  GX_PORT(POS_TEST) = GX_POS_TEST_1;
  wait_tests();
  for (u32 i = 0; i < 4; i++) R->pos_result[i] = REG32(0x04000620 + 4 * i);
  GX_PORT(VEC_TEST) = GX_VEC_TEST;
  wait_tests();
  for (u32 i = 0; i < 3; i++) R->vec_result[i] = REG16(0x04000630 + 2 * i);
  for (u32 i = 0; i < 16; i++) R->clipmtx[i] = REG32(0x04000640 + 4 * i);
  for (u32 i = 0; i < 9; i++) R->vecmtx[i] = REG32(0x04000680 + 4 * i);
  GX_PORT(SWAP_BUFFERS) = 0;
  R->swap_gxstat[0] = GXSTAT;
}

static void fifo_handler(void) {
  fifo_irqs++;
  GXSTAT = 0;  // mode 0: an empty FIFO would raise it again at once
  IE &= ~IRQ_GXFIFO;
}

static void fifo_interrupt(void) {
  os_set_irq_handler(IRQ_GXFIFO, fifo_handler);
  IF = IRQ_GXFIFO;
  IE |= IRQ_GXFIFO;
  GXSTAT = 1u << 30;  // below half full
  const u32 line = VCOUNT;
  while (fifo_irqs == 0 && VCOUNT == line) {  // taken at once; a line at most
  }
  IF = IRQ_GXFIFO;
  R->fifo_irqs[0] = fifo_irqs;
}

// One more triangle than the list holds; the last one cannot be stored.
static void overflow(void) {
  R->overflow_disp3dcnt[0] = DISP3DCNT;
  GX_PORT(MTX_MODE) = 0;
  GX_PORT(MTX_IDENTITY) = 0;
  GX_PORT(MTX_MODE) = 2;
  GX_PORT(MTX_IDENTITY) = 0;
  GX_PORT(POLYGON_ATTR) = 0x001F00C0u;
  GX_PORT(BEGIN_VTXS) = 0;
  for (u32 i = 0; i < GX_OVERFLOW_TRIANGLES; i++) {
    const u32 x = (i & 63) * 96 - 3072, y = (i >> 6) * 192 - 3072;
    GX_PORT(VTX_16) = half((s32)x) | half((s32)y) << 16;
    GX_PORT(VTX_16) = 0;
    GX_PORT(VTX_16) = half((s32)x + 64) | half((s32)y) << 16;
    GX_PORT(VTX_16) = 0;
    GX_PORT(VTX_16) = half((s32)x) | half((s32)y + 64) << 16;
    GX_PORT(VTX_16) = 0;
  }
  GX_PORT(END_VTXS) = 0;
  wait_idle();
  R->overflow_ram_count[0] = RAM_COUNT;
  R->overflow_disp3dcnt[1] = DISP3DCNT;
  GX_PORT(SWAP_BUFFERS) = 0;
}

void geometry_cube_textures(u32 fill) { write_textures(fill); }

void geometry_send_cube(u32 angle) {
  list_cube(angle);
  send_ports();
}

void geometry_frame(u32 frame) {
  if (frame < GX_FIRST || frame > GX_LAST) return;
  R->steps[0]++;
  if (frame == GX_FIRST) {
    write_render_registers();
    write_textures(1);
  }
  if (frame < GX_TESTS_FRAME) {
    const u32 k = frame - GX_FIRST, way = k % GX_WAYS;
    R->cube_frames[k] = frame;
    list_cube(gx_angles[k / GX_WAYS]);
    if (way == 0)
      send_packed();
    else if (way == 1)
      send_ports();
    else
      R->dma_left[k / GX_WAYS] = send_dma();
  } else if (frame == GX_TESTS_FRAME) {
    run_tests();
  } else if (frame == GX_AFTER_SWAP_FRAME) {
    R->swap_gxstat[1] = GXSTAT;
    fifo_interrupt();
  } else if (frame == GX_OVERFLOW_FRAME) {
    overflow();
  } else {
    DISP3DCNT = GX_DISP3DCNT | 0x2000;  // a 1 clears the overflow bit
    R->overflow_disp3dcnt[2] = DISP3DCNT;
    GX_PORT(SWAP_BUFFERS) = 0;  // the scene leaves an empty list
    write_textures(0);           // and VRAM as it found it
  }
}
