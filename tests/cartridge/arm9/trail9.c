// The comet trail (common/trail.h): engine A shows bank D while it captures into it, first
// its graphics alone, then the graphics blended with the bank behind a moving comet.
#include "trail.h"

#define R TRAIL
#define DISPCNT_A REG32(0x04000000)
#define BG0CNT_A REG16(0x04000008)
#define BG1CNT_A REG16(0x0400000A)
#define BG0HOFS_A REG16(0x04000010)
#define BG0VOFS_A REG16(0x04000012)
#define BG1HOFS_A REG16(0x04000014)
#define BG1VOFS_A REG16(0x04000016)
#define BLDCNT_A REG16(0x04000050)
#define DISPCAPCNT REG32(0x04000064)
#define MASTER_BRIGHT_A REG16(0x0400006C)
#define VRAMCNT(bank) REG8(0x04000240u + (bank) + ((bank) >= 7 ? 1u : 0u))  // WRAMCNT sits between G and H
#define DMA3SAD REG32(0x040000D4)
#define DMA3DAD REG32(0x040000D8)
#define DMA3CNT REG32(0x040000DC)

#define BANK_A 0
#define BANK_D 3
#define BANK_E 4
#define BG_PALETTE_A ((volatile u16*)0x05000000)
#define OBJ_PALETTE_A ((volatile u16*)0x05000200)
#define OAM_A ((volatile u16*)0x07000000)
#define BG_VRAM_A ((volatile u32*)0x06000000)
#define OBJ_VRAM_A ((volatile u32*)0x06400000)
#define STAR_MAP ((volatile u16*)0x06002000)    // screen block 4
#define GROUND_MAP ((volatile u16*)0x06002800)  // screen block 5

// DISPCNT: BG0, BG1 and 1D sprites, shown as graphics (display mode 1) or from bank D (mode 2).
#define SHOW_GRAPHICS 0x00011310u
#define SHOW_BANK_D 0x000E1310u
// DISPCAPCNT into bank D: the graphics alone, at the bank's start or in its last quarter
// (offset 0x18000, which the display does not show), and the trail: the graphics at 10/16
// over the bank's own picture at 6/16, written back into it.
#define CAPTURE_SCREEN (0x80000000u | 3u << 20 | BANK_D << 16 | 16u)
#define CAPTURE_SQUARE (0x80000000u | 0u << 20 | 3u << 18 | BANK_D << 16 | 16u)
#define CAPTURE_BAND (0x80000000u | 1u << 20 | 3u << 18 | BANK_D << 16 | 16u)
#define CAPTURE_TRAIL (0x80000000u | 2u << 29 | 3u << 20 | BANK_D << 16 | 6u << 8 | 10u)

static u8 saved_vramcnt[9];
static u32 saved_dispcnt;
static u16 saved_bldcnt, saved_bright;
static u16 saved_bg_palette[8], saved_obj_palette[4];
static u16 saved_oam[512];
static u32 readback[TRAIL_READ_BYTES / 4];

static u32 pixels(const u8 row[8]) {
  u32 word = 0;
  for (u32 x = 0; x < 8; x++) word |= (u32)row[x] << (4 * x);
  return word;
}

// Tiles of 4 bits a pixel: 0 empty, 1 a star, 2 the ground's edge, 3 the ground.
static void write_tiles(void) {
  for (u32 i = 0; i < 8; i++) BG_VRAM_A[i] = 0;
  for (u32 y = 0; y < 8; y++) {
    u8 row[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (y == 3) {
      row[2] = row[4] = 2;
      row[3] = 1;
    } else if (y == 2 || y == 4) {
      row[3] = 2;
    }
    BG_VRAM_A[8 + y] = pixels(row);
  }
  for (u32 y = 0; y < 8; y++) BG_VRAM_A[16 + y] = y < 2 ? 0x33333333u : 0x44444444u;
  for (u32 y = 0; y < 8; y++) BG_VRAM_A[24 + y] = (y & 3) == 1 ? 0x44434444u : 0x44444444u;
}

// The stars where a small generator says so, and three rows of ground at the bottom.
static void write_maps(void) {
  u32 seed = 0x2545F491u;
  for (u32 i = 0; i < 32 * 32; i++) {
    seed = seed * 1664525u + 1013904223u;
    STAR_MAP[i] = (seed >> 28) == 0 ? 1 : 0;
    const u32 y = i / 32;
    GROUND_MAP[i] = y == 21 ? 2 : y == 22 || y == 23 ? 3 : 0;
  }
}

// A 16x16 comet in engine A's OBJ memory: a yellow core in an orange glow with a red rim.
static void write_comet(void) {
  for (u32 tile = 0; tile < 4; tile++)
    for (u32 y = 0; y < 8; y++) {
      u8 row[8];
      for (u32 x = 0; x < 8; x++) {
        const s32 dx = (s32)((tile & 1) * 8 + x) - 8, dy = (s32)((tile >> 1) * 8 + y) - 8;
        const s32 d = dx * dx + dy * dy;
        row[x] = d < 10 ? 1 : d < 30 ? 2 : d < 56 ? 3 : 0;
      }
      OBJ_VRAM_A[tile * 8 + y] = pixels(row);
    }
}

static void set_up(void) {
  for (u32 bank = 0; bank < 9; bank++) saved_vramcnt[bank] = VRAMCNT(bank);
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = 0;  // no two banks meet while they move
  VRAMCNT(BANK_A) = 0x81;  // engine A's BGs
  VRAMCNT(BANK_D) = 0x80;  // LCDC: the display shows it and the captures write it
  VRAMCNT(BANK_E) = 0x82;  // engine A's sprites
  saved_dispcnt = DISPCNT_A;
  saved_bldcnt = BLDCNT_A;
  saved_bright = MASTER_BRIGHT_A;
  for (u32 i = 0; i < 8; i++) saved_bg_palette[i] = BG_PALETTE_A[i];
  for (u32 i = 0; i < 4; i++) saved_obj_palette[i] = OBJ_PALETTE_A[i];
  for (u32 i = 0; i < 512; i++) saved_oam[i] = OAM_A[i];
  for (u32 i = 0; i < 128; i++) OAM_A[i * 4] = 0x0200;  // every sprite hidden
  write_tiles();
  write_maps();
  write_comet();
  static const u16 bg_colours[5] = {0x2020, 0x7FFF, 0x5294, 0x0300, 0x01A0};
  for (u32 i = 0; i < 5; i++) BG_PALETTE_A[i] = bg_colours[i];
  OBJ_PALETTE_A[1] = 0x03FF;
  OBJ_PALETTE_A[2] = 0x021F;
  OBJ_PALETTE_A[3] = 0x001A;
  BG0CNT_A = 4 << 8 | 3;  // the stars, at the back
  BG1CNT_A = 5 << 8 | 2;  // the ground
  BG0VOFS_A = 0;
  BG1HOFS_A = 0;
  BG1VOFS_A = 0;
  BLDCNT_A = 0;
  MASTER_BRIGHT_A = 0;
  DISPCNT_A = SHOW_GRAPHICS;
}

static void tear_down(void) {
  DISPCNT_A = saved_dispcnt;
  BLDCNT_A = saved_bldcnt;
  MASTER_BRIGHT_A = saved_bright;
  BG0CNT_A = 0;
  BG1CNT_A = 0;
  BG0HOFS_A = 0;
  for (u32 i = 0; i < 8; i++) BG_PALETTE_A[i] = saved_bg_palette[i];
  for (u32 i = 0; i < 4; i++) OBJ_PALETTE_A[i] = saved_obj_palette[i];
  for (u32 i = 0; i < 512; i++) OAM_A[i] = saved_oam[i];
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = 0;
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = saved_vramcnt[bank];
}

// The previous capture's range, read by the CPU or copied into main RAM by a DMA first.
static void read_back(u32 frame) {
  const u32 n = R->readbacks[0];
  const volatile u32* range = (const volatile u32*)TRAIL_READ_ADDR;
  if (n == TRAIL_DMA_READBACK) {
    DMA3SAD = TRAIL_READ_ADDR;
    DMA3DAD = (u32)readback;
    DMA3CNT = 0x84000000u | (TRAIL_READ_BYTES / 4);  // 32-bit units, now
    while (DMA3CNT & 0x80000000u) {
    }
    range = readback;
    R->dma_readbacks[0]++;
  }
  u32 sum = 0;
  for (u32 i = 0; i < TRAIL_READ_BYTES / 4; i++) sum += range[i];
  R->sums[n] = sum;
  R->read_in[n] = frame;
  R->readbacks[0] = n + 1;
}

static void start_capture(u32 frame, u32 dispcapcnt) {
  const u32 n = R->captures[0];
  R->started_in[n] = frame;
  DISPCAPCNT = dispcapcnt;
  if (VCOUNT < 192) R->late_starts[0]++;
  R->captures[0] = n + 1;
}

void trail_frame(u32 frame) {
  if (frame < TRAIL_FIRST || frame > TRAIL_LAST) return;
  R->steps[0]++;
  const u32 k = frame - TRAIL_FIRST;
  if (k == 0) set_up();
  if (k >= TRAIL_CAPTURES - TRAIL_READBACKS + 1) read_back(frame);
  if (k == TRAIL_CAPTURES) return tear_down();
  if (k == 1) DISPCNT_A = SHOW_BANK_D;  // the first capture is there now
  BG0HOFS_A = (u16)(2 * k);             // the stars drift behind the comet
  OAM_A[0] = TRAIL_COMET_Y;             // square, 4 bits a pixel
  OAM_A[1] = (u16)(1u << 14 | (8 + 17 * k));  // 16x16
  OAM_A[2] = 0;
  static const u32 alone[TRAIL_BLENDS_FIRST] = {CAPTURE_SCREEN, CAPTURE_SQUARE, CAPTURE_BAND};
  start_capture(frame, k < TRAIL_BLENDS_FIRST ? alone[k] : CAPTURE_TRAIL);
}
