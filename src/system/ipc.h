#pragma once
// Inter-processor sync: the 4-bit value each CPU shows the other, and whether a
// sync request from the other CPU interrupts it.
#include <vector>

#include "common/types.h"

namespace mvale {

struct IoRegister;

struct IpcSync {
  u16 output[2] = {};
  bool irq_enable[2] = {};
};

// IPCSYNC (group "ipc", both CPUs).
void ipc_registers(std::vector<IoRegister>& rows);

}  // namespace mvale
