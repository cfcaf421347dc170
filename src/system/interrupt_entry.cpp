// The interrupt entry at a safe point. Taking an interrupt through the BIOS
// vector (and the guest-thread switch after it) is not carried yet: a deliverable
// interrupt stops and says so.
#include "cpu/stop.h"
#include "system/machine.h"

namespace mvale {

void irq_entry(Machine& m, Context& c, u32 pc) {
  if (c.pending == 0) return;
  if ((c.cpsr & kCpsrI) != 0) {
    c.pending = 0;
    return;
  }
  guest_stop(c, StopReason::Internal,
             StopDetail{.pc = pc,
                        .value = m.ie[cpu_index(c)] & m.if_[cpu_index(c)],
                        .text = "an interrupt is due, but taking it through the BIOS vector is not modelled yet"});
}

}  // namespace mvale
