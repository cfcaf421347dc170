#pragma once
// The key registers as the host input or an input script last set them: KEYINPUT
// (the ten keys, 0 pressed), each CPU's KEYCNT, and the ARM7's EXTKEYIN (X, Y, the
// hinge and the pen); a change raises the keypad and lid interrupts.
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

class Machine;
struct IoRegister;

struct Keypad {
  u16 keyinput = 0x03FF;
  u16 extkeyin = 0x007F;
  PerCpu<u16> keycnt = {};
};

// KEYINPUT, KEYCNT and EXTKEYIN (group "input").
void keypad_registers(std::vector<IoRegister>& rows);

// Sets KEYINPUT and EXTKEYIN's keys and hinge (the pen bit is kept); raises IF bit
// 12 on each CPU whose KEYCNT condition becomes true, and IF bit 22 on the ARM7 when
// the lid opens.
void set_key_registers(Machine& m, u16 keys, u16 extended_keys, bool lid_closed);
// EXTKEYIN bit 6 (active low) from the pen.
void set_pen_bit(Machine& m, bool pen_down);

}  // namespace mvale
