/*
 * Exchanges bytes with the firmware flash, the power management chip and the touch controller
 * through the ARM7's two SPI registers. A data write makes the bus busy and queues an event; the
 * reply is read once advance has handled it. Chip select held between bytes makes them one
 * command, and releasing it makes the next byte a command again. The last test checks the text of
 * each stop.
 */
#include "system/spi.h"

#include <gtest/gtest.h>

#include "../cpu/stop_catcher.h"
#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kSpicnt = 0x040001C0;
constexpr u32 kSpidata = 0x040001C2;
constexpr u16 kEnable = 0x8000;
constexpr u16 kHold = 0x0800;

class Spi : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Neighbouring bytes differ, so a read that is off by one shows: image[0x102] is 0x0E and
    // image[0x103] is 0x15.
    for (u32 i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 7);
    // The machine keeps a pointer to the fixture's image, so the image has to stay in place while
    // firmware is read.
    machine->firmware_image = &image;
  }

  // One byte exchanged on `device`, then the bus's busy time passed.
  u8 exchange(u32 device, u8 byte, bool hold) {
    write(arm7(), kSpicnt, 2, kEnable | (hold ? kHold : 0) | device << 8);
    // The bus ignores writes while it is busy, so the wait below has to finish before the next
    // exchange.
    write(arm7(), kSpidata, 2, byte);
    while (machine->spi.busy) advance(*machine);
    return static_cast<u8>(read(arm7(), kSpidata, 2));
  }

  u32 conversion(u8 command) {
    exchange(2, command, true);
    u32 high = exchange(2, 0, true);
    u32 low = exchange(2, 0, false);
    // The 12 bits arrive after one leading zero: seven in the first byte, five at the top of the
    // second. For 0x55 and 0xE0 this gives 0xAA0 | 0x1C = 0xABC.
    return (high << 5) | (low >> 3);
  }

  Bytes image = Bytes(0x40000);
};

TEST_F(Spi, AFirmwareReadStreamsBytesWhileChipSelectIsHeld) {
  exchange(1, 0x03, true);
  exchange(1, 0x00, true);
  exchange(1, 0x01, true);
  exchange(1, 0x02, true);
  EXPECT_EQ(exchange(1, 0, true), image[0x102]);
  EXPECT_EQ(exchange(1, 0, true), image[0x103]);
  EXPECT_EQ(exchange(1, 0, false), image[0x104]);  // released with this byte
  EXPECT_EQ(exchange(1, 0x06, false), 0);          // a command again: WREN
  exchange(1, 0x05, true);
  EXPECT_EQ(exchange(1, 0, false), 2);  // RDSR: write enable, never busy
  EXPECT_EQ(machine->spi.bytes, 10u);
}

TEST_F(Spi, BusyTimeAndWritesWhileBusy) {
  Machine& m = *machine;
  // Rate 3, the firmware as device, and the interrupt at the end of the transfer.
  write(arm7(), kSpicnt, 2, kEnable | 3 | 1u << 8 | 0x4000);
  write(arm7(), kSpidata, 2, 0x05);
  ASSERT_TRUE(m.spi.busy);
  EXPECT_EQ(read(arm7(), kSpicnt, 2) & 0x80, 0x80u);
  write(arm7(), kSpidata, 2, 0x06);  // ignored: no new event, no new byte
  EXPECT_EQ(m.spi.bytes, 1u);
  write(arm7(), kSpicnt, 2, 0);  // ignored while busy
  EXPECT_EQ(m.spi.spicnt & 0x8000, 0x8000);
  u64 spi_time = 0;
  // Display events are queued as well, so the SPI event is picked out by its source.
  for (const SchedulerEvent& queued : m.events.heap)
    if (queued.source == EventSource::spi) spi_time = queued.time;
  // Eight bits at 64 cycles each at rate 3.
  EXPECT_EQ(spi_time, 512u);
  while (m.spi.busy) advance(m);
  EXPECT_EQ(m.clock, 512u);
  EXPECT_NE(m.irq.if_[Cpu::arm7] & (1u << 23), 0u);
}

TEST_F(Spi, PowerManagementRegisters) {
  // Bit 7 of the first byte asks for a read and the low bits choose the register; the second byte
  // carries the value.
  EXPECT_EQ(exchange(0, 0x80, true), 0);
  EXPECT_EQ(exchange(0, 0, false), 0x0D);
  exchange(0, 0x02, true);
  exchange(0, 0xFF, false);
  exchange(0, 0x82, true);
  // Of the 0xFF written, register 2 keeps only bit 0. Register 3, below, keeps bits 0 and 1.
  EXPECT_EQ(exchange(0, 0, false), 1);
  exchange(0, 0x03, true);
  exchange(0, 0xFF, false);
  EXPECT_EQ(machine->spi.power.registers[3], 3);
}

TEST_F(Spi, TouchConversionsFollowThePen) {
  Machine& m = *machine;
  EXPECT_EQ(conversion(0xD0), 0u);      // X, pen up
  EXPECT_EQ(conversion(0x90), 0xFFFu);  // Y
  EXPECT_EQ(conversion(0xC0), 0xFFFu);  // Z2
  EXPECT_EQ(conversion(0x80), 0x6ACu);
  EXPECT_EQ(conversion(0xF0), 0x73Au);
  EXPECT_EQ(conversion(0xE0), 2048u);  // the microphone, amplifier off
  EXPECT_EQ(m.microphone.conversions_amplifier_off, 1u);
  // Pixels become sixteenths, cut to whole numbers: 255.9 x 16 = 4094.4 gives 4094, and 191.9 x 16
  // = 3070.4 gives 3070.
  set_touch_pen(m, true, 255.9f, 191.9f);
  EXPECT_EQ(conversion(0xD0), 4094u);
  EXPECT_EQ(conversion(0x90), 3070u);
  EXPECT_EQ(conversion(0xB0), 0x200u);
  EXPECT_EQ(conversion(0xC0), 0x400u);
  // Positions off the screen are clamped to the 12-bit range: 4800 becomes 4095 and -64 becomes 0.
  set_touch_pen(m, true, 300.0f, -4.0f);
  EXPECT_EQ(m.spi.touch.pen_x, 4095);
  EXPECT_EQ(m.spi.touch.pen_y, 0);
  // The reply bytes of a 12-bit Y conversion of 0xABC.
  m.spi.touch.pen_y = 0x0ABC;
  exchange(2, 0x90, true);
  EXPECT_EQ(exchange(2, 0, true), 0x55);
  EXPECT_EQ(exchange(2, 0, false), 0xE0);
  // 8-bit mode keeps the top eight bits.
  exchange(2, 0x98, true);
  // The top bits, 0xAB, still follow one leading zero, so the first byte is unchanged and the
  // second holds just the last bit.
  EXPECT_EQ(exchange(2, 0, true), 0x55);
  EXPECT_EQ(exchange(2, 0, false), 0x80);
}

// The uncalibrated formula, in Kelvin: K = (TP1 - TP0) x 8568 / 4096.
TEST_F(Spi, TemperatureReadingsGiveARoomTemperature) {
  const u32 tp0 = conversion(0x80), tp1 = conversion(0xF0);
  // Both readings are unsigned, so the subtraction below would wrap if tp1 were the smaller.
  ASSERT_GT(tp1, tp0);
  // 0x73A - 0x6AC = 142, which gives about 297.0 K, or 23.9 degrees Celsius.
  const double celsius = static_cast<double>(tp1 - tp0) * 8568.0 / 4096.0 - 273.15;
  EXPECT_GT(celsius, 20.0);
  EXPECT_LT(celsius, 28.0);
}

TEST_F(Spi, Stops) {
  using testing_support::stops;
  struct Case {
    u16 spicnt;
    u8 byte;
    const char* text;
  };
  const Case cases[] = {
      {kEnable | 3u << 8, 0, "SPI device 3 is reserved"},
      {kEnable | 0x0400, 0, "the SPI 16-bit transfer mode (GBATEK: bugged, only every second byte arrives)"},
      {kEnable | 1u << 8, 0x02,
       "a firmware flash command other than READ, RDSR, WREN and WRDI (the synthesised firmware is never written)"},
  };
  for (const Case& c : cases) {
    // A bus left busy by the case before would ignore these stores, and the expected stop would
    // not come.
    machine->spi.busy = false;
    EXPECT_TRUE(stops([&] {
      write(arm7(), kSpicnt, 2, c.spicnt);
      write(arm7(), kSpidata, 2, c.byte);
    }));
    EXPECT_EQ(stop_info().text, c.text);
    EXPECT_EQ(stop_info().cpu, 7u);
  }
  machine->firmware_image = nullptr;
  EXPECT_TRUE(stops([&] { exchange(1, 0x03, true); }));
  EXPECT_EQ(stop_info().text, "no firmware is loaded");
}

}  // namespace
}  // namespace mvale
