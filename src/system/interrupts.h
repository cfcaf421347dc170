#pragma once
// The interrupt controller of each CPU: IME, IE and IF, and the rule that makes an
// interrupt pending on the CPU's context.
#include <vector>

#include "common/types.h"

namespace mvale {

class Machine;
struct IoRegister;

struct InterruptControl {
  u32 ime[2] = {};
  u32 ie[2] = {};
  u32 if_[2] = {};
};

// The controller's rows (group "interrupts", both CPUs).
void interrupt_registers(std::vector<IoRegister>& rows);

// ORs bits into a CPU's IF, recomputes its pending flag and raises progress.
void raise_irq(Machine& m, int cpu, u32 bits);

}  // namespace mvale
