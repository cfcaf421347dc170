#pragma once
// The ARM7's SPI bus and its three devices: the power management chip, the
// firmware flash and the touch screen controller (whose auxiliary input is the
// microphone). A byte written to SPIDATA is exchanged at once; the bus then stays
// busy for a time set by the baud rate and ends with an `spi` event.
#include <vector>

#include "common/types.h"
#include "system/firmware_flash.h"
#include "system/power_management.h"
#include "system/touch_screen.h"

namespace mvale {

struct StateMix;

class Machine;
struct IoRegister;

// SPICNT bits 8-9.
enum class SpiDevice : u8 { power_management = 0, firmware = 1, touch_screen = 2, reserved = 3 };

// The bus itself: SPICNT's chip select picks the device each SPIDATA byte goes to.
struct SpiBus {
  u16 spicnt = 0;  // as stored (value & 0xCF03)
  u8 data = 0;     // what SPIDATA returns
  bool busy = false;
  u64 busy_event = 0;  // sequence of the pending spi event
  PowerManagement power;
  FirmwareFlash firmware;
  TouchScreenController touch;
  u16 rcnt = 0x8000;
  u64 bytes = 0;  // "spi_bytes"
};

// SPICNT and SPIDATA (group "spi") and RCNT (group "input").
void spi_registers(std::vector<IoRegister>& rows);

void spi_data_write(Machine& m, u8 byte);
// Scheduler source `spi`: the byte's transfer time is over.
void spi_transfer_done(Machine& m);

// The SPI bus and its three devices, with the microphone's conversion count, for the state hash.
void mix_spi_state(StateMix& h, const Machine& m);

}  // namespace mvale
