// The ARM9's side of the input log (common/input_log.h).
#include "input_log.h"

#define KEYINPUT REG16(0x04000130)

static u32 logged;  // a record exists to compare with
static u32 last_buttons;
static u32 last_pixel;

void input_log_frame(void) {
  volatile struct InputResults* log = INPUT_LOG;
  // The frame the loop runs in, by the VBlanks counted: a busy frame of another exercise can
  // delay the loop into the next frame's picture, before that frame's VBlank.
  u32 frame = RESULTS->vblank_irqs + (VCOUNT < 192 ? 1 : 0);
  if (!log->arm7_ready[0]) return;
  u32 buttons = (u32)KEYINPUT | log->arm7_extkeyin[0] << 16;
  u32 pixel = log->arm7_pixel[0];
  if (logged && buttons == last_buttons && pixel == last_pixel) return;
  logged = 1;
  last_buttons = buttons;
  last_pixel = pixel;
  u32 n = log->count[0];
  if (n >= INPUT_LOG_ENTRIES) return;
  log->entries[3 * n] = frame;
  log->entries[3 * n + 1] = buttons;
  log->entries[3 * n + 2] = pixel;
  log->count[0] = n + 1;
}
