#pragma once
// The firmware flash on the ARM7's SPI bus (device 1): the synthesised image is
// read, its status polled and its write latch toggled; it is never written.
#include "common/types.h"
#include "system/serial_flash.h"

namespace mvale {

class Machine;

struct FirmwareFlash {
  FlashSpiState state = FlashSpiState::command;
  FlashCommand command{};
  u32 address = 0;
  u32 address_bytes = 0;
  bool write_enable = false;
};

// One byte exchanged; returns the byte shifted out.
u8 firmware_flash_byte(Machine& m, u8 byte);

}  // namespace mvale
