/*
 * Plays the flash chip's side of the SPI exchange, one byte per call, as a state machine kept in
 * m.spi.firmware. READ collects an address and then streams image bytes, while RDSR answers each
 * following byte with the status. Neither returns to the command state by itself, so the state
 * must be reset before another command.
 */
#include "system/firmware_flash.h"

#include "cpu/io_addresses.h"
#include "cpu/stop.h"
#include "system/machine.h"

namespace mvale {
namespace {

[[noreturn]] void firmware_stop(Machine& m, u8 b, const char* text) {
  guest_stop(m.contexts[Cpu::arm7], StopReason::UnimplementedRegisterBit,
             StopDetail{.address = io::kSpidata, .width = 1, .value = b, .text = text});
}

}  // namespace

u8 firmware_flash_byte(Machine& m, u8 b) {
  FirmwareFlash& flash = m.spi.firmware;
  if (m.firmware_image == nullptr || m.firmware_image->empty()) firmware_stop(m, b, "no firmware is loaded");
  switch (flash.state) {
    case FlashSpiState::command:
      flash.command = static_cast<FlashCommand>(b);
      switch (flash.command) {
        case FlashCommand::read:
          flash.state = FlashSpiState::address;
          flash.address = 0;
          flash.address_bytes = 0;
          break;
        case FlashCommand::write_disable: flash.write_enable = false; break;
        case FlashCommand::read_status: flash.state = FlashSpiState::status; break;
        case FlashCommand::write_enable: flash.write_enable = true; break;
        default:
          firmware_stop(m, b,
                        "a firmware flash command other than READ, RDSR, WREN and WRDI (the synthesised firmware is "
                        "never written)");
      }
      return 0;
    case FlashSpiState::address:
      // The high byte comes first: 0x03, 0xFE, 0x00 builds 0x03FE00. The third byte still replies
      // 0; data starts with the next exchange.
      flash.address = (flash.address << 8) | b;
      if (++flash.address_bytes == 3) flash.state = FlashSpiState::data;
      return 0;
    case FlashSpiState::data: {
      const Bytes& image = *m.firmware_image;
      // Reading past the end wraps to the start of the image.
      u8 reply = image[flash.address % image.size()];
      ++flash.address;
      return reply;
    }
    default: return flash_status(flash.write_enable, false);
  }
}

}  // namespace mvale
