/*
 * Sorts SDL events for the settings overlay and turns pad readings into ImGui navigation strengths
 * from 0 to 1. The two event tests keep no state: the caller passes in which of Start and Back are
 * held. pad_navigation merges the connected pads through the button table and the stick scaling,
 * so any of them can steer the window.
 */
#include "app/overlay_input.h"

#include <algorithm>

namespace mvale {
namespace {

// One pad button and one navigation input it drives. A button may have several rows, as the
// shoulders do: they move the focus and also change the tweak speed.
struct ButtonInput {
  SDL_GameControllerButton button;
  ImGuiNavInput input;
};

// As ImGui's own SDL backend maps a pad (south activates, east cancels), with the
// shoulders turning the settings window's pages.
constexpr ButtonInput kButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, ImGuiNavInput_Activate},
    {SDL_CONTROLLER_BUTTON_B, ImGuiNavInput_Cancel},
    {SDL_CONTROLLER_BUTTON_X, ImGuiNavInput_Menu},
    {SDL_CONTROLLER_BUTTON_Y, ImGuiNavInput_Input},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, ImGuiNavInput_DpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, ImGuiNavInput_DpadRight},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, ImGuiNavInput_DpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, ImGuiNavInput_DpadDown},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, ImGuiNavInput_FocusPrev},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, ImGuiNavInput_FocusNext},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, ImGuiNavInput_TweakSlow},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, ImGuiNavInput_TweakFast},
};

// The stick counts from a quarter of its travel, fully at the end.
constexpr float kStickFrom = 8000.0f;
constexpr float kStickTo = 32767.0f;

// The strength of one direction of an axis; `negative` picks left or up. A value of 20000 gives
// (20000 - 8000) / 24767, about 0.48, and 0 for the opposite direction. Converting to float before
// negating lets -32768 become 32768, which the clamp brings to 1.
float stick(s16 value, bool negative) {
  const float v = negative ? -static_cast<float>(value) : static_cast<float>(value);
  return std::clamp((v - kStickFrom) / (kStickTo - kStickFrom), 0.0f, 1.0f);
}

}  // namespace

bool overlay_toggle_event(const SDL_Event& event, bool start_held, bool back_held) {
  // Key repeats are ignored, so holding F1 does not flip the overlay open and shut.
  if (event.type == SDL_KEYDOWN) return event.key.repeat == 0 && event.key.keysym.scancode == SDL_SCANCODE_F1;
  if (event.type != SDL_CONTROLLERBUTTONDOWN) return false;
  // For the Start and Back pair, whichever goes down second completes the chord, so each one
  // checks that the other is held.
  switch (event.cbutton.button) {
    case SDL_CONTROLLER_BUTTON_GUIDE: return true;
    case SDL_CONTROLLER_BUTTON_START: return back_held;
    case SDL_CONTROLLER_BUTTON_BACK: return start_held;
    default: return false;
  }
}

// Events not listed, such as quit and window events, return false and stay with the rest of the
// program.
bool overlay_input_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: return true;
    default: return false;
  }
}

PadNavigation pad_navigation(const std::vector<PadReading>& pads) {
  PadNavigation nav;
  nav.connected = !pads.empty();
  for (const PadReading& pad : pads) {
    for (const ButtonInput& b : kButtons)
      if (pad.buttons[b.button]) nav.inputs[b.input] = 1.0f;
    const s16 x = pad.axes[SDL_CONTROLLER_AXIS_LEFTX];
    const s16 y = pad.axes[SDL_CONTROLLER_AXIS_LEFTY];
    // Keeps the larger value, so an idle pad cannot cancel another's stick: 0.8 from one and 0
    // from the next stays 0.8.
    auto strongest = [&](ImGuiNavInput input, float value) { nav.inputs[input] = std::max(nav.inputs[input], value); };
    strongest(ImGuiNavInput_LStickLeft, stick(x, true));
    strongest(ImGuiNavInput_LStickRight, stick(x, false));
    // SDL's vertical axis grows downwards, so up is the negative half.
    strongest(ImGuiNavInput_LStickUp, stick(y, true));
    strongest(ImGuiNavInput_LStickDown, stick(y, false));
  }
  return nav;
}

}  // namespace mvale
