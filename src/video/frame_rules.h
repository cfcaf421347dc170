#pragma once
// Small rules about a frame that the renderers and the frame road share: whether it
// needs the 3D image, where its display capture writes, and the composition problems.
#include <string>

#include "common/types.h"
#include "video/frame_records.h"

namespace mvale {

// The bits of FrameOutput::problem_flags: cases whose hardware result no renderer models.
enum CompositionProblem : u32 {
  kBitmapObjAlphaA = 1u << 0,
  kBitmapObjAlphaB = 1u << 1,
  kBgExtPaletteUnmappedA = 1u << 2,
  kBgExtPaletteUnmappedB = 1u << 3,
  kObjExtPaletteUnmappedA = 1u << 4,
  kObjExtPaletteUnmappedB = 1u << 5,
  kLargeBitmapSizeA = 1u << 6,
};

struct CaptureRange {
  u32 offset = 0;  // into the VRAM array
  u32 size = 0;
};

// The text of one problem bit; "an unknown composition problem" unless exactly one of bits 0-6 is set.
const char* composition_problem_name(u32 bit);

// Whether the frame needs the 3D image.
bool frame_uses_3d(const video::FrameInput& input);

// The VRAM ranges a capture with this DISPCAPCNT writes: 0 when bit 31 is clear, else 1 or 2.
int capture_destination(u32 dispcapcnt, CaptureRange ranges[2]);

}  // namespace mvale
