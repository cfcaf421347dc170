#pragma once
// The settings window's pages, each drawn between its header and the end of the page
// area, with the state's mutex held by the window.
#include <optional>
#include <string>
#include <string_view>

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

// A comma list of SDL gamepad button names as the Controls page shows it ("b" is
// "East (B / Circle)"); names it does not know stay as they are.
std::string pad_binding_label(std::string_view names);

// The PC's local time the Profile page checks the game's date against (seconds since
// 1970 counted as if UTC): local_clock_seconds, unless a test fixed it.
s64 profile_clock_seconds();
void fix_profile_clock(std::optional<s64> local_seconds);

}  // namespace mvale
