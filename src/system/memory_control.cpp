/*
 * Serves the registers that set up the card slot, shared WRAM and VRAM banks, along with the
 * ARM7's views of them. Handlers keep the settings in the machine, and a write to WRAMCNT or a
 * VRAMCNT register also rebuilds the memory maps. A rebuild that reports a problem stops the
 * guest.
 */
#include "system/memory_control.h"

#include <string>

#include "cpu/io_addresses.h"
#include "cpu/memory_map.h"
#include "cpu/stop.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/video_state.h"

namespace mvale {
namespace {

// Indexed by bank, A to I. Bits outside the mask are dropped before storing, so 0xFF written to
// bank A is kept and read back as 0x9B.
constexpr u8 kVramcntMasks[9] = {0x9B, 0x9B, 0x9F, 0x9F, 0x87, 0x9F, 0x9F, 0x83, 0x83};

u32 read_exmemcnt(Machine& m, Cpu, u32) { return m.memory_control.exmemcnt; }
void write_exmemcnt(Machine& m, Cpu, u32, u32 v) { m.memory_control.exmemcnt = static_cast<u16>(v); }

// The ARM7's view of EXMEMCNT: its own bits 0-6 over the ARM9's value.
u32 read_exmemstat(Machine& m, Cpu, u32) {
  return (m.memory_control.exmemcnt & ~0x7Fu) | m.memory_control.exmemstat_arm7;
}
void write_exmemstat(Machine& m, Cpu, u32, u32 v) { m.memory_control.exmemstat_arm7 = static_cast<u16>(v & 0x7F); }

u32 read_wifiwaitcnt(Machine& m, Cpu, u32) { return m.memory_control.wifiwaitcnt; }
void write_wifiwaitcnt(Machine& m, Cpu, u32, u32 v) { m.memory_control.wifiwaitcnt = static_cast<u16>(v); }

void rebuild_maps(Machine& m) {
  std::string problem = rebuild_memory_map(m);
  if (problem.empty()) return;
  // The stop reads its text after this handler is gone.
  static std::string kept;
  // The stop detail holds only a pointer, and problem dies with this call. The static copy lasts
  // until the next failed rebuild overwrites it.
  kept = problem;
  Context& c = m.contexts[cpu_running(m, Cpu::arm7) ? Cpu::arm7 : Cpu::arm9];
  guest_stop(c, StopReason::UnimplementedRegisterBit, StopDetail{.text = kept.c_str()});
}

u32 read_wramcnt(Machine& m, Cpu, u32) { return m.wramcnt; }
void write_wramcnt(Machine& m, Cpu, u32, u32 v) {
  // Store first: the maps are built from this field, so a rebuild before it would use the old
  // setting.
  m.wramcnt = static_cast<u8>(v & 3);
  rebuild_maps(m);
}

u32 vram_bank(u32 address) { return address >= io::kVramcntH ? address - io::kVramcntH + 7 : address - io::kVramcntA; }

u32 read_vramcnt(Machine& m, Cpu, u32 address) { return m.vramcnt[vram_bank(address)]; }
void write_vramcnt(Machine& m, Cpu, u32 address, u32 v) {
  u32 bank = vram_bank(address);
  u8 value = static_cast<u8>(v & kVramcntMasks[bank]);
  m.vramcnt[bank] = value;
  // Logs the masked value, and does so before the rebuild, which may end in a guest stop.
  log_display_write(m, cpu_running(m, Cpu::arm7) ? Cpu::arm7 : Cpu::arm9, static_cast<u16>(video::kLogVramcnt + bank),
                    1, value);
  rebuild_maps(m);
}

// Bank C and D given to the ARM7 (enabled, MST 2).
u32 read_vramstat(Machine& m, Cpu, u32) {
  // The 0x87 mask ignores bits 3 and 4, so bank C at 0x8A still counts and sets bit 0; bank D sets
  // bit 1.
  return ((m.vramcnt[2] & 0x87) == 0x82 ? 1u : 0u) | ((m.vramcnt[3] & 0x87) == 0x82 ? 2u : 0u);
}

u32 read_wramstat(Machine& m, Cpu, u32) { return m.wramcnt; }

constexpr const char* kVramcntNames[9] = {"VRAMCNT_A", "VRAMCNT_B", "VRAMCNT_C", "VRAMCNT_D", "VRAMCNT_E",
                                          "VRAMCNT_F", "VRAMCNT_G", "VRAMCNT_H", "VRAMCNT_I"};

}  // namespace

void arm7_memory_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_ignored(io_row(0x04000204, 2, kIoArm7, "EXMEMSTAT", "system", &read_exmemstat, &write_exmemstat)));
  rows.push_back(
      io_ignored(io_row(0x04000206, 2, kIoArm7, "WIFIWAITCNT", "system", &read_wifiwaitcnt, &write_wifiwaitcnt)));
}

void memory_control_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_ignored(io_row(0x04000204, 2, kIoArm9, "EXMEMCNT", "system", &read_exmemcnt, &write_exmemcnt)));
  rows.push_back(io_row(0x04000247, 1, kIoArm9, "WRAMCNT", "memory control", &read_wramcnt, &write_wramcnt));
  for (u32 bank = 0; bank < 9; ++bank) {
    u32 address = bank < 7 ? io::kVramcntA + bank : io::kVramcntH + bank - 7;
    rows.push_back(io_row(address, 1, kIoArm9, kVramcntNames[bank], "memory control", &read_vramcnt, &write_vramcnt));
  }
  // The ARM9 has bank controls at these same addresses; the CPU flag tells the rows apart. Both
  // are views without a write handler.
  rows.push_back(io_row(0x04000240, 1, kIoArm7, "VRAMSTAT", "memory control", &read_vramstat, nullptr));
  rows.push_back(io_row(0x04000241, 1, kIoArm7, "WRAMSTAT", "memory control", &read_wramstat, nullptr));
}

}  // namespace mvale
