#pragma once
// The 3D scene's textures, palettes and display (see cube_look9.c).
#include "hw.h"

// Called once a frame from the main loop, before the 3D scene's own frame.
void cube_look_frame(u32 frame);
