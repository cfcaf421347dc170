/*
 * Keeps the key registers and turns changes of the keys and the lid into interrupts. The I/O
 * handlers read and write m.keypad, while set_key_registers and set_pen_bit put new input into it.
 * Key bits are active low, so a held key reads as 0.
 */
#include "system/keypad.h"

#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"
#include "system/touch_trace.h"

namespace mvale {
namespace {

constexpr u32 kIrqKeypad = 1u << 12;
constexpr u32 kIrqLid = 1u << 22;

// The KEYCNT condition on a key value: some key of the mask held (OR mode) or all of them (AND mode).
bool keycnt_holds(u16 keycnt, u16 keys) {
  u16 mask = keycnt & 0x3FF;
  return (keycnt & 0x8000) != 0 ? (keys & mask) == 0 : (keys & mask) != mask;
}

u32 read_keyinput(Machine& m, Cpu, u32) { return m.keypad.keyinput; }
u32 read_keycnt(Machine& m, Cpu cpu, u32) { return m.keypad.keycnt[cpu]; }
// Bits 10 to 13 are dropped. A write raises nothing itself; the condition is tested when the keys
// are next set.
void write_keycnt(Machine& m, Cpu cpu, u32, u32 v) { m.keypad.keycnt[cpu] = static_cast<u16>(v & 0xC3FF); }
u32 read_extkeyin(Machine& m, Cpu, u32) {
  trace_touch(m, m.keypad.extkeyin, 2, 0);
  return m.keypad.extkeyin;
}

}  // namespace

void keypad_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_merged(io_row(0x04000130, 2, kIoBoth, "KEYINPUT", "input", &read_keyinput, nullptr)));
  rows.push_back(io_merged(io_row(0x04000132, 2, kIoBoth, "KEYCNT", "input", &read_keycnt, &write_keycnt)));
  rows.push_back(io_merged(io_row(0x04000136, 2, kIoArm7, "EXTKEYIN", "input", &read_extkeyin, nullptr)));
}

void set_key_registers(Machine& m, u16 keys, u16 extended_keys, bool lid_closed) {
  u16 next = keys & 0x3FF;
  // The old key value is still needed here, so keyinput is replaced after the loop. With KEYCNT
  // 0x4001, going from 0x3FF to 0x3FE interrupts; setting 0x3FE again does not.
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    u16 keycnt = m.keypad.keycnt[cpu];
    if ((keycnt & 0x4000) != 0 && !keycnt_holds(keycnt, m.keypad.keyinput) && keycnt_holds(keycnt, next))
      raise_irq(m, cpu, kIrqKeypad);
  }
  if ((m.keypad.extkeyin & 0x80) != 0 && !lid_closed) raise_irq(m, Cpu::arm7, kIrqLid);
  m.keypad.keyinput = next;
  m.keypad.extkeyin =
      static_cast<u16>((lid_closed ? 0x80 : 0) | 0x3C | (extended_keys & 3) | (m.keypad.extkeyin & 0x40));
  ++m.progress;
}

void set_pen_bit(Machine& m, bool pen_down) {
  m.keypad.extkeyin = static_cast<u16>(pen_down ? m.keypad.extkeyin & ~0x40 : m.keypad.extkeyin | 0x40);
}

}  // namespace mvale
