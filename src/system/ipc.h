#pragma once
// Inter-processor sync: the 4-bit value each CPU shows the other, and whether a
// sync request from the other CPU interrupts it.
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

struct StateMix;

class Machine;
struct IoRegister;

struct IpcSync {
  PerCpu<u16> output = {};
  PerCpu<bool> irq_enable = {};
};

// IPCSYNC (group "ipc", both CPUs).
void ipc_registers(std::vector<IoRegister>& rows);

// Both IPC FIFOs (the ARM9's send FIFO first) with their sender's IPCSYNC, for the state hash.
void mix_ipc_state(StateMix& h, const Machine& m);

}  // namespace mvale
