// The 3D scene of the ARM9: a lit, textured cube turned to a table of angles, each angle sent on
// three frames in a row (packed GXFIFO words, the command ports, GXFIFO DMA), then once the matrix
// stack error, the tests, GXSTAT around a swap, the FIFO interrupt and a list overflow. Its
// constants are shared with the host tests, which compute the same list on their own.
#pragma once

#include "cube_textures.h"

#define GX_RESULTS_ADDR 0x02153F00u  // the block's geometry region, to 0x021542FF
#define GX_RESULTS_SIZE 0x400u
#define GX_FIRST 30  // the main-loop frame of the set-up and the first cube
#define GX_ANGLES 3
#define GX_WAYS 3  // packed words, ports, DMA
#define GX_CUBE_FRAMES (GX_ANGLES * GX_WAYS)
#define GX_TESTS_FRAME (GX_FIRST + GX_CUBE_FRAMES)  // the tests and a swap
#define GX_AFTER_SWAP_FRAME (GX_TESTS_FRAME + 1)    // GXSTAT after that VBlank, the FIFO interrupt
#define GX_OVERFLOW_FRAME (GX_TESTS_FRAME + 2)      // 2049 triangles
#define GX_LAST (GX_TESTS_FRAME + 3)                // DISP3DCNT bit 13 cleared, an empty swap
#define GX_OVERFLOW_TRIANGLES 2049

// Angles of a 64-step turn; the sine table covers a quarter turn and one step more, 4.12.
static const unsigned char gx_angles[GX_ANGLES] = {5, 22, 41};
static const short gx_sine[17] = {0,    402,  803,  1189, 1567, 1931, 2276, 2598, 2896,
                                  3166, 3406, 3612, 3784, 3920, 4017, 4076, 4096};
#define GX_TILT 6  // the fixed turn about X, in the same steps

// The projection (rows of the matrix a row vector is multiplied by), 4.12: 90 degrees across
// the height, the width's aspect, near 1 and far 16.
static const int gx_projection[16] = {3072, 0, 0, 0, 0, 4096, 0, 0, 0, 0, -4642, -4096, 0, 0, -8738, 0};
#define GX_DISTANCE (-3 * 4096)  // the cube's centre on z

// Cube corners at +-0.5 (4.12), and its six faces as four corners each (a triangle strip's
// order: 0 1 2 3 gives triangles 0 1 2 and 1 2 3), with the face's normal and texture format.
static const short gx_corners[8][3] = {{-2048, -2048, -2048}, {2048, -2048, -2048}, {-2048, 2048, -2048},
                                       {2048, 2048, -2048},   {-2048, -2048, 2048}, {2048, -2048, 2048},
                                       {-2048, 2048, 2048},   {2048, 2048, 2048}};
static const unsigned char gx_faces[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 7, 3},
                                             {0, 4, 2, 6}, {6, 7, 2, 3}, {0, 1, 4, 5}};
static const short gx_face_normals[6][3] = {{0, 0, 511}, {0, 0, -512}, {511, 0, 0},
                                            {-512, 0, 0}, {0, 511, 0}, {0, -512, 0}};
// TEXIMAGE_PARAM and PLTT_BASE per face (cube_textures.h has the pictures): formats 1
// (translucent) to 7 without 6, in texture image slot 0 (bank D; bank B holds the 4x4 format's
// index data in slot 1, bank E the palettes).
static const unsigned gx_face_textures[6] = {CUBE_TEXTURE(1, 0, 1, 0), CUBE_TEXTURE(2, 1, 1, 0),
                                             CUBE_TEXTURE(3, 2, 0, 1), CUBE_TEXTURE(4, 3, 1, 0),
                                             CUBE_TEXTURE(5, 4, 1, 0), CUBE_TEXTURE(7, 5, 1, 0)};
static const unsigned short gx_face_palettes[6] = {CUBE_A3I5_AT / 16,      CUBE_4COLOUR_AT / 8, CUBE_16COLOUR_AT / 16,
                                                   CUBE_256COLOUR_AT / 16, CUBE_4X4_AT / 16,    0};
static const short gx_texcoords[4][2] = {{0, 0}, {256, 0}, {0, 256}, {256, 256}};  // 12.4

// The light: direction (10-bit fields, 9 fraction bits) and colour, and the material.
#define GX_LIGHT_VECTOR ((0x3FFu & (unsigned)-200) | (0x3FFu & (unsigned)-300) << 10 | (0x3FFu & (unsigned)-350) << 20)
#define GX_LIGHT_COLOR 0x7FFFu
#define GX_DIF_AMB (0x5294u | 0x2529u << 16)  // diffuse (20, 20, 20), ambient (9, 9, 9): unlit faces read
#define GX_SPE_EMI (0x0000u | 0x0421u << 16)  // no specular, emission (1, 1, 1)
#define GX_POLYGON_ATTR 0x001F8081u            // light 0, front faces, fog, alpha 31

// The rendering registers the scene writes, latched at every VBlank.
#define GX_DISP3DCNT 0x02AD  // textures, alpha test, alpha blending, edge marking, fog (shift 2)
#define GX_CLEAR_COLOR 0x3F1F4210u
#define GX_CLEAR_DEPTH 0x7ABC
#define GX_ALPHA_TEST_REF 0x0B
#define GX_FOG_COLOR 0x00107C1Fu
#define GX_FOG_OFFSET 0x4F00  // the cube's front faces span the table's start to entry 17
#define GX_EDGE_COLOR(i) (0x0421u * (unsigned)(i) + 0x1000u)
// A gentle ramp over the cube's depths, full beyond the table. Bit 7 is no part of a density:
// entry 10, on the cube's faces, sets it over its ramp value, and the last entry is 0xFF.
#define GX_FOG_DENSITY(i) ((i) == 31 ? 0xFFu : (unsigned)(i) * 2u | ((i) == 10 ? 0x80u : 0u))
#define GX_TOON(i) (0x0842u * (unsigned)((i) & 15))

// The test commands' parameters.
#define GX_BOX_INSIDE_0 ((0xFFFFu & (unsigned)-1024) | (0xFFFFu & (unsigned)-1024) << 16)
#define GX_BOX_INSIDE_1 ((0xFFFFu & (unsigned)-1024) | 2048u << 16)
#define GX_BOX_INSIDE_2 (2048u | 2048u << 16)
#define GX_BOX_OUTSIDE_0 (0u | 0x7000u << 16)  // high above: turned behind the eye
#define GX_BOX_OUTSIDE_1 (0u | 1024u << 16)
#define GX_BOX_OUTSIDE_2 (1024u | 1024u << 16)
#define GX_POS_TEST_0 (1024u | (0xFFFFu & (unsigned)-512) << 16)
#define GX_POS_TEST_1 1536u
#define GX_VEC_TEST (100u | (0x3FFu & (unsigned)-50) << 10 | 200u << 20)

// X(name, words): every field is an array of 32-bit words.
#define GX_RESULT_FIELDS(X)                                                                    \
  X(steps, 1)                /* scene frames run */                                             \
  X(cube_frames, GX_CUBE_FRAMES) /* the main-loop frame each cube was sent in */                 \
  X(dma_left, GX_ANGLES)     /* DMA0CNT after each DMA frame's wait (0: done) */                \
  X(stack_gxstat, 2)         /* GXSTAT after the overflow, then after bit 15 was written */     \
  X(box_inside, 1)                                                                              \
  X(box_outside, 1)                                                                             \
  X(pos_result, 4)                                                                              \
  X(vec_result, 3)                                                                              \
  X(clipmtx, 16)                                                                                \
  X(vecmtx, 9)                                                                                  \
  X(swap_gxstat, 2)          /* GXSTAT right after a SWAP_BUFFERS, then after the VBlank */     \
  X(fifo_irqs, 1)            /* GXFIFO interrupts taken in mode 1 */                            \
  X(overflow_disp3dcnt, 3)   /* DISP3DCNT before the overflow, after it, after writing 1 */     \
  X(overflow_ram_count, 1)

#ifndef __cplusplus
#include "hw.h"

struct GeometryResults {
#define GX_RESULT_MEMBER(name, words) u32 name[words];
  GX_RESULT_FIELDS(GX_RESULT_MEMBER)
#undef GX_RESULT_MEMBER
};
_Static_assert(sizeof(struct GeometryResults) <= GX_RESULTS_SIZE, "the geometry results outgrow their region");

#define GX_RESULTS ((volatile struct GeometryResults*)GX_RESULTS_ADDR)

// Called once a frame from the main loop, right after its VBlank wait.
void geometry_frame(u32 frame);
// The cube for another scene: its textures written into banks D, B and E (or cleared and the
// banks unmapped with `fill` 0), and its list at an angle through the command ports.
void geometry_cube_textures(u32 fill);
void geometry_send_cube(u32 angle);
#endif
