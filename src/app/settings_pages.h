#pragma once
// The settings window's pages, each drawn between its header and the end of the page
// area, with the state's mutex held by the window.
#include "app/overlay_state.h"

namespace mvale {

void display_page(OverlayState& state);
void touch_page(OverlayState& state);
void microphone_page(OverlayState& state);
void audio_page(OverlayState& state);
void controls_page(OverlayState& state);
void profile_page(OverlayState& state);
void saves_page(OverlayState& state);
void enhancements_page(OverlayState& state);
void advanced_page(OverlayState& state);

}  // namespace mvale
