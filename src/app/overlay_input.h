#pragma once
// Which SDL events the settings overlay takes while it is open, which open and close it,
// and the pads as ImGui's navigation inputs.
#include <SDL.h>

#include <vector>

#include "app/gamepads.h"
#include "host_ui/imgui/overlay_layer.h"

namespace mvale {

// F1 (not a repeat), Guide, and Start with Back held or Back with Start held.
bool overlay_toggle_event(const SDL_Event& event, bool start_held, bool back_held);

// Keyboard, text, mouse, finger and gamepad button and axis events: while the overlay is
// open, they go to it and nowhere else.
bool overlay_input_event(const SDL_Event& event);

// The pads' buttons and left stick as ImGui's navigation inputs, the strongest pad's each.
PadNavigation pad_navigation(const std::vector<PadReading>& pads);

}  // namespace mvale
