// The ARM7's copies of the C corpus (common/corpus.c), one a frame, and then the far calls.
#include "corpus.h"
#include "far_calls.h"
#include "hw.h"

#define CORPUS_ARM7_FRAME 430

void corpus_arm7_frame(void) {
  const u32 frame = RESULTS->arm7_frames;
  if (frame == CORPUS_ARM7_FRAME) corpus_run_arm7_arm(CORPUS_SLOT(5));
  if (frame == CORPUS_ARM7_FRAME + 1) corpus_run_arm7_thumb_o2(CORPUS_SLOT(3));
  if (frame == CORPUS_ARM7_FRAME + 2) corpus_run_arm7_thumb_os(CORPUS_SLOT(4));
  if (frame == CORPUS_ARM7_FRAME + 3) far_calls_run((struct FarCallResults*)FAR_CALLS_RESULTS_ADDR);
  if (frame == CORPUS_ARM7_FRAME + 4) corpus_run_arm7_clang_thumb(CORPUS_SLOT(7));
}
