#pragma once
// Host input of a windowed run, carried from the main thread to the emulation
// thread: a lock-free single-producer single-consumer ring of input events, and the
// touch timeline on which stylus events wait for the virtual time of their host time.
#include <atomic>

#include "common/types.h"

namespace mvale {

class Machine;

struct InputEvent {
  u8 kind = 0;         // 0 buttons and lid, 1 stylus
  s64 host_ns = 0;     // the steady clock, as the pacer's
  u16 keys = 0x03FF;   // KEYINPUT bits, active low
  u8 ext_keys = 0x03;  // EXTKEYIN bit 0 X, bit 1 Y, active low
  u8 lid_closed = 0;
  float x = 0;  // 0 <= x < 256
  float y = 0;  // 0 <= y < 192
  u8 down = 0;
};

inline constexpr u32 kInputQueueSlots = 1024;

struct InputQueue {
  InputEvent slots[kInputQueueSlots];
  std::atomic<u32> written{0};  // wraps; published with release by the main thread
  std::atomic<u32> read{0};     // wraps; published with release by the emulation thread
  std::atomic<u64> dropped{0};  // "input_events_dropped"

  // Main thread: false (and one more dropped) when 1024 events are pending.
  bool push(const InputEvent& event);
};

struct TouchSample {
  u64 cycle = 0;
  float x = 0;
  float y = 0;
  u8 down = 0;
};

struct TouchState {
  u8 down = 0;
  float x = 0;
  float y = 0;
};

inline constexpr u64 kTouchSamples = 512;
inline constexpr u64 kTouchMinimumHold = 1'120'380;  // two frames
inline constexpr u64 kTouchCacheCycles = 16'757;     // half a millisecond

struct TouchTimeline {
  TouchSample samples[kTouchSamples];
  u64 head = 0;
  u64 count = 0;
  u64 last_cycle = 0;
  u64 last_press = 0;
  u64 last_release = 0;
  u8 released_once = 0;
  u8 cache_valid = 0;
  u64 cache_cycle = 0;
  TouchState cache_state;

  void clear();
  // The cycle at which the sample was stamped (last_cycle when it was dropped).
  u64 push(const TouchSample& sample);
  // The state at a cycle; leaves the timeline as it is.
  TouchState state_at(u64 cycle) const;
  // The state as the touch screen controller reads it; moves the timeline on.
  TouchState sample(u64 cycle);

 private:
  const TouchSample& at(u64 index) const { return samples[(head + index) % kTouchSamples]; }
  // Index of the newest sample not later than `cycle`, or count when none is.
  u64 in_force(u64 cycle) const;
};

// Emulation thread, at every scanline of a windowed run: applies the queued events.
void drain_input_queue(Machine& m, u32 line);

}  // namespace mvale
