/*
 * Feeds key, pointer, pad and injected input to a HostInput and checks the InputEvents it leaves
 * in an InputQueue, along with binding changes, the jitter report and the mouse's confining
 * rectangle. Handlers update tracked state and queue an event when that state changes, so the
 * tests check the number of events as well as their contents. Harness plays the consumer: sent()
 * returns what was queued since its last call. The PointerEvents fixture adds an SDL window and a
 * layout, through which window coordinates become DS pixels. Times are plain numbers passed in by
 * the tests, so stamps can be compared exactly.
 */
#include "app/host_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/json_reader.h"
#include "system/frame_pacer.h"
#include "virtual_pad.h"

namespace mvale {
namespace {

constexpr u16 kA = 1, kStart = 8, kRight = 16, kLeft = 32;

// A HostInput that sends into a queue of its own, read back in order.
struct Harness {
  std::unique_ptr<InputQueue> queue = std::make_unique<InputQueue>();
  Settings settings;
  HostInput in;
  // Events read so far, kept across calls so that sent() returns only new ones. The count runs on;
  // only the slot index is reduced modulo kInputQueueSlots.
  u32 taken = 0;

  // in.settings points at this object's own copy, so a Harness must stay where it was built. The
  // binding tables are derived here: settings a test wants in force have to be passed in, not
  // assigned later.
  explicit Harness(const Settings& s = Settings()) : settings(s) {
    in.queue = queue.get();
    in.settings = &settings;
    load_key_bindings(in.key_bindings, settings);
    load_pad_bindings(in.gamepads, settings);
    look_up_function_keys(in, settings);
  }

  // Reads the producer's count once, copies the events up to it, then stores it as read, which
  // frees the slots. With taken 4 and written 6 it returns events 4 and 5. Calling it and ignoring
  // the result clears out earlier events.
  std::vector<InputEvent> sent() {
    std::vector<InputEvent> out;
    const u32 written = queue->written.load();
    for (; taken != written; taken++) out.push_back(queue->slots[taken % kInputQueueSlots]);
    queue->read.store(taken);
    return out;
  }
  void key(SDL_Scancode code, bool down) { handle_key_event(in, code, down, 1000); }
};

// Turns the active-low fields into a mask with 1 for a held button; ext_keys supplies bits 10 and
// 11. Idle is 0x3FF and 3, joined to 0xFFF, which gives 0. With A down, keys is 0x3FE, the join
// 0xFFE and the result 1.
u16 pressed(const InputEvent& e) { return static_cast<u16>(~(e.keys | e.ext_keys << 10) & 0xFFF); }

// Return serves two buttons and A has two keys, so a button goes up only with the last of its
// keys. Six key changes make four events: Return down, Return up, S down, A down.
TEST(HostInput, KeysMergeIntoKeypadEvents) {
  Settings s;
  s.buttons.keys["A"] = "X,Return";
  s.buttons.keys["Start"] = "Return";
  Harness h(s);
  h.key(SDL_SCANCODE_RETURN, true);
  h.key(SDL_SCANCODE_X, true);   // A already held: nothing new
  h.key(SDL_SCANCODE_X, false);  // Return still holds A
  h.key(SDL_SCANCODE_RETURN, false);
  h.key(SDL_SCANCODE_S, true);  // X
  h.key(SDL_SCANCODE_A, true);  // Y
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(pressed(e[0]), kA | kStart);
  EXPECT_EQ(pressed(e[1]), 0);
  EXPECT_EQ(e[2].ext_keys, 2);  // X held: bit 0 clear
  // S was never released, so Y's press clears bit 1 as well and takes ext_keys from 2 to 0.
  EXPECT_EQ(e[3].ext_keys, 0);
  EXPECT_EQ(e[3].keys, 0x3FF);
  for (const InputEvent& one : e) {
    EXPECT_EQ(one.kind, 0);
    EXPECT_EQ(one.host_ns, 1000);
    EXPECT_EQ(one.down, 0);
  }
}

// Keys and gamepads have separate masks, and opposites cancel after the two are joined. Left from
// a key and Right from a pad give no direction; when the pad lets go, Left returns without a new
// key press.
TEST(HostInput, OppositeDirectionsCancel) {
  Harness h;
  h.key(SDL_SCANCODE_LEFT, true);
  h.in.keypad.pads = kRight;  // a gamepad holds Right
  apply_keypad(h.in, 5);
  h.in.keypad.pads = 0;
  apply_keypad(h.in, 6);
  std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(pressed(e[0]), kLeft);
  EXPECT_EQ(pressed(e[1]), 0);
  EXPECT_EQ(pressed(e[2]), kLeft);
  h.key(SDL_SCANCODE_UP, true);
  h.key(SDL_SCANCODE_DOWN, true);
  e = h.sent();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(pressed(e[1]), kLeft);
}

// The lid is a toggle, so the release between the two presses changes nothing and queues nothing.
TEST(HostInput, LidKeyFlipsOnEachPress) {
  Harness h;
  h.key(SDL_SCANCODE_F4, true);
  h.key(SDL_SCANCODE_F4, false);
  h.key(SDL_SCANCODE_F4, true);
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].lid_closed, 1);
  EXPECT_EQ(e[1].lid_closed, 0);
}

// These keys act outside the queue: V sets a flag while it is held, and B calls set_blow on the
// press and again on the release.
TEST(HostInput, BlowAndPushToTalkKeys) {
  Harness h;
  std::vector<bool> blows;
  h.in.set_blow = [&](bool on) { blows.push_back(on); };
  h.key(SDL_SCANCODE_V, true);
  EXPECT_TRUE(h.in.keypad.push_to_talk);
  h.key(SDL_SCANCODE_B, true);
  h.key(SDL_SCANCODE_B, false);
  h.key(SDL_SCANCODE_V, false);
  EXPECT_FALSE(h.in.keypad.push_to_talk);
  EXPECT_EQ(blows, (std::vector<bool>{true, false}));
  EXPECT_TRUE(h.sent().empty());  // neither is a DS button
}

// A refused push must not count as sent. The dropped mark makes the next apply_keypad send the
// same state although no key has changed; without it the press of A would stay unknown to the
// consumer until another change.
TEST(HostInput, AFullQueueKeepsTheStateUnsent) {
  Harness h;
  for (u32 i = 0; i < kInputQueueSlots; i++) ASSERT_TRUE(h.queue->push(InputEvent()));
  h.key(SDL_SCANCODE_X, true);
  EXPECT_TRUE(h.in.keypad.dropped);
  EXPECT_EQ(h.queue->dropped.load(), 1u);
  h.sent();               // the emulation thread drains the queue
  apply_keypad(h.in, 7);  // the App's next pass
  EXPECT_FALSE(h.in.keypad.dropped);
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(pressed(e[0]), kA);
}

TEST(HostInput, ScriptRunsSendNothing) {
  Harness h;
  h.in.script_mode = true;
  h.key(SDL_SCANCODE_X, true);
  pointer_to_stylus(h.in, kStylusMouse, true, 10, 10, 0);
  EXPECT_TRUE(h.sent().empty());
  EXPECT_TRUE(h.in.stylus.down);
}

// Eight calls give four events, at times 1, 5, 6 and 7. The source that put the stylus down owns
// it until it lets go, so the touch at times 3 and 4 can neither move nor lift it. Even a quarter
// of a pixel, 10.25 to 10.5, counts as a change.
TEST(HostInput, StylusSendsChangesAndKeepsOneSource) {
  Harness h;
  pointer_to_stylus(h.in, kStylusMouse, true, 10.25f, 20, 1);
  pointer_to_stylus(h.in, kStylusMouse, true, 10.25f, 20, 2);  // a repeat
  pointer_to_stylus(h.in, kStylusTouch, true, 50, 50, 3);      // another source while held
  pointer_to_stylus(h.in, kStylusTouch, false, 0, 0, 4);
  pointer_to_stylus(h.in, kStylusMouse, true, 10.5f, 20, 5);  // a fraction of a pixel
  pointer_to_stylus(h.in, kStylusMouse, true, 300, -4, 6);    // held to the screen
  pointer_to_stylus(h.in, kStylusMouse, false, 0, 0, 7);
  pointer_to_stylus(h.in, kStylusMouse, false, 0, 0, 8);  // up again: a repeat
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].kind, 1);
  EXPECT_EQ(e[0].keys, 0x3FF);
  EXPECT_EQ(e[0].ext_keys, 3);
  EXPECT_FLOAT_EQ(e[0].x, 10.25f);
  EXPECT_FLOAT_EQ(e[1].x, 10.5f);
  EXPECT_EQ(e[1].host_ns, 5);
  // x 300 is brought to just under 256, so that its whole part is 255, the last column; y -4
  // becomes 0.
  EXPECT_FLOAT_EQ(e[2].x, 255.999f);
  EXPECT_FLOAT_EQ(e[2].y, 0);
  EXPECT_EQ(e[3].down, 0);
  EXPECT_FLOAT_EQ(e[3].x, 255.999f);  // the position stays after a release
  EXPECT_EQ(h.in.stylus.source, kStylusNone);
}

TEST(HostInput, ReleaseAllLetsGoOfEverythingButTheLid) {
  Harness h;
  // Starts true although B is never pressed, so only a set_blow(false) from release_all_input can
  // clear it.
  bool blowing = true;
  h.in.set_blow = [&](bool on) { blowing = on; };
  h.key(SDL_SCANCODE_X, true);
  h.key(SDL_SCANCODE_F4, true);
  h.key(SDL_SCANCODE_V, true);
  pointer_to_stylus(h.in, kStylusMouse, true, 3, 4, 0);
  h.sent();
  release_all_input(h.in, 9);
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(pressed(e[0]), 0);
  EXPECT_EQ(e[0].lid_closed, 1);
  EXPECT_EQ(e[1].kind, 1);
  EXPECT_EQ(e[1].down, 0);
  EXPECT_FALSE(h.in.keypad.push_to_talk);
  EXPECT_FALSE(blowing);
  h.key(SDL_SCANCODE_X, false);  // the key's own release sends nothing more
  EXPECT_TRUE(h.sent().empty());
}

// In inject mode a sent event is measured against the oldest entry of inject.expected. The first
// two events use up the two entries, each with 0 - 0 = 0; the third finds none and leaves the
// count at 2.
TEST(HostInput, InjectedEventsMeasureTheirStamps) {
  Harness h;
  FramePacer pacer;
  h.in.inject_mode = true;
  h.in.pacer = &pacer;
  h.in.inject.expected = {0, 0};
  h.key(SDL_SCANCODE_X, true);  // before the pacer starts: cycle 0
  h.key(SDL_SCANCODE_X, false);
  h.key(SDL_SCANCODE_Z, true);  // nothing expected: nothing measured
  EXPECT_EQ(h.in.inject.events, 2u);
  EXPECT_EQ(h.in.inject.sum, 0);
  InjectStats stats;
  // The difference is stamp minus expected: 30, -10 and 0. Signs are kept in the sum, which makes
  // it 20.
  stats.expected = {100, 100, 100};
  stats.measure(130);
  stats.measure(90);
  stats.measure(100);
  EXPECT_EQ(stats.events, 3u);
  EXPECT_EQ(stats.sum, 20);
  EXPECT_EQ(stats.min, -10);
  EXPECT_EQ(stats.max, 30);
}

// With nothing measured the mean has to be 0, not the result of dividing by zero events. The
// filled report is read by position, so the order of its members matters: events, mean, min, max,
// note.
TEST(HostInput, InjectReport) {
  InjectStats none;
  JsonWriter a;
  a.begin_object();
  write_inject_report(a, none);
  a.end_object();
  EXPECT_EQ(a.text(),
            "{\n  \"inject_stamping_jitter\": {\n    \"events\": 0,\n    \"mean_us\": 0,\n    \"min_us\": 0,\n    "
            "\"max_us\": 0,\n    \"note\": \"virtual time the live event was stamped with minus the scripted time of "
            "the event it was made from\"\n  },\n  \"inject_ignored\": {\n    \"host_input_events\": 0,\n    "
            "\"focus_losses\": 0,\n    \"note\": \"the machine's own mouse, keyboard, touch, pen and gamepad input, "
            "and focus changes, ignored while the script is injected\"\n  }\n}\n");
  InjectStats some;
  some.expected = {0, 0};
  // 33,513,982 cycles are 1,000,000 microseconds of DS time. The other stamp is exact, so the mean
  // is 500,000.
  some.measure(33'513'982);  // a second late
  some.measure(0);
  some.host_input_events = 5;
  JsonWriter b;
  b.begin_object();
  write_inject_report(b, some);
  b.end_object();
  const JsonValue report = parse_json(b.text());
  ASSERT_EQ(report.members.size(), 2u);
  const std::vector<JsonMember>& jitter = report.members[0].value.members;
  ASSERT_EQ(jitter.size(), 5u);
  EXPECT_EQ(jitter[0].value.number, 2);
  EXPECT_DOUBLE_EQ(jitter[1].value.number, 500000);
  EXPECT_DOUBLE_EQ(jitter[2].value.number, 0);
  EXPECT_DOUBLE_EQ(jitter[3].value.number, 1000000);
  EXPECT_EQ(report.members[1].value.members[0].value.number, 5);
}

// One bad key name turns back the whole key map and the blow button, both in the tables in use and
// in the caller's next, which is rewritten in place. The microphone key and pointer speed still
// apply, and the returned text names the entry at fault.
TEST(HostInput, RebindingKeepsTheOldBindingsOnAnUnknownName) {
  Harness h;
  Settings old = h.settings;
  old.buttons.keys["B"] = "Z";
  apply_input_settings(h.in, h.settings, Settings());
  Settings next = old;
  next.buttons.keys["A"] = "No Such Key";
  next.buttons.blow_pad = "misc1";
  next.microphone.blow_key = "N";
  next.touch.pointer_max_speed = 300;
  const std::string message = apply_input_settings(h.in, next, old);
  EXPECT_EQ(message,
            "the key 'No Such Key' bound to the DS button A is not a key name SDL knows (settings.json, buttons.keys; "
            "the names are the ones printed on the keys: Return, Backspace, Left, Space, A)");
  EXPECT_EQ(next.buttons.keys, old.buttons.keys);
  EXPECT_EQ(next.buttons.blow_pad, "");
  EXPECT_EQ(h.in.key_bindings.buttons_for(SDL_SCANCODE_X), kA);
  EXPECT_TRUE(h.in.gamepads.blow_buttons.empty());
  // The other edits take effect.
  EXPECT_EQ(h.in.keypad.blow_scancode, static_cast<u32>(SDL_SCANCODE_N));
  EXPECT_FLOAT_EQ(h.in.stick_cursor.settings.touch.pointer_max_speed, 300);

  // The call above put the old key map back into next, so the pad name is now what fails, and the
  // pad map is restored in turn.
  next.buttons.pad["L"] = "cross";
  EXPECT_NE(apply_input_settings(h.in, next, old).find("'cross' (L)"), std::string::npos);
  EXPECT_TRUE(next.buttons.pad.empty());
}

// Layouts are in pixels and the rectangle is in window points. At 512x768 with density 2 the
// bottom screen starts at pixel 384, which is point 192.
TEST(HostInput, ConfineRectanglesCoverTheBottomScreen) {
  struct Case {
    s32 width, height, rotation;
    float density;
    SDL_Rect rect;
  };
  // An axis that runs backwards starts at 1. Turned over, window x maps to 256 - x: 0 would give
  // 256, just past the screen, while 1 to 256 give 255 to 0.
  const Case cases[] = {
      {256, 384, 0, 1, {0, 192, 256, 192}},
      {512, 768, 0, 2, {0, 192, 256, 192}},  // window points, not pixels
      {256, 384, 2, 1, {1, 1, 256, 192}},    // turned over: the axes run backwards
      {384, 256, 1, 1, {1, 0, 192, 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " rotation " << c.rotation);
    LayoutSettings l;
    l.rotation = c.rotation;
    const ScreenLayout layout = compute_screen_layout(c.width, c.height, l, 0);
    const SDL_Rect r = confine_rect(layout.bottom, c.density, c.density);
    EXPECT_EQ(r.x, c.rect.x);
    EXPECT_EQ(r.y, c.rect.y);
    EXPECT_EQ(r.w, c.rect.w);
    EXPECT_EQ(r.h, c.rect.h);
    // The rectangle's corner points lie on the screen.
    for (int px : {r.x, r.x + r.w - 1})
      for (int py : {r.y, r.y + r.h - 1}) {
        float sx = 0, sy = 0;
        EXPECT_TRUE(window_to_screen(layout.bottom, static_cast<float>(px) * c.density,
                                     static_cast<float>(py) * c.density, sx, sy))
            << px << "," << py;
      }
  }
}

// A true result tells the caller to drop the event. A play run passes all of these; in inject mode
// unmarked input is dropped and counted, while marked events and ones that are not input, such as
// SDL_QUIT, go through.
TEST(HostInput, InjectRunsIgnoreTheMachinesOwnInput) {
  Harness h;
  // Keys carry the marker in keysym.unused and mouse events in which. The other types get no
  // marker here.
  auto event = [](u32 type, bool marked) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_KEYDOWN || type == SDL_KEYUP) e.key.keysym.unused = marked ? kInjectMarker : 0x7F9D;
    if (type == SDL_MOUSEMOTION) e.motion.which = marked ? kInjectMarker : 0;
    if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) e.button.which = marked ? kInjectMarker : 0;
    return e;
  };
  struct Case {
    u32 type;
    bool marked;
    bool consumed;
  };
  const Case cases[] = {
      {SDL_KEYDOWN, false, true},
      {SDL_KEYDOWN, true, false},
      {SDL_KEYUP, false, true},
      {SDL_MOUSEMOTION, false, true},
      {SDL_MOUSEMOTION, true, false},
      {SDL_MOUSEBUTTONDOWN, false, true},
      {SDL_MOUSEBUTTONUP, true, false},
      {SDL_FINGERDOWN, false, true},
      {SDL_FINGERMOTION, false, true},
      {SDL_CONTROLLERBUTTONDOWN, false, true},
      {SDL_CONTROLLERAXISMOTION, false, true},
      {SDL_MOUSEWHEEL, false, true},
      {SDL_QUIT, false, false},
      {SDL_CONTROLLERDEVICEADDED, false, false},
  };
  for (const Case& c : cases) EXPECT_FALSE(inject_filter(h.in, event(c.type, c.marked))) << c.type;  // a play run
  h.in.inject_mode = true;
  u64 counted = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(inject_filter(h.in, event(c.type, c.marked)), c.consumed) << c.type << " marked " << c.marked;
    counted += c.consumed ? 1 : 0;
  }
  EXPECT_EQ(h.in.inject.host_input_events, counted);
  // A lost focus is dropped too, but it has a counter of its own and leaves host_input_events
  // alone.
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  EXPECT_TRUE(inject_filter(h.in, focus));
  focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  EXPECT_FALSE(inject_filter(h.in, focus));
  EXPECT_EQ(h.in.inject.focus_losses, 1u);
  EXPECT_EQ(h.in.inject.host_input_events, counted);
}

// A true result means the event was taken as input, even if nothing comes of it. Counting the
// repeats as presses would open the lid and close it again. Scancode 0 is SDL's unknown key and
// 512 is one past the end of its table.
TEST(HostInput, RoutedKeysSkipRepeatsAndStrangeScancodes) {
  Harness h;
  auto key = [](u32 type, s32 code, u8 repeat) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(code);
    e.key.repeat = repeat;
    return e;
  };
  EXPECT_TRUE(route_input_event(h.in, key(SDL_KEYDOWN, SDL_SCANCODE_F4, 0), 1));
  EXPECT_TRUE(route_input_event(h.in, key(SDL_KEYDOWN, SDL_SCANCODE_F4, 1), 2));  // held: repeats
  EXPECT_TRUE(route_input_event(h.in, key(SDL_KEYDOWN, SDL_SCANCODE_F4, 1), 3));
  EXPECT_TRUE(route_input_event(h.in, key(SDL_KEYUP, SDL_SCANCODE_F4, 0), 4));
  EXPECT_TRUE(route_input_event(h.in, key(SDL_KEYDOWN, 0, 0), 5));
  EXPECT_TRUE(route_input_event(h.in, key(SDL_KEYDOWN, 512, 0), 6));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  EXPECT_FALSE(route_input_event(h.in, quit, 7));
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 1u);  // the lid closed once
  EXPECT_EQ(e[0].lid_closed, 1);
  EXPECT_EQ(e[0].host_ns, 1);
}

// Stylus and keypad are marked as dropped separately, and one tick resends both, stylus first. The
// events carry the time of that tick, 9, not the times of the refused ones, 1 and 1000.
TEST(HostInput, TheNextPassSendsWhatTheQueueRefused) {
  Harness h;
  for (u32 i = 0; i < kInputQueueSlots; i++) ASSERT_TRUE(h.queue->push(InputEvent()));
  pointer_to_stylus(h.in, kStylusMouse, true, 5, 6, 1);
  h.key(SDL_SCANCODE_X, true);
  EXPECT_TRUE(h.in.stylus.touch_dropped);
  h.sent();
  tick_input(h.in, 0.01f, 9, true);
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].kind, 1);
  EXPECT_FLOAT_EQ(e[0].x, 5);
  EXPECT_EQ(e[0].host_ns, 9);
  EXPECT_EQ(pressed(e[1]), kA);
  tick_input(h.in, 0.01f, 10, true);
  EXPECT_TRUE(h.sent().empty());
}

// Mouse and finger events into dummy-driver windows.
class PointerEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's window never has the focus, and SDL drops pad input of unfocused programs.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    window = SDL_CreateWindow("input test", 0, 0, 256, 400, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    LayoutSettings l;
    l.gap = 16;
    // At scale 1 the window holds 192 rows of top screen, 16 of gap and 192 of bottom, 400 in all,
    // so the bottom screen's row is window y - 208. Both densities are 1, so points equal pixels.
    h.in.windows[0] = {window, SDL_GetWindowID(window), 1, 1, compute_screen_layout(256, 400, l, 0)};
  }
  void TearDown() override {
    SDL_DestroyWindow(window);
    SDL_Quit();
  }

  // SDL_Event is a union, so the coordinates have to go into the member that the type selects.
  SDL_Event mouse(u32 type, int x, int y, u32 which = 0) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.windowID = h.in.windows[0].id;
      e.motion.which = which;
      e.motion.x = x;
      e.motion.y = y;
    } else {
      e.button.windowID = h.in.windows[0].id;
      e.button.which = which;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = x;
      e.button.y = y;
    }
    return e;
  }
  // SDL gives finger positions as fractions of the window: (100, 300) becomes 0.390625 and 0.75.
  SDL_Event finger(u32 type, float x, float y, SDL_FingerID id = 7) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.windowID = h.in.windows[0].id;
    e.tfinger.touchId = 3;
    e.tfinger.fingerId = id;
    e.tfinger.x = x / 256;
    e.tfinger.y = y / 400;
    return e;
  }
  void feed(const SDL_Event& e) { handle_pointer_event(h.in, e, 50); }

  SDL_Window* window = nullptr;
  Harness h;
};

// A drag must begin on the bottom screen but may leave it. y 230 is row 22; (400, 900) is held to
// the last pixel; the release at (0, 0), over the top screen, still lifts the stylus.
TEST_F(PointerEvents, MouseDragsStayOnTheScreen) {
  feed(mouse(SDL_MOUSEBUTTONDOWN, 20, 100));  // on the top screen: nothing
  feed(mouse(SDL_MOUSEBUTTONDOWN, 20, 200));  // in the gap: nothing
  EXPECT_FALSE(h.in.stylus.down);
  feed(mouse(SDL_MOUSEBUTTONDOWN, 20, 230));  // the bottom screen starts at 208
  feed(mouse(SDL_MOUSEMOTION, 40, 250));
  feed(mouse(SDL_MOUSEMOTION, 400, 900));                     // off the window: the nearest edge
  feed(mouse(SDL_MOUSEMOTION, 400, 900, SDL_TOUCH_MOUSEID));  // made from a touch: passed over
  feed(mouse(SDL_MOUSEBUTTONUP, 0, 0));
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_FLOAT_EQ(e[0].x, 20);
  EXPECT_FLOAT_EQ(e[0].y, 22);
  EXPECT_FLOAT_EQ(e[1].x, 40);
  EXPECT_FLOAT_EQ(e[1].y, 42);
  EXPECT_NEAR(e[2].x, 255.999f, 1e-3);
  EXPECT_NEAR(e[2].y, 191.999f, 1e-3);
  EXPECT_EQ(e[3].down, 0);
  EXPECT_EQ(h.in.stylus.hover_window, 0);
  EXPECT_EQ(h.in.stylus.last_activity, 50);
}

// Lifting the mouse does not hand the stylus to a finger that went down earlier; it takes a new
// press. From then on the stylus follows finger 7 alone, so finger 8 and the mouse are passed
// over. Rows are 300 - 208 = 92 and 320 - 208 = 112.
TEST_F(PointerEvents, AFingerWaitsForTheMouseButton) {
  feed(mouse(SDL_MOUSEBUTTONDOWN, 10, 300));
  feed(finger(SDL_FINGERDOWN, 100, 300));
  feed(finger(SDL_FINGERMOTION, 120, 300));
  feed(finger(SDL_FINGERUP, 120, 300));
  EXPECT_EQ(h.in.stylus.source, kStylusMouse);
  feed(mouse(SDL_MOUSEBUTTONUP, 10, 300));
  feed(finger(SDL_FINGERDOWN, 100, 300));
  feed(finger(SDL_FINGERMOTION, 101, 310, 8));  // another finger
  feed(finger(SDL_FINGERMOTION, 102, 320));
  feed(mouse(SDL_MOUSEBUTTONDOWN, 10, 300));  // the mouse waits in turn
  feed(finger(SDL_FINGERUP, 102, 320));
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_FLOAT_EQ(e[0].x, 10);
  EXPECT_EQ(e[1].down, 0);
  EXPECT_NEAR(e[2].x, 100, 1e-3);
  EXPECT_NEAR(e[2].y, 92, 1e-3);
  EXPECT_NEAR(e[3].x, 102, 1e-3);
  EXPECT_NEAR(e[3].y, 112, 1e-3);
  EXPECT_EQ(e[4].down, 0);
}

// Whether a finger counts is settled when it goes down. At y 50 it is on the top screen, so its id
// is not kept, and sliding down to y 300 starts no touch.
TEST_F(PointerEvents, AFingerBesideTheScreenIsForgotten) {
  feed(finger(SDL_FINGERDOWN, 100, 50));
  EXPECT_FALSE(h.in.stylus.down);
  EXPECT_EQ(h.in.stylus.finger_id, 0u);
  feed(finger(SDL_FINGERMOTION, 100, 300));
  EXPECT_TRUE(h.sent().empty());
}

// Hovering is tracked but queues nothing. Leaving the window clears the hover only while the
// stylus is up; losing the focus lifts the stylus and clears the hover.
TEST_F(PointerEvents, LeavingAndLosingTheFocus) {
  feed(mouse(SDL_MOUSEMOTION, 20, 300));
  EXPECT_TRUE(h.in.stylus.hover_on_screen);
  handle_mouse_leave(h.in, h.in.windows[0].id);
  EXPECT_EQ(h.in.stylus.hover_window, -1);
  feed(mouse(SDL_MOUSEBUTTONDOWN, 20, 300));
  feed(mouse(SDL_MOUSEMOTION, 20, 300));
  handle_mouse_leave(h.in, h.in.windows[0].id);  // the stylus is held: the hover stays
  EXPECT_EQ(h.in.stylus.hover_window, 0);
  handle_focus_lost(h.in, 99);
  EXPECT_FALSE(h.in.stylus.down);
  EXPECT_EQ(h.in.stylus.hover_window, -1);
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 3u);  // the press, the keypad's first state and the release
  EXPECT_EQ(e[1].kind, 0);
  EXPECT_EQ(e[2].down, 0);
  EXPECT_EQ(e[2].host_ns, 99);
}

TEST_F(PointerEvents, PadsPressButtonsAndTheTriggerTouchesAtTheStickCursor) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  ASSERT_GE(test::attach_virtual_pad(0x045E, 0x02EA, "Box Pad"), 0) << SDL_GetError();
  h.in.gamepads.open_all();
  ASSERT_EQ(h.in.gamepads.pads.size(), 1u);
  SDL_GameController* pad = h.in.gamepads.pads[0].handle;
  test::rest_pad_triggers(pad);

  test::set_pad_button(pad, SDL_CONTROLLER_BUTTON_B, true);  // east: A
  read_gamepads(h.in, 0.01f, 1);
  EXPECT_TRUE(pad_input_held(h.in));
  // Lets go of A while the pad's button is still down; apply_keypad then queues the idle state,
  // e[1].
  EXPECT_TRUE(release_pad_input(h.in, 2));
  apply_keypad(h.in, 2);
  test::set_pad_button(pad, SDL_CONTROLLER_BUTTON_B, false);
  EXPECT_FALSE(pad_input_held(h.in));

  // The stick's press re-centres the cursor; the trigger puts the stylus down there.
  h.in.stick_cursor.x = 30;
  EXPECT_FALSE(h.in.gamepads.on_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true));
  test::set_pad_axis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  read_gamepads(h.in, 0.01f, 3);
  EXPECT_TRUE(h.in.stylus.stick_active);
  EXPECT_EQ(h.in.stylus.source, kStylusStick);
  // Full deflection for 0.1 seconds carries the cursor 52 pixels, from 128 to about 180. The
  // trigger is still held, so this is sent as a stylus move.
  test::set_pad_axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  read_gamepads(h.in, 0.1f, 4);  // the cursor moves and the stylus with it
  test::set_pad_axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 0);
  test::set_pad_axis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  read_gamepads(h.in, 0.1f, 5);
  EXPECT_FALSE(h.in.stylus.down);

  // After the overlay, the pads stay ignored until every one lets go.
  test::set_pad_button(pad, SDL_CONTROLLER_BUTTON_START, true);
  // The wait ends at a tick that finds the pad at rest. Tick 6 sees Start and tick 7 sees Y,
  // pressed as Start was let go, so tick 8 is the first to clear the flag. Neither press is sent.
  h.in.pad_release_wait = true;
  tick_input(h.in, 0.01f, 6, true);
  EXPECT_TRUE(h.in.pad_release_wait);
  test::set_pad_button(pad, SDL_CONTROLLER_BUTTON_START, false);
  test::set_pad_button(pad, SDL_CONTROLLER_BUTTON_Y, true);
  tick_input(h.in, 0.01f, 7, true);
  EXPECT_TRUE(h.in.pad_release_wait);
  test::set_pad_button(pad, SDL_CONTROLLER_BUTTON_Y, false);
  tick_input(h.in, 0.01f, 8, true);
  EXPECT_FALSE(h.in.pad_release_wait);
  test::set_pad_button(pad, SDL_CONTROLLER_BUTTON_Y, true);  // now it counts: north is X
  tick_input(h.in, 0.01f, 9, true);
  tick_input(h.in, 0.01f, 10, false);  // no window has the focus: let go
  test::set_pad_button(pad, SDL_CONTROLLER_BUTTON_Y, false);

  // In order: A down, A up, stylus down, moved and up, X down, X up.
  const std::vector<InputEvent> e = h.sent();
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(pressed(e[0]), kA);
  EXPECT_EQ(pressed(e[1]), 0);
  EXPECT_EQ(e[5].ext_keys, 2);
  EXPECT_EQ(e[5].host_ns, 9);
  EXPECT_EQ(e[6].ext_keys, 3);
  EXPECT_EQ(e[2].kind, 1);
  EXPECT_FLOAT_EQ(e[2].x, 128);
  EXPECT_FLOAT_EQ(e[2].y, 96);
  EXPECT_NEAR(e[3].x, 180, 0.01);
  EXPECT_EQ(e[4].down, 0);
  h.in.gamepads.close_all();
}

}  // namespace
}  // namespace mvale
