/*
 * Derives each timer's count from the machine clock. A control write starts, stops or re-bases a
 * timer and schedules its overflow; when that event fires, timer_overflow reloads the timer,
 * raises its IRQ if enabled, schedules the next overflow and carries into a count-up timer above.
 * Nothing is removed from the scheduler: Timer::sequence is cleared or replaced, and an event
 * whose number no longer matches is ignored.
 */
#include "system/timers.h"

#include "common/state_mix.h"
#include "cpu/io_addresses.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u64 kPrescaler[4] = {1, 64, 256, 1024};

// A timer's two registers share a four-byte slot: offsets 8 and 10 from the base both give timer
// 2.
u32 timer_number(u32 address) { return (address - io::kTm0cntL) / 4; }

// Timer 0 has nothing below it to count up on.
bool counts_up(u32 n, u16 control) { return n > 0 && (control & 4) != 0; }

u64 prescaler(u16 control) { return kPrescaler[control & 3]; }

u16 count_now(const Machine& m, const Timer& t, u32 n) {
  if (!t.running || counts_up(n, t.control)) return static_cast<u16>(t.counter);
  return static_cast<u16>(t.counter + (m.clock - t.start) / prescaler(t.control));
}

// `from` must be the cycle at which `counter` was right. With counter 0xFFF0 and prescaler 64, 16
// ticks remain and the event lands 1024 cycles later.
void schedule_overflow(Machine& m, Cpu cpu, u32 n, u64 from) {
  Timer& t = m.timers.timer[cpu][n];
  t.sequence =
      schedule(m, from + (0x10000 - t.counter) * prescaler(t.control), EventSource::timer, 4 * cpu_slot(cpu) + n);
}

u32 timer_counter_read(Machine& m, Cpu cpu, u32 address) {
  u32 n = timer_number(address);
  return count_now(m, m.timers.timer[cpu][n], n);
}

void timer_reload_write(Machine& m, Cpu cpu, u32 address, u32 value) {
  u32 n = timer_number(address);
  Timer& t = m.timers.timer[cpu][n];
  // A running timer keeps its count; the new value is loaded at the next overflow or start.
  t.reload = static_cast<u16>(value);
  if (m.observer != nullptr) m.observer->on_timer_write(m, cpu, n, t.reload, 0, true);
}

u32 timer_control_read(Machine& m, Cpu cpu, u32 address) {
  return m.timers.timer[cpu][timer_number(address)].control & 0xC7u;
}

void timer_control_write(Machine& m, Cpu cpu, u32 address, u32 value) {
  u32 n = timer_number(address);
  Timer& t = m.timers.timer[cpu][n];
  u16 next = static_cast<u16>(value & (n == 0 ? 0xC3u : 0xC7u));
  if (m.observer != nullptr) m.observer->on_timer_write(m, cpu, n, 0, next, false);
  // Only the IRQ enable changed: the count and the pending overflow stay valid.
  if (((next ^ t.control) & 0x87) == 0) {
    t.control = next;
    return;
  }
  if (t.running) {
    if (!counts_up(n, t.control)) {
      // Ticks counted under the old prescaler are banked before control changes, since count_now
      // divides by the current setting.
      t.counter = count_now(m, t, n);
      t.start = m.clock;
      t.sequence = 0;
    }
    t.control = next;
    if ((value & 0x80) == 0) {
      t.running = false;
      t.sequence = 0;
      return;
    }
  } else {
    t.control = next;
    if ((value & 0x80) == 0) {
      t.sequence = 0;
      return;
    }
    // Only a start from stopped loads the reload value; a running timer given a new prescaler goes
    // on from its count.
    t.counter = t.reload;
  }
  t.start = m.clock;
  t.running = true;
  if (!counts_up(n, t.control)) schedule_overflow(m, cpu, n, m.clock);
}

}  // namespace

void timer_overflow(Machine& m, u32 arg, u64 sequence, u64 time) {
  const Cpu cpu = cpu_at_slot((arg >> 2) & 1);
  u32 n = arg & 3;
  Timer& first = m.timers.timer[cpu][n];
  if (!first.running || first.sequence != sequence) return;
  for (u32 i = n;; ++i) {
    Timer& t = m.timers.timer[cpu][i];
    t.counter = t.reload;
    // The event's time, not m.clock, so an event handled late does not shift the overflows after
    // it.
    t.start = time;
    ++m.timers.overflows;
    if ((t.control & 0x40) != 0) raise_irq(m, cpu, 8u << i);
    if (t.running && !counts_up(i, t.control)) schedule_overflow(m, cpu, i, time);
    if (i == 3) return;
    Timer& above = m.timers.timer[cpu][i + 1];
    if (!above.running || !counts_up(i + 1, above.control)) return;
    // A count-up timer at 0xFFFF becomes 0x10000 here, and the loop goes round to reload it and
    // carry further.
    if (++above.counter <= 0xFFFF) return;
  }
}

void timer_registers(std::vector<IoRegister>& rows) {
  for (u32 n = 0; n < 4; ++n) {
    u32 base = io::kTm0cntL + 4 * n;
    rows.push_back(io_row(base, 2, kIoBoth, "TMxCNT_L", "timers", &timer_counter_read, &timer_reload_write));
    rows.push_back(io_row(base + 2, 2, kIoBoth, "TMxCNT_H", "timers", &timer_control_read, &timer_control_write));
  }
}

void mix_timer_state(StateMix& h, const Timer& t) {
  for (u64 v : {u64{t.reload}, u64{t.control}, u64{t.counter}, t.start, u64{t.running}}) h.value(v);
}

}  // namespace mvale
