/*
 * Turns script events that have come due into SDL key and mouse events, each carrying
 * kInjectMarker. On a pass, feed_inject has take_due_inject_events compare every due script state
 * with the one before it and gather the differences as actions, which push_inject_actions then
 * builds into SDL events. InjectFeed keeps the place in the script and the touch state between
 * passes. The due cycles go into the expected queue in the same order as the actions, because live
 * events are later measured against its oldest entry.
 */
#include "app/inject_feed.h"

#include <SDL.h>

#include <cmath>

#include "app/host_input.h"
#include "common/failure.h"

namespace mvale {
namespace {

void append(std::vector<InjectAction>& actions, InjectKind kind, int button, bool down, int x = 0, int y = 0) {
  actions.push_back({kind, button, down, x, y});
}

// SDL_PushEvent returns a negative value on an error but 0 when an event filter drops the event,
// so a filtered event does not count as a failure here.
void push(SDL_Event& e, const char* what) {
  if (SDL_PushEvent(&e) < 0) fail("cannot inject {} event ({})", what, SDL_GetError());
}

void push_key(u32 window_id, SDL_Scancode code, bool down, const char* what) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.timestamp = SDL_GetTicks();
  e.key.windowID = window_id;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = 0;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = 0;
  e.key.keysym.mod = KMOD_NONE;
  // Key events have no device field to mark, so the marker travels in the keysym's spare member;
  // the mouse events below carry it in `which`.
  e.key.keysym.unused = kInjectMarker;
  push(e, what);
}

}  // namespace

u64 inject_due_cycle(const ScriptState& event) {
  return (event.frame - 1) * kInjectFrameCycles + static_cast<u64>(event.line) * kInjectLineCycles;
}

void inject_point(const ScreenPlacement& bottom, float density_x, float density_y, int x, int y, int& wx, int& wy) {
  // The half added to x and y aims at the middle of the DS pixel. screen_to_window answers in
  // window pixels, and dividing by the density gives the points that SDL's mouse events use.
  float cx = 0, cy = 0;
  screen_to_window(bottom, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, cx, cy);
  cx /= density_x;
  cy /= density_y;
  wx = static_cast<int>(std::lround(cx));
  wy = static_cast<int>(std::lround(cy));
  // A centre halfway between two points rounds to the one beyond the pixel on one axis
  // direction or the other: take the nearest neighbour that lands on the pixel.
  float best = INFINITY;
  // Starting from the rounded point means that it stands when none of the nine candidates lands on
  // the pixel. For an unrotated screen at the window's origin with scale and density 1, pixel 3
  // has its centre at 3.5, which lround makes 4; that point belongs to pixel 4, so the search
  // settles on 3.
  int bx = wx, by = wy;
  for (int dy = -1; dy <= 1; dy++) {
    for (int dx = -1; dx <= 1; dx++) {
      const int px = wx + dx, py = wy + dy;
      float sx = 0, sy = 0;
      // Candidates are points, so they are multiplied back to window pixels before the reverse
      // mapping.
      if (!window_to_screen(bottom, static_cast<float>(px) * density_x, static_cast<float>(py) * density_y, sx, sy))
        continue;
      if (std::floor(sx) != static_cast<float>(x) || std::floor(sy) != static_cast<float>(y)) continue;
      const float d = (static_cast<float>(px) - cx) * (static_cast<float>(px) - cx) +
                      (static_cast<float>(py) - cy) * (static_cast<float>(py) - cy);
      if (d < best) {
        best = d;
        bx = px;
        by = py;
      }
    }
  }
  wx = bx;
  wy = by;
}

void take_due_inject_events(InjectFeed& feed, const InputScript& script, u64 cycle, bool has_lid_key,
                            const ScreenPlacement& bottom, float density_x, float density_y, std::deque<u64>& expected,
                            std::vector<InjectAction>& actions) {
  // Stops at the first event that is not due yet, so the script's events must be in time order; a
  // late pass catches up on several at once.
  while (feed.next < script.events.size()) {
    const ScriptState& e = script.events[feed.next];
    const u64 due = inject_due_cycle(e);
    if (due > cycle) break;
    feed.next++;
    for (int bit = 0; bit < 10; bit++) {
      // Key bits are active low: a bit that differs from the previous state and is now 0 is a
      // press, one that is now 1 a release.
      if (((e.keys ^ feed.previous.keys) >> bit & 1) == 0) continue;
      expected.push_back(due);
      append(actions, InjectKind::key, bit, (e.keys >> bit & 1) == 0);
    }
    // Bits 0 and 1 of ext_keys become buttons 10 and 11, following the ten bits of keys.
    for (int bit = 0; bit < 2; bit++) {
      if (((e.ext_keys ^ feed.previous.ext_keys) >> bit & 1) == 0) continue;
      expected.push_back(due);
      append(actions, InjectKind::key, 10 + bit, (e.ext_keys >> bit & 1) == 0);
    }
    if (e.lid_closed != feed.previous.lid_closed) {
      if (!has_lid_key) fail("--inject needs a key for the lid");
      expected.push_back(due);
      append(actions, InjectKind::lid, 0, e.lid_closed != 0);
    }
    feed.previous = e;
    if (e.pen_down != 0) {
      if (!bottom.visible) fail("--inject needs a visible touch screen");
      int wx = 0, wy = 0;
      inject_point(bottom, density_x, density_y, e.x, e.y, wx, wy);
      // The motion goes ahead of a press so that the pointer is already at the point when the
      // button goes down.
      append(actions, InjectKind::motion, 0, false, wx, wy);
      if (feed.touch_down) {
        // While the stylus is held, a motion gets an expected cycle only if the window point
        // changed. Two DS pixels can share one point on a screen scaled below 1, and an entry for
        // a motion that moves nothing would shift the pairing of the later ones.
        if (wx != feed.last_x || wy != feed.last_y) expected.push_back(due);
      } else {
        expected.push_back(due);
        append(actions, InjectKind::press, 0, true, wx, wy);
      }
      feed.last_x = wx;
      feed.last_y = wy;
      feed.touch_down = true;
    } else if (feed.touch_down) {
      expected.push_back(due);
      append(actions, InjectKind::release, 0, false);
      feed.touch_down = false;
    }
  }
}

void inject_key(const Settings& settings, u32 window_id, int button, bool down) {
  const std::string names = key_names(settings, button);
  // A text of just a comma names the comma key and must not be cut at it; otherwise "Return,Space"
  // gives "Return".
  const std::string first = names == "," ? names : names.substr(0, names.find(','));
  const u32 code = key_from_settings_name(first, "injected key");
  if (code == 0) fail("--inject needs a key for {}", kDsButtonNames[button]);
  push_key(window_id, static_cast<SDL_Scancode>(code), down, "input");
}

void push_inject_actions(const std::vector<InjectAction>& actions, const Settings& settings, u32 main_window,
                         u32 touch_window, u32 lid_scancode) {
  for (const InjectAction& a : actions) {
    switch (a.kind) {
      case InjectKind::key: inject_key(settings, main_window, a.button, a.down); break;
      case InjectKind::lid:
        // The lid key is tapped, down then up, whether the lid opens or closes; a.down is not
        // used. The pair shares one expected cycle.
        push_key(main_window, static_cast<SDL_Scancode>(lid_scancode), true, "lid");
        push_key(main_window, static_cast<SDL_Scancode>(lid_scancode), false, "lid");
        break;
      case InjectKind::motion: {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.timestamp = SDL_GetTicks();
        e.motion.windowID = touch_window;
        e.motion.which = kInjectMarker;
        e.motion.x = a.x;
        e.motion.y = a.y;
        push(e, "input");
        break;
      }
      case InjectKind::press:
      case InjectKind::release: {
        SDL_Event e{};
        e.type = a.kind == InjectKind::press ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.timestamp = SDL_GetTicks();
        e.button.windowID = touch_window;
        e.button.which = kInjectMarker;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = a.kind == InjectKind::press ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = a.kind == InjectKind::press ? a.x : 0;
        e.button.y = a.kind == InjectKind::press ? a.y : 0;
        push(e, "input");
        break;
      }
    }
  }
}

void feed_inject(HostInput& in, InjectFeed& feed, const InputScript& script, u64 cycle) {
  // The layout, the densities and the id must come from the same window, since the points computed
  // here are sent to that window.
  const PointerWindow& touch = in.windows[in.windows[1].window != nullptr ? 1 : 0];
  std::vector<InjectAction> actions;
  // Everything due is gathered before anything is pushed, so a Failure thrown in here leaves none
  // of this pass's events in SDL's queue.
  take_due_inject_events(feed, script, cycle, in.keypad.lid_scancode != 0, touch.layout.bottom, touch.density_x,
                         touch.density_y, in.inject.expected, actions);
  if (!actions.empty() && in.settings != nullptr)
    push_inject_actions(actions, *in.settings, in.windows[0].id, touch.id, in.keypad.lid_scancode);
}

}  // namespace mvale
