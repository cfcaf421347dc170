#pragma once
// The rasteriser's known answers: nine prepared 3D scenes, each checked at one to three
// pixels of the 3D image. A developer's and the tests' library; the game does not link it.
#include <functional>
#include <string>
#include <vector>

#include "video/frame_records.h"
#include "video/gx_records.h"
#include "video/renderer_callbacks.h"
#include "video/video_cases.h"

namespace mvale::video {

// A polygon as the geometry engine would hand it over: vertex count, top and bottom
// vertex, their lines and the facing (clockwise on the screen faces the viewer).
gx::Polygon hand_made_polygon(const std::vector<gx::PolygonVertex>& vertices, u32 attr);
// A fresh input that shows BG0 as the 3D layer, with zeroed VRAM: banks A and B texture
// slots 0 and 1, C and D slots 2 and 3 (the rear-plane images), E the texture palette.
FrameInput raster_frame_input();

// Renders the nine scenes with the renderer and reports each check: its name, or its
// name, ": " and its failure items.
void raster_known_answer_tests(const std::string& name, const Renderer& renderer, const ReportFn& report);

}  // namespace mvale::video
