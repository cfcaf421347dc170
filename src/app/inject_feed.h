#pragma once
// --inject: a script's timed input fed through SDL's own queue as key and mouse events, so
// that it travels the same road as the player's, each due at its virtual cycle.
#include <deque>
#include <vector>

#include "app/screen_layout.h"
#include "app/settings.h"
#include "common/types.h"
#include "system/input_script.h"

namespace mvale {

inline constexpr u64 kInjectFrameCycles = 560'190;
inline constexpr u64 kInjectLineCycles = 2'130;

// The virtual cycle at which a script event is due: frame 1, line 0 at cycle 0.
u64 inject_due_cycle(const ScriptState& event);

enum class InjectKind : u8 { key, lid, motion, press, release };

struct InjectAction {
  InjectKind kind = InjectKind::key;
  int button = 0;  // DS button 0 to 11 (key)
  bool down = false;
  int x = 0;  // window points (motion, press)
  int y = 0;
};

struct InjectFeed {
  std::size_t next = 0;
  ScriptState previous;  // nothing held, the lid open, the stylus up
  bool touch_down = false;
  int last_x = 0;  // the last injected point
  int last_y = 0;
};

// The whole window point that the event loop turns back into the DS pixel (x, y) of the
// bottom screen: the nearest to the pixel's centre that does, when one does (a bottom screen
// at a scale of 1 or more); otherwise the nearest to the centre.
void inject_point(const ScreenPlacement& bottom, float density_x, float density_y, int x, int y, int& wx, int& wy);

// The events of the script due at or before `cycle`, as actions; each change appends its
// due cycle to `expected`. `bottom` is the touch window's bottom screen. Throws Failure
// when the script needs a lid key or a touch screen that is not there.
void take_due_inject_events(InjectFeed& feed, const InputScript& script, u64 cycle, bool has_lid_key,
                            const ScreenPlacement& bottom, float density_x, float density_y, std::deque<u64>& expected,
                            std::vector<InjectAction>& actions);

// Pushes a key event of a DS button's first key into SDL's queue, with the inject marker.
void inject_key(const Settings& settings, u32 window_id, int button, bool down);

// Pushes the actions: keys and the lid into the main window, the mouse into the touch window.
void push_inject_actions(const std::vector<InjectAction>& actions, const Settings& settings, u32 main_window,
                         u32 touch_window, u32 lid_scancode);

struct HostInput;

// A pass of the App's loop in an --inject run: the events due by the virtual `cycle` pushed
// into SDL's queue, keys into the main window, the touch into the touch-screen window when
// there is one.
void feed_inject(HostInput& in, InjectFeed& feed, const InputScript& script, u64 cycle);

}  // namespace mvale
