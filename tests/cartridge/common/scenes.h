// The 2D scenes of the ARM9 (backgrounds of every mode, sprites, windows, blending, master
// brightness fades): their frames and their region of the results block, one list of fields
// that the packer also reads to name them in the manifest (manifest/results.tsv).
#pragma once

#define SCENE_RESULTS_ADDR 0x02153A00u  // after the video scene's 0x02153600-0x021539FF
#define SCENE_RESULTS_SIZE 0x100u
#define SCENE_COUNT 5
#define SCENE_FRAMES 60     // main-loop frames a scene lasts
#define SCENES_FIRST 100    // the main-loop frame the first scene begins
#define SCENES_LAST (SCENES_FIRST + SCENE_COUNT * SCENE_FRAMES - 1)

// X(name, words): every field is an array of 32-bit words.
#define SCENE_RESULT_FIELDS(X)                                                    \
  X(steps, 1)              /* frames the scenes stepped */                         \
  X(late_setups, 1)        /* set-ups that ran on past the VBlank */               \
  X(scene, 1)              /* the scene shown last, from 1; 0 before the first */  \
  X(scene_began, SCENE_COUNT) /* the main-loop frame each scene began */

#ifndef __cplusplus
#include "hw.h"

struct SceneResults {
#define SCENE_RESULT_MEMBER(name, words) u32 name[words];
  SCENE_RESULT_FIELDS(SCENE_RESULT_MEMBER)
#undef SCENE_RESULT_MEMBER
};
_Static_assert(sizeof(struct SceneResults) <= SCENE_RESULTS_SIZE, "the scene results outgrow their region");

#define SCENES ((volatile struct SceneResults*)SCENE_RESULTS_ADDR)

// Called once a frame from the main loop, right after its VBlank wait.
void scenes_frame(u32 frame);
#endif
