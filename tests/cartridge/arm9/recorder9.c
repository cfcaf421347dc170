// The run recorder's exercise: a BG the snapshots can rebuild, lines that change it, one DMA a
// frame, many timer values and the keys (common/recorder.h).
#include "recorder.h"

// Runs a short BG0 scene on engine A between two frame numbers. The first frame builds tiles, map
// and palette, each frame in the range then changes colours and scroll at fixed scanlines, and the
// frame after the last clears it all again.
#define DISPCNT_A REG32(0x04000000)
#define BG0CNT_A REG16(0x04000008)
#define BG0HOFS_A REG16(0x04000010)
#define VRAMCNT_A REG8(0x04000240)
#define TM1CNT_L REG16(0x04000104)
#define KEYINPUT REG16(0x04000130)
#define DMA3SAD REG32(0x040000D4)
#define DMA3DAD REG32(0x040000D8)
#define DMA3CNT REG32(0x040000DC)
#define BG_PALETTE ((volatile u16*)0x05000000)
#define VRAM_A ((volatile u16*)0x06000000)

// Four 4-bit tiles of 16 halfwords, lowest nibble leftmost: 0x0123, 0x3210 draws 3 2 1 0 0 1 2 3.
const u16 recorder_tiles[64] = {
    0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111,
    0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x2121, 0x1212, 0x2121, 0x1212, 0x2121, 0x1212,
    0x2121, 0x1212, 0x2121, 0x1212, 0x2121, 0x1212, 0x2121, 0x1212, 0x2121, 0x1212, 0x3333,
    0x0000, 0x3333, 0x0000, 0x3333, 0x0000, 0x3333, 0x0000, 0x3333, 0x0000, 0x3333, 0x0000,
    0x3333, 0x0000, 0x3333, 0x0000, 0x0123, 0x3210, 0x0123, 0x3210, 0x0123, 0x3210, 0x0123,
    0x3210, 0x0123, 0x3210, 0x0123, 0x3210, 0x0123, 0x3210, 0x0123, 0x3210};

static u8 saved_vramcnt;
static u16 dma_colour;

// Returns at once if the line has passed, so callers must first leave the VBlank, where VCOUNT is
// already 192 or more.
static void wait_line(u32 line) {
  while (VCOUNT < line) {
  }
}

static void set_up(u32 frame) {
  saved_vramcnt = VRAMCNT_A;
  VRAMCNT_A = 0x81;  // engine A BG at 0x06000000
  for (u32 i = 0; i < 64; i++) VRAM_A[RECORDER_TILE_BASE / 2 + i] = recorder_tiles[i];
  // Tiles 8 to 11, shifted by one each row: row 0 starts with 8, row 1 with 9.
  for (u32 i = 0; i < 32 * 32; i++) VRAM_A[RECORDER_MAP_BASE / 2 + i] = (u16)(8 + (i + i / 32) % 4);
  static const u16 colours[4] = {0x0000, 0x001F, 0x03E0, 0x7C00};
  for (u32 i = 0; i < 4; i++) BG_PALETTE[i] = colours[i];
  BG0CNT_A = 4 << 8;  // tiles at 0, the map in screen block 4
  DISPCNT_A = 0x00010100;
  // Writes 0x100 to 0x110; the zero that follows is not in the count of 17.
  for (u32 value = 0; value < 17; value++) TM1CNT_L = (u16)(0x100 + value);
  TM1CNT_L = 0;
  RECORDER->timer_writes = 17;
  RECORDER->first_frame = frame;
}

static void tear_down(void) {
  DISPCNT_A = 0;
  BG0CNT_A = 0;
  BG0HOFS_A = 0;
  for (u32 i = 0; i < 4; i++) BG_PALETTE[i] = 0;
  // Clearing must precede the VRAMCNT write, while bank A is still mapped here.
  for (u32 i = 0; i < 64; i++) VRAM_A[RECORDER_TILE_BASE / 2 + i] = 0;
  for (u32 i = 0; i < 32 * 32; i++) VRAM_A[RECORDER_MAP_BASE / 2 + i] = 0;
  VRAMCNT_A = saved_vramcnt;
}

void recorder_frame(u32 frame) {
  if (frame >= RECORDER_FIRST && frame <= RECORDER_LAST + 1) RECORDER->keyinput = KEYINPUT;
  if (frame < RECORDER_FIRST || frame > RECORDER_LAST + 1) return;
  if (frame == RECORDER_LAST + 1) return tear_down();
  if (frame == RECORDER_FIRST) set_up(frame);
  while (VCOUNT >= 192) {  // the rest of the VBlank
  }
  wait_line(RECORDER_PALETTE_LINE);
  BG_PALETTE[1] = (u16)(frame & 0x1F);
  wait_line(RECORDER_SCROLL_LINE);
  BG0HOFS_A = (u16)frame;
  // Frames above 31 spill from green into blue: 33 gives 0x0420, green 1 and blue 1.
  dma_colour = (u16)(frame << 5);
  DMA3SAD = (u32)&dma_colour;
  DMA3DAD = (u32)&BG_PALETTE[2];
  // Written last, because the enable bit starts the transfer with the addresses set above.
  DMA3CNT = 1u | 0x80000000u;  // one halfword, now
  RECORDER->steps++;
}
