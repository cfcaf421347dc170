/*
 * Supplies the register rows for the power and boot registers and their handlers, which work on
 * the machine's `power` state. Writes to POSTFLG and POWCNT2 keep their two low bits; a HALTCNT
 * write stores nothing and acts at once on the ARM7.
 */
#include "system/power_control.h"

#include "cpu/io_addresses.h"
#include "cpu/stop.h"
#include "system/cpu_fibers.h"
#include "system/io_table.h"
#include "system/machine.h"

namespace mvale {
namespace {

u32 read_postflg(Machine& m, Cpu cpu, u32) { return m.power.postflg[cpu]; }
void write_postflg(Machine& m, Cpu cpu, u32, u32 v) { m.power.postflg[cpu] = static_cast<u16>(v & 3); }

u32 read_zero(Machine&, Cpu, u32) { return 0; }

u32 read_powcnt2(Machine& m, Cpu, u32) { return m.power.powcnt2; }
void write_powcnt2(Machine& m, Cpu, u32, u32 v) {
  // The new value is stored before the sound side is told, so whatever it reads from `power` is
  // current.
  m.power.powcnt2 = static_cast<u16>(v & 3);
  sound_power_changed(m);
}

void write_haltcnt(Machine& m, Cpu, u32, u32 v) {
  // Bits 6 and 7 select the mode: 0x80 gives 2 (halt), 0xC0 gives 3 (sleep), 0x40 gives 1, and 0
  // does nothing.
  u32 mode = (v >> 6) & 3;
  if (mode == 1)
    guest_stop(
        m.contexts[Cpu::arm7], StopReason::UnimplementedRegisterBit,
        StopDetail{.address = io::kHaltcnt, .width = 1, .value = v, .text = "HALTCNT selects GBA mode: not supported"});
  // Halt and sleep are alike here: both wait for an interrupt.
  if (mode >= 2 && cpu_running(m, Cpu::arm7)) cpu_halt(m, Cpu::arm7);
}

}  // namespace

void arm7_power_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_row(0x04000304, 2, kIoArm7, "POWCNT2", "system", &read_powcnt2, &write_powcnt2));
}

void power_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_ignored(io_row(0x04000300, 1, kIoBoth, "POSTFLG", "system", &read_postflg, &write_postflg)));
  rows.push_back(io_ignored(io_row(0x04000301, 1, kIoArm9, "POSTFLG+1", "system", &read_zero, nullptr)));
  rows.push_back(io_row(io::kHaltcnt, 1, kIoArm7, "HALTCNT", "system", &read_zero, &write_haltcnt));
}

}  // namespace mvale
