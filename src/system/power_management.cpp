/*
 * Exchanges one byte with the power management chip: an index byte moves it to the data state,
 * where bytes reach the chosen register.
 */
#include "system/power_management.h"

namespace mvale {

u8 power_management_byte(PowerManagement& chip, u8 b) {
  if (chip.state == PowerSpiState::register_index) {
    chip.index = b & 0x7F;
    chip.read = (b & 0x80) != 0;
    chip.state = PowerSpiState::data;
    return 0;
  }
  // Two index bits count, so index 5 reaches register 1, whose writes are ignored.
  u32 index = chip.index & 3;
  if (chip.read) return chip.registers[index];
  if (index == 0) chip.registers[0] = b & 0x7F;
  if (index == 2) chip.registers[2] = b & 1;
  if (index == 3) chip.registers[3] = b & 3;
  return 0;
}

}  // namespace mvale
