#pragma once
// The interrupt controller of each CPU: IME, IE and IF, and the rule that makes an
// interrupt pending on the CPU's context.
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

class Machine;
struct IoRegister;

struct InterruptControl {
  PerCpu<u32> ime = {};
  PerCpu<u32> ie = {};
  PerCpu<u32> if_ = {};
};

// The controller's rows (group "interrupts", both CPUs).
void interrupt_registers(std::vector<IoRegister>& rows);

// ORs bits into a CPU's IF, recomputes its pending flag and raises progress.
void raise_irq(Machine& m, Cpu cpu, u32 bits);

}  // namespace mvale
