#pragma once
// The player's whole configuration of the game front end: one plain value record
// whose default constructor holds every default, and the small lookups beside it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/types.h"

namespace mvale {

constexpr int kDsButtonCount = 12;
// In the order of the DS key bits, X and Y last.
inline constexpr const char* kDsButtonNames[kDsButtonCount] = {"A",  "B",    "Select", "Start", "Right", "Left",
                                                               "Up", "Down", "R",      "L",     "X",     "Y"};

struct LayoutSettings {
  u8 kind = 0;  // vertical
  s32 rotation = 0;
  s32 gap = 0;
  bool horizontal_top_right = false;
  bool focus_top = false;
  bool single_top = false;
  bool integer_scale = false;
  u8 filter = 0;  // nearest
  bool operator==(const LayoutSettings&) const = default;
};

// How full screen covers the display: over the desktop, or in the display's own mode.
enum class FullscreenMode : u8 { borderless, exclusive };

// The pointer's look over the touch screen: a marker of ours, the system's pointer, or nothing.
enum class CursorKind : u8 { stylus, crosshair, arrow, system, none };

// When the mouse is kept inside the touch screen.
enum class PointerConfine : u8 { never, held, always };

using WindowPosition = std::optional<std::pair<s32, s32>>;

struct WindowSettings {
  s32 width = 0;  // 0: none remembered
  s32 height = 0;
  s32 second_width = 0;
  s32 second_height = 0;
  WindowPosition position;
  WindowPosition second_position;
  bool fullscreen = false;
  FullscreenMode fullscreen_mode = FullscreenMode::borderless;
  s32 display = 0;
  bool vsync = true;
  bool operator==(const WindowSettings&) const = default;
};

struct ButtonSettings {
  std::string keyboard_layout = "labels";
  std::string gamepad_layout = "positional";
  std::map<std::string, std::string> keys;  // DS button name -> comma-separated key names
  std::map<std::string, std::string> pad;   // DS button name -> comma-separated gamepad buttons
  std::string lid_key = "F4";
  std::string lid_pad;
  std::string blow_pad;
  std::string push_to_talk_pad;
  bool left_stick_dpad = true;
  bool operator==(const ButtonSettings&) const = default;
};

struct TouchSettings {
  CursorKind cursor = CursorKind::stylus;
  float cursor_idle_hide_seconds = 3;
  PointerConfine confine = PointerConfine::held;
  float pointer_deadzone = 0.18f;
  float pointer_base_speed = 55;
  float pointer_max_speed = 520;
  float pointer_acceleration = 2.2f;
  bool operator==(const TouchSettings&) const = default;
};

struct AudioSettings {
  bool enabled = true;
  float volume = 1;
  u32 latency_ms = 60;
  std::string device;
  bool operator==(const AudioSettings&) const = default;
};

struct MicrophoneSettings {
  bool enabled = true;
  std::string device;
  float gain = 1;
  float gate = 0;
  bool push_to_talk = true;
  std::string push_to_talk_key = "V";
  std::string blow_key = "B";
  float blow_level = 0.5f;
  std::map<std::string, std::string> clips;  // key name -> WAV file name in data/user/mic
  bool diagnostic = false;
  bool operator==(const MicrophoneSettings&) const = default;
};

struct ClockSettings {
  s64 offset_seconds = 0;
  bool operator==(const ClockSettings&) const = default;
};

struct ScreenshotSettings {
  bool singles = false;
  bool operator==(const ScreenshotSettings&) const = default;
};

struct ProfileSettings {
  std::string nickname = "Player";
  s32 birth_month = 1;
  s32 birth_day = 1;
  s32 colour = 0;
  s32 language = 1;
  bool operator==(const ProfileSettings&) const = default;
};

struct EnhancementSettings {
  bool original = true;
  s32 render_scale = 1;
  bool operator==(const EnhancementSettings&) const = default;
};

struct Settings {
  LayoutSettings layout;
  WindowSettings window;
  ButtonSettings buttons;
  TouchSettings touch;
  AudioSettings audio;
  MicrophoneSettings microphone;
  ClockSettings clock;
  ScreenshotSettings screenshots;
  ProfileSettings profile;
  EnhancementSettings enhancements;

  bool operator==(const Settings&) const = default;
};

// The index is forced into 0 to 15 (0 to 5 for languages) first.
const char* profile_colour_name(s32 index);
u32 profile_colour_rgb(s32 index);  // 0xRRGGBB
const char* profile_language_name(s32 index);

// At most `limit` UTF-16 units; characters outside the Basic Multilingual Plane,
// invalid bytes and control characters become "?".
std::u16string utf8_to_utf16_limited(std::string_view text, std::size_t limit);

// "Restart to apply the owner profile." when the owner profiles differ, else "".
std::string profile_restart_notice(const Settings& a, const Settings& b);

// Default bindings of a DS button (index 0 to 11; another index gives "").
std::string default_key_names(std::string_view keyboard_layout, int button);
std::string default_pad_button_names(std::string_view gamepad_layout, int button);

// The player's own binding when there is one (even an empty one), else the default.
std::string key_names(const Settings& settings, int button);
std::string pad_button_names(const Settings& settings, int button);

}  // namespace mvale
