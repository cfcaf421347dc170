// Inter-processor sync: the 4-bit value each CPU shows the other. A CPU that
// writes yields at once, since both CPUs share one thread.
#include "system/cpu_fibers.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kIpcSyncIrq = 0x10000;

u32 ipcsync_read(Machine& m, u32 cpu, u32) {
  u32 other = cpu ^ 1;
  return (u32{m.ipc_sync_output[cpu]} << 8) | (m.ipc_sync_output[other] & 0xF) |
         (m.ipc_sync_irq_enable[cpu] ? 0x4000u : 0u);
}

void ipcsync_write(Machine& m, u32 cpu, u32, u32 v) {
  u32 other = cpu ^ 1;
  m.ipc_sync_output[cpu] = static_cast<u16>((v >> 8) & 0xF);
  m.ipc_sync_irq_enable[cpu] = (v & 0x4000) != 0;
  if ((v & 0x2000) != 0 && m.ipc_sync_irq_enable[other]) raise_irq(m, static_cast<int>(other), kIpcSyncIrq);
  ++m.progress;
  if (m.running_cpu == static_cast<s32>(cpu) && m.slots[cpu].started != 0) cpu_yield(m, static_cast<int>(cpu));
}

}  // namespace

void ipc_registers(std::vector<IoRegister>& rows) {
  IoRegister sync;
  sync.address = 0x04000180;
  sync.width = 2;
  sync.cpus = kIoBoth;
  sync.name = "IPCSYNC";
  sync.group = "ipc";
  sync.read = &ipcsync_read;
  sync.write = &ipcsync_write;
  rows.push_back(sync);
}

}  // namespace mvale
