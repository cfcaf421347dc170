#pragma once
// A stand-in for the emulated machine, so that the CPU runtime is tested alone: it
// implements the machine's functions that the runtime calls and records each call.
#include <functional>
#include <string>
#include <vector>

#include "cpu/machine.h"

namespace mvale {
// The double's machine is its record and the interrupt registers its update_pending reads.
class Machine : public MachineCore {
 public:
  PerCpu<u32> ime = {};
  PerCpu<u32> ie = {};
  PerCpu<u32> if_ = {};
};
}  // namespace mvale

namespace mvale::machine_double {

// Calls the runtime made into the machine, as text ("cpu_wait 0 polling").
std::vector<std::string>& calls();

// The value io_read answers with a current machine.
inline constexpr u32 kIoReadValue = 0x1234ABCD;

// The pc the double's io_pc_hint answers for each CPU.
extern PerCpu<u32> io_pc;

// Run by irq_entry after it records the call, when set: an interrupt's effect.
extern std::function<void(Context&, u32 pc)> irq_effect;
// Runs after an I/O write is logged, when set.
extern std::function<void(Context&, u32 address)> io_write_effect;

// A machine with both contexts initialised (ARM9 first); not made current.
void reset(Machine& m);

}  // namespace mvale::machine_double
