#pragma once
// The "Settings" window the overlay draws over the game: a sidebar of nine pages, the
// page, a notice line and the bottom row of buttons. Presenter thread, inside the
// overlay layer's frame; every effect goes through the OverlayState.
#include <imgui.h>

#include "app/overlay_state.h"

namespace mvale {

// The page titles by index, the same index as --overlay-page.
inline constexpr const char* kOverlayPageTitles[kOverlayPageCount] = {
    "Display", "Touch", "Microphone", "Audio", "Controls", "Profile", "Saves", "Enhancements", "Advanced"};

// One frame of the window; holds the state's mutex throughout.
void draw_settings_window(OverlayState& state, float scale);
// The notice line and the bottom buttons, inside the window.
void window_buttons(OverlayState& state);

// The next or previous page, wrapping around the nine.
s32 next_page(s32 page);
s32 previous_page(s32 page);

// The window's size in a display of `display` pixels at the UI scale `scale`.
ImVec2 settings_window_size(ImVec2 display, float scale);

}  // namespace mvale
