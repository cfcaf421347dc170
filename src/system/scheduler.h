#pragma once
// The virtual clock and its event queue, and the display timing they drive: the
// scanline and HBlank events with the VBlank work. Time moves only in `advance`.
#include "common/clock_rate.h"
#include "common/types.h"
#include "system/machine.h"

namespace mvale {

inline constexpr u64 kCyclesPerLine = 2130;
inline constexpr u64 kLinesPerFrame = 263;
inline constexpr u64 kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;  // 560,190
inline constexpr u32 kVisibleLines = 192;
inline constexpr u32 kVblankLine = 192;
inline constexpr PerCpu<u64> kHblankStart = {{1606, 1613}};  // ARM9, ARM7

// Queues an event; returns its sequence number. A time already passed is handled
// at the next advance.
u64 schedule(Machine& m, u64 time, EventSource source, u32 arg);
// The earliest event (ties: the earliest scheduled); false when none is queued.
bool pop_event(Machine& m, SchedulerEvent& event);
// The time of the earliest queued event; UINT64_MAX when none is.
u64 next_event_time(const Machine& m);
std::size_t pending_events(const Machine& m);
// Drops every queued event (for tests that queue their own).
void clear_events(Machine& m);
void handle_event(Machine& m, const SchedulerEvent& event);
// Jumps the clock to the next event (after the pacer held it to host time) and
// handles every event due by then. Called only when no CPU can run.
void advance(Machine& m);

}  // namespace mvale
