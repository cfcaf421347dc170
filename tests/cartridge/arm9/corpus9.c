// The ARM9's copies of the C corpus (common/corpus.c), one a frame once the scenes are over.
#include "classes.h"
#include "corpus.h"
#include "hw.h"

#define CORPUS_ARM9_FRAME 420

void corpus_arm9_frame(u32 frame) {
  if (frame == CORPUS_ARM9_FRAME) corpus_run_arm9_arm(CORPUS_SLOT(2));
  if (frame == CORPUS_ARM9_FRAME + 1) corpus_run_arm9_thumb_o2(CORPUS_SLOT(0));
  if (frame == CORPUS_ARM9_FRAME + 2) corpus_run_arm9_thumb_os(CORPUS_SLOT(1));
  if (frame == CORPUS_ARM9_FRAME + 3) corpus_run_arm9_clang_thumb(CORPUS_SLOT(6));
  if (frame == CORPUS_ARM9_FRAME + 4) classes_run((struct ClassResults*)CLASSES_RESULTS_ADDR);
}
