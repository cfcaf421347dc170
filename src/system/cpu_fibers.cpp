/*
 * Runs both CPUs in turn on one thread. The run loop stays on the root fiber and slice switches to
 * a CPU's fiber; the CPU comes back through park, having left in its slot the state that says what
 * it waits for. cpu_runnable turns that state into the next decision. The counter m.progress links
 * the two CPUs: a polling CPU sleeps until it differs from the value its slot remembers. start_cpu
 * must have run before a CPU gets a slice.
 */
#include "system/cpu_fibers.h"

#include <x86intrin.h>

#include "common/failure.h"
#include "common/system_info.h"
#include "cpu/dispatch.h"
#include "cpu/stop.h"
#include "host/clock.h"
#include "host/fiber.h"
#include "system/frame_road.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

// A /proc read is not free: the memory limit is looked at this often at most.
constexpr s64 kMemoryCheckInterval = 100'000'000;
constexpr u32 kJumpsPerRound = 64;

bool interrupt_deliverable(const Machine& m, Cpu cpu) {
  // The ARM7's halt ends on IE AND IF alone; the ARM9's also needs IME.
  return (m.irq.ie[cpu] & m.irq.if_[cpu]) != 0 && (cpu == Cpu::arm7 || (m.irq.ime[cpu] & 1) != 0);
}

// The callers set slot.state first, because slice reads it as soon as the switch lands. The switch
// returns here when a later slice resumes this CPU.
void park(Machine& m, Cpu cpu) {
  if (!cpu_running(m, cpu) || m.root_fiber == nullptr)
    guest_stop(m.contexts[cpu], StopReason::Internal,
               StopDetail{.text = "a CPU parked outside its own slice of the run loop"});
  host::switch_to_fiber(m.root_fiber);
}

void check_memory_limit(Machine& m, s64 now) {
  if (now - m.last_memory_check_ns < kMemoryCheckInterval) return;
  m.last_memory_check_ns = now;
  u64 bytes = process_private_bytes();
  if (bytes > m.config.memory_limit)
    guest_stop(m.contexts[Cpu::arm9], StopReason::MemoryLimit,
               StopDetail{.value = static_cast<u32>(bytes >> 20),
                          .text = "private bytes (value, in MiB) passed the limit of the run"});
}

void slice(Machine& m, Cpu cpu) {
  CpuSlot& slot = m.slots[cpu];
  bool was_polling = slot.state == CpuState::polling;
  // Compared after the switch to see whether anything moved progress during this slice.
  u64 before = m.progress;
  slot.state = CpuState::ready;
  slot.resumed_from_poll = was_polling;
  m.running_cpu = static_cast<s32>(cpu_slot(cpu));
  host::switch_to_fiber(slot.fiber);
  m.running_cpu = -1;
  ++slot.slices;
  if (slot.state == CpuState::polling) {
    ++slot.polls;
    // A poll that only re-checked its loop stays parked until something else changes.
    if (!(was_polling && m.progress == before)) {
      // Raised first and remembered second, so the CPU does not wake on its own slice. From 10,
      // progress becomes 11 and this CPU sleeps at 11, while another CPU that polled at 10 is now
      // runnable.
      ++m.progress;
      slot.poll_progress = m.progress;
    } else {
      // Progress stays untouched here: if each fruitless poll raised it, two polling CPUs would
      // wake each other for ever and time would not advance.
      slot.poll_progress = before;
    }
  } else {
    ++m.progress;
    if (slot.state == CpuState::halted) ++slot.halts;
  }
  // Deleted here, on the root fiber, since a fiber cannot free the stack it is running on.
  for (host::Fiber* fiber : slot.fibers_to_delete) host::delete_fiber(fiber);
  slot.fibers_to_delete.clear();
}

void timed_slice(Machine& m, Cpu cpu, bool profiled) {
  if (!profiled) return slice(m, cpu);
  const u64 start = __rdtsc();
  slice(m, cpu);
  m.slice_ticks += __rdtsc() - start;
}

}  // namespace

void cpu_fiber_main(u64 arg) {
  Machine& m = *current_machine();
  const Cpu cpu = cpu_at_slot(static_cast<u32>(arg));
  Context& c = m.contexts[cpu];
  c.frames = nullptr;
  u32 entry = m.entry[cpu];
  u32 returned = dispatch_call(c, entry, 0);
  guest_stop(c, StopReason::ReturnMismatch,
             StopDetail{.pc = entry,
                        .address = returned,
                        .text = "the CPU's first function returned (to the BIOS?): a guest program does not end"});
}

void start_cpu(Machine& m, Cpu cpu) {
  CpuSlot& slot = m.slots[cpu];
  // The new fiber exists before the old one is deleted, so a failed creation leaves the slot as it
  // was.
  host::Fiber* fiber = host::create_fiber(kCpuFiberReserve, &cpu_fiber_main, u64{cpu_slot(cpu)});
  if (fiber == nullptr) fail("cannot create the fiber of the {}", cpu == Cpu::arm9 ? "ARM9" : "ARM7");
  host::delete_fiber(slot.fiber);
  slot.fiber = fiber;
  slot.started = 1;
  ++slot.fibers_created;
}

void cpu_wait(Machine& m, Cpu cpu, CpuState state) {
  CpuSlot& slot = m.slots[cpu];
  slot.state = state;
  if (state == CpuState::polling) slot.poll_progress = m.progress;
  park(m, cpu);
}

void cpu_yield(Machine& m, Cpu cpu) {
  ++m.progress;
  m.slots[cpu].state = CpuState::ready;
  park(m, cpu);
}

void cpu_halt(Machine& m, Cpu cpu) {
  // An interrupt that is already deliverable ends the halt before it starts, and the CPU keeps its
  // slice.
  if (interrupt_deliverable(m, cpu)) return;
  ++m.progress;
  m.slots[cpu].state = CpuState::halted;
  park(m, cpu);
}

void cpu_timed_wait(Machine& m, Cpu cpu, u64 cycles) {
  CpuSlot& slot = m.slots[cpu];
  // At clock 1000, a wait of 500 gives wake cycle 1500. A wait of 0 is runnable again at once and
  // only gives up the slice.
  slot.wake_cycle = m.clock + cycles;
  schedule(m, slot.wake_cycle, EventSource::wake, cpu_slot(cpu));
  slot.state = CpuState::timed_wait;
  park(m, cpu);
}

bool cpu_runnable(const Machine& m, Cpu cpu) {
  const CpuSlot& slot = m.slots[cpu];
  if (slot.started == 0) return false;
  switch (slot.state) {
    case CpuState::ready: return true;
    case CpuState::halted: return interrupt_deliverable(m, cpu);
    case CpuState::polling: return m.progress != slot.poll_progress;
    case CpuState::timed_wait: return m.clock >= slot.wake_cycle;
  }
  return false;
}

bool run_emulation(Machine& m) {
  m.root_fiber = host::root_fiber();
  // Line 0 of the first frame has no event: its input work is done here.
  if (m.clock == 0) {
    play_script_events(m, 0);
    if (m.input_queue != nullptr) drain_input_queue(m, 0);
  }
  s64 start = host::monotonic_ns();
  m.host_start_ns = static_cast<u64>(start);
  // Set one interval back so that the first check, at round 256, is not skipped.
  m.last_memory_check_ns = start - kMemoryCheckInterval;
  const bool profiled = m.config.profile;
  const u64 loop_start = profiled ? __rdtsc() : 0;
  while ((m.stop.load(std::memory_order_relaxed) & 1) == 0) {
    ++m.rounds;
    if (m.rounds % 256 == 0) {
      m.published_rounds.store(m.rounds, std::memory_order_relaxed);
      s64 now = host::monotonic_ns();
      m.host_seconds = static_cast<double>(now - start) / 1e9;
      check_memory_limit(m, now);
    }
    bool arm9_ran = false;
    if (cpu_runnable(m, Cpu::arm9)) {
      timed_slice(m, Cpu::arm9, profiled);
      arm9_ran = true;
      // The ARM9's slice may have set the stop bit; the ARM7 must not run after it.
      if ((m.stop.load(std::memory_order_relaxed) & 1) != 0) break;
    }
    if (cpu_runnable(m, Cpu::arm7)) {
      timed_slice(m, Cpu::arm7, profiled);
      continue;
    }
    // Time advances only in a round where neither CPU ran, because a slice may have made the other
    // CPU runnable.
    if (arm9_ran || (m.stop.load(std::memory_order_relaxed) & 1) != 0) continue;
    // Time jumps after which neither CPU can run take no round of their own (a few at
    // most, so that the rounds the watchdog reads still move while the guest sleeps).
    u32 jumps = 0;
    do {
      advance(m);
    } while (++jumps < kJumpsPerRound && !cpu_runnable(m, Cpu::arm9) && !cpu_runnable(m, Cpu::arm7) &&
             (m.stop.load(std::memory_order_relaxed) & 1) == 0);
  }
  if (profiled) m.loop_ticks += __rdtsc() - loop_start;
  // Done before the last time reading, so host_seconds includes finishing the GPU's frames.
  finish_gpu_frames(m);
  m.host_seconds = static_cast<double>(host::monotonic_ns() - start) / 1e9;
  // A limit of 0 means none. With a limit of 600, a stop at frame 599 returns true and one at
  // frame 600 returns false.
  return m.config.frame_limit == 0 || m.frames < m.config.frame_limit;
}

}  // namespace mvale
