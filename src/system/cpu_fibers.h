#pragma once
// Both CPUs run on fibers of the emulation thread; the thread's own fiber runs the
// loop that gives each runnable CPU a slice until it parks, and lets virtual time
// advance when neither can run.
#include "cpu/cpu_id.h"
#include "system/machine.h"

namespace mvale {

inline constexpr std::size_t kCpuFiberReserve = 1 << 20;

// The entry of each CPU's first fiber: runs the game from the CPU's entry address.
void cpu_fiber_main(u64 cpu_slot);
// Creates the CPU's first fiber and marks its slot started (done by the boot).
void start_cpu(Machine& m, Cpu cpu);

// Raises progress and switches away with the state left ready, so the other CPU
// runs before this one continues.
void cpu_yield(Machine& m, Cpu cpu);
// Parks the CPU until the clock reaches `cycles` from now.
void cpu_timed_wait(Machine& m, Cpu cpu, u64 cycles);

// Whether the slot would get a slice now.
bool cpu_runnable(const Machine& m, Cpu cpu);

// Runs until stop bit 0 is set; false when the frame limit ended the run.
bool run_emulation(Machine& m);

}  // namespace mvale
