#include "system/spi.h"

#include <algorithm>
#include <cmath>

#include "cpu/io_addresses.h"
#include "cpu/stop.h"
#include "diagnostics/state_hash.h"
#include "system/io_table.h"
#include "system/keypad.h"
#include "system/machine.h"
#include "system/memory_control.h"
#include "system/power_control.h"
#include "system/rtc.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kIrqSpi = 1u << 23;

[[noreturn]] void spi_stop(Machine& m, u32 address, u32 width, u32 value, const char* text) {
  guest_stop(m.contexts[Cpu::arm7], StopReason::UnimplementedRegisterBit,
             StopDetail{.address = address, .width = width, .value = value, .text = text});
}

// Chip select ended: every device waits for a new command.
void release_chip_select(SpiBus& spi) {
  spi.firmware_state = 0;
  spi.power_state = 0;
  spi.touch_shift = 0;
}

u8 power_management_byte(SpiBus& spi, u8 b) {
  if (spi.power_state == 0) {
    spi.power_register = b & 0x7F;
    spi.power_read = (b & 0x80) != 0;
    spi.power_state = 1;
    return 0;
  }
  u32 index = spi.power_register & 3;
  if (spi.power_read) return spi.power_registers[index];
  if (index == 0) spi.power_registers[0] = b & 0x7F;
  if (index == 2) spi.power_registers[2] = b & 1;
  if (index == 3) spi.power_registers[3] = b & 3;
  return 0;
}

u8 firmware_byte(Machine& m, u8 b) {
  SpiBus& spi = m.spi;
  if (m.firmware_image == nullptr || m.firmware_image->empty())
    spi_stop(m, io::kSpidata, 1, b, "no firmware is loaded");
  switch (spi.firmware_state) {
    case 0:
      spi.firmware_command = b;
      if (b == 0x03) {
        spi.firmware_state = 1;
        spi.firmware_address = 0;
        spi.firmware_address_bytes = 0;
      } else if (b == 0x04) {
        spi.firmware_write_enable = false;
      } else if (b == 0x05) {
        spi.firmware_state = 3;
      } else if (b == 0x06) {
        spi.firmware_write_enable = true;
      } else {
        spi_stop(m, io::kSpidata, 1, b,
                 "a firmware flash command other than READ, RDSR, WREN and WRDI (the synthesised firmware is never "
                 "written)");
      }
      return 0;
    case 1:
      spi.firmware_address = (spi.firmware_address << 8) | b;
      if (++spi.firmware_address_bytes == 3) spi.firmware_state = 2;
      return 0;
    case 2: {
      const Bytes& image = *m.firmware_image;
      u8 reply = image[spi.firmware_address % image.size()];
      ++spi.firmware_address;
      return reply;
    }
    default: return static_cast<u8>(spi.firmware_write_enable ? 2 : 0);
  }
}

u32 read_spicnt(Machine& m, Cpu, u32) { return (m.spi.busy ? 0x80u : 0u) | m.spi.spicnt; }
void write_spicnt(Machine& m, Cpu, u32, u32 v) {
  SpiBus& spi = m.spi;
  if (spi.busy) return;
  u16 next = static_cast<u16>(v & 0xCF03);
  bool same_device = (next & 0x8000) != 0 && ((next >> 8) & 3) == ((spi.spicnt >> 8) & 3);
  spi.spicnt = next;
  if (!same_device) release_chip_select(spi);
}

u32 read_spidata(Machine& m, Cpu, u32) { return m.spi.data; }
void write_spidata(Machine& m, Cpu, u32, u32 v) { spi_data_write(m, static_cast<u8>(v)); }

u32 read_rcnt(Machine& m, Cpu, u32) { return m.spi.rcnt; }
void write_rcnt(Machine& m, Cpu, u32, u32 v) { m.spi.rcnt = static_cast<u16>(v); }

u16 pen_units(float pixels, u16 high) {
  float units = std::floor(16.0f * pixels);
  return static_cast<u16>(std::clamp(units, 0.0f, static_cast<float>(high)));
}

}  // namespace

void register_serial_and_key_registers(std::vector<IoRegister>& rows) {
  spu_registers(rows);
  rows.push_back(io_row(io::kSpicnt, 2, kIoArm7, "SPICNT", "spi", &read_spicnt, &write_spicnt));
  rows.push_back(io_merged(io_row(io::kSpidata, 2, kIoArm7, "SPIDATA", "spi", &read_spidata, &write_spidata)));
  rtc_registers(rows);
  rows.push_back(io_ignored(io_row(0x04000134, 2, kIoArm7, "RCNT", "input", &read_rcnt, &write_rcnt)));
  keypad_registers(rows);
  arm7_power_registers(rows);
  arm7_memory_registers(rows);
}

void spi_data_write(Machine& m, u8 b) {
  SpiBus& spi = m.spi;
  if ((spi.spicnt & 0x8000) == 0 || spi.busy) return;
  if ((spi.spicnt & 0x0400) != 0)
    spi_stop(m, io::kSpidata, 2, b, "the SPI 16-bit transfer mode (GBATEK: bugged, only every second byte arrives)");
  u8 reply = 0;
  switch ((spi.spicnt >> 8) & 3) {
    case 0: reply = power_management_byte(spi, b); break;
    case 1: reply = firmware_byte(m, b); break;
    case 2: reply = touch_controller_read(m, b); break;
    default: spi_stop(m, io::kSpicnt, 2, spi.spicnt, "SPI device 3 is reserved");
  }
  spi.data = reply;
  if ((spi.spicnt & 0x0800) == 0) release_chip_select(spi);
  ++spi.bytes;
  spi.busy = true;
  spi.busy_event = schedule(m, m.clock + (u64{64} << (spi.spicnt & 3)), EventSource::spi, 0);
}

void spi_transfer_done(Machine& m) {
  m.spi.busy = false;
  if ((m.spi.spicnt & 0x4000) != 0) raise_irq(m, Cpu::arm7, kIrqSpi);
  ++m.progress;
}

u8 touch_controller_read(Machine& m, u8 b) {
  SpiBus& spi = m.spi;
  u8 reply = static_cast<u8>(spi.touch_shift >> 24);
  spi.touch_shift <<= 8;
  if ((b & 0x80) == 0) return reply;
  u32 channel = (b >> 4) & 7;
  // Position and pressure conversions of a windowed run read the stylus timeline.
  if ((channel == 1 || channel == 3 || channel == 4 || channel == 5) && m.input_queue != nullptr) {
    TouchState pen = m.touch_timeline.sample(m.clock);
    set_touch_pen(m, pen.down != 0, pen.x, pen.y);
  }
  u32 value = 0;
  switch (channel) {
    case 0: value = 0x6AC; break;
    case 1: value = spi.pen_down ? spi.pen_y : 0xFFF; break;
    case 2: value = 0; break;
    case 3: value = spi.pen_down ? 0x200 : 0; break;
    case 4: value = spi.pen_down ? 0x400 : 0xFFF; break;
    case 5: value = spi.pen_down ? spi.pen_x : 0; break;
    case 6: value = m.microphone.sample(m.clock, (spi.power_registers[2] & 1) != 0, spi.power_registers[3]); break;
    default: value = 0x6D0; break;
  }
  trace_touch(m, static_cast<u16>(value), 1, static_cast<u8>(channel));
  spi.touch_shift = (value << 19) & ((b & 0x08) != 0 ? 0x7F800000u : 0x7FF80000u);
  return reply;
}

void set_touch_pen(Machine& m, bool down, float x, float y) {
  SpiBus& spi = m.spi;
  spi.pen_down = down;
  if (!down) return;
  spi.pen_x = pen_units(x, 4095);
  spi.pen_y = pen_units(y, 3071);
}

void mix_spi_state(StateMix& h, const Machine& m) {
  const SpiBus& s = m.spi;
  for (u64 v : {u64{s.spicnt}, u64{s.data}, u64{s.busy}, u64{s.firmware_state}, u64{s.firmware_command},
                u64{s.firmware_address}, u64{s.firmware_address_bytes}, u64{s.firmware_write_enable}})
    h.value(v);
  h.span(s.power_registers, sizeof(s.power_registers));
  for (u64 v : {u64{s.power_state}, u64{s.power_register}, u64{s.power_read}, u64{s.touch_shift}, u64{s.pen_down},
                u64{s.pen_x}, u64{s.pen_y}, u64{s.rcnt}, m.microphone.conversions.load(std::memory_order_relaxed)})
    h.value(v);
}

}  // namespace mvale
