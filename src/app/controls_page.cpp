// The settings window's Controls page: the keyboard and gamepad presets and the table
// of every binding, each changed by pressing the key or button itself.
#include "app/settings_pages.h"

#include <imgui.h>

#include <string>
#include <utility>

#include "app/binding_capture.h"
#include "app/settings.h"
#include "host_ui/imgui/overlay_ui.h"

namespace mvale {
namespace {

// The first text is compared with the names kept in the settings, so its spelling has to stay as
// it is there. The second is for display and can be reworded freely.
constexpr std::pair<std::string_view, const char*> kPadLabels[] = {
    {"a", "South (A / Cross)"},
    {"b", "East (B / Circle)"},
    {"x", "West (X / Square)"},
    {"y", "North (Y / Triangle)"},
    {"back", "Back / Select / Share"},
    {"start", "Start / Options"},
    {"guide", "Guide / Home / PS"},
    {"leftstick", "Left stick press"},
    {"rightstick", "Right stick press"},
    {"leftshoulder", "Left shoulder"},
    {"rightshoulder", "Right shoulder"},
    {"dpup", "D-pad up"},
    {"dpdown", "D-pad down"},
    {"dpleft", "D-pad left"},
    {"dpright", "D-pad right"},
    {"misc1", "Extra (capture / mic)"},
    {"touchpad", "Touchpad press"},
    {"paddle1", "Paddle 1"},
    {"paddle2", "Paddle 2"},
    {"paddle3", "Paddle 3"},
    {"paddle4", "Paddle 4"},
};

// A small button beside a binding that removes or empties it.
bool small_button(const char* label) {
  // The rectangle calls below refer to the item drawn last, so no other widget may come between
  // the button and the report.
  const bool pressed = ImGui::SmallButton(label);
  report_ui_item(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  return pressed;
}

// Draws the row of a function that has no DS button. `key` and `pad` refer to strings inside the
// draft, so Clear empties the setting itself. The numbers 3 and 4 set these cells apart from those
// of the DS buttons, which pass 1 and 2.
void function_row(OverlayState& state, int index, const char* name, std::string& key, std::string& pad) {
  ImGui::TableNextRow();
  // The widgets have the same labels in every row, so the pushed number is what keeps their ImGui
  // ids apart. DS buttons push their row number from 0, and 100 keeps clear of those.
  ImGui::PushID(100 + index);
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(name);
  ImGui::TableNextColumn();
  binding_button(state, "key", key, 3, index);
  ImGui::TableNextColumn();
  // The button is drawn only while there is something to clear. The "##k" part is not shown, but
  // it gives this button another id than the gamepad one in the same row.
  if (!key.empty() && small_button("Clear##k")) {
    key.clear();
    state.draft_changed = true;
  }
  ImGui::TableNextColumn();
  binding_button(state, "pad", pad_binding_label(pad), 4, index);
  ImGui::TableNextColumn();
  if (!pad.empty() && small_button("Clear##p")) {
    pad.clear();
    state.draft_changed = true;
  }
  ImGui::PopID();
}

}  // namespace

// Turns a stored comma-separated list into readable text: "a, dpup,foo" becomes "South (A /
// Cross), D-pad up, foo". An empty list gives an empty label.
std::string pad_binding_label(std::string_view names) {
  std::string out;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    std::string_view piece = names.substr(0, comma);
    // The last piece has no comma and must end the loop. Without the test, npos + 1 would wrap to
    // 0 and the same text would be read again for ever.
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (piece.starts_with(' ')) piece.remove_prefix(1);
    // Skipped before the separator is added, so "a,,b" or a trailing comma leaves no gap in the
    // label.
    if (piece.empty()) continue;
    if (!out.empty()) out += ", ";
    const char* label = nullptr;
    for (const auto& [name, text] : kPadLabels)
      if (name == piece) label = text;
    // A name without a label is shown as it is stored, so the binding stays visible.
    out += label != nullptr ? std::string_view(label) : piece;
  }
  return out;
}

// Edits the draft alone and raises draft_changed whenever a value changes; nothing is applied or
// saved here.
void controls_page(OverlayState& state) {
  Settings& draft = state.draft;
  ButtonSettings& buttons = draft.buttons;

  section_heading("Presets");
  static const std::vector<std::string> kKeyboard = {"Letters (arrows, Z X A S)", "Positional (WASD, IJKL)"};
  // Any text but "positional" shows as the first entry, and the stored text stays until another
  // entry is chosen.
  int keyboard = buttons.keyboard_layout == "positional" ? 1 : 0;
  if (choice_combo("Keyboard", keyboard, kKeyboard)) {
    buttons.keyboard_layout = keyboard == 1 ? "positional" : "labels";
    state.draft_changed = true;
  }
  static const std::vector<std::string> kGamepad = {"Positional (east is A)", "Printed letters"};
  // The other way round from the keyboard: here "labels" is the second entry, and any other text
  // shows as positional.
  int gamepad = buttons.gamepad_layout == "labels" ? 1 : 0;
  if (choice_combo("Gamepad", gamepad, kGamepad)) {
    buttons.gamepad_layout = gamepad == 1 ? "labels" : "positional";
    state.draft_changed = true;
  }
  if (ImGui::Checkbox("Left stick moves the D-pad", &buttons.left_stick_dpad)) state.draft_changed = true;

  section_heading("Bindings");
  ImGui::TextDisabled("Select a binding, then press a key or button. Esc cancels.");
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                     ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg |
                                     ImGuiTableFlags_NoBordersInBodyUntilResize;
  // ImGui wants EndTable only after a BeginTable that returned true, so it stands inside this
  // block. The height of about 17 rows gives the scrolling table a fixed outer size.
  if (ImGui::BeginTable("bindings", 5, kFlags, ImVec2(0, 17 * ImGui::GetFrameHeightWithSpacing()))) {
    for (const char* header : {"DS", "Keyboard", "", "Gamepad", ""}) ImGui::TableSetupColumn(header);
    ImGui::TableHeadersRow();
    for (int row = 0; row < kDsButtonCount; ++row) {
      // The table has its own order of buttons. `row` is what the ids and binding_button get,
      // while `button` finds the name and the bindings; the two must not be swapped.
      const int button = kBindingRowButtons[row];
      const char* name = kDsButtonNames[button];
      ImGui::TableNextRow();
      ImGui::PushID(row);
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(name);
      ImGui::TableNextColumn();
      binding_button(state, "key", key_names(draft, button), 1, row);
      ImGui::TableNextColumn();
      // The map holds only the player's own bindings. Erasing the entry brings the preset back,
      // whereas Clear in the function rows leaves no binding at all.
      if (buttons.keys.contains(name) && small_button("Reset##k")) {
        buttons.keys.erase(name);
        state.draft_changed = true;
      }
      ImGui::TableNextColumn();
      binding_button(state, "pad", pad_binding_label(pad_button_names(draft, button)), 2, row);
      ImGui::TableNextColumn();
      if (buttons.pad.contains(name) && small_button("Reset##p")) {
        buttons.pad.erase(name);
        state.draft_changed = true;
      }
      ImGui::PopID();
    }
    function_row(state, 0, "Lid", buttons.lid_key, buttons.lid_pad);
    // For this row and the next, the key is kept with the microphone settings and the gamepad
    // button with the button settings.
    function_row(state, 1, "Blow", draft.microphone.blow_key, buttons.blow_pad);
    function_row(state, 2, "Push-to-talk", draft.microphone.push_to_talk_key, buttons.push_to_talk_pad);
    ImGui::EndTable();
  }

  ImGui::Spacing();
  ImGui::Spacing();
  if (ImGui::Button("Restore defaults")) {
    // Every button setting, the own bindings included (each DS button back to its preset).
    buttons = ButtonSettings();
    // Resetting the button settings doesn't reach the two keys kept with the microphone, so they
    // are copied one by one and the other microphone settings stay.
    const MicrophoneSettings defaults;
    draft.microphone.blow_key = defaults.blow_key;
    draft.microphone.push_to_talk_key = defaults.push_to_talk_key;
    state.draft_changed = true;
  }
}

}  // namespace mvale
