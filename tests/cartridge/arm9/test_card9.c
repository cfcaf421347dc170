// The still test card (common/test_card.h): BG0 of both engines over a backdrop of the screen's
// colour, its map empty but for the two corner blocks. What the card overwrites is kept and put
// back at the tear-down, but for BG0's scroll, which cannot be read: it stays at 0.
#include "test_card.h"

#define R TEST_CARD
#define DISPCNT_A REG32(0x04000000)
#define DISPCNT_B REG32(0x04001000)
#define BG0CNT(engine) REG16(0x04000008u + (engine) * 0x1000u)
#define BG0HOFS(engine) REG16(0x04000010u + (engine) * 0x1000u)
#define BG0VOFS(engine) REG16(0x04000012u + (engine) * 0x1000u)
#define BLDCNT(engine) REG16(0x04000050u + (engine) * 0x1000u)
#define MASTER_BRIGHT(engine) REG16(0x0400006Cu + (engine) * 0x1000u)
#define POWCNT1 REG16(0x04000304)
#define VRAMCNT(bank) REG8(0x04000240u + (bank) + ((bank) >= 7 ? 1u : 0u))  // WRAMCNT sits between G and H

#define BANK_A 0
#define BANK_C 2
#define ENGINES 2
#define SHOW_BG0 0x00010100u  // display mode 1 (graphics), BG0 alone
#define BG0_MAP_BASE 4        // screen block 4, tiles from the engine's BG base
#define TILE_WORDS 8          // 8x8 pixels at 4 bits
#define CARD_TILES 3          // empty, the origin's colour, the corner's colour
#define MAP_ENTRIES (32 * 32)

static volatile u32* bg_vram(u32 engine) { return (volatile u32*)(engine == 0 ? 0x06000000u : 0x06200000u); }
static volatile u16* bg_map(u32 engine) {
  return (volatile u16*)((u32)bg_vram(engine) + BG0_MAP_BASE * 0x800u);
}
static volatile u16* bg_palette(u32 engine) { return (volatile u16*)(engine == 0 ? 0x05000000u : 0x05000400u); }

struct EngineState {
  u32 dispcnt;
  u16 bg0cnt, bldcnt, bright;
  u16 palette[3];
  u32 tiles[CARD_TILES * TILE_WORDS];
  u16 map[MAP_ENTRIES];
};

static u8 saved_vramcnt[9];
static u16 saved_powcnt;
static struct EngineState saved[ENGINES];

static void save_engine(u32 e) {
  struct EngineState* s = &saved[e];
  s->dispcnt = e == 0 ? DISPCNT_A : DISPCNT_B;
  s->bg0cnt = BG0CNT(e);
  s->bldcnt = BLDCNT(e);
  s->bright = MASTER_BRIGHT(e);
  for (u32 i = 0; i < 3; i++) s->palette[i] = bg_palette(e)[i];
  for (u32 i = 0; i < CARD_TILES * TILE_WORDS; i++) s->tiles[i] = bg_vram(e)[i];
  for (u32 i = 0; i < MAP_ENTRIES; i++) s->map[i] = bg_map(e)[i];
}

static void restore_engine(u32 e) {
  const struct EngineState* s = &saved[e];
  for (u32 i = 0; i < MAP_ENTRIES; i++) bg_map(e)[i] = s->map[i];
  for (u32 i = 0; i < CARD_TILES * TILE_WORDS; i++) bg_vram(e)[i] = s->tiles[i];
  for (u32 i = 0; i < 3; i++) bg_palette(e)[i] = s->palette[i];
  MASTER_BRIGHT(e) = s->bright;
  BLDCNT(e) = s->bldcnt;
  BG0CNT(e) = s->bg0cnt;
  if (e == 0)
    DISPCNT_A = s->dispcnt;
  else
    DISPCNT_B = s->dispcnt;
}

// Tile 1 all colour 1, tile 2 all colour 2; the origin's block is 2x2 tiles, the corner's one.
static void draw_card(u32 e, u16 colour) {
  volatile u32* tiles = bg_vram(e);
  for (u32 i = 0; i < TILE_WORDS; i++) {
    tiles[i] = 0;
    tiles[TILE_WORDS + i] = 0x11111111u;
    tiles[2 * TILE_WORDS + i] = 0x22222222u;
  }
  volatile u16* map = bg_map(e);
  for (u32 i = 0; i < MAP_ENTRIES; i++) map[i] = 0;
  const u32 origin_tiles = TEST_CARD_ORIGIN_SIZE / 8;
  for (u32 y = 0; y < origin_tiles; y++)
    for (u32 x = 0; x < origin_tiles; x++) map[y * 32 + x] = 1;
  const u32 corner_tiles = TEST_CARD_CORNER_SIZE / 8;
  for (u32 y = 0; y < corner_tiles; y++)
    for (u32 x = 32 - corner_tiles; x < 32; x++) map[y * 32 + x] = 2;
  bg_palette(e)[0] = colour;
  bg_palette(e)[1] = TEST_CARD_ORIGIN;
  bg_palette(e)[2] = TEST_CARD_CORNER;
  BG0CNT(e) = BG0_MAP_BASE << 8;
  BG0HOFS(e) = 0;
  BG0VOFS(e) = 0;
  BLDCNT(e) = 0;
  MASTER_BRIGHT(e) = 0;
  if (e == 0)
    DISPCNT_A = SHOW_BG0;
  else
    DISPCNT_B = SHOW_BG0;
}

static void set_up(u32 frame) {
  for (u32 bank = 0; bank < 9; bank++) saved_vramcnt[bank] = VRAMCNT(bank);
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = 0;  // no two banks meet while they move
  VRAMCNT(BANK_A) = 0x81;  // engine A's BGs
  VRAMCNT(BANK_C) = 0x84;  // engine B's BGs
  saved_powcnt = POWCNT1;
  POWCNT1 = saved_powcnt | 0x8000;  // engine A on the top screen
  for (u32 e = 0; e < ENGINES; e++) save_engine(e);
  draw_card(0, TEST_CARD_TOP);
  draw_card(1, TEST_CARD_BOTTOM);
  R->set_up_in[0] = frame;
}

static void tear_down(u32 frame) {
  for (u32 e = 0; e < ENGINES; e++) restore_engine(e);
  POWCNT1 = saved_powcnt;
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = 0;
  for (u32 bank = 0; bank < 9; bank++) VRAMCNT(bank) = saved_vramcnt[bank];
  R->torn_down_in[0] = frame;
}

void test_card_frame(u32 frame) {
  if (frame < TEST_CARD_FIRST || frame > TEST_CARD_LAST) return;
  R->steps[0]++;
  if (frame == TEST_CARD_FIRST) set_up(frame);
  if (frame == TEST_CARD_LAST) tear_down(frame);
}
