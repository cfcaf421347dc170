#pragma once
// The display group of the I/O table: both 2D engines' registers, DISP3DCNT and
// DISP_MMEM_FIFO of engine A, DISPCAPCNT and POWCNT1. Every value is kept as the game
// wrote it (after the mask) and every accepted write goes to the display write log;
// nothing here draws.
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

class Machine;
struct IoRegister;

inline constexpr u32 kDisplayBase = 0x04000000;
inline constexpr u32 kEngineBBase = 0x04001000;
inline constexpr u32 kDisplayRegsSize = 0x1070;  // through engine B's 0x70 bytes
inline constexpr u32 kDisp3dcnt = 0x60;
inline constexpr u32 kDispcapcnt = 0x64;

// The display register image, indexed by (address - 0x04000000); little endian.
struct DisplayRegisters {
  u8 bytes[kDisplayRegsSize] = {};

  u32 load(u32 offset, u32 width) const;
  void store(u32 offset, u32 width, u32 value);
};

// Appends the display rows (ARM9 only), in table order.
void display_registers(std::vector<IoRegister>& rows);

u32 display_register_read(Machine& m, Cpu cpu, u32 address);
void display_register_write(Machine& m, Cpu cpu, u32 address, u32 value);
u32 read_dispcapcnt(Machine& m, Cpu cpu, u32 address);
void write_dispcapcnt(Machine& m, Cpu cpu, u32 address, u32 value);
u32 read_powcnt1(Machine& m, Cpu cpu, u32 address);
void write_powcnt1(Machine& m, Cpu cpu, u32 address, u32 value);

}  // namespace mvale
