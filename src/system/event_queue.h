#pragma once
// The scheduler's record: the queued events as a binary heap, earliest first (ties:
// the earliest scheduled), and what was handled per source.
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

struct EventQueue {
  std::vector<SchedulerEvent> heap;  // a std heap ordered by event_after
  u64 next_sequence = 0;
  u64 handled = 0;
  u64 by_source[kEventSourceCount] = {};  // indexed by EventSource
};

// The heap's order: true when `a` is due after `b`.
inline bool event_after(const SchedulerEvent& a, const SchedulerEvent& b) {
  return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
}

}  // namespace mvale
