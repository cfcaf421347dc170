#pragma once
// The player's input on the main thread: the keyboard and gamepad state merged into keypad
// events, the one stylus that the mouse, a finger or the stick cursor holds, and the statistics
// of an --inject run. The App owns one HostInput and routes SDL's events to it.
#include <SDL.h>

#include <deque>
#include <functional>
#include <string>

#include "app/gamepads.h"
#include "app/key_bindings.h"
#include "app/screen_layout.h"
#include "app/stick_cursor.h"
#include "common/json_writer.h"
#include "common/types.h"
#include "system/input_queue.h"

namespace mvale {

class FramePacer;
struct InputRecording;

// The marker that every event the App pushes into SDL's queue itself carries.
inline constexpr u32 kInjectMarker = 0x4D56494A;

enum StylusSource : s32 { kStylusNone = 0, kStylusMouse = 1, kStylusTouch = 2, kStylusStick = 4 };

struct KeypadState {
  bool held[512] = {};
  u16 keyboard = 0;  // DS button sets
  u16 pads = 0;
  bool lid_closed = false;
  bool sent = false;  // a keypad state went out
  u16 sent_buttons = 0;
  bool sent_lid = false;
  bool dropped = false;  // the last keypad event did not fit into the queue
  bool blow_key = false;
  bool push_to_talk_key = false;
  bool blow_pad = false;
  bool push_to_talk_pad = false;
  bool lid_pad = false;
  bool push_to_talk = false;  // key or pad function
  u32 push_to_talk_scancode = 0;
  u32 blow_scancode = 0;
  u32 lid_scancode = 0;
};

struct StylusState {
  bool down = false;
  s32 source = kStylusNone;
  s32 window = 0;
  float x = 0;
  float y = 0;
  bool sent_down = false;
  float sent_x = 0;
  float sent_y = 0;
  bool touch_dropped = false;
  u64 touch_id = 0;
  u64 finger_id = 0;
  s32 hover_window = -1;
  float hover_x = 0;  // window pixels
  float hover_y = 0;
  bool hover_on_screen = false;
  s64 last_activity = 0;
  bool stick_active = false;
  bool trigger_held = false;
};

// Measurements of an --inject run: each live event made from a script event against the
// virtual cycle the script asked for.
struct InjectStats {
  std::deque<u64> expected;  // virtual cycles, oldest first
  u64 events = 0;
  s64 sum = 0;
  s64 min = 0;
  s64 max = 0;
  u64 host_input_events = 0;  // the machine's own input, ignored
  u64 focus_losses = 0;

  // The stamped virtual cycle of a live event against the oldest expected one.
  void measure(u64 stamped_cycle);
};

// The run report's "inject_stamping_jitter" and "inject_ignored" members, into the open object.
void write_inject_report(JsonWriter& out, const InjectStats& stats);

// One of the App's two windows as the pointer sees it.
struct PointerWindow {
  SDL_Window* window = nullptr;  // null while it does not exist
  u32 id = 0;
  float density_x = 1;
  float density_y = 1;
  ScreenLayout layout;
};

struct HostInput {
  KeyBindings key_bindings;
  Gamepads gamepads;
  StickCursor stick_cursor;
  KeypadState keypad;
  StylusState stylus;
  InjectStats inject;
  PointerWindow windows[2];

  // What the App tells it.
  InputQueue* queue = nullptr;
  const FramePacer* pacer = nullptr;
  InputRecording* recording = nullptr;  // what the game got, as an input script while it is on
  const Settings* settings = nullptr;
  bool script_mode = false;
  bool inject_mode = false;
  bool hidden = false;
  bool overlay_open = false;
  bool pad_release_wait = false;  // pad input stays ignored until every pad lets go
  // The machine microphone's blow state, set under the App's mutex (none: no microphone).
  std::function<void(bool)> set_blow;
  // The key-clip table: a clip index for a scancode, or -1; called on a key press.
  std::function<void(u32)> key_pressed;
};

// Sends the merged keypad state when it differs from the last one sent.
void apply_keypad(HostInput& in, s64 host_ns);
void apply_blow(HostInput& in);
// Applies and sends the stylus state of one pointer; positions in DS pixels.
void pointer_to_stylus(HostInput& in, s32 source, bool down, float x, float y, s64 host_ns);
// Releases every button, pad function and the stylus (the lid stays as it is).
void release_all_input(HostInput& in, s64 host_ns);
// Sets or clears the mouse rectangle of each window.
void confine_cursor(HostInput& in);

// The mouse rectangle, in window points, that keeps the pointer on a bottom screen.
SDL_Rect confine_rect(const ScreenPlacement& bottom, float density_x, float density_y);

// A key event of the App's loop (scancode 1 to 511, not a repeat); host time in ns.
void handle_key_event(HostInput& in, s32 scancode, bool down, s64 host_ns);
// Mouse and finger events at their host time.
void handle_pointer_event(HostInput& in, const SDL_Event& event, s64 host_ns);
// The mouse left a window; a window lost the keyboard focus.
void handle_mouse_leave(HostInput& in, u32 window_id);
void handle_focus_lost(HostInput& in, s64 host_ns);

// One pass of the gamepads: the pads' buttons, the pad functions, the stick and the trigger,
// then the keypad state.
void read_gamepads(HostInput& in, float dt, s64 now_ns);
// Whether anything of the pads is held: the release wait after the overlay lasts until not.
bool pad_input_held(const HostInput& in);
// Lets go of everything the pads hold; true when something was held.
bool release_pad_input(HostInput& in, s64 now_ns);

// In an --inject run, the machine's own input: counted and consumed (true). Marked events and
// everything else go on.
bool inject_filter(HostInput& in, const SDL_Event& event);

// The loop's input events: keys (scancode 1 to 511, not a repeat), the pointers, gamepad
// buttons and pads coming and going, focus and the mouse leaving. True when the event was one
// of them (a key down then goes on to the hotkeys).
bool route_input_event(HostInput& in, const SDL_Event& event, s64 host_ns);

// A pass of the App's loop: the retries of events the queue refused, then the gamepads
// (read when `readable`: a window has the focus and nothing else holds the input) or the
// release of what they held.
void tick_input(HostInput& in, float dt, s64 now_ns, bool readable);

// The lookups of the lid, blow and push-to-talk keys, from the settings.
void look_up_function_keys(HostInput& in, const Settings& settings);

// The binding part of taking new settings: the key and pad bindings (the old ones back, and
// the message returned, when a name is unknown), the function keys and the stick cursor.
std::string apply_input_settings(HostInput& in, Settings& current, const Settings& old);

}  // namespace mvale
