/*
 * Holds the interrupt registers of both CPUs and derives from them the pending flag that irq_entry
 * tests. Each register write and each raised request ends in update_pending, so the flag follows
 * the registers.
 */
#include "system/interrupts.h"

#include "system/io_table.h"
#include "system/machine.h"

namespace mvale {
namespace {

u32 read_ime(Machine& m, Cpu cpu, u32) { return m.irq.ime[cpu]; }
void write_ime(Machine& m, Cpu cpu, u32, u32 v) {
  m.irq.ime[cpu] = v & 1;
  update_pending(m, cpu);
}

u32 read_ie(Machine& m, Cpu cpu, u32) { return m.irq.ie[cpu]; }
void write_ie(Machine& m, Cpu cpu, u32, u32 v) {
  m.irq.ie[cpu] = v;
  update_pending(m, cpu);
}

u32 read_if(Machine& m, Cpu cpu, u32) { return m.irq.if_[cpu]; }
// Writing a 1 clears that bit: IF 0x5 written with 0x4 leaves 0x1.
void write_if(Machine& m, Cpu cpu, u32, u32 v) {
  m.irq.if_[cpu] &= ~v;
  // Acknowledging GXFIFO while its condition holds raises it again at once.
  if (cpu == Cpu::arm9) update_geometry_fifo_irq(m);
  update_pending(m, cpu);
}

}  // namespace

void interrupt_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_merged(io_row(0x04000208, 4, kIoBoth, "IME", "interrupts", &read_ime, &write_ime)));
  rows.push_back(io_merged(io_row(0x04000210, 4, kIoBoth, "IE", "interrupts", &read_ie, &write_ie)));
  // Zero fill matters here: merging old IF bits into a byte write would acknowledge requests the
  // guest did not name.
  rows.push_back(io_merged(io_row(0x04000214, 4, kIoBoth, "IF", "interrupts", &read_if, &write_if), true));
}

void raise_irq(Machine& m, Cpu cpu, u32 bits) {
  m.irq.if_[cpu] |= bits;
  update_pending(m, cpu);
  ++m.progress;
}

void update_pending(Machine& m, Cpu cpu) {
  Context& c = m.contexts[cpu];
  const InterruptControl& irq = m.irq;
  // IE 0x8 with IF 0xA shares bit 3 and is pending if IME is on and the CPU unmasked.
  c.pending = (irq.ime[cpu] & 1) != 0 && (irq.ie[cpu] & irq.if_[cpu]) != 0 && (c.cpsr & kCpsrI) == 0 ? 1 : 0;
}

}  // namespace mvale
