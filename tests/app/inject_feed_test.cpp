/*
 * Checks how an input script becomes SDL events at the right emulated cycle.
 * take_due_inject_events compares the states that have come due with the ones before them and
 * appends actions, plus a due cycle for each event that HostInput should send in answer; jitter is
 * measured against those cycles. inject_point turns a DS pixel into a window point, inject_key
 * pushes a marked key event, and feed_inject carries the whole path through to SDL's queue.
 */
#include "app/inject_feed.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "app/host_input.h"
#include "common/failure.h"

namespace mvale {
namespace {

// The rest keeps its defaults: no key held, pen up, lid open. Frames count from 1, lines from 0.
ScriptState at(u64 frame, s32 line) {
  ScriptState s;
  s.frame = frame;
  s.line = line;
  return s;
}

// At scale 1 the bottom screen starts at window y 192 + 16 = 208.
ScreenLayout vertical_layout() {
  LayoutSettings l;
  l.gap = 16;
  return compute_screen_layout(256, 400, l, 0);
}

TEST(InjectFeed, DueCycles) {
  EXPECT_EQ(inject_due_cycle(at(1, 0)), 0u);
  EXPECT_EQ(inject_due_cycle(at(2, 10)), 581'490u);
  EXPECT_EQ(inject_due_cycle(at(3, 262)), 2 * 560'190u + 262 * 2130u);
}

TEST(InjectFeed, ChangesBecomeActionsWithTheirDueTimes) {
  InputScript script;
  ScriptState a = at(1, 0);
  // Keys are active low, so this is 0x3F6. The number of a cleared bit is the action's button
  // number; the bits of ext_keys follow as 10 and 11.
  a.keys = 0x3FF & ~(1u | 8u);  // A and Start
  a.ext_keys = 2;               // X
  script.events.push_back(a);
  ScriptState b = at(2, 10);
  b.keys = 0x3FF & ~8u;  // A up, Start still held
  b.ext_keys = 2;
  b.lid_closed = 1;
  script.events.push_back(b);
  ScriptState c = b;
  c.frame = 5;
  c.line = 0;
  script.events.push_back(c);

  const ScreenLayout layout = vertical_layout();
  InjectFeed feed;
  std::deque<u64> expected;
  std::vector<InjectAction> actions;
  // Both lists are appended to over the three calls, and feed.next remembers how far the script
  // has been used.
  take_due_inject_events(feed, script, 581'489, true, layout.bottom, 1, 1, expected, actions);
  ASSERT_EQ(actions.size(), 3u);  // the second event is one cycle short
  EXPECT_EQ(actions[0].button, 0);
  EXPECT_EQ(actions[1].button, 3);
  EXPECT_EQ(actions[2].button, 10);
  EXPECT_TRUE(actions[2].down);
  take_due_inject_events(feed, script, 581'490, true, layout.bottom, 1, 1, expected, actions);
  ASSERT_EQ(actions.size(), 5u);
  EXPECT_EQ(actions[3].kind, InjectKind::key);
  EXPECT_FALSE(actions[3].down);
  EXPECT_EQ(actions[4].kind, InjectKind::lid);
  EXPECT_TRUE(actions[4].down);
  EXPECT_EQ(expected, (std::deque<u64>{0, 0, 0, 581'490, 581'490}));
  // The largest cycle makes the whole script due. c differs from b only in its time, so it adds no
  // action, yet next still moves past it.
  take_due_inject_events(feed, script, ~0ull, true, layout.bottom, 1, 1, expected, actions);
  EXPECT_EQ(actions.size(), 5u);  // nothing changed
  EXPECT_EQ(feed.next, 3u);
}

// The motion comes before the press, so the button goes down at the right point. A held pen
// repeats its motion even on the same pixel, which gives six actions for four expected events. An
// entry with no event to match it would shift the measurements that follow.
TEST(InjectFeed, TouchesPressMoveAndLift) {
  const ScreenLayout layout = vertical_layout();
  InputScript script;
  ScriptState down = at(1, 0);
  down.pen_down = 1;
  down.x = 10;
  down.y = 20;
  ScriptState still = down;
  still.frame = 2;
  still.keys = 0x3FE;  // A pressed meanwhile: the touch stays where it is
  ScriptState moved = still;
  moved.frame = 3;
  moved.x = 11;
  ScriptState up = moved;
  up.frame = 4;
  up.pen_down = 0;
  script.events = {down, still, moved, up};
  InjectFeed feed;
  std::deque<u64> expected;
  std::vector<InjectAction> actions;
  take_due_inject_events(feed, script, ~0ull, false, layout.bottom, 1, 1, expected, actions);
  const InjectKind kinds[] = {InjectKind::motion, InjectKind::press,  InjectKind::key,
                              InjectKind::motion, InjectKind::motion, InjectKind::release};
  ASSERT_EQ(actions.size(), std::size(kinds));
  for (std::size_t i = 0; i < actions.size(); i++) EXPECT_EQ(actions[i].kind, kinds[i]) << i;
  EXPECT_EQ(actions[1].x, 10);
  EXPECT_EQ(actions[1].y, 208 + 20);
  EXPECT_EQ(actions[4].x, 11);
  // The press, A, the move and the lift each expect one event; the motion that stays does not.
  EXPECT_EQ(expected, (std::deque<u64>{0, 560'190, 2 * 560'190, 3 * 560'190}));
}

// The fourth argument says whether the lid has a key. It matters once a script moves the lid: the
// touch script above runs with false.
TEST(InjectFeed, RefusalsOfWhatTheRunLacks) {
  const ScreenLayout layout = vertical_layout();
  InputScript lid;
  ScriptState closed = at(1, 0);
  closed.lid_closed = 1;
  lid.events = {closed};
  InjectFeed feed;
  std::deque<u64> expected;
  std::vector<InjectAction> actions;
  try {
    take_due_inject_events(feed, lid, 0, false, layout.bottom, 1, 1, expected, actions);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "--inject needs a key for the lid");
  }
  InputScript touch;
  ScriptState down = at(1, 0);
  down.pen_down = 1;
  touch.events = {down};
  InjectFeed again;
  try {
    // A default ScreenPlacement is not visible, so there is no point to press.
    take_due_inject_events(again, touch, 0, true, ScreenPlacement(), 1, 1, expected, actions);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "--inject needs a visible touch screen");
  }
}

// Every scripted pixel comes back as itself through the event loop's mapping, wherever the
// bottom screen's scale is 1 or more.
TEST(InjectFeed, PointsReturnTheirPixelsInEveryLayout) {
  struct Case {
    u8 kind;
    s32 rotation;
    s32 width, height;
    float density;
  };
  const Case cases[] = {
      {kLayoutVertical, 0, 256, 400, 1}, {kLayoutVertical, 1, 400, 256, 1},   {kLayoutVertical, 2, 256, 400, 1},
      {kLayoutVertical, 3, 400, 256, 1}, {kLayoutHorizontal, 0, 528, 192, 1}, {kLayoutHorizontal, 1, 192, 528, 1},
      {kLayoutFocus, 0, 640, 480, 1},    {kLayoutFocus, 3, 480, 640, 1},      {kLayoutVertical, 0, 700, 1000, 1},
      {kLayoutVertical, 0, 512, 800, 2}, {kLayoutVertical, 2, 333, 777, 1},   {kLayoutVertical, 1, 1600, 1024, 2},
  };
  for (const Case& c : cases) {
    LayoutSettings l;
    l.kind = c.kind;
    l.rotation = c.rotation;
    l.gap = 16;
    const ScreenLayout layout = compute_screen_layout(c.width, c.height, l, 0);
    ASSERT_TRUE(layout.bottom.visible);
    // Mouse positions are whole window points. With less than one point per DS pixel, two pixels
    // would share a point and could not both come back. At 512x800 and density 2 the ratio is
    // exactly 2 / 2 = 1.
    ASSERT_GE(layout.bottom.scale / c.density, 1.0f);  // at least one window point per DS pixel
    int misses = 0;
    for (int y = 0; y < 192; y++) {
      for (int x = 0; x < 256; x++) {
        int wx = 0, wy = 0;
        inject_point(layout.bottom, c.density, c.density, x, y, wx, wy);
        float sx = 0, sy = 0;
        const bool on = window_to_screen(layout.bottom, static_cast<float>(wx) * c.density,
                                         static_cast<float>(wy) * c.density, sx, sy);
        // The mapping gives a position within a pixel, and floor recovers the pixel's number.
        // Misses are counted, so a bad layout reports one failure instead of up to 49,152.
        if (!on || std::floor(sx) != static_cast<float>(x) || std::floor(sy) != static_cast<float>(y)) misses++;
      }
    }
    EXPECT_EQ(misses, 0) << "layout " << int(c.kind) << " rotation " << c.rotation << " " << c.width << "x" << c.height
                         << " density " << c.density;
  }
}

TEST(InjectFeed, TheFeedPushesIntoSdlsQueue) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  Settings settings;
  HostInput in;
  in.settings = &settings;
  look_up_function_keys(in, settings);
  SDL_Window* window = SDL_CreateWindow("inject", 0, 0, 256, 400, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  in.windows[0] = {window, SDL_GetWindowID(window), 1, 1, vertical_layout()};
  InputScript script;
  ScriptState a = at(1, 0);
  a.keys = 0x3FE;
  a.lid_closed = 1;
  a.pen_down = 1;
  a.x = 3;
  a.y = 4;
  script.events = {a};
  InjectFeed feed;
  feed_inject(in, feed, script, 0);
  // Other events, such as those about the window, are left out so that the count below holds.
  std::vector<SDL_Event> events;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0)
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN)
      events.push_back(e);
  // A down, the lid key down and up, then the motion and the press at (3, 208 + 4).
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].key.keysym.scancode, SDL_SCANCODE_X);  // A's first key
  EXPECT_EQ(events[1].key.keysym.scancode, SDL_SCANCODE_F4);
  EXPECT_EQ(events[2].type, SDL_KEYUP);
  EXPECT_EQ(events[3].motion.which, kInjectMarker);
  EXPECT_EQ(events[3].motion.x, 3);
  EXPECT_EQ(events[3].motion.y, 212);
  EXPECT_EQ(events[4].button.which, kInjectMarker);
  EXPECT_EQ(events[4].button.button, SDL_BUTTON_LEFT);
  // A, the lid key's press and the touch are each expected to make an event. The lid key's release
  // and the motion before the press are not.
  EXPECT_EQ(in.inject.expected.size(), 3u);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

TEST(InjectFeed, InjectedKeysCarryTheMarker) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  Settings s;
  // A comma also separates names in a list, so a lone one has to be read as the comma key.
  s.buttons.keys["B"] = ",";
  s.buttons.keys["A"] = " Return,X";  // the first name as written, not trimmed
  inject_key(s, 7, 1, true);
  inject_key(s, 7, 3, false);  // Start: "Return,Keypad Enter"
  testing::internal::CaptureStderr();
  // The leading space makes the name match no key, and the X after it is not tried.
  EXPECT_THROW(inject_key(s, 7, 0, true), Failure);
  testing::internal::GetCapturedStderr();
  s.buttons.keys["Y"] = "";
  try {
    inject_key(s, 7, 11, true);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "--inject needs a key for Y");
  }
  SDL_Event e;
  std::vector<SDL_KeyboardEvent> keys;
  while (SDL_PollEvent(&e) != 0)
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) keys.push_back(e.key);
  // The two calls that threw pushed nothing, leaving B's press and Start's release.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].type, SDL_KEYDOWN);
  EXPECT_EQ(keys[0].keysym.scancode, SDL_SCANCODE_COMMA);
  EXPECT_EQ(keys[0].keysym.unused, kInjectMarker);
  EXPECT_EQ(keys[0].windowID, 7u);
  EXPECT_EQ(keys[0].repeat, 0);
  EXPECT_EQ(keys[1].type, SDL_KEYUP);
  EXPECT_EQ(keys[1].keysym.scancode, SDL_SCANCODE_RETURN);
  SDL_Quit();
}

}  // namespace
}  // namespace mvale
