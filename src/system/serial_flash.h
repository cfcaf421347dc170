#pragma once
// What the two serial flash chips share: the console's firmware flash on the ARM7's
// SPI bus and the card's backup flash take the same command bytes and walk the same
// states within one chip select.
#include "common/types.h"

namespace mvale {

enum class FlashCommand : u8 {
  page_program = 0x02,        // PP
  read = 0x03,                // READ
  write_disable = 0x04,       // WRDI
  read_status = 0x05,         // RDSR
  write_enable = 0x06,        // WREN
  page_write = 0x0A,          // PW
  release_power_down = 0xAB,  // RDP
  deep_power_down = 0xB9,     // DP
  sector_erase = 0xD8,        // SE
  page_erase = 0xDB           // PE
};

// Where one chip-select's exchange stands (the numbers are the state hash's).
enum class FlashSpiState : u8 { command = 0, address = 1, data = 2, status = 3, ignore_until_deselect = 4 };

// The status register's write-enable latch and write-in-progress bits.
inline u8 flash_status(bool write_enable, bool write_in_progress) {
  return static_cast<u8>((write_enable ? 2 : 0) | (write_in_progress ? 1 : 0));
}

}  // namespace mvale
