#pragma once
// Host keys to DS buttons: the names of the settings file turned into SDL scancodes, and the
// lookup of the single keys that other settings name (lid, blow, push-to-talk, clips).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "common/types.h"

namespace mvale {

// The names input recordings use, by DS button bit (the settings names are kDsButtonNames).
inline constexpr const char* kDsButtonRecordingNames[kDsButtonCount] = {
    "a", "b", "select", "start", "right", "left", "up", "down", "r", "l", "x", "y"};

inline constexpr u16 kDsRight = 1u << 4;
inline constexpr u16 kDsLeft = 1u << 5;
inline constexpr u16 kDsUp = 1u << 6;
inline constexpr u16 kDsDown = 1u << 7;

struct KeyBindings {
  std::map<s32, u16> map;  // scancode -> DS button bits

  u16 buttons_for(s32 scancode) const;
};

// The names of one binding text: "," alone is the comma key; otherwise the pieces between
// commas, trimmed of spaces, empty pieces dropped.
std::vector<std::string> split_binding_names(std::string_view text);

// SDL's scancode for a key name: the scancode's own name first, then the key whose name it is
// (a layout's key that has no scancode name of its own); 0 when SDL knows neither.
s32 scancode_from_key_name(const std::string& name);

// Throws Failure for a name SDL does not know, naming the DS button.
void load_key_bindings(KeyBindings& bindings, const Settings& settings);

// 0 for an empty name, and, with a line on stderr naming `what`, for a name that is no key.
u32 key_from_settings_name(const std::string& name, const char* what);

}  // namespace mvale
