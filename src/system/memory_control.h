#pragma once
// Memory control: EXMEMCNT (which CPU owns the card slot), and the rows of WRAMCNT,
// the VRAM bank controls and their ARM7 status views. The WRAM and VRAM settings
// themselves live in MachineCore, since the CPU runtime's memory maps are built from them.
#include <vector>

#include "common/types.h"

namespace mvale {

struct IoRegister;

struct MemoryControl {
  u16 exmemcnt = 0;
  u16 exmemstat_arm7 = 0;  // the ARM7's own EXMEMSTAT bits 0-6
  u16 wifiwaitcnt = 0x0030;
};

// EXMEMCNT ("system"), WRAMCNT, VRAMCNT_A-I, VRAMSTAT and WRAMSTAT ("memory control").
void memory_control_registers(std::vector<IoRegister>& rows);
// The ARM7's EXMEMSTAT and WIFIWAITCNT ("system"), run by the serial group's registrar.
void arm7_memory_registers(std::vector<IoRegister>& rows);

}  // namespace mvale
