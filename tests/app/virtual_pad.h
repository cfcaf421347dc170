#pragma once
// A virtual gamepad of SDL's, carrying a real pad's vendor and product (SDL gives it that
// pad's type), with its buttons and axes set as a player would hold them.
#include <SDL.h>

#include "common/types.h"

namespace mvale::test {

inline int attach_virtual_pad(u16 vendor, u16 product, const char* name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = name;
  return SDL_JoystickAttachVirtualEx(&d);
}

inline void set_pad_button(SDL_GameController* pad, SDL_GameControllerButton b, bool down) {
  SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(pad), b, down ? 1 : 0);
  SDL_GameControllerUpdate();
}

inline void set_pad_axis(SDL_GameController* pad, SDL_GameControllerAxis a, s16 value) {
  SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(pad), a, value);
  SDL_GameControllerUpdate();
}

// A virtual axis starts at 0, which a trigger reads as half pulled: let both go.
inline void rest_pad_triggers(SDL_GameController* pad) {
  set_pad_axis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  set_pad_axis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
}

}  // namespace mvale::test
