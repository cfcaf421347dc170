// Inter-processor sync. A CPU that writes yields at once, since both CPUs share one thread.
#include "system/ipc.h"

#include "system/cpu_fibers.h"
#include "system/io_table.h"
#include "system/machine.h"

namespace mvale {
namespace {

constexpr u32 kIpcSyncIrq = 0x10000;

u32 ipcsync_read(Machine& m, u32 cpu, u32) {
  const IpcSync& sync = m.ipc_sync;
  u32 other = cpu ^ 1;
  return (u32{sync.output[cpu]} << 8) | (sync.output[other] & 0xF) | (sync.irq_enable[cpu] ? 0x4000u : 0u);
}

void ipcsync_write(Machine& m, u32 cpu, u32, u32 v) {
  IpcSync& sync = m.ipc_sync;
  u32 other = cpu ^ 1;
  sync.output[cpu] = static_cast<u16>((v >> 8) & 0xF);
  sync.irq_enable[cpu] = (v & 0x4000) != 0;
  if ((v & 0x2000) != 0 && sync.irq_enable[other]) raise_irq(m, static_cast<int>(other), kIpcSyncIrq);
  ++m.progress;
  if (m.running_cpu == static_cast<s32>(cpu) && m.slots[cpu].started != 0) cpu_yield(m, static_cast<int>(cpu));
}

}  // namespace

void ipc_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_row(0x04000180, 2, kIoBoth, "IPCSYNC", "ipc", &ipcsync_read, &ipcsync_write));
}

}  // namespace mvale
