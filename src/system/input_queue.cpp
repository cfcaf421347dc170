/*
 * Moves host input from the main thread into the machine. InputQueue::push fills a ring that
 * drain_input_queue empties; button events change the key registers at once, while stylus events
 * are stamped with a virtual cycle and kept in the TouchTimeline. Readers then ask for the pen at
 * a cycle, and positions between two pen-down samples are interpolated.
 */
#include "system/input_queue.h"

#include <algorithm>

#include "system/frame_pacer.h"
#include "system/keypad.h"
#include "system/machine.h"

namespace mvale {
namespace {

float between(float a, float b, double f) { return static_cast<float>(a + f * (b - a)); }

}  // namespace

bool InputQueue::push(const InputEvent& event) {
  u32 w = written.load(std::memory_order_relaxed);
  // The counters wrap, but their unsigned difference is still the number pending, and 1024 divides
  // 2^32, so slot indices stay in step.
  if (w - read.load(std::memory_order_acquire) >= kInputQueueSlots) {
    dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  slots[w % kInputQueueSlots] = event;
  // Stored after the slot is filled, so a reader that sees the new count also sees the event.
  written.store(w + 1, std::memory_order_release);
  return true;
}

void TouchTimeline::clear() {
  head = 0;
  count = 0;
  last_cycle = 0;
  last_press = 0;
  last_release = 0;
  released_once = 0;
  cache_valid = 0;
}

u64 TouchTimeline::push(const TouchSample& s) {
  u64 t = std::max(s.cycle, last_cycle);
  bool newest_down = count != 0 && at(count - 1).down != 0;
  if (s.down != 0 && !newest_down) {
    if (released_once != 0) t = std::max(t, last_release + kTouchMinimumHold);
    last_press = t;
  } else if (s.down == 0 && newest_down) {
    // A press at cycle 1000 released at 5000 is stamped as released at 1,121,380, so even a quick
    // tap lasts two frames; the next press comes no earlier than 2,241,760.
    t = std::max(t, last_press + kTouchMinimumHold);
    last_release = t;
    released_once = 1;
  } else if (s.down == 0) {
    return last_cycle;
  }
  if (count == kTouchSamples) {
    head = (head + 1) % kTouchSamples;
    --count;
  }
  samples[(head + count) % kTouchSamples] = TouchSample{.cycle = t, .x = s.x, .y = s.y, .down = s.down};
  ++count;
  last_cycle = t;
  return t;
}

u64 TouchTimeline::in_force(u64 cycle) const {
  if (count == 0 || at(0).cycle > cycle) return count;
  // Samples are stamped in rising time: the last one not later than `cycle`.
  u64 low = 0, high = count;  // at(low) <= cycle < at(high)
  while (high - low > 1) {
    u64 mid = low + (high - low) / 2;
    if (at(mid).cycle <= cycle)
      low = mid;
    else
      high = mid;
  }
  return low;
}

TouchState TouchTimeline::state_at(u64 cycle) const {
  u64 qi = in_force(cycle);
  if (qi == count) return {};
  const TouchSample& q = at(qi);
  TouchState state{.down = q.down, .x = q.x, .y = q.y};
  if (qi + 1 < count) {
    const TouchSample& p = at(qi + 1);
    // Between x 10 at cycle 100 and x 30 at cycle 200, cycle 150 gives 20. Before a pen up the
    // position holds.
    if (q.down != 0 && p.down != 0 && q.cycle < p.cycle) {
      double f = static_cast<double>(cycle - q.cycle) / static_cast<double>(p.cycle - q.cycle);
      state.x = between(q.x, p.x, f);
      state.y = between(q.y, p.y, f);
    }
  }
  return state;
}

TouchState TouchTimeline::sample(u64 cycle) {
  if (cache_valid != 0 && cycle >= cache_cycle && cycle - cache_cycle < kTouchCacheCycles) return cache_state;
  // Later pushes are stamped no earlier than a moment already read.
  last_cycle = std::max(last_cycle, cycle);
  TouchState state = state_at(cycle);
  if (state.down == 0) state = {};
  // The sample in force stays: it starts the interpolation and tells push whether the pen is down.
  while (count >= 2 && at(1).cycle <= cycle) {
    head = (head + 1) % kTouchSamples;
    --count;
  }
  cache_state = state;
  cache_cycle = cycle;
  cache_valid = 1;
  return state;
}

void drain_input_queue(Machine& m, u32) {
  InputQueue& queue = *m.input_queue;
  u32 r = queue.read.load(std::memory_order_relaxed);
  while (r != queue.written.load(std::memory_order_acquire)) {
    InputEvent e = queue.slots[r % kInputQueueSlots];
    // Released only after the copy, since push may then overwrite the slot.
    queue.read.store(++r, std::memory_order_release);
    if (e.kind == 0) {
      set_key_registers(m, e.keys, e.ext_keys, e.lid_closed != 0);
    } else {
      u64 cycle = m.pacer != nullptr ? pacer_virtual_cycles(*m.pacer, e.host_ns) : m.clock;
      m.touch_timeline.push(TouchSample{.cycle = cycle, .x = e.x, .y = e.y, .down = e.down});
    }
  }
  // Done even without new events, as a waiting sample may have come due; state_at consumes
  // nothing.
  set_pen_bit(m, m.touch_timeline.state_at(m.clock).down != 0);
}

}  // namespace mvale
