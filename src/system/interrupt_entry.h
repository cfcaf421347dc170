#pragma once
// The BIOS interrupt entry done natively, and the SDK's thread switch done with one
// host fiber per guest thread: translated code keeps its state on the host stack,
// so a thread cannot be entered by jumping into its saved registers.
#include "cpu/cpu_id.h"
#include "system/machine.h"

namespace mvale {

inline constexpr u32 kBiosIrqReturn = 0xFFFF0050;
inline constexpr std::size_t kGuestThreadFiberReserve = 1 << 20;

// Parks the running guest thread (key `leaving`, interrupted at `pc` when from an
// interrupt) and runs the thread `entering` from `resume`; returns when the leaving
// thread is resumed. `load_site` is the return address of the context-load call.
void switch_guest_thread(Machine& m, Cpu cpu, u8 from_interrupt, u32 leaving, u32 pc, u32 entering, u32 resume,
                         u32 load_site);

[[noreturn]] void thread_fault(Machine& m, Cpu cpu, const char* text, u32 pc);

// The entry of a new guest thread's fiber; `record` points at its start record.
void guest_thread_fiber_main(u64 record);

}  // namespace mvale
