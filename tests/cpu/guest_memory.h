#pragma once
// Real guest memory for tests that access it at the CPUs' bases: a DS memory with
// both spaces reserved and a few views mapped, shared by every test of a binary.
#include <gtest/gtest.h>

#include <memory>

#include "cpu/arena.h"

namespace mvale::testing_support {

// ARM9: main RAM at 0x02000000, a shared-WRAM page at 0x03FFF000, the palette page at 0x05000000, one VRAM page at
// 0x06000000, and main RAM's first page writable at 0x04FFF000 and 0x08000000 (to
// see where byte stores land). ARM7: main RAM at 0x02000000.
// The views are mapped again at each call (nothing is mapped when they are
// unchanged), since tests that rebuild the memory maps replace them.
inline DsMemory& guest_memory() {
  static std::unique_ptr<DsMemory> memory = [] {
    auto m = create_ds_memory();
    reserve_guest_space(Cpu::arm9);
    reserve_guest_space(Cpu::arm7);
    return m;
  }();
  DsMemory* m = memory.get();
  m->set_zone(Cpu::arm9, 0x02000000, 0x03000000, {{0x02000000, 0x400000, kDsMainRam, true}});
  m->set_zone(Cpu::arm9, 0x03000000, 0x04000000, {{0x03FFF000, 0x1000, kDsSharedWram, true}});
  m->set_zone(Cpu::arm9, 0x04FFF000, 0x05000000, {{0x04FFF000, 0x1000, kDsMainRam, true}});
  m->set_zone(Cpu::arm9, 0x05000000, 0x06000000, {{0x05000000, 0x1000, kDsPalette, true}});
  m->set_zone(Cpu::arm9, 0x06000000, 0x07000000, {{0x06000000, 0x1000, kDsVram, true}});
  m->set_zone(Cpu::arm9, 0x08000000, 0x0B000000, {{0x08000000, 0x1000, kDsMainRam, true}});
  m->set_zone(Cpu::arm7, 0x02000000, 0x03000000, {{0x02000000, 0x400000, kDsMainRam, true}});
  return *m;
}

}  // namespace mvale::testing_support
