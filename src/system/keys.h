#pragma once
// The key input registers as the host input or an input script last set them, and
// the keypad and lid interrupts that a change raises.
#include "common/types.h"

namespace mvale {

class Machine;

// Sets KEYINPUT and EXTKEYIN's keys and hinge (the pen bit is kept); raises IF bit
// 12 on each CPU whose KEYCNT condition becomes true, and IF bit 22 on the ARM7 when
// the lid opens.
void set_key_registers(Machine& m, u16 keys, u16 extended_keys, bool lid_closed);
// EXTKEYIN bit 6 (active low) from the pen.
void set_pen_bit(Machine& m, bool pen_down);

}  // namespace mvale
