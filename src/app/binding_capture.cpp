/*
 * Arms a capture when a binding's button is pressed, and turns an SDL event into the text that
 * answers it. The button only records which binding is waiting; the event side knows nothing of
 * that binding and judges the event alone.
 */
#include "app/binding_capture.h"

#include <imgui.h>

#include <algorithm>
#include <format>

#include "app/overlay_state.h"
#include "host_ui/imgui/overlay_ui.h"

namespace mvale {

CaptureDelivery capture_delivery(const SDL_Event& event) {
  if (event.type == SDL_CONTROLLERBUTTONDOWN) {
    const auto button = static_cast<SDL_GameControllerButton>(event.cbutton.button);
    // The guide button is dropped, and so is a button without a name, so the capture goes on
    // waiting.
    if (button == SDL_CONTROLLER_BUTTON_GUIDE) return {};
    const char* name = SDL_GameControllerGetStringForButton(button);
    if (name == nullptr || *name == '\0') return {};
    return {CaptureDelivery::deliver, std::string("pad:") + name};
  }
  // Key repeats are dropped, so a key still held down from before is not taken as the answer.
  if (event.type != SDL_KEYDOWN || event.key.repeat != 0) return {};
  const SDL_Scancode key = event.key.keysym.scancode;
  if (key == SDL_SCANCODE_ESCAPE) return {CaptureDelivery::deliver, {}};
  // F1 stays the overlay's own key; a name that reads back as another key would bind
  // that other key.
  const char* name = SDL_GetScancodeName(key);
  // Where two scancodes share one name, the lookup returns only one of them, and the other is
  // refused here.
  if (key == SDL_SCANCODE_F1 || name == nullptr || *name == '\0' || SDL_GetScancodeFromName(name) != key)
    return {CaptureDelivery::not_unique, {}};
  return {CaptureDelivery::deliver, std::string("key:") + name};
}

bool binding_button(OverlayState& state, const char* id, const std::string& binding, u8 kind, s32 index,
                    const char* hint) {
  // Kind and index must both match, so only the armed binding shows the prompt.
  const bool waiting = state.capturing && state.capture_kind == kind && state.capture_index == index;
  std::string caption = binding.empty() ? "(none)" : binding;
  if (waiting) caption = (kind == 2 || kind == 4) ? "press a gamepad button..." : "press a key...";
  const ImGuiStyle& style = ImGui::GetStyle();
  const float font = ImGui::GetFontSize();
  // With a font size of 16, padding of 4 and a caption 40 wide, the hinted button is max(48, 56) =
  // 56 wide; without a hint it is 208.
  const float width = hint != nullptr
                          ? std::max(3 * font, ImGui::CalcTextSize(caption.c_str()).x + 4 * style.FramePadding.x)
                          : 13 * font;
  // ImGui hides the part from ## on but counts it in the identity, so two buttons that both read
  // "(none)" stay apart.
  const std::string label = std::format("{}##{}", caption, id);
  const bool pressed = ImGui::Button(label.c_str(), ImVec2(width, 0));
  report_ui_item(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (hint != nullptr) {
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(hint);
  }
  if (pressed) {
    // Pressing another binding's button while one waits moves the capture to the new one.
    state.capture_kind = kind;
    state.capture_index = index;
    state.capturing = true;
  }
  return pressed;
}

}  // namespace mvale
