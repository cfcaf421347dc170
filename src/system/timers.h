#pragma once
// The four 16-bit timers of each CPU. They are not stepped: a running timer keeps
// the cycle it last started counting at and its count then, reads compute the
// count from the clock, and one scheduled event per timer carries the overflow.
// Count-up timers have no event: the timer below them advances them.
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

struct StateMix;

class Machine;
struct IoRegister;

struct Timer {
  u16 reload = 0;
  u16 control = 0;  // bits 0-1 prescaler, 2 count-up, 6 IRQ, 7 running
  u32 counter = 0;  // the count at `start`; a count-up timer's current count
  u64 start = 0;
  u64 sequence = 0;  // of the pending overflow event; 0 none
  bool running = false;
};

struct Timers {
  PerCpu<Timer[4]> timer;  // ARM9, ARM7
  u64 overflows = 0;
};

// TMxCNT_L and TMxCNT_H of timers 0-3 (group "timers", both CPUs).
void timer_registers(std::vector<IoRegister>& rows);
// Scheduler source `timer`: arg is 4 x CPU + timer; a stale event does nothing.
void timer_overflow(Machine& m, u32 arg, u64 sequence, u64 time);

// One timer's state for the state hash (not its event's sequence number).
void mix_timer_state(StateMix& h, const Timer& t);

}  // namespace mvale
