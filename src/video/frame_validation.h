#pragma once
// Whether a frame input can be rendered exactly, before any renderer touches it: every
// renderer refuses the same frames with the same words.
#include <string>
#include <vector>

#include "video/frame_records.h"

namespace mvale {

// The input's own problems followed by every new finding, each text once; empty: renderable.
std::vector<std::string> validate_frame_input(const video::FrameInput& input);

}  // namespace mvale
