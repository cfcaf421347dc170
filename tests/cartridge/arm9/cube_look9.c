// What the 3D scene shows: the cube's six textures in VRAM (a 4x4 checker in each face's
// format), its palettes, and BG0 of engine A as the 3D layer while the cubes are drawn. The
// banks and the display go back to how they were once the scene is over.
#include "cube_look9.h"

#include "geometry.h"

#define DISPCNT_A REG32(0x04000000)
#define BG0CNT_A REG16(0x04000008)
#define VRAMCNT_A REG8(0x04000240)
#define VRAMCNT_B REG8(0x04000241)
#define VRAMCNT_E REG8(0x04000244)
#define LCDC_A ((volatile u16*)0x06800000)
#define LCDC_B ((volatile u16*)0x06820000)
#define LCDC_E ((volatile u16*)0x06880000)

#define FACE_BYTES 0x800u  // each face's texture at face x 0x800 of texture slot 0
#define INDEX_WORDS (0x2000u / 2 / 2)  // face 4's 4x4 block indices in slot 1 (halfword index)

static u8 saved_vramcnt[3];
static u32 saved_dispcnt;
static u16 saved_bg0cnt;

// Which of the two colours of the checker texel (x, y) of a 16 x 16 face takes.
static u32 checker(u32 x, u32 y) { return ((x >> 2) + (y >> 2)) & 1; }

static void write_textures(void) {
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x += 2) {
      const u32 c0 = checker(x, y), c1 = checker(x + 1, y);
      const u32 at = (y * 16 + x) / 2;  // a halfword holds two texels of one byte
      // Face 0, A3I5: palette 1 or 2, alpha 7 or 4.
      LCDC_A[0 * FACE_BYTES / 2 + at] = (u16)((c0 ? 0xE1 : 0x82) | (c1 ? 0xE1 : 0x82) << 8);
      // Face 3, 256 colours: palette 8 or 9.
      LCDC_A[3 * FACE_BYTES / 2 + at] = (u16)((c0 ? 8 : 9) | (c1 ? 8 : 9) << 8);
      // Face 5, direct colour: white or red, opaque.
      LCDC_A[5 * FACE_BYTES / 2 + y * 16 + x] = c0 ? 0xFFFF : 0x801F;
      LCDC_A[5 * FACE_BYTES / 2 + y * 16 + x + 1] = c1 ? 0xFFFF : 0x801F;
    }
  for (u32 y = 0; y < 16; y++) {
    // Face 1, 4 colours: palette 1 or 3, four texels a byte; face 2, 16 colours: 4 or 5.
    u32 four = 0, sixteen[2] = {0, 0};
    for (u32 x = 0; x < 16; x++) {
      four |= (checker(x, y) ? 1u : 3u) << (2 * x);
      sixteen[x / 8] |= (checker(x, y) ? 4u : 5u) << (4 * (x % 8));
    }
    LCDC_A[1 * FACE_BYTES / 2 + y * 2] = (u16)four;
    LCDC_A[1 * FACE_BYTES / 2 + y * 2 + 1] = (u16)(four >> 16);
    for (u32 k = 0; k < 4; k++) LCDC_A[2 * FACE_BYTES / 2 + y * 4 + k] = (u16)(sixteen[k / 2] >> (16 * (k % 2)));
  }
  // Face 4, 4x4 blocks: in a block, code (x + y) & 3 of the block's four colours; the blocks
  // of the checker's two colours use colours 16-19 and 20-23 in mode 2 (four colours).
  for (u32 block = 0; block < 16; block++) {
    const u32 bx = block % 4, by = block / 4;
    for (u32 row = 0; row < 4; row += 2) {
      u32 codes = 0;
      for (u32 k = 0; k < 2; k++)
        for (u32 x = 0; x < 4; x++) codes |= ((x + row + k) & 3) << (2 * x + 8 * k);
      LCDC_A[(4 * FACE_BYTES + block * 4 + row) / 2] = (u16)codes;
    }
    LCDC_B[INDEX_WORDS + block] = (u16)(2u << 14 | (checker(bx * 4, by * 4) ? 8u : 10u));
  }
}

static void write_palette(void) {
  static const u16 colours[24] = {0x0000, 0x7FE0, 0x03FF, 0x7C1F, 0x03E0, 0x7C00, 0, 0,
                                  0x001F, 0x3DEF, 0,      0,      0,      0,      0, 0,
                                  0x7FFF, 0x56B5, 0x2D6B, 0x0000, 0x001F, 0x0017, 0x000F, 0x0007};
  for (u32 i = 0; i < 24; i++) LCDC_E[i] = colours[i];
}

static void clear_bytes(volatile u16* base, u32 halfwords) {
  for (u32 i = 0; i < halfwords; i++) base[i] = 0;
}

static void set_up(void) {
  saved_vramcnt[0] = VRAMCNT_A;
  saved_vramcnt[1] = VRAMCNT_B;
  saved_vramcnt[2] = VRAMCNT_E;
  saved_dispcnt = DISPCNT_A;
  saved_bg0cnt = BG0CNT_A;
  VRAMCNT_A = 0x80;  // LCDC while they are written
  VRAMCNT_B = 0x80;
  VRAMCNT_E = 0x80;
  write_textures();
  write_palette();
  VRAMCNT_A = 0x83;  // texture slot 0
  VRAMCNT_B = 0x8B;  // texture slot 1
  VRAMCNT_E = 0x83;  // texture palette slot 0
  BG0CNT_A = 0;
  DISPCNT_A = 0x00010108;  // display mode 1, BG0 on and showing the 3D layer
}

static void tear_down(void) {
  VRAMCNT_A = 0x80;
  VRAMCNT_B = 0x80;
  VRAMCNT_E = 0x80;
  clear_bytes(LCDC_A, 6 * FACE_BYTES / 2);
  clear_bytes(LCDC_B + INDEX_WORDS, 16);
  clear_bytes(LCDC_E, 24);
  VRAMCNT_A = saved_vramcnt[0];
  VRAMCNT_B = saved_vramcnt[1];
  VRAMCNT_E = saved_vramcnt[2];
  DISPCNT_A = saved_dispcnt;
  BG0CNT_A = saved_bg0cnt;
}

void cube_look_frame(u32 frame) {
  if (frame == GX_FIRST) set_up();
  if (frame == GX_LAST) tear_down();  // with the scene's last frame: its empty list shows nothing
}
