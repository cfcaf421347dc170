/*
 * Exchanges bytes between the ARM7 and the device that SPICNT selects. A store to SPIDATA gets its
 * reply from the device at once, marks the bus busy and schedules an event; `spi_transfer_done`
 * handles that event, clears busy and may raise the interrupt. While busy, writes to both
 * registers are dropped, so control settings cannot change during a transfer.
 */
#include "system/spi.h"

#include "common/state_mix.h"
#include "cpu/io_addresses.h"
#include "cpu/stop.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kIrqSpi = 1u << 23;

[[noreturn]] void spi_stop(Machine& m, u32 address, u32 width, u32 value, const char* text) {
  guest_stop(m.contexts[Cpu::arm7], StopReason::UnimplementedRegisterBit,
             StopDetail{.address = address, .width = width, .value = value, .text = text});
}

SpiDevice selected_device(u16 spicnt) { return static_cast<SpiDevice>((spicnt >> 8) & 3); }

// Chip select ended: every device waits for a new command.
void release_chip_select(SpiBus& spi) {
  spi.firmware.state = FlashSpiState::command;
  spi.power.state = PowerSpiState::register_index;
  spi.touch.shift = 0;
}

// Busy shows as bit 7 only on a read; the write mask 0xCF03 keeps it out of the stored value.
u32 read_spicnt(Machine& m, Cpu, u32) { return (m.spi.busy ? 0x80u : 0u) | m.spi.spicnt; }
void write_spicnt(Machine& m, Cpu, u32, u32 v) {
  SpiBus& spi = m.spi;
  if (spi.busy) return;
  u16 next = static_cast<u16>(v & 0xCF03);
  // Compared before the store, since it needs the old selection. Rewriting SPICNT for the same
  // device keeps a half-finished command alive; disabling the bus or changing the device ends it.
  bool same_device = (next & 0x8000) != 0 && selected_device(next) == selected_device(spi.spicnt);
  spi.spicnt = next;
  if (!same_device) release_chip_select(spi);
}

u32 read_spidata(Machine& m, Cpu, u32) { return m.spi.data; }
void write_spidata(Machine& m, Cpu, u32, u32 v) { spi_data_write(m, static_cast<u8>(v)); }

u32 read_rcnt(Machine& m, Cpu, u32) { return m.spi.rcnt; }
void write_rcnt(Machine& m, Cpu, u32, u32 v) { m.spi.rcnt = static_cast<u16>(v); }

}  // namespace

void spi_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_row(io::kSpicnt, 2, kIoArm7, "SPICNT", "spi", &read_spicnt, &write_spicnt));
  rows.push_back(io_merged(io_row(io::kSpidata, 2, kIoArm7, "SPIDATA", "spi", &read_spidata, &write_spidata)));
  rows.push_back(io_ignored(io_row(0x04000134, 2, kIoArm7, "RCNT", "input", &read_rcnt, &write_rcnt)));
}

void spi_data_write(Machine& m, u8 b) {
  SpiBus& spi = m.spi;
  if ((spi.spicnt & 0x8000) == 0 || spi.busy) return;
  if ((spi.spicnt & 0x0400) != 0)
    spi_stop(m, io::kSpidata, 2, b, "the SPI 16-bit transfer mode (GBATEK: bugged, only every second byte arrives)");
  u8 reply = 0;
  switch (selected_device(spi.spicnt)) {
    case SpiDevice::power_management: reply = power_management_byte(spi.power, b); break;
    case SpiDevice::firmware: reply = firmware_flash_byte(m, b); break;
    case SpiDevice::touch_screen: reply = touch_controller_read(m, b); break;
    case SpiDevice::reserved: spi_stop(m, io::kSpicnt, 2, spi.spicnt, "SPI device 3 is reserved");
  }
  spi.data = reply;
  // Without the hold bit the chip select ends with this byte, but only after the device has used
  // its state for the reply.
  if ((spi.spicnt & 0x0800) == 0) release_chip_select(spi);
  ++spi.bytes;
  spi.busy = true;
  // Baud settings 0 to 3 give 64, 128, 256 and 512 cycles.
  spi.busy_event = schedule(m, m.clock + (u64{64} << (spi.spicnt & 3)), EventSource::spi, 0);
}

void spi_transfer_done(Machine& m) {
  m.spi.busy = false;
  if ((m.spi.spicnt & 0x4000) != 0) raise_irq(m, Cpu::arm7, kIrqSpi);
  ++m.progress;
}

// Leaves out `busy_event` and `bytes`. Values are widened to u64 because each list needs one
// element type.
void mix_spi_state(StateMix& h, const Machine& m) {
  const SpiBus& s = m.spi;
  const FirmwareFlash& f = s.firmware;
  const PowerManagement& p = s.power;
  const TouchScreenController& t = s.touch;
  for (u64 v : {u64{s.spicnt}, u64{s.data}, u64{s.busy}, u64{static_cast<u8>(f.state)}, u64{static_cast<u8>(f.command)},
                u64{f.address}, u64{f.address_bytes}, u64{f.write_enable}})
    h.value(v);
  h.span(p.registers, sizeof(p.registers));
  for (u64 v : {u64{static_cast<u8>(p.state)}, u64{p.index}, u64{p.read}, u64{t.shift}, u64{t.pen_down}, u64{t.pen_x},
                u64{t.pen_y}, u64{s.rcnt}, m.microphone.conversions.load(std::memory_order_relaxed)})
    h.value(v);
}

}  // namespace mvale
