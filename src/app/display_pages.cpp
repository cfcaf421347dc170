// The settings window's Display, Touch, Audio and Enhancements pages: plain settings
// edited in the draft with checkboxes, combo boxes and sliders.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/page_controls.h"
#include "app/screen_layout.h"
#include "app/settings_pages.h"
#include "host_ui/imgui/overlay_ui.h"

namespace mvale {
namespace {

// In this list and the next five, an entry's position is the stored code, because code_combo casts
// one to the other. Reordering or inserting an entry changes the meaning of saved settings.
const std::vector<std::string> kFullscreenModes = {"Borderless", "Exclusive"};
const std::vector<std::string> kLayouts = {"Vertical", "Horizontal", "Focus", "Single screen", "Separate windows"};
// Counted in quarter turns clockwise, so code 3 is three of them, which is the same as one
// counterclockwise.
const std::vector<std::string> kRotations = {"None", "90° clockwise", "180°", "90° counterclockwise"};
const std::vector<std::string> kFilters = {"Nearest", "Sharp bilinear", "Bilinear"};
const std::vector<std::string> kCursors = {"Stylus", "Crosshair", "Arrow", "System", "None"};
const std::vector<std::string> kConfines = {"Never", "While pressed", "Always"};
// Starts at 1x, so the position is one less than the stored scale; enhancements_page converts
// between them.
const std::vector<std::string> kRenderScales = {"1x native (256x192)", "2x (512x384)", "3x (768x576)", "4x (1024x768)"};

// A combo over a one-byte code that the draft stores as an enum or a number.
template <typename Code>
void code_combo(OverlayState& state, const char* label, Code& code, const std::vector<std::string>& items) {
  // The combo works on an int copy, and the draft is written only when the player picks an entry.
  int index = static_cast<int>(code);
  if (choice_combo(label, index, items)) {
    code = static_cast<Code>(index);
    state.draft_changed = true;
  }
}

}  // namespace

// Offers "Default", the connected devices and, if needed, the saved device that is missing. With
// devices A and B and a saved C, the entries are Default, A, B and "C (not connected)", with the
// last one selected. Returns true only when `setting` has changed; raising draft_changed is left
// to the caller.
bool device_combo(std::string& setting, const std::vector<std::string>& names) {
  std::vector<std::string> items;
  // Room for the two entries that may be added to the names: "Default" and the missing device.
  items.reserve(names.size() + 2);
  items.emplace_back("Default");
  items.insert(items.end(), names.begin(), names.end());
  int index = 0;
  if (!setting.empty()) {
    const auto listed = std::find(names.begin(), names.end(), setting);
    if (listed != names.end()) {
      // One further than in `names`, because "Default" takes position 0.
      index = static_cast<int>(listed - names.begin()) + 1;
    } else {
      // Taken before the push, so it is the position the new entry is about to get.
      index = static_cast<int>(items.size());
      items.push_back(setting + " (not connected)");
    }
  }
  // The first position after the connected devices: 3 for two names. Only the entry of a missing
  // device can stand there.
  const size_t listed_end = names.size() + 1;
  if (!choice_combo("Device", index, items)) return false;
  // The unplugged device's own entry keeps the setting as it is.
  if (static_cast<size_t>(index) >= listed_end) return false;
  // "Default" is stored as an empty string; the other positions go back by one to find the name.
  const std::string chosen = index == 0 ? std::string() : names[static_cast<size_t>(index) - 1];
  if (chosen == setting) return false;
  setting = chosen;
  return true;
}

void display_page(OverlayState& state) {
  Settings& draft = state.draft;
  WindowSettings& window = draft.window;
  LayoutSettings& layout = draft.layout;

  section_heading("Window");
  edit_checkbox(state, "Full screen (F11)", window.fullscreen);
  code_combo(state, "Full screen mode", window.fullscreen_mode, kFullscreenModes);
  // Stands in when no displays are reported, so the list is never empty and the upper bound of the
  // clamp below never drops under 0.
  const std::vector<std::string> primary = {"Primary display"};
  const std::vector<std::string>& displays = state.status.displays.empty() ? primary : state.status.displays;
  // Only the copy is clamped. A saved display 2 with one display connected shows as the first, but
  // the draft keeps 2 until the player picks an entry.
  int display = std::clamp(window.display, 0, static_cast<int>(displays.size()) - 1);
  if (choice_combo("Display", display, displays)) {
    window.display = display;
    // A position on the old display means nothing on the new one.
    window.position.reset();
    state.draft_changed = true;
  }
  edit_checkbox(state, "VSync (Ctrl+F8)", window.vsync);
  help_marker("Waits for the display's refresh to avoid tearing. The game keeps its own 59.83 Hz either way.");

  section_heading("Screens");
  code_combo(state, "Layout (F3)", layout.kind, kLayouts);
  // Each of these three layouts has its own flag for the top screen, and the checkbox appears only
  // with its layout. Switching layouts therefore keeps the choices made for the others.
  if (layout.kind == kLayoutHorizontal)
    edit_checkbox(state, "Top screen on the right (F5)", layout.horizontal_top_right);
  if (layout.kind == kLayoutFocus) edit_checkbox(state, "Top screen large (F5)", layout.focus_top);
  if (layout.kind == kLayoutSingle) edit_checkbox(state, "Show the top screen (F5)", layout.single_top);
  code_combo(state, "Rotation (F6)", layout.rotation, kRotations);
  edit_slider(state, "Screen gap ([ and ])", layout.gap, 0, 128, "%d px");
  edit_checkbox(state, "Integer scaling (F8)", layout.integer_scale);
  code_combo(state, "Filter (F7)", layout.filter, kFilters);

  if (restore_defaults_button()) {
    // The layout is replaced whole, but the window settings field by field, because they also hold
    // the remembered window sizes, which are to stay.
    const Settings defaults;
    layout = defaults.layout;
    window.fullscreen = defaults.window.fullscreen;
    window.fullscreen_mode = defaults.window.fullscreen_mode;
    window.display = defaults.window.display;
    window.vsync = defaults.window.vsync;
    window.position.reset();
    window.second_position.reset();
    state.draft_changed = true;
  }
}

void touch_page(OverlayState& state) {
  TouchSettings& touch = state.draft.touch;

  section_heading("Cursor");
  code_combo(state, "Cursor", touch.cursor, kCursors);
  // 0 means that the cursor is never hidden. A format without a number field makes the slider show
  // the word instead of "0.0 s".
  edit_slider(state, "Hide when idle", touch.cursor_idle_hide_seconds, 0.0f, 30.0f,
              touch.cursor_idle_hide_seconds <= 0.0f ? "Never" : "%.1f s");
  code_combo(state, "Keep mouse on touch screen", touch.confine, kConfines);

  section_heading("Controller pointer");
  edit_slider(state, "Dead zone", touch.pointer_deadzone, 0.0f, 0.9f, "%.2f");
  // Each speed bounds the other with this frame's value: the minimum never passes the
  // maximum, nor the maximum the minimum.
  edit_slider(state, "Minimum speed", touch.pointer_base_speed, 1.0f, std::min(touch.pointer_max_speed, 500.0f),
              "%.0f px/s");
  // With a minimum of 300 this slider starts at 300, with a minimum of 20 at 50. In the same way
  // the slider above ends at 500, or at the maximum if that is lower.
  edit_slider(state, "Maximum speed", touch.pointer_max_speed, std::max(touch.pointer_base_speed, 50.0f), 2000.0f,
              "%.0f px/s");
  edit_slider(state, "Acceleration", touch.pointer_acceleration, 0.2f, 8.0f, "%.1f");
  help_marker("Higher values keep small stick movements precise.");

  if (restore_defaults_button()) {
    touch = TouchSettings();
    state.draft_changed = true;
  }
}

void audio_page(OverlayState& state) {
  AudioSettings& audio = state.draft.audio;

  section_heading("Output");
  edit_checkbox(state, "Sound", audio.enabled);
  // Stored as 0 to 1 and shown as a percentage. Writing back only on a change keeps the conversion
  // from altering an untouched value.
  float percent = audio.volume * 100.0f;
  if (ImGui::SliderFloat("Volume", &percent, 0.0f, 100.0f, "%.0f%%", kPageSliderFlags)) {
    audio.volume = percent / 100.0f;
    state.draft_changed = true;
  }
  if (device_combo(audio.device, state.status.output_devices)) state.draft_changed = true;
  // SliderInt edits an int, so the unsigned setting goes through a copy.
  int latency = static_cast<int>(audio.latency_ms);
  if (ImGui::SliderInt("Latency", &latency, 20, 250, "%d ms", kPageSliderFlags)) {
    audio.latency_ms = static_cast<u32>(latency);
    state.draft_changed = true;
  }
  help_marker("Raise it if you hear gaps.");

  if (restore_defaults_button()) {
    audio = AudioSettings();
    state.draft_changed = true;
  }
}

void enhancements_page(OverlayState& state) {
  EnhancementSettings& enhancements = state.draft.enhancements;

  edit_checkbox(state, "Original", enhancements.original);
  help_marker("Plays the game as it shipped. Turn off to use the enhancements below.");
  // Read after the checkbox: turning "Original" off enables the rest in the same frame.
  ImGui::BeginDisabled(enhancements.original);
  section_heading("Graphics");
  // Scales 1 to 4 become positions 0 to 3. A stored value outside that range is shown as the
  // nearest entry and stays as it is until the player chooses another.
  int scale = std::clamp(enhancements.render_scale - 1, 0, 3);
  if (choice_combo("Internal resolution", scale, kRenderScales)) {
    enhancements.render_scale = scale + 1;
    state.draft_changed = true;
  }
  help_marker("Renders 3D scenes at a higher resolution. 2D graphics are unchanged.");
  // BeginDisabled is called whatever its condition, so this has to run every time as well.
  ImGui::EndDisabled();
}

}  // namespace mvale
