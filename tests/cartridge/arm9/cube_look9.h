#pragma once
// The 3D scene's display: BG0 as the 3D layer (see cube_look9.c).
#include "hw.h"

// Called once a frame from the main loop, before the 3D scene's own frame.
void cube_look_frame(u32 frame);
