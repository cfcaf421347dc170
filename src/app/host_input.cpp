/*
 * Merges keyboard, mouse, touch and gamepad input into two states, keypad and stylus, and queues
 * an event when either differs from what was last sent. Window events enter through
 * route_input_event, and tick_input must run regularly to poll the pads and retry events the queue
 * refused. The handlers change the wanted state, then apply_keypad or pointer_to_stylus compares
 * it with the sent copy, pushes, and updates that copy only on success. In script mode nothing is
 * queued from here; in inject mode inject_filter singles out events without the marker, and queued
 * events are timed against the script.
 */
#include "app/host_input.h"

#include <algorithm>
#include <cmath>

#include "app/input_recording.h"
#include "common/failure.h"
#include "system/frame_pacer.h"

namespace mvale {
namespace {

float hold_x(float x) { return std::clamp(x, 0.0f, kScreenMaxX); }
float hold_y(float y) { return std::clamp(y, 0.0f, kScreenMaxY); }

// Runs only after a successful push, because each call uses up one expected time; measuring a
// refused event would shift the later pairs.
void measure_injected(HostInput& in, s64 host_ns) {
  if (!in.inject_mode || in.pacer == nullptr) return;
  in.inject.measure(pacer_virtual_cycles(*in.pacer, host_ns));
}

// The App's window with an id, or -1.
int window_of(const HostInput& in, u32 id) {
  // Skips unused slots, so an id left in a slot without a window cannot match.
  for (int w = 0; w < 2; w++)
    if (in.windows[w].window != nullptr && in.windows[w].id == id) return w;
  return -1;
}

const ScreenPlacement& bottom_of(const HostInput& in, int w) { return in.windows[w].layout.bottom; }

void set_blow_state(HostInput& in, bool on) {
  if (in.set_blow) in.set_blow(on);
}

}  // namespace

// Pairs each queued event with the oldest expected time, so the script's times must be stored in
// the order their events are queued. An event with no expected time left is not counted.
void InjectStats::measure(u64 stamped_cycle) {
  if (expected.empty()) return;
  // The unsigned difference wraps and the cast restores its sign: stamped 100 against expected 130
  // gives -30, an early event.
  const s64 d = static_cast<s64>(stamped_cycle - expected.front());
  expected.pop_front();
  // The first sample replaces the initial value, which would otherwise count as a measurement.
  min = events == 0 ? d : std::min(min, d);
  max = events == 0 ? d : std::max(max, d);
  sum += d;
  events++;
}

void write_inject_report(JsonWriter& out, const InjectStats& stats) {
  // One cycle is about 0.03 microseconds, so a difference of 33,514 cycles is reported as about
  // 1000.
  constexpr double kMicrosecondsPerCycle = 1e6 / 33'513'982.0;
  const double n = static_cast<double>(stats.events);
  out.key("inject_stamping_jitter").begin_object();
  out.field("events", stats.events);
  // The check keeps 0 / 0 from putting a NaN in the report.
  out.key("mean_us").number(stats.events == 0 ? 0 : static_cast<double>(stats.sum) / n * kMicrosecondsPerCycle);
  out.key("min_us").number(static_cast<double>(stats.min) * kMicrosecondsPerCycle);
  out.key("max_us").number(static_cast<double>(stats.max) * kMicrosecondsPerCycle);
  out.field("note",
            "virtual time the live event was stamped with minus the scripted time of the event it was made from");
  out.end_object();
  out.key("inject_ignored").begin_object();
  out.field("host_input_events", stats.host_input_events);
  out.field("focus_losses", stats.focus_losses);
  out.field("note",
            "the machine's own mouse, keyboard, touch, pen and gamepad input, and focus changes, ignored while the "
            "script is injected");
  out.end_object();
}

// Sends keyboard and pads as one set, so releasing a key does not release a button that a pad
// still holds. The sent copy changes only after a successful push; a refused one sets `dropped`,
// and tick_input calls this again.
void apply_keypad(HostInput& in, s64 host_ns) {
  KeypadState& k = in.keypad;
  k.dropped = false;
  if (in.script_mode) return;
  u16 m = k.keyboard | k.pads;
  // A real direction pad cannot press opposite sides at once, so left with right cancels to
  // neither, as does up with down. This also covers left from a key and right from a pad.
  if ((m & (kDsLeft | kDsRight)) == (kDsLeft | kDsRight)) m &= static_cast<u16>(~(kDsLeft | kDsRight));
  if ((m & (kDsUp | kDsDown)) == (kDsUp | kDsDown)) m &= static_cast<u16>(~(kDsUp | kDsDown));
  // `sent` forces the first event out even when nothing is pressed, since there is no earlier
  // state to compare with.
  if (k.sent && m == k.sent_buttons && k.lid_closed == k.sent_lid) return;
  InputEvent e;
  e.kind = 0;
  e.host_ns = host_ns;
  // A pressed key is a 0 bit. With bits 0 and 10 set, m is 0x401, so keys becomes 0x3FE and
  // ext_keys becomes 2.
  e.keys = static_cast<u16>(~m & 0x3FF);
  e.ext_keys = static_cast<u8>(~(m >> 10) & 3);
  e.lid_closed = k.lid_closed ? 1 : 0;
  if (in.queue == nullptr || !in.queue->push(e)) {
    k.dropped = true;
    return;
  }
  measure_injected(in, host_ns);
  if (in.recording != nullptr && in.pacer != nullptr) record_keypad(*in.recording, *in.pacer, host_ns, m, k.lid_closed);
  k.sent_buttons = m;
  k.sent_lid = k.lid_closed;
  k.sent = true;
}

void apply_blow(HostInput& in) { set_blow_state(in, in.keypad.blow_key || in.keypad.blow_pad); }

// All pointers come through here, and the one that touched first owns the stylus until it lifts.
// The wanted state is updated even if nothing is sent, so a refused push can be repeated from it
// by tick_input.
void pointer_to_stylus(HostInput& in, s32 source, bool down, float x, float y, s64 host_ns) {
  StylusState& s = in.stylus;
  if (s.down && s.source != source) return;  // one pointer at a time: the first keeps it until it lifts
  const bool was_down = s.down;
  s.down = down;
  if (down) {
    s.x = hold_x(x);
    s.y = hold_y(y);
    s.source = source;
  } else {
    // The position is kept on release, and the event for lifting carries the last point touched.
    s.source = kStylusNone;
  }
  // Confinement may depend on whether the mouse holds the stylus, so it is worked out again only
  // when that changes, after the state is updated.
  if (source == kStylusMouse && down != was_down) confine_cursor(in);
  s.touch_dropped = false;
  if (in.script_mode) return;
  // The position matters only while the stylus is down; a raised stylus that was already sent as
  // raised needs no event.
  if (s.down == s.sent_down && (!s.down || (s.x == s.sent_x && s.y == s.sent_y))) return;
  InputEvent e;
  e.kind = 1;
  e.host_ns = host_ns;
  e.x = s.x;
  e.y = s.y;
  e.down = s.down ? 1 : 0;
  if (in.queue == nullptr || !in.queue->push(e)) {
    s.touch_dropped = true;  // sent again on the App's next pass
    return;
  }
  measure_injected(in, host_ns);
  if (in.recording != nullptr && in.pacer != nullptr) record_stylus(*in.recording, *in.pacer, host_ns, s);
  s.sent_down = s.down;
  s.sent_x = s.x;
  s.sent_y = s.y;
}

// Clears all sources before applying, so a single keypad event releases everything, and none goes
// out if nothing was pressed. The lid stays as it is, because it is toggled rather than held.
void release_all_input(HostInput& in, s64 host_ns) {
  KeypadState& k = in.keypad;
  in.stylus.stick_active = false;
  in.stylus.trigger_held = false;
  k.push_to_talk = false;
  std::fill(std::begin(k.held), std::end(k.held), false);
  k.keyboard = 0;
  k.pads = 0;
  k.blow_key = k.push_to_talk_key = k.blow_pad = k.push_to_talk_pad = false;
  apply_keypad(in, host_ns);
  // Passes the current source, since a release from another one would be ignored.
  if (in.stylus.down) pointer_to_stylus(in, in.stylus.source, false, 0, 0, host_ns);
  set_blow_state(in, false);
}

// Finds the window rectangle of the touch screen by converting its two opposite corners, 0,0 and
// 256,192, and dividing by density to get from pixels to the units SDL expects. Either axis may
// run backwards if the screen is rotated.
SDL_Rect confine_rect(const ScreenPlacement& bottom, float density_x, float density_y) {
  float ax = 0, ay = 0, bx = 0, by = 0;
  screen_to_window(bottom, 0, 0, ax, ay);
  screen_to_window(bottom, 256, 192, bx, by);
  auto span = [](float a, float b, int& start, int& length) {
    int end = 0;
    if (b >= a) {
      // Keeps the whole coordinates from a up to but not including b: 10.5 to 20.5 gives start 11
      // and length 10, that is 11 to 20.
      start = static_cast<int>(std::ceil(a));
      end = static_cast<int>(std::ceil(b));
    } else {
      // The axis runs backwards, so the included edge a is now the high one: from 20 down to 10
      // gives 11 to 20, leaving out 10.
      start = static_cast<int>(std::floor(b)) + 1;
      end = static_cast<int>(std::floor(a)) + 1;
    }
    // SDL treats an empty rectangle as no confinement, so a tiny screen still gets one unit.
    length = std::max(end - start, 1);
  };
  SDL_Rect r{};
  span(ax / density_x, bx / density_x, r.x, r.w);
  span(ay / density_y, by / density_y, r.y, r.h);
  return r;
}

// Recomputes the confinement of both windows from the current state, so it can be called after any
// change and also lifts a confinement that no longer applies.
void confine_cursor(HostInput& in) {
  if (in.hidden || in.script_mode || in.inject_mode || in.settings == nullptr) return;
  const PointerConfine mode = in.settings->touch.confine;
  const bool held = in.stylus.down && in.stylus.source == kStylusMouse;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  for (const PointerWindow& w : in.windows) {
    if (w.window == nullptr) continue;
    const bool wanted = mode == PointerConfine::always || (mode == PointerConfine::held && held);
    // Only the focused window confines the mouse. The density checks also protect the divisions in
    // confine_rect.
    if (wanted && !in.overlay_open && w.layout.bottom.visible && focus == w.window && w.density_x > 0 &&
        w.density_y > 0) {
      const SDL_Rect r = confine_rect(w.layout.bottom, w.density_x, w.density_y);
      SDL_SetWindowMouseRect(w.window, &r);
    } else {
      SDL_SetWindowMouseRect(w.window, nullptr);
    }
  }
}

void handle_key_event(HostInput& in, s32 scancode, bool down, s64 host_ns) {
  // Keeps the scancode inside the `held` array; 0 is SDL's unknown key.
  if (scancode < 1 || scancode > 511) return;
  KeypadState& k = in.keypad;
  if (in.key_bindings.buttons_for(scancode) != 0) {
    k.held[scancode] = down;
    u16 set = 0;
    // Rebuilt from all held keys instead of clearing one bit: when two keys are bound to the same
    // button, letting go of one leaves it pressed.
    for (const auto& [code, buttons] : in.key_bindings.map)
      if (code >= 0 && code < 512 && k.held[code]) set |= buttons;
    k.keyboard = set;
    apply_keypad(in, host_ns);
  }
  const u32 code = static_cast<u32>(scancode);
  if (code == k.push_to_talk_scancode) {
    k.push_to_talk_key = down;
    k.push_to_talk = k.push_to_talk_key || k.push_to_talk_pad;
  }
  if (code == k.blow_scancode) {
    k.blow_key = down;
    set_blow_state(in, k.blow_key || k.blow_pad);
  }
  // Toggles on the press only. Key repeats must be filtered out before this, as route_input_event
  // does, or a held key would keep flipping the lid.
  if (code == k.lid_scancode && down) {
    k.lid_closed = !k.lid_closed;
    apply_keypad(in, host_ns);
  }
  if (down && in.key_pressed) in.key_pressed(code);
}

namespace {

void mouse_motion(HostInput& in, const SDL_MouseMotionEvent& m, s64 host_ns) {
  StylusState& s = in.stylus;
  if (m.which == SDL_TOUCH_MOUSEID) return;  // made from a touch
  const int w = window_of(in, m.windowID);
  if (w < 0) return;
  const PointerWindow& pw = in.windows[w];
  s.hover_window = w;
  // Mouse events come in window units and the layout is in pixels: x 100 at density 2 becomes 200.
  s.hover_x = static_cast<float>(m.x) * pw.density_x;
  s.hover_y = static_cast<float>(m.y) * pw.density_y;
  float sx = 0, sy = 0;
  s.hover_on_screen = window_to_screen(pw.layout.bottom, s.hover_x, s.hover_y, sx, sy);
  s.last_activity = host_ns;
  s.stick_active = false;
  const bool mouse_holds = s.down && s.source == kStylusMouse;
  // A drag counts only in the window where it began. Non-finite positions are refused, as clamping
  // cannot give them a place on the screen.
  if (mouse_holds && s.window == w && std::isfinite(s.hover_x) && std::isfinite(s.hover_y)) {
    window_to_screen_clamped(pw.layout.bottom, s.hover_x, s.hover_y, sx, sy);
    pointer_to_stylus(in, kStylusMouse, true, sx, sy, host_ns);  // a drag never leaves the screen
  }
  const bool system_cursor = in.settings == nullptr || in.settings->touch.cursor == CursorKind::system;
  const bool over = s.hover_on_screen || (s.down && s.source == kStylusMouse);
  // The system cursor is hidden only over the touch screen or during a drag, and only if the
  // settings choose another cursor.
  SDL_ShowCursor(!system_cursor && over ? SDL_DISABLE : SDL_ENABLE);
}

void mouse_button(HostInput& in, const SDL_MouseButtonEvent& b, bool down, s64 host_ns) {
  StylusState& s = in.stylus;
  if (b.button != SDL_BUTTON_LEFT || b.which == SDL_TOUCH_MOUSEID) return;
  // The release is handled before any window or position check, so letting go outside the touch
  // screen still lifts the stylus.
  if (!down) {
    if (s.down && s.source == kStylusMouse) pointer_to_stylus(in, kStylusMouse, false, 0, 0, host_ns);
    return;
  }
  const int w = window_of(in, b.windowID);
  if (s.down || w < 0) return;
  const PointerWindow& pw = in.windows[w];
  float sx = 0, sy = 0;
  if (!window_to_screen(pw.layout.bottom, static_cast<float>(b.x) * pw.density_x,
                        static_cast<float>(b.y) * pw.density_y, sx, sy))
    return;
  s.window = w;
  pointer_to_stylus(in, kStylusMouse, true, sx, sy, host_ns);
  s.last_activity = host_ns;
}

// Both ids must match, because a finger id identifies a finger only on its own touch device.
bool holding_finger(const StylusState& s, const SDL_TouchFingerEvent& f) {
  return s.down && s.source == kStylusTouch && static_cast<u64>(f.touchId) == s.touch_id &&
         static_cast<u64>(f.fingerId) == s.finger_id;
}

void finger_down(HostInput& in, const SDL_TouchFingerEvent& f, s64 host_ns) {
  StylusState& s = in.stylus;
  const int w = window_of(in, f.windowID);
  if (s.down || w < 0) return;
  s.touch_id = static_cast<u64>(f.touchId);
  s.finger_id = static_cast<u64>(f.fingerId);
  const PointerWindow& pw = in.windows[w];
  float sx = 0, sy = 0;
  // SDL gives finger positions as fractions of the window, so 0.5 in a layout 800 wide is 400. No
  // density is needed, as the layout is already in pixels.
  if (window_to_screen(pw.layout.bottom, f.x * static_cast<float>(pw.layout.width),
                       f.y * static_cast<float>(pw.layout.height), sx, sy)) {
    s.window = w;
    pointer_to_stylus(in, kStylusTouch, true, sx, sy, host_ns);
    s.last_activity = host_ns;
  }
  // A touch outside the screen takes no hold, so its ids are forgotten.
  if (!s.down) s.touch_id = s.finger_id = 0;
}

void finger_motion(HostInput& in, const SDL_TouchFingerEvent& f, s64 host_ns) {
  const int w = window_of(in, f.windowID);
  if (!holding_finger(in.stylus, f) || w < 0 || w != in.stylus.window) return;
  const PointerWindow& pw = in.windows[w];
  const float px = f.x * static_cast<float>(pw.layout.width);
  const float py = f.y * static_cast<float>(pw.layout.height);
  if (!std::isfinite(px) || !std::isfinite(py)) return;
  float sx = 0, sy = 0;
  window_to_screen_clamped(pw.layout.bottom, px, py, sx, sy);
  pointer_to_stylus(in, kStylusTouch, true, sx, sy, host_ns);
}

}  // namespace

void handle_pointer_event(HostInput& in, const SDL_Event& event, s64 host_ns) {
  switch (event.type) {
    case SDL_MOUSEMOTION: mouse_motion(in, event.motion, host_ns); return;
    case SDL_MOUSEBUTTONDOWN: mouse_button(in, event.button, true, host_ns); return;
    case SDL_MOUSEBUTTONUP: mouse_button(in, event.button, false, host_ns); return;
    case SDL_FINGERDOWN: finger_down(in, event.tfinger, host_ns); return;
    case SDL_FINGERMOTION: finger_motion(in, event.tfinger, host_ns); return;
    case SDL_FINGERUP:
      if (holding_finger(in.stylus, event.tfinger)) pointer_to_stylus(in, kStylusTouch, false, 0, 0, host_ns);
      return;
    default: return;
  }
}

void handle_mouse_leave(HostInput& in, u32 window_id) {
  const int w = window_of(in, window_id);
  // During a drag the window is kept, since the pointer may leave it while the button is still
  // down.
  if (w >= 0 && w == in.stylus.hover_window && !in.stylus.down) in.stylus.hover_window = -1;
}

// The release comes first, so that confine_cursor sees a raised stylus.
void handle_focus_lost(HostInput& in, s64 host_ns) {
  release_all_input(in, host_ns);
  confine_cursor(in);
  SDL_ShowCursor(SDL_ENABLE);
  in.stylus.hover_window = -1;
}

void read_gamepads(HostInput& in, float dt, s64 now_ns) {
  KeypadState& k = in.keypad;
  StylusState& s = in.stylus;
  Gamepads& pads = in.gamepads;
  k.pads = poll_gamepads(pads);
  const bool lid = pads.pad_function_held(kPadLid);
  // Toggles only when the button goes from up to down; lid_pad remembers the last pass, so holding
  // it does not flip the lid again.
  if (lid && !k.lid_pad) k.lid_closed = !k.lid_closed;
  k.lid_pad = lid;
  const bool blow = pads.pad_function_held(kPadBlow);
  if (blow != k.blow_pad) {
    k.blow_pad = blow;
    apply_blow(in);
  }
  const bool talk = pads.pad_function_held(kPadPushToTalk);
  if (talk != k.push_to_talk_pad) {
    k.push_to_talk_pad = talk;
    k.push_to_talk = k.push_to_talk_key || k.push_to_talk_pad;
  }

  float x = 0, y = 0;
  bool trigger = false;
  pads.read_stick(x, y, trigger);
  StickCursor& cursor = in.stick_cursor;
  const bool click = pads.take_stick_click();
  if (click) {
    // The centre of the 256 by 192 touch screen. This precedes update(), so a deflected stick
    // moves on from the centre in the same pass.
    cursor.x = 128;
    cursor.y = 96;
    s.stick_active = true;
    s.last_activity = now_ns;
  }
  cursor.update(dt, x, y);
  if (cursor.moved) {
    s.stick_active = true;
    s.last_activity = now_ns;
  }
  // Only a fresh pull starts a touch. The second window is preferred when it exists.
  if (trigger && !s.trigger_held && !s.down) {
    const int w = in.windows[1].window != nullptr ? 1 : 0;
    s.window = w;
    if (bottom_of(in, w).visible) pointer_to_stylus(in, kStylusStick, true, cursor.x, cursor.y, now_ns);
  } else if (trigger && s.down && s.source == kStylusStick && (click || cursor.moved)) {
    pointer_to_stylus(in, kStylusStick, true, cursor.x, cursor.y, now_ns);
  } else if (!trigger && s.down && s.source == kStylusStick) {
    pointer_to_stylus(in, kStylusStick, false, 0, 0, now_ns);
  }
  // Stored even when another pointer owns the stylus, so a trigger held through that touch does
  // not start its own once the other lifts; it must be pulled again.
  s.trigger_held = trigger;
  apply_keypad(in, now_ns);
}

// Asks the pads themselves rather than the stored state, which release_pad_input may already have
// cleared.
bool pad_input_held(const HostInput& in) {
  float x = 0, y = 0;
  bool trigger = false;
  in.gamepads.read_stick(x, y, trigger);
  return trigger || poll_gamepads(in.gamepads) != 0 || in.gamepads.pad_function_held(kPadLid) ||
         in.gamepads.pad_function_held(kPadPushToTalk) || in.gamepads.pad_function_held(kPadBlow);
}

// Drops only what the pads contribute; keyboard keys, a mouse or finger touch and the lid position
// remain. The return value tells the caller that apply_keypad is needed, which keeps idle passes
// from doing anything.
bool release_pad_input(HostInput& in, s64 now_ns) {
  KeypadState& k = in.keypad;
  StylusState& s = in.stylus;
  const bool held = k.pads != 0 || k.lid_pad || k.blow_pad || k.push_to_talk_pad || s.trigger_held || s.stick_active;
  if (!held) return false;
  k.pads = 0;
  k.lid_pad = k.blow_pad = k.push_to_talk_pad = false;
  s.trigger_held = false;
  s.stick_active = false;
  k.push_to_talk = k.push_to_talk_key;
  set_blow_state(in, k.blow_key);
  if (s.down && s.source == kStylusStick) pointer_to_stylus(in, kStylusStick, false, 0, 0, now_ns);
  return true;
}

// Returns true for input to be ignored during injection. Keys carry the marker in an otherwise
// unused field and mouse events in `which`; touch, wheel and gamepad events are always counted as
// the machine's own.
bool inject_filter(HostInput& in, const SDL_Event& event) {
  if (!in.inject_mode) return false;
  bool own = false;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: own = event.key.keysym.unused != kInjectMarker; break;
    case SDL_MOUSEMOTION: own = event.motion.which != kInjectMarker; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: own = event.button.which != kInjectMarker; break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_MOUSEWHEEL: own = true; break;
    case SDL_WINDOWEVENT:
      if (event.window.event != SDL_WINDOWEVENT_FOCUS_LOST) return false;
      in.inject.focus_losses++;
      return true;
    default: return false;
  }
  if (own) in.inject.host_input_events++;
  return own;
}

bool route_input_event(HostInput& in, const SDL_Event& event, s64 host_ns) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const s32 code = event.key.keysym.scancode;
      // Repeats are swallowed but still reported as handled, so a held key acts once.
      if (code >= 1 && code <= 511 && event.key.repeat == 0)
        handle_key_event(in, code, event.type == SDL_KEYDOWN, host_ns);
      return true;
    }
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: handle_pointer_event(in, event, host_ns); return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      in.gamepads.on_button(event.cbutton.button, event.type == SDL_CONTROLLERBUTTONDOWN);
      return true;
    // `which` is a device index here but an instance id in the removal event below, matching what
    // open() and close() take.
    case SDL_CONTROLLERDEVICEADDED: in.gamepads.open(event.cdevice.which); return true;
    case SDL_CONTROLLERDEVICEREMOVED: in.gamepads.close(event.cdevice.which); return true;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: confine_cursor(in); return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: handle_focus_lost(in, host_ns); return true;
        case SDL_WINDOWEVENT_LEAVE: handle_mouse_leave(in, event.window.windowID); return true;
        default: return false;
      }
    default: return false;
  }
}

void tick_input(HostInput& in, float dt, s64 now_ns, bool readable) {
  StylusState& s = in.stylus;
  // Retries run before the pads are read, and use the present state, so a refused position is
  // replaced by the latest one.
  if (s.touch_dropped) pointer_to_stylus(in, s.source, s.down, s.x, s.y, now_ns);
  if (in.keypad.dropped) apply_keypad(in, now_ns);
  // Pads are ignored until all their inputs are let go, so something held when the wait began does
  // not act as a fresh press.
  if (in.pad_release_wait) in.pad_release_wait = pad_input_held(in);
  if (!in.pad_release_wait && readable && !in.gamepads.pads.empty() && !in.script_mode && !in.inject_mode &&
      !in.overlay_open) {
    read_gamepads(in, dt, now_ns);
    return;
  }
  // Runs on each pass where the pads are not read. The first one lets go of what they held, and
  // later ones find nothing to release.
  if (release_pad_input(in, now_ns)) apply_keypad(in, now_ns);
}

void look_up_function_keys(HostInput& in, const Settings& settings) {
  in.keypad.push_to_talk_scancode =
      key_from_settings_name(settings.microphone.push_to_talk_key, "microphone.push_to_talk_key");
  in.keypad.blow_scancode = key_from_settings_name(settings.microphone.blow_key, "microphone.blow_key");
  in.keypad.lid_scancode = key_from_settings_name(settings.buttons.lid_key, "buttons.lid_key");
}

// Applies the new bindings or, if a name is not known, puts the old button texts back into
// `current` and returns the reason; an empty message means success. Other changed settings are
// kept.
std::string apply_input_settings(HostInput& in, Settings& current, const Settings& old) {
  std::string message;
  try {
    load_key_bindings(in.key_bindings, current);
    load_pad_bindings(in.gamepads, current);
  } catch (const Failure& failure) {
    message = failure.what();
    current.buttons.keys = old.buttons.keys;
    current.buttons.pad = old.buttons.pad;
    current.buttons.lid_pad = old.buttons.lid_pad;
    current.buttons.blow_pad = old.buttons.blow_pad;
    current.buttons.push_to_talk_pad = old.buttons.push_to_talk_pad;
    // Both are loaded again because the failure may have come after one was replaced. This load is
    // outside the try block, so the old texts must be ones that parse.
    load_key_bindings(in.key_bindings, current);
    load_pad_bindings(in.gamepads, current);
  }
  look_up_function_keys(in, current);
  in.stick_cursor.settings = current;
  return message;
}

}  // namespace mvale
