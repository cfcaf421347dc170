#pragma once
// The run's video options turned into the video state once, and the per-line record of
// the visible lines: changed VRAM pages at line 0, palette and OAM versions after.
#include "common/types.h"

namespace mvale {

class Machine;

// Once, by the machine's constructor; throws what creating the GPU composer throws.
void start_video_tracking(Machine& m);
// At the start of visible line L (0-191); nothing unless tracking.
void track_video_line(Machine& m, u32 line);

}  // namespace mvale
