// The ARM7's sound exercise (a short jingle on every channel kind with both capture units, then
// a 1 kHz tone alone, and the microphone converted each frame): its region of the results block,
// one list of fields that the packer also reads to name them in the manifest.
#pragma once

#define SOUND_RESULTS_ADDR 0x02154B00u
#define SOUND_RESULTS_SIZE 0x200u
#define SOUND_CAPTURE0_WORDS 512u  // unit 0: the mixer, 16-bit, looping
#define SOUND_CAPTURE1_WORDS 256u  // unit 1: channel 2, 8-bit, one-shot

// X(name, words): every field is an array of 32-bit words.
#define SOUND_RESULT_FIELDS(X)                                                                  \
  X(done, 1)              /* the tone has ended and the buffers were summed */                   \
  X(frames, 1)            /* frames the exercise ran */                                          \
  X(capture0_sum, 1)      /* a rotating checksum of each capture buffer */                      \
  X(capture1_sum, 1)                                                                             \
  X(capture0_nonzero, 1)  /* words other than 0 in each buffer */                                \
  X(capture1_nonzero, 1)                                                                         \
  X(capture1_cnt, 1)      /* SNDCAP1CNT once its one-shot buffer is full */                       \
  X(oneshot_cnt, 1)       /* SOUND3CNT after its one-shot sample ended */                        \
  X(mic_conversions, 1)   /* the microphone (touch controller channel 6) each frame */           \
  X(mic_min, 1)                                                                                  \
  X(mic_max, 1)                                                                                  \
  X(mic_sum, 1)                                                                                  \
  X(mic_amplifier_off, 1) /* the last conversion made with the amplifier off */

#ifndef __cplusplus
#include "hw.h"

struct SoundResults {
#define SOUND_RESULT_MEMBER(name, words) u32 name[words];
  SOUND_RESULT_FIELDS(SOUND_RESULT_MEMBER)
#undef SOUND_RESULT_MEMBER
};
_Static_assert(sizeof(struct SoundResults) <= SOUND_RESULTS_SIZE, "the sound results outgrow their region");

#define SOUND ((volatile struct SoundResults*)SOUND_RESULTS_ADDR)

void sound_arm7_frame(void);  // once per VBlank of the ARM7's main loop
#endif
