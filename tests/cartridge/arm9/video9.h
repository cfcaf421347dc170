// The video scene: 2D text backgrounds on both engines, changed line by line.
#pragma once
#include "hw.h"

// The main loop's frames the scene owns (its first frame sets it up, the frame after the last ends it).
#define VIDEO_SCENE_FIRST 60
#define VIDEO_SCENE_LAST 91

// Called once a frame from the main loop, in the VBlank.
void video_scene_frame(u32 frame);
