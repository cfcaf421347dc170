// The cube's textures: one small picture per face, each showing the digit of its texture
// format, defined texel by texel so that the cartridge can pack them into VRAM and the host
// tests can tell what every texel must be. Shared by C and C++; no division (the hand-made
// exercises link no support library).
#pragma once

// TEXIMAGE_PARAM of each face (see geometry.h): 16x16 texels repeated both ways, but the
// 16-colour face, an 8x8 tile repeated and mirrored along S, which the face shows four times.
#define CUBE_TEXTURE(format, face, size_log2, flip)                                                                \
  ((unsigned)(format) << 26 | (unsigned)(size_log2) << 23 | (unsigned)(size_log2) << 20 | (unsigned)(flip) << 18 | \
   3u << 16 | (unsigned)(face) * 0x100u)
#define CUBE_TEXEL_BASE(face) ((unsigned)(face) * 0x800u)  // its texels' offset in texture slot 0

// Where each face's colours lie in the texture palette (bytes; PLTT_BASE counts 8-byte steps for
// the 4-colour format, 16-byte ones for the others).
#define CUBE_PALETTE_HALVES 0x200  // the palette's extent, from 0
#define CUBE_A3I5_AT 0x000
#define CUBE_4COLOUR_AT 0x048
#define CUBE_16COLOUR_AT 0x060
#define CUBE_4X4_AT 0x100  // four colours for each 4x4 block
#define CUBE_256COLOUR_AT 0x200

// The 4x4-compressed face's index data in texture slot 1: for slot 0's texels, at half their
// offset; block row r uses mode r.
#define CUBE_INDEX_BASE(face) (CUBE_TEXEL_BASE(face) / 2u)

// Digits 5 texels wide and 7 high, one row a byte, bit 4 the leftmost column.
static const unsigned char cube_digits[8][7] = {
    {0},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
};

// 1 where texel (x, y) lies on `digit` drawn from (ox, oy), each glyph cell 1 << shift texels.
static inline unsigned cube_glyph(unsigned digit, int x, int y, int ox, int oy, int shift) {
  if (x < ox || y < oy) return 0;
  const int gx = (x - ox) >> shift, gy = (y - oy) >> shift;
  if (gx >= 5 || gy >= 7) return 0;
  return (unsigned)(cube_digits[digit][gy] >> (4 - gx)) & 1u;
}

static inline unsigned short cube_rgb(unsigned r, unsigned g, unsigned b) {
  return (unsigned short)((r & 31u) | (g & 31u) << 5 | (b & 31u) << 10);
}

// The texel at (x, y) of a face, in its format's own terms: A3I5 bytes, palette indices, the
// 4x4 format's 2-bit codes, direct colours. The cube's T coordinates run up its faces, so row 0
// is each picture's bottom row; a large digit sits at (3, 1) from the top left of each 16x16 one.
static inline unsigned cube_texel(unsigned face, unsigned x, unsigned texel_y) {
  const unsigned y = (face == 2 ? 7u : 15u) - texel_y;
  const int ix = (int)x, iy = (int)y;
  switch (face) {
    case 0:  // A3I5: an opaque orange digit on blue that fades out to the left
      if (cube_glyph(1, ix, iy, 3, 1, 1)) return 7u << 5 | (16u + (y >> 1));
      return (x >> 1) << 5 | (y >> 1);
    case 1:  // 4 colours: a light digit with a dark shadow on a green checkerboard
      if (cube_glyph(2, ix, iy, 3, 1, 1)) return 3;
      if (cube_glyph(2, ix, iy, 4, 2, 1)) return 2;
      return ((x >> 3) ^ (y >> 3)) & 1u;
    case 2:  // 16 colours: a small white digit on dark rainbow stripes
      if (cube_glyph(3, ix, iy, 1, 1, 0)) return 15;
      return 1u + (((x + y) >> 1) & 7u);
    case 3:  // 256 colours: a white digit on a two-way gradient, one entry per texel
      if (cube_glyph(4, ix, iy, 3, 1, 1)) return 0;
      return texel_y << 4 | x;
    case 4:  // 4x4 blocks: digit 1, shadow 2, background 0, the outer ring 3
      if (x == 0 || y == 0 || x == 15 || y == 15) return 3;
      if (cube_glyph(5, ix, iy, 3, 1, 1)) return 1;
      if (cube_glyph(5, ix, iy, 4, 2, 1)) return 2;
      return 0;
    default: {  // direct: a white digit on a red-to-blue tile with transparent round corners
      const int dx = 2 * ix - 15, dy = 2 * iy - 15;
      if (dx * dx + dy * dy > 17 * 17) return 0;
      if (cube_glyph(7, ix, iy, 3, 1, 1)) return 0xFFFF;
      return 0x8000u | cube_rgb(31 - 2 * x, 8 + y, 2 * x);
    }
  }
}

// The index word of the 4x4-compressed face's block (bx, by): mode by, and the block's four
// colours (8 bytes) from the face's palette base on.
static inline unsigned short cube_block_index(unsigned bx, unsigned by) {
  return (unsigned short)(by << 14 | (by * 4u + bx) * 2u);
}

// Halfword i of the texture palette.
static inline unsigned short cube_palette(unsigned i) {
  const unsigned at = 2 * i;
  if (at < CUBE_A3I5_AT + 0x40) {  // 16 blues, then 16 oranges
    const unsigned k = i & 15;
    return i < 16 ? cube_rgb(2 + k, 6 + k, 20 + (k >> 1)) : cube_rgb(31, 10 + k, 2 + (k >> 2));
  }
  if (at >= CUBE_4COLOUR_AT && at < CUBE_4COLOUR_AT + 8) {
    static const unsigned short kColours[4] = {0x1144, 0x2248, 0x0000, 0x7FFF};
    return kColours[(at - CUBE_4COLOUR_AT) >> 1];
  }
  if (at >= CUBE_16COLOUR_AT && at < CUBE_16COLOUR_AT + 0x20) {
    static const unsigned short kColours[16] = {0x0000, 0x0010, 0x0110, 0x0210, 0x0200, 0x4200, 0x4000, 0x4008,
                                                0x4010, 0,      0,      0,      0,      0,      0,      0x7FFF};
    return kColours[(at - CUBE_16COLOUR_AT) >> 1];
  }
  if (at >= CUBE_4X4_AT && at < CUBE_4X4_AT + 0x80) {  // per block: background, digit, shadow, ring
    const unsigned k = (at - CUBE_4X4_AT) >> 3, bx = k & 3, by = k >> 2;
    switch ((at >> 1) & 3) {
      case 0: return cube_rgb(2 + 4 * bx, 2 + bx, 14 - 3 * bx);
      case 1: return cube_rgb(31, 28, 6 + 6 * by);
      case 2: return cube_rgb(0, 0, 2);
      default: return cube_rgb(0, 26, 28);
    }
  }
  if (at >= CUBE_256COLOUR_AT && at < CUBE_256COLOUR_AT + 0x200) {
    const unsigned k = (at - CUBE_256COLOUR_AT) >> 1, x = k & 15, y = k >> 4;
    return k == 0 ? 0x7FFF : cube_rgb(2 * x + 1, 2 * y + 1, 31 - ((x + y) >> 1) * 2);
  }
  return 0;
}
