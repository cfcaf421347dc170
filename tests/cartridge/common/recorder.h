// The run recorder's exercise on the ARM9 (main-loop frames 44-59, before the video scene):
// engine A's BG0 from bank A with a tile set of its own, a palette entry and BG0HOFS changed
// at known lines and one DMA into the palette every frame, 17 distinct reloads written to one
// timer, and the keys read every frame; its region of the results block.
#pragma once

#define RECORDER_RESULTS_ADDR 0x02153D00u  // in the scenes' region, after their fields
#define RECORDER_RESULTS_SIZE 0x100u
#define RECORDER_FIRST 44  // the main-loop frame of the set-up
#define RECORDER_LAST 58   // the last frame shown; the next one tears down
#define RECORDER_PALETTE_LINE 40
#define RECORDER_SCROLL_LINE 80
#define RECORDER_TILE_BASE 0x100u  // tiles 8-11 of engine A's BG character base 0
#define RECORDER_MAP_BASE 0x2000u  // screen block 4

#ifndef __cplusplus
#include "hw.h"

struct RecorderResults {
  u32 first_frame;  // the main-loop frame of the set-up
  u32 steps;        // frames with the palette, scroll and DMA changes
  u32 keyinput;     // KEYINPUT as the last frame read it
  u32 timer_writes; // distinct reloads written
};
_Static_assert(sizeof(struct RecorderResults) <= RECORDER_RESULTS_SIZE, "the recorder results outgrow their region");

#define RECORDER ((volatile struct RecorderResults*)RECORDER_RESULTS_ADDR)

// The tile set copied into bank A: four 4-bit tiles of 32 bytes.
extern const u16 recorder_tiles[64];

void recorder_frame(u32 frame);
#endif
