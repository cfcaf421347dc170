// A frame-by-frame effects scene: text BGs on both engines, BG0 of engine A scrolled by an
// HBlank interrupt and BG0 of engine B by HBlank DMA from a table, and on every frame the
// main thread, polling VCOUNT, changes the palette, the OAM, the screen order, BG1's
// control, a VRAM bank and a tile map entry at chosen lines; the VBlank undoes them.
#include "video9.h"

#include "os.h"

#define DISPCNT_A REG32(0x04000000)
#define BG0CNT_A REG16(0x04000008)
#define BG1CNT_A REG16(0x0400000A)
#define BG0HOFS_A REG16(0x04000010)
#define DISPCNT_B REG32(0x04001000)
#define BG0CNT_B REG16(0x04001008)
#define BG0HOFS_B_ADDR 0x04001010u
#define POWCNT1 REG16(0x04000304)
#define VRAMCNT_A REG8(0x04000240)
#define VRAMCNT_C REG8(0x04000242)
#define DMA3SAD REG32(0x040000D4)
#define DMA3DAD REG32(0x040000D8)
#define DMA3CNT REG32(0x040000DC)
#define IRQ_HBLANK 0x2u

#define BG_PALETTE_A ((volatile u16*)0x05000000)
#define BG_PALETTE_B ((volatile u16*)0x05000400)
#define OAM_WORD_1 REG32(0x07000008)  // sprite 1: attributes 0 and 1
#define VRAM_A ((volatile u16*)0x06000000)  // bank A as engine A's BG
#define VRAM_C_LCDC ((volatile u16*)0x06840000)

#define BG1CNT_VALUE 0x0301   // screen block 3, priority 1
#define BG1CNT_CHANGED 0x0302  // priority 2 from line 101
#define MAP_BLOCK_BG0 (0x1000 / 2)
#define MAP_BLOCK_BG1 (0x1800 / 2)
#define HIDDEN_ROW 30  // below the 24 rows the screen shows

// The scene's part of the results block.
u32 video_first_frame __attribute__((section(".fixedbss.video")));
u32 video_frames __attribute__((section(".fixedbss.video")));
u32 video_hblank_irqs __attribute__((section(".fixedbss.video")));
u32 video_steps __attribute__((section(".fixedbss.video")));
u32 video_late_steps __attribute__((section(".fixedbss.video")));
u32 video_dma_starts __attribute__((section(".fixedbss.video")));

static u16 scroll_table[192];
static u16 saved_backdrop;
static u32 saved_oam;
static u16 saved_map_entry;

static void hblank_scroll(void) {
  BG0HOFS_A = VCOUNT;
  video_hblank_irqs++;
}

// Tile 1 solid in colour 1, tile 2 a checker of colours 2 and 3 (4 bits a pixel).
static void load_tiles(volatile u16* base) {
  for (u32 i = 0; i < 16; i++) base[16 + i] = 0x1111;
  for (u32 row = 0; row < 8; row++)
    for (u32 half = 0; half < 2; half++) base[32 + row * 2 + half] = (row & 2) ? 0x2323 : 0x3232;
}

static void fill_map(volatile u16* map, u32 pattern) {
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 32; x++) map[y * 32 + x] = ((x + y * pattern) % 5 == 0) ? 2 : ((x ^ y) & 4) ? 1 : 0;
}

static void set_up(void) {
  VRAMCNT_A = 0x81;  // engine A BG
  VRAMCNT_C = 0x80;  // LCDC until line 120 of each frame
  load_tiles(VRAM_A);
  fill_map(VRAM_A + MAP_BLOCK_BG0, 3);
  fill_map(VRAM_A + MAP_BLOCK_BG1, 7);
  load_tiles(VRAM_C_LCDC);
  fill_map(VRAM_C_LCDC + MAP_BLOCK_BG0, 2);
  static const u16 colours_a[4] = {0x2D6B, 0x7FE0, 0x001F, 0x03FF};
  static const u16 colours_b[4] = {0x5294, 0x7C1F, 0x03E0, 0x7C00};
  for (u32 i = 0; i < 4; i++) {
    BG_PALETTE_A[i] = colours_a[i];
    BG_PALETTE_B[i] = colours_b[i];
  }
  for (u32 line = 0; line < 192; line++) scroll_table[line] = (u16)(line * 3 / 2);
  BG0CNT_A = 0x0200;  // tiles at 0, map in screen block 2
  BG1CNT_A = BG1CNT_VALUE;
  BG0CNT_B = 0x0200;
  DISPCNT_A = 0x00010300;  // shown, mode 0, BG0 and BG1
  DISPCNT_B = 0x00010100;
  os_set_irq_handler(IRQ_HBLANK, hblank_scroll);
  DISPSTAT |= 1 << 4;
  IE |= IRQ_HBLANK;
  video_first_frame = RESULTS->frames;
}

// Every visible line's HBlank copies one scroll value into engine B's BG0HOFS.
static void start_scroll_dma(void) {
  DMA3CNT = 0;
  DMA3SAD = (u32)scroll_table;
  DMA3DAD = BG0HOFS_B_ADDR;
  DMA3CNT = 1u | (0x8000u | 2u << 11 | 0x200u | 2u << 5) << 16;  // HBlank, repeat, fixed destination
  video_dma_starts++;
}

static void undo(void) {
  BG_PALETTE_A[0] = saved_backdrop;
  OAM_WORD_1 = saved_oam;
  POWCNT1 |= 0x8000;
  BG1CNT_A = BG1CNT_VALUE;
  VRAMCNT_C = 0x80;
  VRAM_A[MAP_BLOCK_BG0 + HIDDEN_ROW * 32 + 5] = saved_map_entry;
}

static void tear_down(void) {
  DMA3CNT = 0;
  IE &= ~IRQ_HBLANK;
  DISPSTAT &= ~(1 << 4);
  DISPCNT_A = 0;
  DISPCNT_B = 0;
}

static void at_line(u32 line) {
  while (VCOUNT < line) {
  }
  if (VCOUNT == line)
    video_steps++;
  else
    video_late_steps++;
}

void video_scene_frame(u32 frame) {
  if (frame < VIDEO_SCENE_FIRST || frame > VIDEO_SCENE_LAST + 1) return;
  if (frame == VIDEO_SCENE_FIRST)
    set_up();
  else
    undo();
  if (frame == VIDEO_SCENE_LAST + 1) return tear_down();
  start_scroll_dma();
  saved_backdrop = BG_PALETTE_A[0];
  saved_oam = OAM_WORD_1;
  saved_map_entry = VRAM_A[MAP_BLOCK_BG0 + HIDDEN_ROW * 32 + 5];
  while (VCOUNT >= 192) {  // the rest of the VBlank
  }
  at_line(10);
  BG_PALETTE_A[0] = (u16)(0x4210 + frame);
  at_line(60);
  OAM_WORD_1 = 0x0200;  // a hidden sprite
  at_line(96);
  POWCNT1 &= ~0x8000;  // engine A to the bottom screen
  at_line(100);
  BG1CNT_A = BG1CNT_CHANGED;
  at_line(120);
  VRAMCNT_C = 0x84;  // engine B BG
  at_line(150);
  VRAM_A[MAP_BLOCK_BG0 + HIDDEN_ROW * 32 + 5] = (u16)(saved_map_entry + 1);  // a row the screen does not show
  video_frames++;
}
