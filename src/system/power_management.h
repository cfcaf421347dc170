#pragma once
// The power management chip on the ARM7's SPI bus (device 0): a register index
// byte, then one data byte read or written.
#include "common/types.h"

namespace mvale {

enum class PowerSpiState : u8 { register_index = 0, data = 1 };

struct PowerManagement {
  u8 registers[4] = {0x0D, 0, 0, 0};  // control, battery, amplifier, gain
  PowerSpiState state = PowerSpiState::register_index;
  u8 index = 0;  // as written, read bit cleared
  bool read = false;
};

// One byte exchanged; returns the byte shifted out.
u8 power_management_byte(PowerManagement& chip, u8 byte);

}  // namespace mvale
