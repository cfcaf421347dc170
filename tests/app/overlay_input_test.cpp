/*
 * Checks the overlay's input rules on hand-made SDL events and pad readings, with no window or
 * device opened. Events go through two yes-or-no questions, whether one toggles the overlay and
 * whether it is input for it, while pad readings are merged into one set of ImGui navigation
 * values. The conversion of clip samples to 16 bits is checked here too. The functions under test
 * get their whole input as arguments, so the cases do not depend on each other.
 */
#include "app/overlay_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"

namespace mvale {
namespace {

SDL_Event key_down(SDL_Scancode key, u8 repeat = 0) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = key;
  e.key.repeat = repeat;
  return e;
}

SDL_Event pad_down(SDL_GameControllerButton button) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.button = static_cast<u8>(button);
  return e;
}

TEST(OverlayInput, TheToggleIsF1GuideOrStartAndBackTogether) {
  // The two held flags come beside the event because a button event tells of one button only.
  // Either button may complete the pair, but another button pressed while both are held does not
  // toggle.
  struct Case {
    SDL_Event event;
    bool start_held;
    bool back_held;
    bool toggles;
  };
  const Case cases[] = {
      {key_down(SDL_SCANCODE_F1), false, false, true},
      {key_down(SDL_SCANCODE_F1, 1), false, false, false},  // a repeat
      {key_down(SDL_SCANCODE_F2), false, false, false},
      {pad_down(SDL_CONTROLLER_BUTTON_GUIDE), false, false, true},
      {pad_down(SDL_CONTROLLER_BUTTON_START), false, true, true},
      {pad_down(SDL_CONTROLLER_BUTTON_BACK), true, false, true},
      {pad_down(SDL_CONTROLLER_BUTTON_START), false, false, false},
      {pad_down(SDL_CONTROLLER_BUTTON_BACK), false, false, false},
      {pad_down(SDL_CONTROLLER_BUTTON_A), true, true, false},
  };
  // SDL_Event is a union: of the scancode and the button in the failure text, only the one that
  // fits the event's type means anything.
  for (const Case& c : cases)
    EXPECT_EQ(overlay_toggle_event(c.event, c.start_held, c.back_held), c.toggles)
        << c.event.type << " " << int(c.event.key.keysym.scancode) << " " << int(c.event.cbutton.button);
}

TEST(OverlayInput, InputEventsGoToTheOpenOverlayAndWindowEventsDoNot) {
  for (const u32 type : {SDL_KEYDOWN, SDL_KEYUP, SDL_TEXTINPUT, SDL_TEXTEDITING, SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN,
                         SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_FINGERDOWN, SDL_FINGERMOTION, SDL_FINGERUP,
                         SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    EXPECT_TRUE(overlay_input_event(e)) << type;
  }
  // The device events share the controller prefix with the button and axis events above but are
  // not input.
  for (const u32 type : {SDL_WINDOWEVENT, SDL_QUIT, SDL_CONTROLLERDEVICEADDED, SDL_CONTROLLERDEVICEREMOVED}) {
    SDL_Event e{};
    e.type = type;
    EXPECT_FALSE(overlay_input_event(e)) << type;
  }
}

TEST(OverlayInput, PadsBecomeNavigationInputsTheStrongestPadWinning) {
  EXPECT_FALSE(pad_navigation({}).connected);
  PadReading first;
  first.buttons[SDL_CONTROLLER_BUTTON_B] = true;
  first.buttons[SDL_CONTROLLER_BUTTON_RIGHTSHOULDER] = true;
  // The negative end of an axis reaches one step further than the positive one (32767), yet the
  // result has to be exactly 1.
  first.axes[SDL_CONTROLLER_AXIS_LEFTX] = -32768;
  first.axes[SDL_CONTROLLER_AXIS_LEFTY] = 4000;  // inside the dead zone
  PadReading second;
  second.buttons[SDL_CONTROLLER_BUTTON_A] = true;
  // With a dead zone of 8000, for example, (20383 - 8000) / (32767 - 8000) is just under 0.5. The
  // first pad's 4000 counts as 0, so this value wins.
  second.axes[SDL_CONTROLLER_AXIS_LEFTY] = 20383;  // half way past the dead zone
  const PadNavigation nav = pad_navigation({first, second});
  EXPECT_TRUE(nav.connected);
  EXPECT_EQ(nav.inputs[ImGuiNavInput_Cancel], 1.0f);
  EXPECT_EQ(nav.inputs[ImGuiNavInput_Activate], 1.0f);
  // The right shoulder button feeds two inputs at once, this one and TweakFast.
  EXPECT_EQ(nav.inputs[ImGuiNavInput_FocusNext], 1.0f);
  EXPECT_EQ(nav.inputs[ImGuiNavInput_TweakFast], 1.0f);
  EXPECT_EQ(nav.inputs[ImGuiNavInput_FocusPrev], 0.0f);
  EXPECT_EQ(nav.inputs[ImGuiNavInput_LStickLeft], 1.0f);
  EXPECT_EQ(nav.inputs[ImGuiNavInput_LStickRight], 0.0f);
  EXPECT_NEAR(nav.inputs[ImGuiNavInput_LStickDown], 0.5f, 0.01f);
  EXPECT_EQ(nav.inputs[ImGuiNavInput_LStickUp], 0.0f);
}

TEST(OverlayInput, ClipSamplesBecome16BitClippedAndRounded) {
  // The scale is 32767 on both sides, so -2 is clipped to -32767 and not to -32768. Halves round
  // away from zero: 0.5 gives 16383.5 and so 16384, and 1/65534 gives about 0.5 and so 1, where
  // rounding to even would give 0.
  const std::vector<float> samples = {0.0f, 1.0f, 1.5f, -1.0f, -2.0f, 0.5f, -0.5f, 1.0f / 65534.0f, -1.0f / 65534.0f};
  const std::vector<s16> expected = {0, 32767, 32767, -32767, -32767, 16384, -16384, 1, -1};
  EXPECT_EQ(clip_to_pcm16(samples), expected);
}

}  // namespace
}  // namespace mvale
