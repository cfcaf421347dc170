#pragma once
// What the CPU runtime, the DS memory and the memory maps use of the emulated
// machine. The machine (src/system) derives its whole record from MachineCore and
// implements the functions declared here; tests use a double of them.
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/context.h"
#include "cpu/cpu_id.h"
#include "cpu/runtime.h"

namespace mvale {

class DsMemory;
class Machine;

namespace host {
struct Fiber;
}

enum class CpuState : u8 { ready = 0, halted = 1, polling = 2, timed_wait = 3 };

// A guest thread that waits on a fiber of its own.
struct ParkedThread {
  u32 key = 0;  // the address of its SDK thread record
  host::Fiber* fiber = nullptr;
  u8 interrupted = 0;  // 1: parked by the switch after an interrupt
  u32 pc = 0;          // where an interrupted thread was interrupted
};

// What the scheduler knows of one CPU.
struct CpuSlot {
  Context* context = nullptr;
  host::Fiber* fiber = nullptr;  // the CPU's first fiber, or the running guest thread's
  CpuState state = CpuState::ready;
  u64 wake_cycle = 0;
  u64 poll_progress = 0;
  PollKind poll_kind = PollKind::memory;
  u32 poll_address = 0;
  u32 poll_pc = 0;
  u32 park_pc = 0;  // guest pc of the last polling wait or halt
  u8 resumed_from_poll = 0;
  u8 started = 0;
  u32 current_thread = 0;
  u32 saved_context = 0;
  u8 save_pending = 0;
  std::vector<ParkedThread> parked;
  std::vector<host::Fiber*> fibers_to_delete;
  u64 slices = 0;
  u64 polls = 0;
  u64 halts = 0;
  u64 irqs_taken = 0;
  u64 thread_switches = 0;
  u64 fibers_created = 0;
};

// The part of the machine record this subsystem sees. Index 0 is the ARM9, 1 the
// ARM7, throughout (a Cpu looks either up).
struct MachineCore {
  PerCpu<Context> contexts;  // one 64-aligned block, ARM9 first
  PerCpu<CpuSlot> slots;
  DsMemory* memory = nullptr;  // the run's DS memory, owned by the machine
  u8 wramcnt = 0;              // only bits 0-1 count
  u8 vramcnt[9] = {};          // A, B, C, D, E, F, G, H, I
  bool itcm_enabled = false;   // CP15 control bit 18, written by the ARM9 map build
  bool dtcm_enabled = false;   // CP15 control bit 16
  std::string vram_map_note;   // the last VRAM overlap since the last ARM9 rebuild
  u64 memory_view_rebuilds = 0;
};

// The CPU a context belongs to (Context::cpu holds 9 or 7).
inline Cpu cpu_of(const Context& c) { return cpu_from_number(c.cpu); }

// The record of a machine (defined by whoever defines Machine).
MachineCore& machine_core(Machine& m);

// The machine of the run in progress, or null.
Machine* current_machine();
// Makes a machine current (installing io_pc_hint as the stop's pc hint), or none.
void set_current_machine(Machine* machine);
// Guest pc of the I/O access in progress on the context's CPU; 0 without a machine.
u32 io_pc_hint(const Context& c);

// Recomputes contexts[cpu].pending from IME, IE, IF and the CPSR I bit.
void update_pending(Machine& m, Cpu cpu);
// Records the state and switches to the scheduler until the CPU is resumed.
void cpu_wait(Machine& m, Cpu cpu, CpuState state);
// Returns at once when an interrupt is deliverable, else halts until one is.
void cpu_halt(Machine& m, Cpu cpu);
// Takes the pending IRQ as the BIOS vector does; returns when the interrupted code may go on.
void irq_entry(Machine& m, Context& c, u32 pc);
// Runs the BIOS function `number` natively; an unimplemented one stops the run. `resume` is
// the address after the SWI, bit 0 set in Thumb state.
void bios_swi(Machine& m, Context& c, u32 number, u32 comment, u32 pc, u32 resume);

}  // namespace mvale
