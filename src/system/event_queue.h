#pragma once
// The scheduler's record: the queued events as a binary heap, earliest first (ties:
// the earliest scheduled), and what was handled per source.
#include <vector>

#include "common/types.h"

namespace mvale {

struct SchedulerEvent {
  u64 time = 0;
  u64 sequence = 0;
  u32 source = 0;  // an EventSource
  u32 arg = 0;
};

struct EventQueue {
  std::vector<SchedulerEvent> heap;  // a std heap ordered by event_after
  u64 next_sequence = 0;
  u64 handled = 0;
  u64 by_source[16] = {};
};

// The heap's order: true when `a` is due after `b`.
inline bool event_after(const SchedulerEvent& a, const SchedulerEvent& b) {
  return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
}

}  // namespace mvale
