#pragma once
// The ARM7's SPI bus and its three devices: the power management chip, the
// firmware flash and the touch screen controller (whose auxiliary input is the
// microphone). A byte written to SPIDATA is exchanged at once; the bus then stays
// busy for a time set by the baud rate and ends with an `spi` event.
#include <vector>

#include "common/types.h"

namespace mvale {

struct StateMix;

class Machine;
struct IoRegister;

struct SpiBus {
  u16 spicnt = 0;  // as stored (value & 0xCF03)
  u8 data = 0;     // what SPIDATA returns
  bool busy = false;
  u64 busy_event = 0;     // sequence of the pending spi event
  u8 firmware_state = 0;  // 0 command, 1 address, 2 reading, 3 status
  u8 firmware_command = 0;
  u32 firmware_address = 0;
  u32 firmware_address_bytes = 0;
  bool firmware_write_enable = false;
  u8 power_registers[4] = {0x0D, 0, 0, 0};  // control, battery, amplifier, gain
  u32 power_state = 0;                      // 0 waiting for the register byte
  u8 power_register = 0;
  bool power_read = false;
  u32 touch_shift = 0;  // shifted out top byte first
  bool pen_down = false;
  u16 pen_x = 0;  // controller units: 16 per pixel, 0-4095
  u16 pen_y = 0;  // 0-3071
  u16 rcnt = 0x8000;
  u64 bytes = 0;  // "spi_bytes"
};

// SPICNT, SPIDATA, then the RTC, input and ARM7 system rows, after the sound chip's.
void register_serial_and_key_registers(std::vector<IoRegister>& rows);

void spi_data_write(Machine& m, u8 byte);
// Scheduler source `spi`: the byte's transfer time is over.
void spi_transfer_done(Machine& m);
// One byte exchanged with the touch screen controller; returns the byte shifted out.
u8 touch_controller_read(Machine& m, u8 byte);
// The pen from screen pixels (x 0-255, y 0-191, fractions allowed).
void set_touch_pen(Machine& m, bool down, float x, float y);

// The SPI bus and its three devices, with the microphone's conversion count, for the state hash.
void mix_spi_state(StateMix& h, const Machine& m);

}  // namespace mvale
