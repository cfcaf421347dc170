// The still test card of the ARM9 (main-loop frames 520-580), after every other exercise: each
// screen a solid colour of its own with two marks in its top corners, a 16x16 block at DS (0, 0)
// and an 8x8 block at (255, 0), so that where a screen lands in a window, at what scale, turned
// how far and which screen it is can be read from the window's pixels. Engine A shows the top
// screen for the card. Its region of the results block follows the 3D capture scene's.
#pragma once

#define TEST_CARD_RESULTS_ADDR 0x02156AD0u  // past the 3D capture scene's region, to 0x02156B0F
#define TEST_CARD_RESULTS_SIZE 0x40u
#define TEST_CARD_FIRST 520  // the main-loop frame of the set-up
#define TEST_CARD_LAST 580   // the main-loop frame of the tear-down

// The colours as BGR555 (every component 0 or 31, so the same at any depth).
#define TEST_CARD_TOP 0x7C00u     // blue
#define TEST_CARD_BOTTOM 0x03E0u  // green
#define TEST_CARD_ORIGIN 0x7FFFu  // white: the block at DS (0, 0)
#define TEST_CARD_CORNER 0x001Fu  // red: the block at DS (255, 0)
#define TEST_CARD_ORIGIN_SIZE 16  // pixels a side
#define TEST_CARD_CORNER_SIZE 8

// X(name, words): every field is an array of 32-bit words.
#define TEST_CARD_RESULT_FIELDS(X)                                           \
  X(steps, 1)        /* card frames run, the set-up and tear-down included */ \
  X(set_up_in, 1)    /* the main-loop frame of the set-up */                  \
  X(torn_down_in, 1) /* the main-loop frame of the tear-down */

#ifndef __cplusplus
#include "hw.h"

struct TestCardResults {
#define TEST_CARD_RESULT_MEMBER(name, words) u32 name[words];
  TEST_CARD_RESULT_FIELDS(TEST_CARD_RESULT_MEMBER)
#undef TEST_CARD_RESULT_MEMBER
};
_Static_assert(sizeof(struct TestCardResults) <= TEST_CARD_RESULTS_SIZE, "the test card's results outgrow their region");

#define TEST_CARD ((volatile struct TestCardResults*)TEST_CARD_RESULTS_ADDR)

// Called once a frame from the main loop, right after its VBlank wait.
void test_card_frame(u32 frame);
#endif
