#pragma once
// Each CPU's view of the display timing: DISPSTAT's interrupt enables and VCOUNT
// setting, the VCOUNT register, and the VBlank, HBlank and VCOUNT-match interrupts
// the scanline events raise through it.
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

class Machine;
struct IoRegister;

struct DisplayStatus {
  PerCpu<u16> dispstat = {};        // bits 3-5, the interrupt enables
  PerCpu<u16> vcount_setting = {};  // 9 bits
  PerCpu<u64> vblank_irqs = {};
};

// DISPSTAT and VCOUNT (group "display", both CPUs).
void display_status_registers(std::vector<IoRegister>& rows);

u16 dispstat_value(const Machine& m, Cpu cpu);
// The line of the current frame.
u32 vcount_value(const Machine& m);

// The interrupts of the start of a line (VCOUNT match), of a CPU's HBlank and of VBlank.
void display_line_start(Machine& m, Cpu cpu, u32 line);
void display_hblank(Machine& m, Cpu cpu);
void display_vblank(Machine& m);

}  // namespace mvale
