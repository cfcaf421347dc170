// The interrupt, display status and memory control rows, appended after every
// device registrar: they only store, derive and trigger.
#include <string>

#include "cpu/memory_map.h"
#include "system/cpu_fibers.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"
#include "video/video_state.h"

namespace mvale {
namespace {

constexpr u32 kIme = 0x04000208;
constexpr u32 kIe = 0x04000210;
constexpr u32 kIf = 0x04000214;
constexpr u32 kVramcntA = 0x04000240;
constexpr u32 kVramcntH = 0x04000248;
// Bits each bank keeps from a write, in order A to I: 0xFF written to bank C is stored as 0x9F.
constexpr u8 kVramcntMasks[9] = {0x9B, 0x9B, 0x9F, 0x9F, 0x87, 0x9F, 0x9F, 0x83, 0x83};

// A null `write` marks a row with no store handler, as for VCOUNT.
IoRegister row(u32 address, u8 width, u8 cpus, const char* name, const char* group,
               u32 (*read)(Machine&, u32, u32), void (*write)(Machine&, u32, u32, u32)) {
  IoRegister r;
  r.address = address;
  r.width = width;
  r.cpus = cpus;
  r.name = name;
  r.group = group;
  r.read = read;
  r.write = write;
  return r;
}

// `zero_fill` is for IF, where writing a 1 clears a bit. If a byte store of 0x01 were merged with
// a current value of 0x00010001, it would also clear bit 16; with zeros in the other bytes it
// clears only bit 0.
IoRegister merged(IoRegister r, bool zero_fill = false) {
  r.narrow_by_merge = 1;
  r.narrow_write_zero_fill = zero_fill ? 1 : 0;
  return r;
}

IoRegister ignored(IoRegister r) {
  r.ignored_on_purpose = 1;
  return r;
}

u32 read_ime(Machine& m, u32 cpu, u32) { return m.ime[cpu]; }
void write_ime(Machine& m, u32 cpu, u32, u32 v) {
  m.ime[cpu] = v & 1;
  // The writers of IME, IE and IF here all end with this call, so that the pending state follows
  // the registers.
  update_pending(m, static_cast<int>(cpu));
}

u32 read_ie(Machine& m, u32 cpu, u32) { return m.ie[cpu]; }
void write_ie(Machine& m, u32 cpu, u32, u32 v) {
  m.ie[cpu] = v;
  update_pending(m, static_cast<int>(cpu));
}

u32 read_if(Machine& m, u32 cpu, u32) { return m.if_[cpu]; }
void write_if(Machine& m, u32 cpu, u32, u32 v) {
  // Writing 1 acknowledges: 5 held and 4 written leaves 1.
  m.if_[cpu] &= ~v;
  // Acknowledging GXFIFO while its condition holds raises it again at once.
  if (cpu == 0) update_geometry_fifo_irq(m);
  update_pending(m, static_cast<int>(cpu));
}

u32 read_dispstat(Machine& m, u32 cpu, u32) { return dispstat_value(m, static_cast<int>(cpu)); }
// Stores bits 3 to 5 and the nine-bit line setting, whose top bit is bit 7 of the value: 0x0580
// gives 5 + 256 = 261.
void write_dispstat(Machine& m, u32 cpu, u32, u32 v) {
  m.dispstat[cpu] = static_cast<u16>(v & 0x38);
  m.vcount_setting[cpu] = static_cast<u16>(((v >> 8) & 0xFF) | ((v >> 7) & 1) << 8);
}

u32 read_vcount(Machine& m, u32, u32) { return vcount_value(m); }

u32 read_postflg(Machine& m, u32 cpu, u32) { return m.postflg[cpu]; }
void write_postflg(Machine& m, u32 cpu, u32, u32 v) { m.postflg[cpu] = static_cast<u16>(v & 3); }

u32 read_zero(Machine&, u32, u32) { return 0; }

void write_haltcnt(Machine& m, u32, u32, u32 v) {
  // 0x40 gives mode 1, which stops the run; 0x80 and 0xC0 halt; 0 does nothing.
  u32 mode = (v >> 6) & 3;
  if (mode == 1)
    guest_stop(m.contexts[1], StopReason::UnimplementedRegisterBit,
               StopDetail{.address = 0x04000301, .width = 1, .value = v, .text = "HALTCNT selects GBA mode: not supported"});
  // Halt and sleep are alike here: both wait for an interrupt.
  if (mode >= 2 && m.running_cpu == 1) cpu_halt(m, 1);
}

u32 read_exmemcnt(Machine& m, u32, u32) { return m.exmemcnt; }
void write_exmemcnt(Machine& m, u32, u32, u32 v) { m.exmemcnt = static_cast<u16>(v); }

// An empty string from the rebuild means success. The rebuild is given only the machine, so
// callers store the new register value first.
void rebuild_maps(Machine& m) {
  std::string problem = rebuild_memory_map(m);
  if (problem.empty()) return;
  // The stop reads its text after this handler is gone.
  static std::string kept;
  kept = problem;
  // The stop goes to the CPU whose store is running; any value but 1 counts as the ARM9.
  Context& c = m.contexts[m.running_cpu == 1 ? 1 : 0];
  guest_stop(c, StopReason::UnimplementedRegisterBit, StopDetail{.text = kept.c_str()});
}

u32 read_wramcnt(Machine& m, u32, u32) { return m.wramcnt; }
void write_wramcnt(Machine& m, u32, u32, u32 v) {
  m.wramcnt = static_cast<u8>(v & 3);
  rebuild_maps(m);
}

// 0x04000243 gives bank 3, and 0x04000249 gives 1 + 7 = 8.
u32 vram_bank(u32 address) { return address >= kVramcntH ? address - kVramcntH + 7 : address - kVramcntA; }

u32 read_vramcnt(Machine& m, u32, u32 address) { return m.vramcnt[vram_bank(address)]; }
void write_vramcnt(Machine& m, u32, u32 address, u32 v) {
  u32 bank = vram_bank(address);
  u8 value = static_cast<u8>(v & kVramcntMasks[bank]);
  m.vramcnt[bank] = value;
  log_display_write(m, m.running_cpu == 1 ? 1 : 0, static_cast<u16>(video::kLogVramcnt + bank), 1, value);
  rebuild_maps(m);
}

// Bank C and D given to the ARM7 (enabled, MST 2).
u32 read_vramstat(Machine& m, u32, u32) {
  // The mask 0x87 ignores bits 3 to 6, so 0x8A in bank C still counts and sets bit 0.
  return ((m.vramcnt[2] & 0x87) == 0x82 ? 1u : 0u) | ((m.vramcnt[3] & 0x87) == 0x82 ? 2u : 0u);
}

u32 read_wramstat(Machine& m, u32, u32) { return m.wramcnt; }

constexpr const char* kVramcntNames[9] = {"VRAMCNT_A", "VRAMCNT_B", "VRAMCNT_C", "VRAMCNT_D", "VRAMCNT_E",
                                          "VRAMCNT_F", "VRAMCNT_G", "VRAMCNT_H", "VRAMCNT_I"};

}  // namespace

// Some addresses appear twice with different CPU masks, which tell the rows apart: 0x04000240 is
// VRAMCNT_A for the ARM9 and the read-only VRAMSTAT for the ARM7.
void system_registers(std::vector<IoRegister>& rows) {
  rows.push_back(merged(row(kIme, 4, kIoBoth, "IME", "interrupts", &read_ime, &write_ime)));
  rows.push_back(merged(row(kIe, 4, kIoBoth, "IE", "interrupts", &read_ie, &write_ie)));
  rows.push_back(merged(row(kIf, 4, kIoBoth, "IF", "interrupts", &read_if, &write_if), true));
  rows.push_back(row(0x04000004, 2, kIoBoth, "DISPSTAT", "display", &read_dispstat, &write_dispstat));
  rows.push_back(row(0x04000006, 2, kIoBoth, "VCOUNT", "display", &read_vcount, nullptr));
  rows.push_back(ignored(row(0x04000300, 1, kIoBoth, "POSTFLG", "system", &read_postflg, &write_postflg)));
  rows.push_back(ignored(row(0x04000301, 1, kIoArm9, "POSTFLG+1", "system", &read_zero, nullptr)));
  rows.push_back(row(0x04000301, 1, kIoArm7, "HALTCNT", "system", &read_zero, &write_haltcnt));
  rows.push_back(ignored(row(0x04000204, 2, kIoArm9, "EXMEMCNT", "system", &read_exmemcnt, &write_exmemcnt)));
  rows.push_back(row(0x04000247, 1, kIoArm9, "WRAMCNT", "memory control", &read_wramcnt, &write_wramcnt));
  for (u32 bank = 0; bank < 9; ++bank) {
    u32 address = bank < 7 ? kVramcntA + bank : kVramcntH + bank - 7;
    rows.push_back(row(address, 1, kIoArm9, kVramcntNames[bank], "memory control", &read_vramcnt, &write_vramcnt));
  }
  rows.push_back(row(0x04000240, 1, kIoArm7, "VRAMSTAT", "memory control", &read_vramstat, nullptr));
  rows.push_back(row(0x04000241, 1, kIoArm7, "WRAMSTAT", "memory control", &read_wramstat, nullptr));
}

}  // namespace mvale
