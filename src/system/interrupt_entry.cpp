/*
 * Delivers a pending interrupt to guest code and carries the guest thread switches that follow
 * from it. irq_entry saves registers on the guest's interrupt stack, calls the guest's handler and
 * unwinds, then compares the current-thread word from before and after. If the word changed,
 * switch_guest_thread parks the running host fiber and continues on the fiber of the entering
 * thread, creating one on the thread's first run. Both CPUs use this code, each with its own
 * context and slot of parked threads.
 */
#include "system/interrupt_entry.h"

#include <cstring>

#include "cpu/arena.h"
#include "cpu/dispatch.h"
#include "cpu/runtime.h"
#include "cpu/stop.h"
#include "host/fiber.h"
#include "system/boot.h"

namespace mvale {
namespace {

// Travels to the new fiber as a heap pointer inside a u64. The fiber copies it and frees it, so
// the creator must not touch it after the switch.
struct ThreadStart {
  Cpu cpu;
  u32 start;
  u32 exit;
};

u8* guest_at(Cpu cpu, u32 address) { return reinterpret_cast<u8*>(guest_base(cpu) + address); }
u32 load_word(Cpu cpu, u32 address) {
  u32 value;
  std::memcpy(&value, guest_at(cpu, address), 4);
  return value;
}
void store_word(Cpu cpu, u32 address, u32 value) { std::memcpy(guest_at(cpu, address), &value, 4); }

// Lowest address first, the layout of an ARM push of r0-r3, r12 and lr. The push and the pop in
// irq_entry share this table, so both agree on the slots.
constexpr u32 kSavedRegs[6] = {0, 1, 2, 3, 12, 14};

}  // namespace

// Bit 0 of `pc` carries the Thumb state of the interrupted code, as it does for the resume address
// compared with it at the end.
void irq_entry(Machine& m, Context& c, u32 pc) {
  if (c.pending == 0) return;
  // Pending may be stale if the mask bit was set after it was computed. Dropping it loses nothing,
  // because IF still holds the request and update_pending derives the flag again.
  if ((c.cpsr & kCpsrI) != 0) {
    c.pending = 0;
    return;
  }
  Cpu cpu = cpu_of(c);
  ++m.slots[cpu].irqs_taken;
  // The rows are checked at boot, so these look-ups cannot fail here.
  u32 current_word = system_state_value(m, "thread_current", cpu, false);
  u32 before = load_word(cpu, current_word);

  // Built before the bank switch, while flags and mode still belong to the interrupted code.
  u32 spsr = c.flags | c.cpsr | ((pc & 1) != 0 ? kCpsrT : 0);
  bank_switch(c, kModeIrq);
  c.cpsr |= kCpsrI;
  c.spsr = spsr;
  // The return address is four past the interrupted instruction in both states, and the exit below
  // subtracts 4 again. For pc 0x02000101, lr becomes 0x02000104 and the Thumb bit lives on in the
  // saved status.
  c.r[14] = (pc & ~1u) + 4;
  // Six words of 4 bytes. r13 is already the interrupt mode's stack pointer here.
  c.r[13] -= 24;
  for (u32 i = 0; i < 6; ++i) store_word(cpu, c.r[13] + 4 * i, c.r[kSavedRegs[i]]);
  c.r[0] = 0x04000000;
  u32 pointer = system_state_value(m, "irq_handler_pointer", cpu, false);
  // On the ARM9 the table value is an offset into DTCM, whose base register has non-address bits
  // in its low 12. On the ARM7 it is a full address.
  u32 dispatcher = cpu == Cpu::arm7 ? load_word(cpu, pointer) : load_word(cpu, (c.cp15.dtcm & ~0xFFFu) + pointer);
  // With the mask bit now set this clears the flag, so the handler is not interrupted by the
  // request it is about to serve.
  update_pending(m, cpu);

  c.r[14] = kBiosIrqReturn;
  // The frame lives on this host stack and must be unlinked before the function leaves.
  ReturnFrame frame{c.frames, kBiosIrqReturn};
  c.frames = &frame;
  u32 site = pc & ~1u;
  u32 returned = dispatch_call(c, dispatcher, site);
  c.frames = frame.outer;
  if ((returned & ~1u) != kBiosIrqReturn) stop_return_mismatch(c, returned, kBiosIrqReturn, site);

  // Reloaded from guest memory, not from host copies, so whatever the handler stored in these
  // slots takes effect.
  for (u32 i = 0; i < 6; ++i) c.r[kSavedRegs[i]] = load_word(cpu, c.r[13] + 4 * i);
  c.r[13] += 24;
  u32 resume = exception_return(c, c.r[14] - 4, site);

  u32 after = load_word(cpu, current_word);
  if (after != before) {
    switch_guest_thread(m, cpu, 1, before, pc, after, resume, 0);
  } else if (resume != pc) {
    // With the thread unchanged, the host stack still stands at `pc`, so no other address can be
    // resumed by returning from here.
    guest_stop(c, StopReason::ThreadFault,
               StopDetail{.pc = site,
                          .address = resume,
                          .value = m.slots[cpu].current_thread,
                          .text = "an interrupt returned somewhere else without the SDK changing its current thread"});
  }
}

void thread_fault(Machine& m, Cpu cpu, const char* text, u32 pc) {
  guest_stop(m.contexts[cpu], StopReason::ThreadFault,
             StopDetail{.pc = pc, .value = m.slots[cpu].current_thread, .text = text});
}

void switch_guest_thread(Machine& m, Cpu cpu, u8 from_interrupt, u32 leaving, u32 pc, u32 entering, u32 resume,
                         u32 load_site) {
  CpuSlot& slot = m.slots[cpu];
  Context& c = m.contexts[cpu];
  const ThreadSwitchHint& hint = m.thread_switch[cpu];
  host::Fiber* self = host::current_fiber();

  // The entering thread is looked up and removed before the leaving one is parked, which keeps the
  // list to one entry per key.
  host::Fiber* next = nullptr;
  for (std::size_t i = 0; i < slot.parked.size(); ++i) {
    ParkedThread& parked = slot.parked[i];
    if (parked.key != entering) continue;
    // The parked host stack will continue exactly at the interrupted instruction, so the loaded
    // context must name that address, Thumb bit included.
    if (parked.interrupted != 0) {
      if (resume != parked.pc)
        guest_stop(c, StopReason::ThreadFault,
                   StopDetail{.pc = parked.pc,
                              .address = resume,
                              .value = cpsr_read(c),
                              .extra = parked.pc,
                              .text = "a thread interrupted at the address in extra is loaded back to the address in "
                                      "address (with the Thumb bit): the context was changed"});
    } else if (hint.present) {
      bool arm_state = (c.cpsr & kCpsrT) == 0 && (resume & 1) == 0;
      // The mode number selects a bit of the mask: mode 0x1F tests bit 31.
      bool listed_mode = ((hint.mode_mask >> ((c.cpsr & kModeMask) % 32)) & 1) != 0;
      if (!arm_state || resume != hint.save_resume || !listed_mode)
        guest_stop(c, StopReason::ThreadFault,
                   StopDetail{.pc = parked.pc,
                              .address = resume,
                              .value = cpsr_read(c),
                              .extra = hint.save_resume,
                              .text = "a thread parked in OS_LoadContext is loaded to the address in address, not to "
                                      "where OS_SaveContext's contexts resume (extra), in Thumb state or in a mode "
                                      "(value) the table does not list"});
    }
    // Copied out first, since the erase invalidates `parked`.
    next = parked.fiber;
    slot.parked.erase(slot.parked.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }

  if (from_interrupt == 0 && leaving != 0 && hint.present && load_site != hint.load_return)
    guest_stop(c, StopReason::ThreadFault,
               StopDetail{.pc = load_site,
                          .address = load_site,
                          .value = leaving,
                          .extra = hint.load_return,
                          .text = "a thread called OS_LoadContext from the address in address, not from the paired "
                                  "call site in extra"});

  if (leaving == 0) {
    // The code before the first switch has no thread record: nothing can resume it.
    slot.fibers_to_delete.push_back(self);
  } else {
    for (const ParkedThread& parked : slot.parked)
      if (parked.key == leaving)
        thread_fault(m, cpu, "a thread is parked twice: the SDK's current-thread record and the contexts disagree",
                     resume);
    slot.parked.push_back(ParkedThread{leaving, self, from_interrupt, pc});
  }

  if (next == nullptr) {
    // No parked entry means a first run. r14 already holds the loaded context's link register,
    // which serves as the thread's exit address.
    auto* start = new ThreadStart{cpu, resume, c.r[14]};
    next = host::create_fiber(kGuestThreadFiberReserve, &guest_thread_fiber_main, reinterpret_cast<u64>(start));
    if (next == nullptr) {
      delete start;
      thread_fault(m, cpu, "the host could not create a fiber for a new guest thread", resume);
    }
    ++slot.fibers_created;
  }

  // The slot must describe the entering thread before the switch, because its code runs from that
  // point on.
  slot.current_thread = entering;
  c.thread = entering;
  slot.fiber = next;
  ++slot.thread_switches;
  // The context is shared by the CPU's threads, so the chain head is kept in a local on this
  // fiber's stack while others overwrite it.
  ReturnFrame* chain = c.frames;
  host::switch_to_fiber(next);
  // This thread runs again: it is the CPU's fiber, with its own chain of frames.
  slot.fiber = self;
  c.frames = chain;
}

void guest_thread_fiber_main(u64 record) {
  auto* start_record = reinterpret_cast<ThreadStart*>(record);
  // Copied and freed at once, since this function ends in a stop and never reaches a later
  // cleanup.
  ThreadStart start = *start_record;
  delete start_record;
  Machine& m = *current_machine();
  Context& c = m.contexts[start.cpu];
  // A new fiber has no callers, and the old chain points into another fiber's stack.
  c.frames = nullptr;
  u32 returned = dispatch_call(c, start.start, 0);
  if (start.exit != 0 && (returned & ~1u) == (start.exit & ~1u)) {
    u32 after_exit = dispatch_call(c, start.exit, 0);
    guest_stop(c, StopReason::ReturnMismatch,
               StopDetail{.pc = start.exit,
                          .address = after_exit,
                          .text = "the SDK's thread exit routine returned: a thread that ends switches away for good"});
  }
  guest_stop(c, StopReason::ReturnMismatch,
             StopDetail{.pc = start.start,
                        .address = returned,
                        .extra = start.exit,
                        .text = "a thread's function returned to the address in address, not to its context's exit "
                                "routine (extra)"});
}

}  // namespace mvale
