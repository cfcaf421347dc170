#pragma once
// The plain controls the settings pages are made of: each edits one setting of the
// draft and marks the draft changed, so the App gets it with the next exchange.
#include <imgui.h>

#include <string>
#include <vector>

#include "app/overlay_state.h"

namespace mvale {

// What is typed into a slider is held to its range.
inline constexpr ImGuiSliderFlags kPageSliderFlags = ImGuiSliderFlags_AlwaysClamp;

inline void edit_checkbox(OverlayState& state, const char* label, bool& value) {
  if (ImGui::Checkbox(label, &value)) state.draft_changed = true;
}

inline void edit_slider(OverlayState& state, const char* label, float& value, float min, float max, const char* format,
                        ImGuiSliderFlags flags = 0) {
  if (ImGui::SliderFloat(label, &value, min, max, format, flags | kPageSliderFlags)) state.draft_changed = true;
}

inline void edit_slider(OverlayState& state, const char* label, s32& value, s32 min, s32 max, const char* format) {
  if (ImGui::SliderInt(label, &value, min, max, format, kPageSliderFlags)) state.draft_changed = true;
}

// The "Restore defaults" button that ends a page, after two spacing lines.
inline bool restore_defaults_button() {
  ImGui::Spacing();
  ImGui::Spacing();
  return ImGui::Button("Restore defaults");
}

// The "Device" combo of the Audio and Microphone pages over a device-name setting and the
// devices listed: "Default" (the empty name), each device, and a device that is not listed
// as "{name} (not connected)", which changes nothing. Returns whether the setting changed.
bool device_combo(std::string& setting, const std::vector<std::string>& names);

}  // namespace mvale
