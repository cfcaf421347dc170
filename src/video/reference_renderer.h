#pragma once
// The CPU reference renderer: the definition of what every frame looks like. It turns
// one frame input into both screens, the intermediate images a capture and a
// comparison need, the VRAM as the frame's display capture leaves it, and the frame's
// problems. It keeps no state between calls.
#include <string>
#include <vector>

#include "common/types.h"
#include "video/frame_records.h"
#include "video/rasteriser.h"

namespace mvale {

// One layer's part in an explained pixel.
struct LayerExplanation {
  const char* name = "";
  bool enabled = false;
  bool allowed_by_window = true;
  bool has_pixel = false;
  u32 priority = 0;
  u32 colour = 0;                 // intensity colour
  bool blends_by_itself = false;  // OBJ: semi-transparent or bitmap
  u32 bitmap_alpha_plus_1 = 0;    // OBJ
  u32 alpha_3d = 0;               // BG0 as the 3D layer
};

// Everything that competed for one pixel of one engine and what decided it.
struct PixelExplanation {
  s32 engine = 0;
  s32 x = 0;
  s32 y = 0;
  bool found = false;
  u32 dispcnt = 0;
  u32 window_bits = 0;
  u32 bldcnt = 0;
  u32 bldalpha = 0;
  u32 bldy = 0;
  u32 master_bright = 0;
  LayerExplanation layers[6];  // BG0-BG3, OBJ, backdrop
  u32 top = 5;
  u32 second = 5;
  std::string effect;
  u32 composed = 0;  // intensity colour after the effect
  u32 final = 0;     // screen colour after master brightness

  // Back to the empty record, keeping the pixel asked for.
  void reset();
};

void render_frame(const video::FrameInput& input, video::FrameOutput& output, PixelExplanation* explain,
                  Pixel3DExplanation* explain_3d);
// render_frame with no explanations: the frame road's reference renderer.
void render_reference_frame(const video::FrameInput& input, video::FrameOutput& output);

// Intensity colour (6-bit red, green, blue in bytes 0-2) to the screen's RGBA8888.
inline u32 screen_colour(u32 intensity) {
  u32 out = 0xFF000000u;
  for (u32 i = 0; i < 3; ++i) {
    const u32 v = (intensity >> (8 * i)) & 0x3F;
    out |= ((v << 2) | (v >> 4)) << (8 * i);
  }
  return out;
}

// A DS colour's 5-bit components as 6-bit intensities (2c).
inline u32 intensity_of(u16 ds) {
  return (ds & 0x1Fu) * 2 | ((ds >> 5) & 0x1Fu) * 2 << 8 | ((ds >> 10) & 0x1Fu) * 2 << 16;
}

}  // namespace mvale
