/*
 * Holds the profile's names and colours and the default bindings, and works out which binding is
 * in force for a button. A player's own entry wins; otherwise the chosen layout's default is used.
 * Bad indices do not fail: profile lookups clamp them, and binding lookups return an empty string.
 */
#include "app/settings.h"

#include <algorithm>

#include "common/text.h"

namespace mvale {
namespace {

struct ProfileColour {
  const char* name;
  u32 rgb;
};

// The position in the table is the stored colour number, so reordering rows would change what
// existing settings mean.
constexpr ProfileColour kProfileColours[16] = {
    {"Gray", 0x61829A},       {"Brown", 0xBA4900},     {"Red", 0xFB0018},       {"Pink", 0xFB8AFB},
    {"Orange", 0xFB9200},     {"Yellow", 0xF3E300},    {"Lime", 0xAAFB00},      {"Green", 0x00FB00},
    {"Dark green", 0x00A238}, {"Sea green", 0x49DB8A}, {"Turquoise", 0x30BAF3}, {"Blue", 0x0059F3},
    {"Dark blue", 0x000092},  {"Purple", 0x8A00D3},    {"Violet", 0xD300EB},    {"Magenta", 0xFB0092},
};

constexpr const char* kProfileLanguages[6] = {"Japanese", "English", "French", "German", "Italian", "Spanish"};

// Per DS button: the "labels" set, then the "positional" set.
constexpr const char* kDefaultKeys[kDsButtonCount][2] = {
    {"X", "L"},
    {"Z", "K"},
    {"Backspace,Right Shift", "Backspace,Right Shift"},
    {"Return,Keypad Enter", "Return,Keypad Enter"},
    {"Right", "D"},
    {"Left", "A"},
    {"Up", "W"},
    {"Down", "S"},
    {"W", "O"},
    {"Q", "U"},
    {"S", "I"},
    {"A", "J"},
};

// Rows share their numbering with kDsButtonNames, as one button number indexes both.
constexpr const char* kDefaultPadButtons[kDsButtonCount][2] = {
    {"label A", "b"},
    {"label B", "a"},
    {"back", "back"},
    {"start", "start"},
    {"dpright", "dpright"},
    {"dpleft", "dpleft"},
    {"dpup", "dpup"},
    {"dpdown", "dpdown"},
    {"rightshoulder", "rightshoulder"},
    {"leftshoulder", "leftshoulder"},
    {"label X", "y"},
    {"label Y", "x"},
};

bool valid_button(int button) { return button >= 0 && button < kDsButtonCount; }

// An entry that is present but empty is returned as it is, so an emptied binding does not fall
// back to the default.
std::string bound_or(const std::map<std::string, std::string>& bindings, int button, const std::string& fallback) {
  if (!valid_button(button)) return {};
  auto it = bindings.find(kDsButtonNames[button]);
  return it != bindings.end() ? it->second : fallback;
}

}  // namespace

// The clamp keeps the index in the table: -1 gives Gray and 99 gives Magenta.
const char* profile_colour_name(s32 index) { return kProfileColours[std::clamp(index, 0, 15)].name; }

u32 profile_colour_rgb(s32 index) { return kProfileColours[std::clamp(index, 0, 15)].rgb; }

const char* profile_language_name(s32 index) { return kProfileLanguages[std::clamp(index, 0, 5)]; }

// Yields exactly one unit per sequence. A four-byte character becomes a single '?', so there are
// no surrogate pairs for the limit to split.
std::u16string utf8_to_utf16_limited(std::string_view text, std::size_t limit) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const u8*>(text.data());
  std::size_t at = 0;
  while (out.size() < limit && at < text.size()) {
    // Gets just the bytes that remain; the reads at `at + 1` and `at + 2` rely on a length being
    // reported only when that many are there.
    const int d = utf8_sequence_length(ByteSpan(bytes + at, text.size() - at));
    u32 unit = '?';
    if (d == 1) {
      unit = bytes[at];
    } else if (d == 2) {
      // For "é", bytes C3 A9, this is 0x03 << 6 | 0x29 = 0xE9.
      unit = (bytes[at] & 0x1Fu) << 6 | (bytes[at + 1] & 0x3Fu);
    } else if (d == 3) {
      unit = (bytes[at] & 0x0Fu) << 12 | (bytes[at + 1] & 0x3Fu) << 6 | (bytes[at + 2] & 0x3Fu);
    }
    // Control characters, such as a line break, become '?' as well.
    if (unit < 0x20) unit = '?';
    out.push_back(static_cast<char16_t>(unit));
    // An invalid byte is skipped alone, which guarantees progress and lets decoding resume at the
    // next one.
    at += d > 0 ? static_cast<std::size_t>(d) : 1;
  }
  return out;
}

std::string profile_restart_notice(const Settings& a, const Settings& b) {
  return a.profile == b.profile ? std::string() : std::string("Restart to apply the owner profile.");
}

std::string default_key_names(std::string_view keyboard_layout, int button) {
  if (!valid_button(button)) return {};
  // Just the exact name "positional" picks the second set, so an unknown layout gets the labels.
  return kDefaultKeys[button][keyboard_layout == "positional" ? 1 : 0];
}

std::string default_pad_button_names(std::string_view gamepad_layout, int button) {
  if (!valid_button(button)) return {};
  // The other way round from the keys: an unknown gamepad layout gets the positional set.
  return kDefaultPadButtons[button][gamepad_layout == "labels" ? 0 : 1];
}

std::string key_names(const Settings& settings, int button) {
  return bound_or(settings.buttons.keys, button, default_key_names(settings.buttons.keyboard_layout, button));
}

std::string pad_button_names(const Settings& settings, int button) {
  return bound_or(settings.buttons.pad, button, default_pad_button_names(settings.buttons.gamepad_layout, button));
}

}  // namespace mvale
