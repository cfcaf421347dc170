// Five small screens of a game on both engines, each about a second long with master
// brightness fades between them: text backgrounds with a wide scrolled map and extended
// palettes, rotating affine backgrounds with affine and mosaic sprites, bitmap backgrounds
// with bitmap sprites, the large bitmap over four banks, and windows with colour effects.
// Every write of a step lands in the VBlank; a scene's set-up runs with its layers off.
#include "scenes.h"

#define IO(engine, offset) (0x04000000u + (engine) * 0x1000u + (offset))
#define DISPCNT(e) REG32(IO(e, 0x00))
#define BGCNT(e, n) REG16(IO(e, 0x08 + 2 * (n)))
#define BGHOFS(e, n) REG16(IO(e, 0x10 + 4 * (n)))
#define BGVOFS(e, n) REG16(IO(e, 0x12 + 4 * (n)))
#define BGPARAM(e, n, i) REG16(IO(e, 0x20 + 0x10 * ((n) - 2) + 2 * (i)))  // PA, PB, PC, PD
#define BGREF(e, n, i) REG32(IO(e, 0x28 + 0x10 * ((n) - 2) + 4 * (i)))   // X, Y
#define WINH(e, n) REG16(IO(e, 0x40 + 2 * (n)))
#define WINV(e, n) REG16(IO(e, 0x44 + 2 * (n)))
#define WININ(e) REG16(IO(e, 0x48))
#define WINOUT(e) REG16(IO(e, 0x4A))
#define MOSAIC(e) REG16(IO(e, 0x4C))
#define BLDCNT(e) REG16(IO(e, 0x50))
#define BLDALPHA(e) REG16(IO(e, 0x52))
#define BLDY(e) REG16(IO(e, 0x54))
#define MASTER_BRIGHT(e) REG16(IO(e, 0x6C))
#define VRAMCNT(bank) REG8(0x04000240u + (bank) + ((bank) >= 7 ? 1 : 0))

#define BG_PALETTE(e) ((volatile u16*)(0x05000000u + (e) * 0x400u))
#define OBJ_PALETTE(e) ((volatile u16*)(0x05000200u + (e) * 0x400u))
#define OAM(e) ((volatile u16*)(0x07000000u + (e) * 0x400u))
#define BG_VRAM(e) ((volatile u16*)(0x06000000u + (e) * 0x200000u))
#define OBJ_VRAM(e) ((volatile u16*)(0x06400000u + (e) * 0x200000u))
#define LCDC_BANK_E ((volatile u16*)0x06880000u)

enum { BANK_A, BANK_B, BANK_C, BANK_D, BANK_E, BANK_F, BANK_G, BANK_H, BANK_I };

static u32 seed;

static u32 next_random(void) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 16;
}

// A sine of a 256-step turn, 8 fraction bits (a parabola per half turn).
static s32 sine(u32 angle) {
  u32 h = angle & 127;
  s32 v = (s32)(h * (128 - h)) >> 4;
  return (angle & 128) ? -v : v;
}
static s32 cosine(u32 angle) { return sine(angle + 64); }

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

static void set_banks(const u8 banks[9]) {
  for (u32 b = 0; b < 9; b++) VRAMCNT(b) = 0;  // no two banks meet while they move
  for (u32 b = 0; b < 9; b++) VRAMCNT(b) = banks[b];
}

// A 4-bit tile: kind 0 bricks, 1 waves, 2 a ring, 3 stripes; colours from 1 to 7.
static void make_tile_4bpp(volatile u16* tiles, u32 tile, u32 kind) {
  for (u32 y = 0; y < 8; y++) {
    for (u32 half = 0; half < 2; half++) {
      u32 value = 0;
      for (u32 i = 0; i < 4; i++) {
        u32 x = half * 4 + i, c;
        if (kind == 0)
          c = (y == 0 || (y < 4 ? x == 0 : x == 4)) ? 1 : 2 + ((x + y) & 1);
        else if (kind == 1)
          c = ((x + (y & 3)) & 7) < 3 ? 4 : 0;
        else if (kind == 2)
          c = ((x - 3) * (x - 3) + (y - 3) * (y - 3) < 10 && (x - 3) * (x - 3) + (y - 3) * (y - 3) > 3) ? 5 : 0;
        else
          c = (y & 2) ? 6 : 7;
        value |= c << (4 * i);
      }
      tiles[tile * 16 + y * 2 + half] = (u16)value;
    }
  }
}

// An 8-bit tile of a gradient: colour 16 * kind + the distance from one corner.
static void make_tile_8bpp(volatile u16* tiles, u32 tile, u32 kind) {
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x += 2) {
      u32 a = 16 * kind + ((x + y) >> 1) + 1, b = 16 * kind + ((x + 1 + y) >> 1) + 1;
      tiles[tile * 32 + y * 4 + x / 2] = (u16)(a | b << 8);
    }
}

// A small sprite image: a 16x16 figure of 4-bit colours (head, body, legs).
static void make_figure(volatile u16* tiles, u32 first_tile, u32 row_stride_tiles) {
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x += 4) {
      u32 value = 0;
      for (u32 i = 0; i < 4; i++) {
        u32 px = x + i, c = 0;
        s32 dx = (s32)px - 8, dy = (s32)y - 4;
        if (dx * dx + dy * dy < 12) c = 1;
        else if (y >= 7 && y < 12 && px >= 4 && px < 12) c = 2;
        else if (y >= 12 && (px == 5 || px == 6 || px == 9 || px == 10)) c = 3;
        value |= c << (4 * i);
      }
      u32 tile = first_tile + (y / 8) * row_stride_tiles + x / 8;
      tiles[tile * 16 + (y & 7) * 2 + (x & 7) / 4] = (u16)value;
    }
}

static void set_sprite(u32 e, u32 n, u16 a0, u16 a1, u16 a2) {
  volatile u16* oam = OAM(e) + n * 4;
  oam[0] = a0;
  oam[1] = a1;
  oam[2] = a2;
}

static void hide_sprites(u32 e) {
  for (u32 n = 0; n < 128; n++) OAM(e)[n * 4] = 0x0200;
}

static void set_affine(u32 e, u32 group, s32 pa, s32 pb, s32 pc, s32 pd) {
  volatile u16* oam = OAM(e) + group * 16;
  oam[3] = (u16)pa;
  oam[7] = (u16)pb;
  oam[11] = (u16)pc;
  oam[15] = (u16)pd;
}

// The BG's matrix for a turn and a zoom (8 fraction bits) about the screen's centre,
// showing the texture point (cx, cy) there.
static void rotate_bg(u32 e, u32 n, u32 angle, s32 zoom, s32 cx, s32 cy) {
  s32 pa = cosine(angle) * zoom >> 8, pb = -sine(angle) * zoom >> 8;
  s32 pc = sine(angle) * zoom >> 8, pd = cosine(angle) * zoom >> 8;
  BGPARAM(e, n, 0) = (u16)pa;
  BGPARAM(e, n, 1) = (u16)pb;
  BGPARAM(e, n, 2) = (u16)pc;
  BGPARAM(e, n, 3) = (u16)pd;
  BGREF(e, n, 0) = (u32)(cx * 256 - 128 * pa - 96 * pb);
  BGREF(e, n, 1) = (u32)(cy * 256 - 128 * pc - 96 * pd);
}

static void sprite_colours(u32 e, u32 bank, u16 head, u16 body, u16 legs) {
  OBJ_PALETTE(e)[bank * 16 + 1] = head;
  OBJ_PALETTE(e)[bank * 16 + 2] = body;
  OBJ_PALETTE(e)[bank * 16 + 3] = legs;
}

// ---- Scene 1: a meadow of text backgrounds ----

static void meadow_set_up(void) {
  static const u8 banks[9] = {0x81, 0x82, 0x84, 0x84, 0x80, 0, 0, 0, 0};  // E in LCDC for its palettes
  set_banks(banks);
  volatile u16* a = BG_VRAM(0);
  for (u32 k = 0; k < 4; k++) make_tile_4bpp(a, 1 + k, k);
  // BG0: a 512-wide map at 0x1000 (two blocks); bricks along the bottom, rings in the air.
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 64; x++) {
      u32 entry = 0;
      if (y >= 20) entry = 1 | ((x + y) & 1 ? 0x400 : 0);
      else if (((x * 7 + y * 3) & 15) == 0) entry = 3 | 0x1000;
      a[0x800 + (x >= 32 ? 0x400 : 0) + y * 32 + (x & 31)] = (u16)entry;
    }
  // BG1: 8-bit gradient tiles of extended palette slot 1 behind, char base 1, map at 0x2000.
  for (u32 k = 0; k < 4; k++) make_tile_8bpp(a + 0x2000, 1 + k, k);
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 32; x++) a[0x1000 + y * 32 + x] = (u16)((1 + ((x + y) & 3)) | (y < 12 ? 0 : 1) << 12);
  for (u32 p = 0; p < 2; p++)
    for (u32 i = 0; i < 64; i++)
      LCDC_BANK_E[0x1000 + p * 256 + i] = p == 0 ? rgb(8 + i / 4, 16 + i / 8, 31) : rgb(4, 12 + i / 8, 4 + i / 8);
  VRAMCNT(BANK_E) = 0x84;  // engine A's BG extended palettes
  static const u16 colours[8] = {0, 0x0010, 0x1CE7, 0x2108, 0x7FFF, 0x03FF, 0x0200, 0x02A0};
  for (u32 i = 0; i < 8; i++) BG_PALETTE(0)[i] = colours[i];
  BG_PALETTE(0)[16 + 5] = 0x7E10;
  BGCNT(0, 0) = 0x4201;  // priority 1, char 0, map 0x1000, 512x256
  BGCNT(0, 1) = 0x0487 | 0x0003;  // priority 3, char base 1, 256 colours, map 0x2000
  // Sprites of engine A: 1D mapping, 16x16 figures facing both ways.
  make_figure(OBJ_VRAM(0), 4, 2);
  sprite_colours(0, 0, 0x5EBF, 0x001F, 0x0C63);
  sprite_colours(0, 1, 0x5EBF, 0x7C00, 0x0C63);
  hide_sprites(0);
  // Engine B: a text map of waves and rings, figures in 2D mapping.
  volatile u16* b = BG_VRAM(1);
  for (u32 k = 0; k < 4; k++) make_tile_4bpp(b, 1 + k, k);
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 32; x++) b[0x400 + y * 32 + x] = (u16)(((x ^ y) & 3) == 0 ? 3 : 2);
  static const u16 colours_b[8] = {0x4A52, 0, 0, 0, 0x6F7B, 0x03FF, 0, 0};
  for (u32 i = 0; i < 8; i++) BG_PALETTE(1)[i] = colours_b[i];
  BGCNT(1, 0) = 0x0102;  // map 0x800, priority 2
  make_figure(OBJ_VRAM(1), 0, 32);
  sprite_colours(1, 0, 0x5EBF, 0x03E0, 0x0C63);
  hide_sprites(1);
}

static void meadow_step(u32 t) {
  DISPCNT(0) = 0x40011310;  // BG0, BG1, OBJ 1D, extended palettes
  DISPCNT(1) = 0x00011100;  // BG0, OBJ 2D
  BGHOFS(0, 0) = (u16)(t * 5);  // over the seam between the map's two blocks
  BGVOFS(0, 1) = (u16)(t / 2);
  BGHOFS(1, 0) = (u16)(0 - t);
  for (u32 n = 0; n < 8; n++) {
    u32 x = (n * 40 + t * (n & 1 ? 3 : 2)) & 0x1FF;  // X wraps through the 9-bit range
    u16 flips = (u16)((n & 1) ? 0x1000 : 0) | (u16)(n == 5 ? 0x2000 : 0);
    set_sprite(0, n, (u16)(140 + (n & 3) * 4), (u16)(0x4000 | flips | x), (u16)(0x0404 | (n & 1) << 12));
    set_sprite(1, n, (u16)((n * 24 + t * 2) & 0xFF), (u16)(0x4000 | ((n * 32 + t) & 0x1FF)), 0x0000);
  }
}

// ---- Scene 2: rotating affine backgrounds ----

static void rotor_set_up(void) {
  static const u8 banks[9] = {0x81, 0x82, 0x84, 0x84, 0, 0, 0, 0, 0};
  set_banks(banks);
  volatile u16* a = BG_VRAM(0);
  for (u32 k = 0; k < 4; k++) make_tile_8bpp(a, 1 + k, k);
  // BG2: a 256x256 affine map of one-byte entries at 0x2000; BG3: 128x128 at 0x3000, wrapping.
  for (u32 i = 0; i < 32 * 32; i += 2) {
    u32 x = i & 31, y = i >> 5;
    u32 t0 = ((x / 4 + y / 4) & 1) ? 1 + (x & 1) : 3, t1 = ((x / 4 + y / 4) & 1) ? 2 : 3;
    a[0x1000 + i / 2] = (u16)(t0 | t1 << 8);
  }
  for (u32 i = 0; i < 16 * 16; i += 2) a[0x1800 + i / 2] = (u16)(4 | ((i & 16) ? 0 : 4) << 8);
  for (u32 i = 1; i < 80; i++) BG_PALETTE(0)[i] = rgb(i / 3, 31 - i / 3, 10 + i / 8);
  BG_PALETTE(0)[0] = rgb(2, 2, 6);
  BGCNT(0, 2) = 0x4481;  // size 1 (256x256), map 0x2000, char 0, priority 1
  BGCNT(0, 3) = 0x2603;  // size 0, map 0x3000, wraps, priority 3
  make_figure(OBJ_VRAM(0), 4, 2);
  sprite_colours(0, 0, 0x7FFF, 0x7E00, 0x0010);
  hide_sprites(0);
  volatile u16* b = BG_VRAM(1);
  for (u32 k = 0; k < 4; k++) make_tile_4bpp(b, 1 + k, k);
  for (u32 k = 0; k < 4; k++) make_tile_8bpp(b + 0x2000, 1 + k, k);
  for (u32 i = 0; i < 32 * 32; i++) b[0x400 + i] = (u16)(1 + (i & 3));
  for (u32 i = 0; i < 16 * 16; i += 2) b[0x1800 + i / 2] = (u16)((1 + (i & 3)) | (2 + (i & 1)) << 8);
  for (u32 i = 1; i < 80; i++) BG_PALETTE(1)[i] = rgb(31 - i / 3, i / 4, 20);
  BG_PALETTE(1)[0] = 0;
  BGCNT(1, 0) = 0x0143;  // map 0x800, mosaic, priority 3
  BGCNT(1, 3) = 0x2605;  // 128x128 affine, map 0x3000, char base 1, wraps, priority 1
  make_figure(OBJ_VRAM(1), 0, 2);
  sprite_colours(1, 0, 0x7FFF, 0x03FF, 0x0010);
  hide_sprites(1);
}

static void rotor_step(u32 t) {
  DISPCNT(0) = 0x00011C12;  // mode 2, BG2 and BG3, OBJ 1D
  DISPCNT(1) = 0x00011911;  // mode 1, BG0 and BG3, OBJ 1D
  rotate_bg(0, 2, t * 3, 256 + sine(t * 4) / 2, 128, 128);
  rotate_bg(0, 3, 0, 128, (s32)t, (s32)t * 2);
  rotate_bg(1, 3, 256 - t * 2, 200, 64, 64);
  MOSAIC(1) = (u16)((t >> 3) & 3) * 0x11;
  for (u32 g = 0; g < 4; g++) {
    u32 angle = t * 4 + g * 64;
    set_affine(0, g, cosine(angle), -sine(angle), sine(angle), cosine(angle));
    set_affine(1, g, 128 + g * 32, 0, 0, 128 + g * 32);
  }
  for (u32 n = 0; n < 12; n++) {
    u32 affine = (n % 3) == 0;
    u16 a0 = (u16)(((40 + n * 11) & 0xFF) | (affine ? 0x300 : 0) | (n == 4 ? 0x1000 : 0));
    u16 a1 = (u16)(0x4000 | ((n * 21 + t) & 0x1FF) | (affine ? (n & 3) << 9 : 0));
    set_sprite(0, n, a0, a1, 0x0004);
    set_sprite(1, n, (u16)((n * 15 + 180 + t) & 0xFF) | 0x100, (u16)(0x4000 | (n * 20) | (n & 3) << 9), 0);
  }
  MOSAIC(0) = 0x3300;
}

// ---- Scene 3: bitmap backgrounds and bitmap sprites ----

static void gallery_set_up(void) {
  static const u8 banks[9] = {0x81, 0x89, 0x84, 0x84, 0x82, 0, 0, 0, 0};  // E as engine A's sprites
  set_banks(banks);
  volatile u16* a = BG_VRAM(0);
  // BG2: a 256-colour bitmap of rings at 0; BG3: a direct-colour bitmap at 128 KiB, clear in its middle.
  for (u32 y = 0; y < 256; y++)
    for (u32 x = 0; x < 256; x += 2) {
      u32 d0 = ((x - 128) * (x - 128) + (y - 96) * (y - 96)) >> 8, d1 = ((x - 127) * (x - 127) + (y - 96) * (y - 96)) >> 8;
      a[y * 128 + x / 2] = (u16)((1 + (d0 & 63)) | (1 + (d1 & 63)) << 8);
    }
  for (u32 i = 1; i < 65; i++) BG_PALETTE(0)[i] = rgb(i / 2, (i * 3) & 31, 31 - i / 2);
  for (u32 y = 0; y < 256; y++)
    for (u32 x = 0; x < 256; x++) {
      u32 inside = x > 48 && x < 208 && y > 32 && y < 160;
      a[0x10000 + y * 256 + x] = inside ? 0 : (u16)(0x8000 | rgb(x / 8, y / 8, 12));
    }
  BGCNT(0, 2) = 0x4082 | 0x0000;  // 256x256 256-colour bitmap at 0, priority 2
  BGCNT(0, 3) = 0x4884;           // 256x256 direct bitmap at 128 KiB, priority 0
  // Bitmap sprites of engine A (1D, 128-byte steps): 32x32 tiles of direct colours.
  volatile u16* obj = OBJ_VRAM(0);
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 32; x++) {
      s32 dx = (s32)x - 16, dy = (s32)y - 16;
      obj[y * 32 + x] = dx * dx + dy * dy < 200 ? (u16)(0x8000 | rgb(31, 16 + y / 2, x)) : 0;
    }
  hide_sprites(0);
  // Engine B: an extended BG of 16-bit map entries with flips, 256 colours.
  volatile u16* b = BG_VRAM(1);
  for (u32 k = 0; k < 4; k++) make_tile_8bpp(b + 0x2000, 1 + k, k);
  for (u32 i = 0; i < 32 * 32; i++) b[0x800 + i] = (u16)((1 + (i & 3)) | (i & 4 ? 0x400 : 0) | (i & 8 ? 0x800 : 0));
  for (u32 i = 1; i < 80; i++) BG_PALETTE(1)[i] = rgb(i / 3, 10, 31 - i / 3);
  BG_PALETTE(1)[0] = rgb(4, 0, 8);
  BGCNT(1, 3) = 0x6204;  // 256x256 of 16-bit entries at 0x1000, char base 1, wraps
  make_figure(OBJ_VRAM(1), 0, 2);
  sprite_colours(1, 0, 0x7FFF, 0x7C1F, 0x0010);
  hide_sprites(1);
}

static void gallery_step(u32 t) {
  DISPCNT(0) = 0x00011C55;  // mode 5, BG2 and BG3, OBJ on, bitmap OBJ 1D
  DISPCNT(1) = 0x00011813;  // mode 3, BG3 extended, OBJ 1D
  rotate_bg(0, 2, 0, 256 - sine(t * 2) / 4, 128, 96);
  rotate_bg(0, 3, 0, 256, 128, 96);
  rotate_bg(1, 3, t, 256, 128 + (s32)t, 128);
  for (u32 n = 0; n < 6; n++) {
    u32 x = (n * 44 + t * 2) & 0x1FF, y = (64 + sine(t * 4 + n * 40) / 6) & 0xFF;
    set_sprite(0, n, (u16)(0x0C00 | y), (u16)(0x8000 | x), (u16)(0xF000 | (n & 1) << 10));
    set_sprite(1, n, (u16)((n * 30 + t) & 0xFF), (u16)(0x4000 | ((n * 40 + t * 3) & 0x1FF)), 0);
  }
}

// ---- Scene 4: the large bitmap over banks A-D ----

static void vista_set_up(void) {
  static const u8 banks[9] = {0x81, 0x89, 0x91, 0x99, 0x82, 0, 0, 0x81, 0x82};
  set_banks(banks);
  volatile u32* a = (volatile u32*)BG_VRAM(0);
  // A 512x1024 landscape: sky above hills, one ridge in each 256 rows, grass by the height.
  static u16 ridge[512];
  for (u32 x = 0; x < 512; x++) ridge[x] = (u16)(128 + sine(x) / 4 + sine(x * 3) / 8);
  for (u32 y = 0; y < 1024; y++) {
    for (u32 x = 0; x < 512; x += 4) {
      u32 word = 0;
      for (u32 i = 0; i < 4; i++) {
        u32 px = x + i;
        u32 c = (y & 255) > ridge[px] ? 1 + (((y & 255) - ridge[px]) >> 2 & 31) : 40 + ((px >> 4) & 7);
        word |= c << (8 * i);
      }
      a[y * 128 + x / 4] = word;
    }
  }
  for (u32 i = 1; i < 32; i++) BG_PALETTE(0)[i] = rgb(4 + i / 4, 12 + i / 2, 4);
  for (u32 i = 40; i < 48; i++) BG_PALETTE(0)[i] = rgb(20 + i - 40, 24, 31);
  BGCNT(0, 2) = 0x0003;  // size 0: 512x1024
  make_figure(OBJ_VRAM(0), 4, 2);
  sprite_colours(0, 0, 0x7FFF, 0x001F, 0x0000);
  hide_sprites(0);
  // Engine B from banks H and I: a text BG of bricks with figures in front.
  volatile u16* b = BG_VRAM(1);
  for (u32 k = 0; k < 4; k++) make_tile_4bpp(b, 1 + k, k);
  for (u32 i = 0; i < 32 * 32; i++) b[0x400 + i] = (u16)(i >= 32 * 16 ? 1 : 4);
  static const u16 colours_b[8] = {0x7E73, 0x0010, 0x1CE7, 0x2108, 0, 0, 0x5294, 0x6318};
  for (u32 i = 0; i < 8; i++) BG_PALETTE(1)[i] = colours_b[i];
  BGCNT(1, 0) = 0x0100;
  make_figure(OBJ_VRAM(1), 0, 2);
  sprite_colours(1, 0, 0x5EBF, 0x03E0, 0x0C63);
  hide_sprites(1);
}

static void vista_step(u32 t) {
  DISPCNT(0) = 0x00011416;  // mode 6, BG2 the large bitmap, OBJ 1D
  DISPCNT(1) = 0x00011110;
  BGPARAM(0, 2, 0) = 0x100;
  BGPARAM(0, 2, 1) = 0;
  BGPARAM(0, 2, 2) = 0;
  BGPARAM(0, 2, 3) = 0x100;
  BGREF(0, 2, 0) = (t * 3) << 8;
  BGREF(0, 2, 1) = (800 - t * 12) << 8;
  BGHOFS(1, 0) = (u16)(t * 2);
  for (u32 n = 0; n < 5; n++) {
    set_sprite(0, n, (u16)(150 - (sine(t * 8 + n * 50) > 0 ? sine(t * 8 + n * 50) / 16 : 0)),
               (u16)(0x4000 | ((n * 50 + t) & 0x1FF)), 0x0004);
    // Y wraps through the 256-line space: these sprites rise off the top and back at the bottom.
    set_sprite(1, n, (u16)((200 + n * 30 - t * 3) & 0xFF), (u16)(0x4000 | (n * 48)), 0);
  }
}

// ---- Scene 5: lanterns: windows, blending, brightness effects ----

static void lanterns_set_up(void) {
  static const u8 banks[9] = {0x81, 0x82, 0x84, 0x84, 0, 0, 0, 0, 0};
  set_banks(banks);
  for (u32 e = 0; e < 2; e++) {
    volatile u16* v = BG_VRAM(e);
    for (u32 k = 0; k < 4; k++) make_tile_4bpp(v, 1 + k, k);
    for (u32 i = 0; i < 32 * 32; i++) {
      v[0x400 + i] = (u16)(1 + ((i >> 5) & 1));              // BG0 at 0x800: bricks
      v[0x800 + i] = (u16)(((i * 5) & 7) == 0 ? 3 : 4);      // BG1 at 0x1000: rings over stripes
      v[0xC00 + i] = (u16)(2 | (((i >> 3) & 1) << 10));      // BG2 at 0x1800: waves
    }
    static const u16 colours[8] = {0x0842, 0x0010, 0x1CE7, 0x2108, 0x03FF, 0x7FE0, 0x2D40, 0x4E60};
    for (u32 i = 0; i < 8; i++) BG_PALETTE(e)[i] = colours[i];
    BGCNT(e, 0) = 0x0101;  // priority 1
    BGCNT(e, 1) = 0x0202;  // priority 2
    BGCNT(e, 2) = 0x0303;  // priority 3
    make_figure(OBJ_VRAM(e), 4, 2);
    sprite_colours(e, 0, 0x7FFF, 0x03FF, 0x7C00);
    hide_sprites(e);
  }
  for (u32 i = 0; i < 16 * 16; i++) OBJ_VRAM(0)[8 * 16 + i] = 0x1111;  // tiles 8-23: a solid 32x32 for the OBJ window
}

static void lanterns_step(u32 t) {
  DISPCNT(0) = 0x0001F710;  // BG0-BG2, OBJ 1D, windows 0, 1 and the OBJ window
  DISPCNT(1) = 0x00013310;  // BG0, BG1, OBJ, window 0
  u32 x0 = (40 + t * 2) & 0xFF;
  WINH(0, 0) = (u16)(x0 << 8 | ((x0 + 64) & 0xFF));
  WINV(0, 0) = (u16)(24 << 8 | 120);
  WINH(0, 1) = (u16)(224 << 8 | 32);  // X1 > X2: the right edge and the left edge
  WINV(0, 1) = (u16)(100 << 8 | 180);
  WININ(0) = 0x3F33;   // window 0: BG0, BG1, OBJ and effects; window 1: everything
  WINOUT(0) = 0x2106;  // outside: BG1, BG2; the OBJ window: BG0 with effects
  BLDCNT(0) = t < 30 ? 0x0641 : 0x00C4 | 0x01;  // BG0 over BG1 and BG2, then a darkening
  BLDALPHA(0) = (u16)((t & 15) | (16 - (t & 15)) << 8);
  BLDY(0) = (u16)((t >> 1) & 15);
  WINH(1, 0) = (u16)(((200 - t) & 0xFF) << 8 | ((255 - t) & 0xFF));
  WINV(1, 0) = (u16)(10 << 8 | 180);
  WININ(1) = 0x0013;
  WINOUT(1) = 0x0032;  // outside: BG1 and OBJ with a brightening
  BLDCNT(1) = 0x00A2;
  BLDY(1) = (u16)((t >> 2) & 15);
  for (u32 n = 0; n < 6; n++) {
    u16 a0 = (u16)(((60 + n * 18 + t) & 0xFF) | 0x400);  // semi-transparent
    set_sprite(0, n, a0, (u16)(0x4000 | ((n * 42 + t * 2) & 0x1FF)), 0x0004);
    set_sprite(1, n, a0, (u16)(0x4000 | ((n * 42 + 255 - t * 2) & 0x1FF)), 0x0004);
  }
  set_sprite(0, 6, (u16)(0x0800 | 40), (u16)(0x8000 | ((120 + t) & 0x1FF)), 8);  // the OBJ window, 32x32
  BLDCNT(1) |= 0x2000;
}

typedef void (*SceneFn)(void);
typedef void (*StepFn)(u32);
static const SceneFn set_ups[SCENE_COUNT] = {meadow_set_up, rotor_set_up, gallery_set_up, vista_set_up,
                                             lanterns_set_up};
static const StepFn steps[SCENE_COUNT] = {meadow_step, rotor_step, gallery_step, vista_step, lanterns_step};

static void clear_effects(void) {
  for (u32 e = 0; e < 2; e++) {
    for (u32 off = 0x08; off < 0x28; off += 2) REG16(IO(e, off)) = 0;
    for (u32 n = 2; n < 4; n++) {
      BGREF(e, n, 0) = 0;  // the reference points take whole words
      BGREF(e, n, 1) = 0;
      BGPARAM(e, n, 1) = 0;
      BGPARAM(e, n, 2) = 0;
    }
    for (u32 off = 0x40; off < 0x4E; off += 2) REG16(IO(e, off)) = 0;
    BLDCNT(e) = 0;
    BLDALPHA(e) = 0;
    BLDY(e) = 0;
    BGPARAM(e, 2, 0) = BGPARAM(e, 2, 3) = BGPARAM(e, 3, 0) = BGPARAM(e, 3, 3) = 0x100;
  }
}

// A fade from black over the first 16 frames and to black (or white) over the last 16.
static void fade(u32 scene, u32 t) {
  u16 value = 0;
  if (t < 16) value = (u16)(0x8000 | (16 - t));
  else if (t >= SCENE_FRAMES - 16) value = (u16)((scene & 1 ? 0x4000 : 0x8000) | (t - (SCENE_FRAMES - 17)));
  MASTER_BRIGHT(0) = value;
  MASTER_BRIGHT(1) = value;
}

void scenes_frame(u32 frame) {
  if (frame < SCENES_FIRST || frame > SCENES_LAST + 1) return;
  if (frame == SCENES_LAST + 1) {  // the end: both screens stay black
    DISPCNT(0) = 0x00010000;
    DISPCNT(1) = 0x00010000;
    BG_PALETTE(0)[0] = 0;
    BG_PALETTE(1)[0] = 0;
    MASTER_BRIGHT(0) = 0;
    MASTER_BRIGHT(1) = 0;
    clear_effects();
    return;
  }
  while (VCOUNT < 192) {  // after a set-up that ran on, wait for the VBlank again
  }
  u32 index = (frame - SCENES_FIRST) / SCENE_FRAMES, t = (frame - SCENES_FIRST) % SCENE_FRAMES;
  SCENES->steps[0]++;
  if (t == 0) {
    // Layers off and the screens black while the scene's graphics are computed.
    DISPCNT(0) = 0x00010000;
    DISPCNT(1) = 0x00010000;
    MASTER_BRIGHT(0) = 0x8010;
    MASTER_BRIGHT(1) = 0x8010;
    clear_effects();
    seed = frame;
    next_random();
    set_ups[index]();
    if (VCOUNT < 192) SCENES->late_setups[0]++;
    SCENES->scene[0] = index + 1;
    SCENES->scene_began[index] = frame;
    return;
  }
  steps[index](t);
  fade(index, t);
}
