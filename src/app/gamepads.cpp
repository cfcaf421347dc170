/*
 * Turns the state of the open SDL controllers into DS button bits, held functions and a stick
 * position. A Gamepads value holds the open controllers and the bindings parsed from the settings;
 * read() takes a snapshot of the controllers, and the free functions work on such snapshots
 * without calling SDL. Polling takes a fresh snapshot per call, while the right stick's click
 * arrives as an event and stays latched until it is taken. Until bindings are loaded, the default
 * button mapping applies in full.
 */
#include "app/gamepads.h"

#include <cmath>

#include "app/key_bindings.h"
#include "common/failure.h"

namespace mvale {
namespace {

// X and Y sit at bits 10 and 11, above the ten bits that apply_keypad sends as keys; it sends
// these two separately.
constexpr u16 kA = 1u << 0, kB = 1u << 1, kSelect = 1u << 2, kStart = 1u << 3, kR = 1u << 8, kL = 1u << 9,
              kX = 1u << 10, kY = 1u << 11;

constexpr float kAxisScale = 32767.0f;
constexpr s16 kTriggerPulled = 16000;

// Falls back to `otherwise` for a button without a letter, so a pad with shapes still gets four
// distinct DS buttons.
u16 labelled(PadLabel label, u16 otherwise) {
  switch (label) {
    case PadLabel::a: return kA;
    case PadLabel::b: return kB;
    case PadLabel::x: return kX;
    case PadLabel::y: return kY;
    case PadLabel::other: break;
  }
  return otherwise;
}

// Full negative deflection is -32768, which comes out slightly below -1, so the result is not
// strictly within -1 to 1.
float axis(const PadReading& pad, SDL_GameControllerAxis a) { return static_cast<float>(pad.axes[a]) / kAxisScale; }

// The range check keeps an out-of-range button number from indexing past the snapshot's array. An
// empty list is never held.
bool any_held(const std::vector<s32>& buttons, const PadReading& pad) {
  for (s32 b : buttons)
    if (b >= 0 && b < SDL_CONTROLLER_BUTTON_MAX && pad.buttons[b]) return true;
  return false;
}

}  // namespace

FaceLabels face_labels(SDL_GameControllerType type) {
  switch (type) {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5: return {PadLabel::other, PadLabel::other, PadLabel::other, PadLabel::other};
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    // These pads print A on the east button and B on the south one, the reverse of the default
    // below, and X and Y are swapped likewise.
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return {PadLabel::b, PadLabel::a, PadLabel::y, PadLabel::x};
    default: return {PadLabel::a, PadLabel::b, PadLabel::x, PadLabel::y};
  }
}

// One unknown name fails the whole text, so a caller never gets a partly parsed list.
std::vector<s32> parse_pad_button(std::string_view text, std::string_view what) {
  std::vector<s32> buttons;
  for (const std::string& name : split_binding_names(text)) {
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name.c_str());
    if (b == SDL_CONTROLLER_BUTTON_INVALID)
      fail(
          "the gamepad button '{}' ({}) is not a name SDL knows (settings.json, buttons: a, b, x, y for south, "
          "east, west, north; back, start, leftshoulder, rightshoulder, leftstick, rightstick, dpup, dpdown, "
          "dpleft, dpright, misc1, paddle1-4)",
          name, what);
    buttons.push_back(b);
  }
  return buttons;
}

// Parsing can throw after the settings are copied and some bindings are added, leaving `pads`
// partly loaded. apply_input_settings recovers by loading again with the old texts.
void load_pad_bindings(Gamepads& pads, const Settings& settings) {
  pads.settings = settings;
  pads.bindings.clear();
  for (const auto& [key, text] : settings.buttons.pad) {
    for (int b = 0; b < kDsButtonCount; b++) {
      if (key != kDsButtonNames[b]) continue;
      // The position in kDsButtonNames is the bit number, so index 3 gives 0x0008. An entry whose
      // text names no buttons is kept too: it takes the DS button away from its default without
      // giving it another.
      pads.bindings.push_back({static_cast<u16>(1u << b), parse_pad_button(text, key)});
    }
  }
  pads.lid_buttons = parse_pad_button(settings.buttons.lid_pad, "lid_pad");
  pads.blow_buttons = parse_pad_button(settings.buttons.blow_pad, "blow_pad");
  pads.push_to_talk_buttons = parse_pad_button(settings.buttons.push_to_talk_pad, "push_to_talk_pad");
}

u16 pad_ds_buttons(const Gamepads& pads, const PadReading& pad) {
  u16 bound = 0;
  for (const PadBinding& binding : pads.bindings) bound |= binding.button;
  // A DS button with a binding loses its default. If only bit 0 is bound, the mask is 0xFFFE and
  // the default button for A no longer presses it.
  const u16 mask = pads.bindings.empty() ? 0xFFFF : static_cast<u16>(~bound);

  u16 result = 0;
  for (const PadBinding& binding : pads.bindings)
    if (any_held(binding.pad_buttons, pad)) result |= binding.button;

  // By position, the DS has B at the south and A at the east, so a pad with A printed at the south
  // presses B there. With "labels" that same button presses A instead.
  u16 south = kB, east = kA, west = kY, north = kX;
  if (pads.settings.buttons.gamepad_layout == "labels") {
    const FaceLabels labels = face_labels(pad.type);
    south = labelled(labels.south, kA);
    east = labelled(labels.east, kB);
    west = labelled(labels.west, kX);
    north = labelled(labels.north, kY);
  }
  const std::pair<SDL_GameControllerButton, u16> defaults[] = {
      {SDL_CONTROLLER_BUTTON_A, south},
      {SDL_CONTROLLER_BUTTON_B, east},
      {SDL_CONTROLLER_BUTTON_X, west},
      {SDL_CONTROLLER_BUTTON_Y, north},
      {SDL_CONTROLLER_BUTTON_BACK, kSelect},
      {SDL_CONTROLLER_BUTTON_START, kStart},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kL},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kR},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, kDsUp},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kDsDown},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kDsLeft},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kDsRight},
  };
  u16 mapped = 0;
  for (const auto& [button, ds] : defaults)
    if (pad.buttons[button]) mapped |= ds;
  // The mask applies to the defaults only; bits from explicit bindings are already in the result
  // and must survive.
  result |= mapped & mask;

  if (pads.settings.buttons.left_stick_dpad) {
    const float x = axis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const float y = axis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    // The radius is the dead zone and the 0.4 limits pick directions: (0.5, 0) has length 0.5 and
    // presses nothing, (0.6, 0.2) presses right, and (0.5, 0.5) has length 0.71 and presses right
    // and down, as SDL's Y axis grows downwards.
    if (std::sqrt(x * x + y * y) > 0.55f) {
      if (x < -0.4f) result |= kDsLeft;
      if (x > 0.4f) result |= kDsRight;
      if (y < -0.4f) result |= kDsUp;
      if (y > 0.4f) result |= kDsDown;
    }
  }
  return result;
}

bool function_held(const std::vector<s32>& buttons, const std::vector<PadReading>& pads) {
  for (const PadReading& pad : pads)
    if (any_held(buttons, pad)) return true;
  return false;
}

// The outputs are reset first, so with no pads the stick is centred and the trigger is up.
void strongest_stick(const std::vector<PadReading>& pads, float& x, float& y, bool& trigger) {
  x = y = 0;
  trigger = false;
  for (const PadReading& pad : pads) {
    const float rx = axis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
    const float ry = axis(pad, SDL_CONTROLLER_AXIS_RIGHTY);
    // Squared lengths compare the same as lengths and need no root. Both axes come from one pad,
    // so two sticks are never mixed, and a tie keeps the earlier pad.
    if (rx * rx + ry * ry > x * x + y * y) {
      x = rx;
      y = ry;
    }
    if (pad.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] > kTriggerPulled ||
        pad.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] > kTriggerPulled)
      trigger = true;
  }
}

std::string pad_names(const std::vector<const char*>& names) {
  if (names.empty()) return "none";
  std::string text;
  for (const char* name : names) {
    if (!text.empty()) text += ", ";
    // SDL can return a null name, and appending a null pointer to a string is undefined.
    text += name != nullptr && *name != 0 ? name : "a gamepad";
  }
  return text;
}

void Gamepads::open_all() {
  for (int i = 0, n = SDL_NumJoysticks(); i < n; i++)
    if (SDL_IsGameController(i)) open(i);
}

void Gamepads::open(int device_index) {
  // A device index shifts as pads come and go, so the instance id is what identifies an open pad
  // and what close() looks for.
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device_index);
  if (instance < 0) return;
  for (const Pad& pad : pads)
    if (pad.instance == instance) return;  // SDL announces the pads present at start as well
  SDL_GameController* handle = SDL_GameControllerOpen(device_index);
  if (handle == nullptr) return;  // skipped until SDL announces it again
  pads.push_back({instance, handle});
}

void Gamepads::close(SDL_JoystickID instance) {
  for (auto it = pads.begin(); it != pads.end(); ++it) {
    if (it->instance != instance) continue;
    SDL_GameControllerClose(it->handle);
    // The erase invalidates the iterator, so the loop must end here.
    pads.erase(it);
    return;
  }
}

void Gamepads::close_all() {
  for (const Pad& pad : pads) SDL_GameControllerClose(pad.handle);
  // Clearing the list keeps closed handles from being read or closed again.
  pads.clear();
}

std::vector<PadReading> Gamepads::read() const {
  std::vector<PadReading> readings(pads.size());
  for (std::size_t i = 0; i < pads.size(); i++) {
    SDL_GameController* c = pads[i].handle;
    PadReading& r = readings[i];
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++)
      r.buttons[b] = SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b)) != 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++)
      r.axes[a] = SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(a));
    r.type = SDL_GameControllerGetType(c);
  }
  return readings;
}

u16 poll_gamepads(const Gamepads& pads) {
  u16 result = 0;
  // Pads are merged by OR, so a DS button stays pressed while any pad holds it.
  for (const PadReading& pad : pads.read()) result |= pad_ds_buttons(pads, pad);
  return result;
}

bool Gamepads::pad_function_held(int function) const {
  const std::vector<s32>* buttons = function == kPadLid          ? &lid_buttons
                                    : function == kPadBlow       ? &blow_buttons
                                    : function == kPadPushToTalk ? &push_to_talk_buttons
                                                                 : nullptr;
  // Leaves before read() when there is nothing to check, which spares a query of every button and
  // axis.
  if (pads.empty() || buttons == nullptr || buttons->empty()) return false;
  return function_held(*buttons, read());
}

void Gamepads::read_stick(float& x, float& y, bool& trigger) const { strongest_stick(read(), x, y, trigger); }

bool Gamepads::on_button(s32 button, bool down) {
  if (button == SDL_CONTROLLER_BUTTON_RIGHTSTICK && down) {
    // Latched rather than acted on, because events arrive between the passes in which
    // read_gamepads takes the click.
    stick_click = true;
    return false;
  }
  return true;
}

bool Gamepads::take_stick_click() {
  // Taking the click clears it, so one press recentres the cursor once; several presses before a
  // take count as one.
  const bool was = stick_click;
  stick_click = false;
  return was;
}

std::string Gamepads::names() const {
  std::vector<const char*> list;
  list.reserve(pads.size());
  for (const Pad& pad : pads) list.push_back(SDL_GameControllerName(pad.handle));
  return pad_names(list);
}

}  // namespace mvale
