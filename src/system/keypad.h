#pragma once
// The key registers' state: KEYINPUT (the ten keys, 0 pressed) and the ARM7's
// EXTKEYIN (X, Y, the hinge and the pen).
#include "common/types.h"

namespace mvale {

struct Keypad {
  u16 keyinput = 0x03FF;
  u16 extkeyin = 0x007F;
};

}  // namespace mvale
