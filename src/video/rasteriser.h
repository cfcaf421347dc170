#pragma once
// The 3D rendering engine on the CPU: a frame's polygon list drawn scanline by
// scanline into two-layer colour, depth and attribute buffers, with the final pass
// (edge marking, fog, anti-aliasing) one line behind.
#include <string>
#include <vector>

#include "common/types.h"
#include "video/frame_records.h"
#include "video/gx_records.h"

namespace mvale {

// What one polygon did at an explained pixel of the 3D image.
struct PolygonStep {
  u32 polygon = 0;  // index in the frame's list
  std::string text;
  u32 attr = 0;
  u32 tex_param = 0;
  u32 palette_base = 0;
  u32 depth = 0;
  u32 depth_there = 0;
  u32 r = 0, g = 0, b = 0;  // vertex colour, 6-bit
  s32 s = 0, t = 0;         // 12.4
  u32 texel_colour = 0;     // DS colour
  u32 texel_alpha = 0;
  u32 colour = 0;  // intensity colour
  u32 alpha = 0;
};

// One pixel of the 3D image: every polygon that reached it and the final colour.
struct Pixel3DExplanation {
  s32 x = 0;
  s32 y = 0;
  bool found = false;
  std::vector<PolygonStep> steps;
  u32 final = 0;

  void reset();
};

struct ShadowStencilSurvey {
  u32 shadow_polygons = 0;
  u32 lines_with_a_carried_mask = 0;
  u32 lines_reading_a_stale_row = 0;
  s32 first_line = -1;
};

// Draws the list into image_3d (0xC000 colour entries: 6-bit intensities, alpha in byte 3).
void render_3d(const std::vector<gx::Polygon>& polygons, const RenderRegisters& registers,
               const video::FrameInput& input, std::vector<u32>& image_3d, u64 pages_read[3],
               Pixel3DExplanation* explain);

// Where this renderer's shadow stencil, cleared per line, may differ from one carried between lines.
ShadowStencilSurvey survey_shadow_stencil(const std::vector<gx::Polygon>& polygons);

}  // namespace mvale
