#pragma once
// What an access to an I/O register can do beyond the register, as translated code must
// know it: raise an interrupt for the accessing CPU at once (its handler is then due
// before the next instruction), or run the clock (the CPU parks inside the access while
// events and the other CPU run, so an interrupt may be pending when it returns).
// The recompiler asks at translation time for a constant address; the I/O table's rows
// carry the same answer.
#include "common/types.h"
#include "cpu/cpu_id.h"
#include "cpu/io_addresses.h"

namespace mvale {

enum IoEffect : u8 { kIoRaisesInterrupt = 1, kIoRunsClock = 2 };

struct IoEffectRange {
  u32 begin, end;  // [begin, end)
  u8 cpus;         // bit 0 ARM9, bit 1 ARM7
  u8 on_read, on_write;
};

inline constexpr IoEffectRange kIoEffects[] = {
    // DMAxSAD..DMAxCNT: an immediate transfer raises its IRQ and writes any register.
    {io::kDma0sad, io::kDma0sad + 48, 3, 0, kIoRaisesInterrupt | kIoRunsClock},
    // IPCSYNC (its enable bit; a request lets the other CPU run, which may answer) and
    // IPCFIFOCNT (enables, and clearing a full send FIFO). IPCFIFOSEND interrupts only
    // the other CPU, which runs once the sender waits.
    {io::kIpcsync, io::kIpcfifocnt + 4, 3, 0, kIoRaisesInterrupt | kIoRunsClock},
    // ROMCTRL: polling it for the next word parks until the card's event.
    {io::kRomctrl, io::kRomctrl + 4, 3, kIoRunsClock, 0},
    // IME, IE and IF.
    {0x04000208, 0x0400020C, 3, 0, kIoRaisesInterrupt},
    {0x04000210, 0x04000218, 3, 0, kIoRaisesInterrupt},
    // HALTCNT halts the ARM7 until an interrupt.
    {io::kHaltcnt, io::kHaltcnt + 1, 2, 0, kIoRunsClock},
    // The geometry FIFO and command ports (a full FIFO holds the writer; the FIFO
    // interrupt follows its level) and GXSTAT (the FIFO interrupt's mode).
    {io::kGxfifo, io::kGxstat + 4, 1, 0, kIoRaisesInterrupt | kIoRunsClock},
};

// The effects an access of `width` bytes at `address` can have.
constexpr u8 io_access_effects(Cpu cpu, u32 address, u32 width, bool write) {
  const u8 cpu_bit = cpu == Cpu::arm9 ? 1 : 2;
  u8 effects = 0;
  for (const IoEffectRange& r : kIoEffects)
    if ((r.cpus & cpu_bit) != 0 && address < r.end && address + width > r.begin)
      effects |= write ? r.on_write : r.on_read;
  return effects;
}

}  // namespace mvale
