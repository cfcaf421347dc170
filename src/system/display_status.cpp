/*
 * Derives DISPSTAT and VCOUNT from the machine clock whenever they are read, so the flags and the
 * line number need no updating between events. A DISPSTAT write keeps just the CPU's three
 * interrupt enables and its line setting. The line, HBlank and VBlank entry points test those
 * enables and raise the interrupt for the CPU concerned.
 */
#include "system/display_status.h"

#include "cpu/io_addresses.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

u32 read_dispstat(Machine& m, Cpu cpu, u32) { return dispstat_value(m, cpu); }
void write_dispstat(Machine& m, Cpu cpu, u32, u32 v) {
  m.display.dispstat[cpu] = static_cast<u16>(v & 0x38);
  m.display.vcount_setting[cpu] = static_cast<u16>(((v >> 8) & 0xFF) | ((v >> 7) & 1) << 8);
}

u32 read_vcount(Machine& m, Cpu, u32) { return vcount_value(m); }

}  // namespace

void display_status_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_row(io::kDispstat, 2, kIoBoth, "DISPSTAT", "display", &read_dispstat, &write_dispstat));
  rows.push_back(io_row(io::kVcount, 2, kIoBoth, "VCOUNT", "display", &read_vcount, nullptr));
}

u16 dispstat_value(const Machine& m, Cpu cpu) {
  u64 in_frame = m.clock % kCyclesPerFrame;
  u64 line = in_frame / kCyclesPerLine;
  u64 position = m.clock % kCyclesPerLine;
  u32 setting = m.display.vcount_setting[cpu];
  u32 v = 0;
  if (line >= kVblankLine && line <= 261) v |= 1;
  if (position >= kHblankStart[cpu]) v |= 2;
  if (line == setting) v |= 4;
  v |= m.display.dispstat[cpu] & 0x38;
  v |= (setting >> 8 & 1) << 7;
  v |= (setting & 0xFF) << 8;
  return static_cast<u16>(v);
}

u32 vcount_value(const Machine& m) {
  // The quotient by 2130 without a division; exact below one frame.
  return static_cast<u32>(((m.clock % kCyclesPerFrame) * 2016417) >> 32);
}

void display_line_start(Machine& m, Cpu cpu, u32 line) {
  if ((m.display.dispstat[cpu] & 0x20) != 0 && line == m.display.vcount_setting[cpu]) raise_irq(m, cpu, 4);
}

void display_hblank(Machine& m, Cpu cpu) {
  if ((m.display.dispstat[cpu] & 0x10) != 0) raise_irq(m, cpu, 2);
}

void display_vblank(Machine& m) {
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    if ((m.display.dispstat[cpu] & 0x08) == 0) continue;
    // Counts only VBlanks that this CPU has enabled, in step with the interrupts raised.
    ++m.display.vblank_irqs[cpu];
    raise_irq(m, cpu, 1);
  }
}

}  // namespace mvale
