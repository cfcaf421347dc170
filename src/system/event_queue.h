#pragma once
// The scheduler's record: the queued events, earliest first (ties: the earliest
// scheduled), and what was handled per source. The display timing's three events (a
// line's start and each CPU's HBlank) recur every line, about 790 a frame: each waits
// in a slot of its own, and the binary heap holds the devices' events.
#include <vector>

#include "common/types.h"

namespace mvale {

// Who handles an event; the run summary counts them by `event_source_name`.
enum class EventSource : u32 {
  line = 0,
  hblank = 1,
  wake = 2,
  timer = 3,
  spi = 4,
  sound = 5,
  card = 6,
  wifi = 7,
  geometry = 8
};
inline constexpr u32 kEventSourceCount = 9;

// The name of a source for the run summary.
const char* event_source_name(EventSource source);

struct SchedulerEvent {
  u64 time = 0;
  u64 sequence = 0;
  EventSource source = EventSource::line;
  u32 arg = 0;
};

// The display slots: the line event, the ARM9's HBlank, the ARM7's HBlank.
inline constexpr u32 kDisplaySlots = 3;

struct EventQueue {
  std::vector<SchedulerEvent> heap;  // a std heap ordered by event_after
  SchedulerEvent display[kDisplaySlots];
  u32 display_taken = 0;  // one bit per display slot; a second event of a taken slot's kind goes into the heap
  u64 next_sequence = 0;
  u64 handled = 0;
  u64 by_source[kEventSourceCount] = {};  // indexed by EventSource
};

// The heap's order: true when `a` is due after `b`.
inline bool event_after(const SchedulerEvent& a, const SchedulerEvent& b) {
  return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
}

}  // namespace mvale
