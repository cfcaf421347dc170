#include "system/keys.h"

#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kIrqKeypad = 1u << 12;
constexpr u32 kIrqLid = 1u << 22;

// The KEYCNT condition on a key value: some key of the mask held (OR mode) or all of them (AND mode).
bool keycnt_holds(u16 keycnt, u16 keys) {
  u16 mask = keycnt & 0x3FF;
  return (keycnt & 0x8000) != 0 ? (keys & mask) == 0 : (keys & mask) != mask;
}

}  // namespace

void set_key_registers(Machine& m, u16 keys, u16 extended_keys, bool lid_closed) {
  u16 next = keys & 0x3FF;
  for (int cpu = 0; cpu < 2; ++cpu) {
    u16 keycnt = m.keycnt[cpu];
    if ((keycnt & 0x4000) != 0 && !keycnt_holds(keycnt, m.keyinput) && keycnt_holds(keycnt, next))
      raise_irq(m, cpu, kIrqKeypad);
  }
  if ((m.extkeyin & 0x80) != 0 && !lid_closed) raise_irq(m, 1, kIrqLid);
  m.keyinput = next;
  m.extkeyin = static_cast<u16>((lid_closed ? 0x80 : 0) | 0x3C | (extended_keys & 3) | (m.extkeyin & 0x40));
  ++m.progress;
}

void set_pen_bit(Machine& m, bool pen_down) {
  m.extkeyin = static_cast<u16>(pen_down ? m.extkeyin & ~0x40 : m.extkeyin | 0x40);
}

}  // namespace mvale
