#pragma once
// Each CPU's view of the display timing: DISPSTAT's interrupt enables and VCOUNT
// setting, the VCOUNT register, and the VBlank, HBlank and VCOUNT-match interrupts
// the scanline events raise through it.
#include <vector>

#include "common/types.h"

namespace mvale {

class Machine;
struct IoRegister;

struct DisplayStatus {
  u16 dispstat[2] = {};        // bits 3-5, the interrupt enables
  u16 vcount_setting[2] = {};  // 9 bits
  u64 vblank_irqs[2] = {};
};

// DISPSTAT and VCOUNT (group "display", both CPUs).
void display_status_registers(std::vector<IoRegister>& rows);

u16 dispstat_value(const Machine& m, int cpu);
// The line of the current frame.
u32 vcount_value(const Machine& m);

// The interrupts of the start of a line (VCOUNT match), of a CPU's HBlank and of VBlank.
void display_line_start(Machine& m, int cpu, u32 line);
void display_hblank(Machine& m, int cpu);
void display_vblank(Machine& m);

}  // namespace mvale
