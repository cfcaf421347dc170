// The display capture scene (common/capture.h): the 3D picture on both screens, one frame
// late on the bottom one, then a trail that fades behind a moving sprite.
#include "capture.h"

#include "geometry.h"

#define R CAPTURE
#define DISPCNT_A REG32(0x04000000)
#define BG0CNT_A REG16(0x04000008)
#define BG1CNT_A REG16(0x0400000A)
#define BLDCNT_A REG16(0x04000050)
#define DISP3DCNT REG16(0x04000060)
#define DISPCAPCNT REG32(0x04000064)
#define DISPCNT_B REG32(0x04001000)
#define MASTER_BRIGHT_B REG16(0x0400106C)
#define BLDCNT_B REG16(0x04001050)
#define BG2CNT_B REG16(0x0400100C)
#define BG2PA_B REG16(0x04001020)
#define BG2PB_B REG16(0x04001022)
#define BG2PC_B REG16(0x04001024)
#define BG2PD_B REG16(0x04001026)
#define BG2X_B REG32(0x04001028)
#define BG2Y_B REG32(0x0400102C)
#define POWCNT1 REG16(0x04000304)
#define VRAMCNT(bank) REG8(0x04000240u + (bank) + ((bank) >= 7 ? 1u : 0u))  // WRAMCNT sits between G and H
#define KEYINPUT REG16(0x04000130)
#define KEY_SELECT 0x004u
#define DMA3SAD REG32(0x040000D4)
#define DMA3DAD REG32(0x040000D8)
#define DMA3CNT REG32(0x040000DC)
#define GX_PORT(command) REG32(0x04000400u + 4u * (command))

#define BANK_A 0
#define BANK_B 1
#define BANK_C 2
#define BANK_D 3
#define BANK_E 4
#define BG_PALETTE_A ((volatile u16*)0x05000000)
#define OBJ_PALETTE_A ((volatile u16*)0x05000200)
#define BG_PALETTE_B ((volatile u16*)0x05000400)
#define OAM_A ((volatile u16*)0x07000000)
#define VRAM_A_BG ((volatile u16*)0x06000000)
#define VRAM_E_OBJ ((volatile u16*)0x06400000)
#define LCDC_B ((volatile u16*)0x06820000)
#define LCDC_D ((volatile u16*)0x06860000)

// DISPCAPCNT: the 256x192 picture of source A (the graphics) into bank C, EVA 16, EVB 0.
#define CAPTURE_DUAL (0x80000000u | 3u << 20 | BANK_C << 16 | 16u)
// The trail: the graphics blended half and half with bank B, written back into bank B.
#define CAPTURE_TRAIL (0x80000000u | 2u << 29 | 3u << 20 | BANK_B << 16 | 8u << 8 | 8u)

enum { MTX_MODE = 0x10, MTX_IDENTITY = 0x15, COLOR = 0x20, TEXCOORD = 0x22, VTX_16 = 0x23 };
enum { POLYGON_ATTR = 0x29, TEXIMAGE_PARAM = 0x2A, BEGIN_VTXS = 0x40, END_VTXS = 0x41, SWAP_BUFFERS = 0x50 };
enum { VIEWPORT = 0x60 };

// A 16x16 direct-colour texture: a checker of two warm colours with a white diagonal.
#define TEXTURE_PARAM (7u << 26 | 1u << 23 | 1u << 20 | 3u << 16)
#define POLYGON (1u << 24 | 20u << 16 | 0xC0u)  // polygon ID 1, alpha 20, both faces

static u8 saved_vramcnt[9];
static u32 saved_dispcnt_a, saved_dispcnt_b;
static u16 saved_bright_b, saved_bldcnt_b;
static u16 saved_oam[512];
static u32 readback[CAPTURE_READ_BYTES / 4];
static u32 next_capture;
static u32 stored;

static void write_textures(void) {
  VRAMCNT(BANK_D) = 0x80;
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) {
      u16 colour = ((x >> 2) ^ (y >> 2)) & 1 ? 0x01DF : 0x029F;
      if (x == y) colour = 0x7FFF;
      LCDC_D[y * 16 + x] = (u16)(colour | 0x8000);
    }
  VRAMCNT(BANK_D) = 0x83;  // texture image slot 0
}

// Engine A's BG1: tiles of stripes and squares from bank A, priority 1, under the 3D layer.
static void write_background(void) {
  VRAMCNT(BANK_A) = 0x81;
  for (u32 i = 0; i < 16; i++) VRAM_A_BG[16 + i] = 0x1111;
  for (u32 row = 0; row < 8; row++)
    for (u32 half = 0; half < 2; half++) VRAM_A_BG[32 + row * 2 + half] = row < 4 ? 0x2222 : 0x3333;
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 32; x++) VRAM_A_BG[0x1000 / 2 + y * 32 + x] = (u16)(((x + y) & 1) ? 1 : 2);
  static const u16 colours[4] = {0x0000, 0x2D08, 0x5E6B, 0x4A10};
  for (u32 i = 0; i < 4; i++) BG_PALETTE_A[i] = colours[i];
  BG1CNT_A = 2 << 8 | 1;  // the map in screen block 2
  BG0CNT_A = 0;
  BLDCNT_A = 0x0200;      // BG1 a second target: the translucent 3D layer blends with it
}

// A 16x16 ball in 4 bits a pixel for the trail, in engine A's OBJ memory (bank E).
static void write_sprite(void) {
  VRAMCNT(BANK_E) = 0x82;
  for (u32 tile = 0; tile < 4; tile++)
    for (u32 row = 0; row < 8; row++) {
      const s32 y = (s32)((tile >> 1) * 8 + row) - 8;
      for (u32 half = 0; half < 2; half++) {
        u16 pair = 0;
        for (u32 k = 0; k < 4; k++) {
          const s32 x = (s32)((tile & 1) * 8 + half * 4 + k) - 8;
          const s32 d = x * x + y * y;
          const u32 index = d < 20 ? 2 : d < 60 ? 1 : 0;
          pair = (u16)(pair | index << (4 * k));
        }
        VRAM_E_OBJ[tile * 16 + row * 2 + half] = pair;
      }
    }
  OBJ_PALETTE_A[1] = 0x03FF;
  OBJ_PALETTE_A[2] = 0x001F;
}

static u32 half(s32 v) { return (u32)v & 0xFFFF; }

// The textured square turned by `step` sixty-fourths, drawn with identity matrices.
static void send_square(u32 step) {
  const u32 q = step & 15;
  const s32 s = gx_sine[q], c = gx_sine[16 - q];
  static const s32 corners[4][2] = {{-1600, -1600}, {1600, -1600}, {1600, 1600}, {-1600, 1600}};
  static const u32 texcoords[4] = {0, 256, 256u | 256u << 16, 256u << 16};
  GX_PORT(VIEWPORT) = 0xBFFF0000u;
  GX_PORT(MTX_MODE) = 0;
  GX_PORT(MTX_IDENTITY) = 0;
  GX_PORT(MTX_MODE) = 2;
  GX_PORT(MTX_IDENTITY) = 0;
  GX_PORT(POLYGON_ATTR) = POLYGON;
  GX_PORT(TEXIMAGE_PARAM) = TEXTURE_PARAM;
  GX_PORT(COLOR) = 0x7FFF;
  GX_PORT(BEGIN_VTXS) = 1;  // quads
  for (u32 v = 0; v < 4; v++) {
    const s32 x = (corners[v][0] * c - corners[v][1] * s) >> 12;
    const s32 y = (corners[v][0] * s + corners[v][1] * c) >> 12;
    GX_PORT(TEXCOORD) = texcoords[v];
    GX_PORT(VTX_16) = half(x * 3 / 4) | half(y) << 16;  // the screen is wider than it is high
    GX_PORT(VTX_16) = 0;
  }
  GX_PORT(END_VTXS) = 0;
  GX_PORT(SWAP_BUFFERS) = 0;
}

static void start_capture(u32 frame, u32 dispcapcnt, u32 read_address) {
  const u32 n = next_capture++;
  R->started_in[n] = frame;
  R->read_address[n] = read_address;
  DISPCAPCNT = dispcapcnt;
  if (VCOUNT < 192) R->late_starts[0]++;
  R->captures[0]++;
}

// The previous capture's range, summed as the CPU reads it and again after a DMA into main RAM.
static void read_back(void) {
  const u32 n = R->readbacks[0];
  const volatile u32* range = (const volatile u32*)R->read_address[n];
  u32 sum = 0;
  for (u32 i = 0; i < CAPTURE_READ_BYTES / 4; i++) sum += range[i];
  R->cpu_sums[n] = sum;
  DMA3SAD = (u32)range;
  DMA3DAD = (u32)readback;
  DMA3CNT = 0x84000000u | (CAPTURE_READ_BYTES / 4);  // 32-bit units, now
  while (DMA3CNT & 0x80000000u) {
  }
  sum = 0;
  for (u32 i = 0; i < CAPTURE_READ_BYTES / 4; i++) sum += readback[i];
  R->dma_sums[n] = sum;
  R->readbacks[0] = n + 1;
}

// With Select held, one store into the destination while the capture writes it.
static void store_while_capturing(volatile u16* destination) {
  if (stored || (KEYINPUT & KEY_SELECT) != 0) return;
  stored = 1;
  while (VCOUNT >= 192) {  // the rest of the VBlank
  }
  while (VCOUNT < CAPTURE_STORE_LINE) {
  }
  *destination = 0x7FFF;
  R->select_stores[0]++;
  R->store_address[0] = (u32)destination;
}

static void set_up(void) {
  for (u32 bank = 0; bank < 9; bank++) saved_vramcnt[bank] = VRAMCNT(bank);
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = 0;  // no two banks meet while they move
  saved_dispcnt_a = DISPCNT_A;
  saved_dispcnt_b = DISPCNT_B;
  saved_bright_b = MASTER_BRIGHT_B;
  saved_bldcnt_b = BLDCNT_B;
  MASTER_BRIGHT_B = 0;  // the bottom screen as the capture left it: no fade, no effect
  BLDCNT_B = 0;
  for (u32 i = 0; i < 512; i++) saved_oam[i] = OAM_A[i];
  for (u32 i = 0; i < 128; i++) OAM_A[i * 4] = 0x0200;  // every sprite hidden
  write_textures();
  write_background();
  write_sprite();
  VRAMCNT(BANK_B) = 0x80;
  VRAMCNT(BANK_C) = 0x80;
  POWCNT1 |= 0x000C;              // the 3D rendering and geometry engines
  DISP3DCNT = 0x0009;             // textures and alpha blending
  REG32(0x04000350) = 0x3F000000; // clear: transparent, polygon ID 63
  REG16(0x04000354) = 0x7FFF;
  BG_PALETTE_B[0] = 0x3000;       // engine B's backdrop: a dark blue
  DISPCNT_A = 0x00010308;         // graphics, BG0 the 3D layer, BG1
  DISPCNT_B = 0x00010000;
  BG2PA_B = 0x100;
  BG2PB_B = 0;
  BG2PC_B = 0;
  BG2PD_B = 0x100;
  BG2X_B = 0;
  BG2Y_B = 0;
}

static void tear_down(void) {
  GX_PORT(SWAP_BUFFERS) = 0;  // an empty list
  DISP3DCNT = 0;
  DISPCNT_A = saved_dispcnt_a;
  DISPCNT_B = saved_dispcnt_b;
  MASTER_BRIGHT_B = saved_bright_b;
  BLDCNT_B = saved_bldcnt_b;
  BG1CNT_A = 0;
  BG2CNT_B = 0;
  BLDCNT_A = 0;
  for (u32 i = 0; i < 512; i++) OAM_A[i] = saved_oam[i];
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = 0;
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = saved_vramcnt[bank];
}

void capture_frame(u32 frame) {
  if (frame < CAPTURE_FIRST || frame > CAPTURE_LAST) return;
  R->steps[0]++;
  const u32 k = frame - CAPTURE_FIRST;
  if (frame < CAPTURE_TRAIL_FIRST) {
    if (k == 0) set_up();
    send_square(k * 3);  // shown two frames on, once the swap has handed it over
    if (k == 0) return;
    if ((k & 1) != 0) {
      VRAMCNT(BANK_C) = 0x80;      // LCDC while the capture writes it
      DISPCNT_B = 0x00010000;      // engine B shows its backdrop meanwhile
      start_capture(frame, CAPTURE_DUAL, CAPTURE_DUAL_READ);
      store_while_capturing((volatile u16*)0x06848000u);
    } else {
      read_back();
      VRAMCNT(BANK_C) = 0x84;      // engine B's BG: the picture one frame late
      BG2CNT_B = 0x4084;           // a 256x256 direct-colour bitmap at the bank's start
      DISPCNT_B = 0x00010405;      // graphics, BG mode 5, BG2
    }
    return;
  }
  if (frame == CAPTURE_TRAIL_FIRST) {
    DISPCNT_A = 0x00061210;  // the VRAM display of bank B; BG1 and 1D sprites feed the captures
    DISP3DCNT = 0;
  } else {
    read_back();
  }
  if (frame == CAPTURE_LAST) return tear_down();
  const u32 t = frame - CAPTURE_TRAIL_FIRST;
  OAM_A[0] = CAPTURE_SPRITE_Y;       // square, 4 bits a pixel
  OAM_A[1] = (u16)(1u << 14 | (16 + 22 * t));  // 16x16
  OAM_A[2] = 0;
  start_capture(frame, CAPTURE_TRAIL, CAPTURE_TRAIL_READ);
  store_while_capturing(LCDC_B + 0x8000 / 2);
}
