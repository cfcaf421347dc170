#pragma once
// Gamepads as DS buttons, pad functions and the right stick: the open pads, their bindings
// from the settings, and the mapping of one pad's reading, which is kept pure for the tests.
#include <SDL.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "common/types.h"

namespace mvale {

struct PadBinding {
  u16 button = 0;  // one DS button bit
  std::vector<s32> pad_buttons;
};

enum PadFunction : int { kPadLid = 0, kPadBlow = 1, kPadPushToTalk = 2 };

// The printed label of a face button; the shapes of some pads are none of the letters.
enum class PadLabel : u8 { a, b, x, y, other };

// Labels of the south, east, west and north buttons by the pad's type.
struct FaceLabels {
  PadLabel south, east, west, north;
};
FaceLabels face_labels(SDL_GameControllerType type);

// One pad as read at one moment.
struct PadReading {
  bool buttons[SDL_CONTROLLER_BUTTON_MAX] = {};
  s16 axes[SDL_CONTROLLER_AXIS_MAX] = {};
  SDL_GameControllerType type = SDL_CONTROLLER_TYPE_UNKNOWN;
};

struct Gamepads {
  struct Pad {
    SDL_JoystickID instance = -1;
    SDL_GameController* handle = nullptr;
  };
  std::vector<Pad> pads;
  Settings settings;
  std::vector<PadBinding> bindings;
  std::vector<s32> lid_buttons, blow_buttons, push_to_talk_buttons;
  bool stick_click = false;

  void open_all();
  void open(int device_index);  // SDL2's added event names a device index
  void close(SDL_JoystickID instance);
  void close_all();
  bool pad_function_held(int function) const;
  void read_stick(float& x, float& y, bool& trigger) const;
  bool on_button(s32 button, bool down);
  bool take_stick_click();
  std::string names() const;
  std::vector<PadReading> read() const;
};

// Throws Failure naming `what` for a name SDL does not know; an empty text gives no buttons.
std::vector<s32> parse_pad_button(std::string_view text, std::string_view what);
void load_pad_bindings(Gamepads& pads, const Settings& settings);

u16 poll_gamepads(const Gamepads& pads);

// The pure parts, over readings.
u16 pad_ds_buttons(const Gamepads& pads, const PadReading& pad);
bool function_held(const std::vector<s32>& buttons, const std::vector<PadReading>& pads);
void strongest_stick(const std::vector<PadReading>& pads, float& x, float& y, bool& trigger);
std::string pad_names(const std::vector<const char*>& names);

}  // namespace mvale
