/*
 * Writes a snapshot of one guest CPU as a JSON object, read from its slot, its context and the
 * interrupt registers of the machine. Nothing is changed or locked here, so the values agree with
 * each other only while that CPU is not running.
 */
#include "diagnostics/cpu_record.h"

#include <format>

#include "cpu/runtime.h"
#include "system/machine.h"

namespace mvale {
namespace {

std::string hex32(u32 value) { return std::format("0x{:08x}", value); }

}  // namespace

// The numbers are those of the slot's state; cpu_state_json also tests for 2 directly, so
// renumbering the states means changing both places.
const char* cpu_state_text(u32 state) {
  switch (state) {
    case 0: return "running or ready";
    case 1: return "halted until an interrupt";
    case 2: return "polling a loop";
    case 3: return "in a timed wait";
    default: return "?";
  }
}

void cpu_state_json(JsonWriter& w, const Machine& m, Cpu cpu) {
  const CpuSlot& slot = m.slots[cpu];
  const Context& c = m.contexts[cpu];
  const u32 state = static_cast<u32>(slot.state);
  w.begin_object();
  w.key("cpu").string(cpu_name(cpu));
  w.field("state", cpu_state_text(state));
  w.key("started").boolean(slot.started != 0);
  w.field("wait_pc", hex32(slot.park_pc).c_str());
  // The poll fields describe a current wait only in state 2; in other states they are left out.
  if (state == 2)
    w.field("polling", std::format("{} at 0x{:08x} (loop back-edge 0x{:08x})", poll_kind_name(slot.poll_kind),
                                   slot.poll_address, slot.poll_pc)
                           .c_str());
  w.field("thread_key", hex32(slot.current_thread).c_str());
  w.field("parked_threads", static_cast<u64>(slot.parked.size()));
  w.key("parked").begin_array();
  // An entry's interrupted flag tells how the thread was left: nonzero for a switch in an IRQ
  // return, zero for one in a context load.
  for (const ParkedThread& t : slot.parked)
    w.string(std::format("0x{:08x} {}", t.key, t.interrupted != 0 ? "in an IRQ return" : "in a context load"));
  w.end_array();
  w.key("r").begin_array();
  for (u32 r = 0; r < 15; ++r) w.string(hex32(c.r[r]));
  w.end_array();
  w.field("cpsr", hex32(c.flags | c.cpsr).c_str());
  w.field("spsr", hex32(c.spsr).c_str());
  w.key("calls_that_unwound_to_an_outer_frame").begin_array();
  // The count is capped at the array's size before it is used as a bound, so a larger count lists
  // only the entries that exist.
  const u32 sites =
      c.outer_return_sites < Context::kOuterReturnSites ? c.outer_return_sites : Context::kOuterReturnSites;
  for (u32 s = 0; s < sites; ++s) {
    const Context::OuterReturn& r = c.outer_returns[s];
    w.begin_object()
        .field("site", hex32(r.site).c_str())
        .field("expected_return", hex32(r.expected).c_str())
        .field("returned_to", hex32(r.got).c_str())
        .field("count", r.count)
        .end_object();
  }
  w.end_array();
  w.field("ime", m.irq.ime[cpu]);
  w.field("ie", hex32(m.irq.ie[cpu]).c_str());
  w.field("if", hex32(m.irq.if_[cpu]).c_str());
  w.key("irq_pending").boolean(c.pending != 0);
  w.field("slices", slot.slices)
      .field("polls", slot.polls)
      .field("halts", slot.halts)
      .field("irqs_taken", slot.irqs_taken)
      .field("thread_switches", slot.thread_switches)
      .field("fibers_created", slot.fibers_created);
  w.end_object();
}

}  // namespace mvale
