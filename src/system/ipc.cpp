// Inter-processor sync and the FIFOs. A CPU that writes IPCSYNC yields at once, since
// both CPUs share one thread. A CPU that sends a word goes on until it waits: the
// words of a burst reach the other CPU together, as on the hardware, where the
// other CPU's interrupt entry takes far longer than a burst of sends. Reads do not
// yield.
#include "system/ipc.h"
#include "cpu/io_addresses.h"
#include "system/ipc_fifo.h"

#include "common/state_mix.h"
#include "system/cpu_fibers.h"
#include "system/io_table.h"
#include "system/machine.h"

namespace mvale {
namespace {

constexpr u32 kIpcSyncIrq = 0x10000;
constexpr u32 kSendEmptyIrq = 0x20000;
constexpr u32 kReceiveIrq = 0x40000;

// The writing CPU lets the other one see what it did before it goes on.
void yield_after_write(Machine& m, Cpu cpu) {
  if (cpu_running(m, cpu) && m.slots[cpu].started != 0) cpu_yield(m, cpu);
}

u32 ipcsync_read(Machine& m, Cpu cpu, u32) {
  const IpcSync& sync = m.ipc_sync;
  const Cpu other = other_cpu(cpu);
  return (u32{sync.output[cpu]} << 8) | (sync.output[other] & 0xF) | (sync.irq_enable[cpu] ? 0x4000u : 0u);
}

void ipcsync_write(Machine& m, Cpu cpu, u32, u32 v) {
  IpcSync& sync = m.ipc_sync;
  const Cpu other = other_cpu(cpu);
  sync.output[cpu] = static_cast<u16>((v >> 8) & 0xF);
  sync.irq_enable[cpu] = (v & 0x4000) != 0;
  if ((v & 0x2000) != 0 && sync.irq_enable[other]) raise_irq(m, other, kIpcSyncIrq);
  ++m.progress;
  yield_after_write(m, cpu);
}

u32 ipcfifocnt_read(Machine& m, Cpu cpu, u32) {
  const IpcFifo& own = m.ipc_fifo[cpu];
  const IpcFifo& receive = m.ipc_fifo[other_cpu(cpu)];
  u32 v = 0;
  v |= own.count == 0 ? 0x1u : 0u;
  v |= own.count == 16 ? 0x2u : 0u;
  v |= own.send_empty_irq ? 0x4u : 0u;
  v |= receive.count == 0 ? 0x100u : 0u;
  v |= receive.count == 16 ? 0x200u : 0u;
  v |= own.receive_irq ? 0x400u : 0u;
  v |= own.error ? 0x4000u : 0u;
  v |= own.enable ? 0x8000u : 0u;
  return v;
}

void ipcfifocnt_write(Machine& m, Cpu cpu, u32, u32 v) {
  IpcFifo& own = m.ipc_fifo[cpu];
  const IpcFifo& receive = m.ipc_fifo[other_cpu(cpu)];
  bool send_empty_irq = (v & 0x4) != 0;
  bool receive_irq = (v & 0x400) != 0;
  // An enable that finds its condition already true interrupts at once.
  if (send_empty_irq && !own.send_empty_irq && own.count == 0) raise_irq(m, cpu, kSendEmptyIrq);
  if (receive_irq && !own.receive_irq && receive.count != 0) raise_irq(m, cpu, kReceiveIrq);
  own.send_empty_irq = send_empty_irq;
  own.receive_irq = receive_irq;
  if ((v & 0x8) != 0) {
    bool held_words = own.count != 0;
    own.head = 0;
    own.count = 0;
    own.last_read = 0;
    if (held_words && own.send_empty_irq) raise_irq(m, cpu, kSendEmptyIrq);
  }
  if ((v & 0x4000) != 0) own.error = false;
  own.enable = (v & 0x8000) != 0;
  ++m.progress;
}

void ipcfifosend_write(Machine& m, Cpu cpu, u32, u32 w) {
  IpcFifo& own = m.ipc_fifo[cpu];
  if (!own.enable) return;
  if (own.count == 16) {
    own.error = true;
    return;
  }
  own.words[(own.head + own.count) & 15] = w;
  ++own.count;
  ++own.words_sent;
  if (own.count == 1 && m.ipc_fifo[other_cpu(cpu)].receive_irq) raise_irq(m, other_cpu(cpu), kReceiveIrq);
  ++m.progress;
}

u32 ipcfiforecv_read(Machine& m, Cpu cpu, u32) {
  IpcFifo& own = m.ipc_fifo[cpu];
  IpcFifo& sender = m.ipc_fifo[other_cpu(cpu)];
  if (sender.count == 0) {
    own.error = true;
    return sender.last_read;
  }
  u32 word = sender.words[sender.head];
  if (!own.enable) return word;
  sender.head = (sender.head + 1) & 15;
  --sender.count;
  sender.last_read = word;
  ++sender.words_received;
  if (sender.count == 0 && sender.send_empty_irq) raise_irq(m, other_cpu(cpu), kSendEmptyIrq);
  ++m.progress;
  return word;
}

}  // namespace

void ipc_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_row(io::kIpcsync, 2, kIoBoth, "IPCSYNC", "ipc", &ipcsync_read, &ipcsync_write));
  rows.push_back(io_row(io::kIpcfifocnt, 2, kIoBoth, "IPCFIFOCNT", "ipc", &ipcfifocnt_read, &ipcfifocnt_write));
  rows.push_back(io_row(0x04000188, 4, kIoBoth, "IPCFIFOSEND", "ipc", nullptr, &ipcfifosend_write));
  rows.push_back(io_row(io::kIpcfiforecv, 4, kIoBoth, "IPCFIFORECV", "ipc", &ipcfiforecv_read, nullptr));
}

void mix_ipc_state(StateMix& h, const Machine& m) {
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    const IpcFifo& f = m.ipc_fifo[cpu];
    h.value(f.head);
    h.value(f.count);
    h.value(f.last_read);
    for (u32 i = 0; i < f.count; ++i) h.value(f.words[(f.head + i) % 16]);
    for (u64 v : {u64{m.ipc_sync.output[cpu]}, u64{m.ipc_sync.irq_enable[cpu]}, u64{f.send_empty_irq},
                  u64{f.receive_irq}, u64{f.error}, u64{f.enable}, f.words_sent, f.words_received})
      h.value(v);
  }
}

}  // namespace mvale
