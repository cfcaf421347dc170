/*
 * Reads and writes the wireless unit's registers and RAM as the ARM7 and checks values, mirrors,
 * transfer times and the microsecond counter. The fixture first powers the unit through POWCNT2,
 * without which an access stops the machine. Baseband and RF transfers set a busy flag that clears
 * when the clock is advanced, while the microsecond counter follows the clock directly. The last
 * test goes through accesses that must stop, comparing the text of each.
 */
#include "system/wifi.h"

#include <gtest/gtest.h>

#include "../cpu/stop_catcher.h"
#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::stops;

constexpr u32 kPowcnt2 = 0x04000304;
constexpr u32 kRegs = 0x04808000;

class WifiTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Bit 1 powers the wireless unit.
    write(arm7(), kPowcnt2, 2, 3);
  }
  u32 r(u32 offset, u32 width = 2) { return read(arm7(), kRegs + offset, width); }
  void w(u32 offset, u32 value, u32 width = 2) { write(arm7(), kRegs + offset, width, value); }
};

TEST_F(WifiTest, ChipIdRandomsAndMaskedRegisters) {
  EXPECT_EQ(r(0x000), 0x1440u);
  // Each read moves the generator on, so the values depend on how many reads came before. Here
  // each is the last one doubled and kept to 11 bits: 0x54C x 2 = 0xA98, which leaves 0x298.
  EXPECT_EQ(r(0x044), 0x54Cu);
  EXPECT_EQ(r(0x044), 0x298u);
  EXPECT_EQ(r(0x044), 0x530u);
  w(0x006, 0xFFFF);
  // Only the low seven bits of this register can be written.
  EXPECT_EQ(r(0x006), 0x007Fu);
  EXPECT_EQ(r(0x168), 0x800Du);
  w(0x004, 0x0001);  // W_MODE_RST: bit 0 rising restores 0x214 and 0x19C
  EXPECT_EQ(r(0x214), 9u);
  EXPECT_EQ(r(0x19C), 0x46u);
  w(0x02C, 0x1234);
  // Bit 14 resets a different group, which puts 0x02C back to 0x0707. The bit does not stay set:
  // the register reads 0 afterwards.
  w(0x004, 0x4000);
  EXPECT_EQ(r(0x02C), 0x0707u);
  EXPECT_EQ(r(0x004), 0u);
  w(0x1B0, 0xBEEF, 4);  // two whole registers
  // The low half goes to 0x1B0 and the high half, 0, to 0x1B2.
  EXPECT_EQ(r(0x1B0, 4), 0x0000BEEFu);
  EXPECT_TRUE(wifi_register_known(*machine, kRegs + 0x044));
  EXPECT_FALSE(wifi_register_known(*machine, kRegs + 0x046));
  EXPECT_TRUE(wifi_address_modelled(kRegs + 0x006));
  EXPECT_FALSE(wifi_address_modelled(kRegs + 0x002));
  EXPECT_TRUE(wifi_address_modelled(0x04804000));
}

// The 8K RAM at 0x04804000; 0x04806000-0x04807FFF mirror the registers (twice).
TEST_F(WifiTest, RamAndTheRegisterMirror) {
  write(arm7(), 0x04804000, 4, 0x11223344);
  // The word is stored low byte first as 44 33 22 11, so offset 1 holds 0x33 and offset 2 holds
  // 0x22.
  EXPECT_EQ(read(arm7(), 0x04804001, 1), 0x33u);
  EXPECT_EQ(machine->wifi->ram[2], 0x22);
  // This is the last halfword of the RAM; the next address is already the register mirror.
  write(arm7(), 0x04805FFE, 2, 0xABCD);
  EXPECT_EQ(machine->wifi->ram[0x1FFE], 0xCD);
  struct Case {
    u32 address;
    u32 value;
  };
  // The chip ID everywhere the registers appear; RF_DATA1 written at 0x04808000 + 0x17E.
  w(0x17E, 0x2468);
  const Case cases[] = {{kRegs, 0x1440},      {0x04806000, 0x1440}, {0x04807000, 0x1440},
                        {0x0480617E, 0x2468}, {0x0480717E, 0x2468}, {0x04804000, 0x3344}};
  for (const Case& c : cases) EXPECT_EQ(read(arm7(), c.address, 2), c.value) << std::hex << c.address;
  write(arm7(), 0x0480617E, 2, 0x1357);
  EXPECT_EQ(r(0x17E), 0x1357u);
  EXPECT_EQ(read(arm7(), 0x04804000, 4), 0x11223344u);  // the mirror's write left the RAM alone
  EXPECT_TRUE(wifi_address_modelled(0x04806000));
  EXPECT_TRUE(wifi_address_modelled(0x04805FFE));
  EXPECT_FALSE(wifi_address_modelled(0x04802000));
}

TEST_F(WifiTest, BasebandAndRfTransfers) {
  Machine& m = *machine;
  w(0x15A, 0x00AB);
  // W_BB_POWER starts as 0x800D, so the transfer is refused until the store of 0 below. The
  // refused one is not counted in the total at the end.
  EXPECT_TRUE(stops([&] { w(0x158, 0x5001); }));
  EXPECT_EQ(stop_info().text, "a baseband access while W_BB_POWER is not 0 (GBATEK: it must be 0000h)");
  w(0x168, 0);
  // The top digit is the direction, 5 to write and 6 to read, and the low bits are the baseband
  // register. The value to write has to be in 0x15A beforehand.
  w(0x158, 0x5001);
  EXPECT_EQ(m.wifi->baseband[1], 0xAB);
  EXPECT_EQ(r(0x15E), 1u);
  u64 start = m.clock;
  while (r(0x15E) != 0) advance(m);
  // A transfer keeps the busy flag set for 64 cycles. The data is there at once; only the flag
  // waits for the clock.
  EXPECT_EQ(m.clock, start + 64);
  w(0x158, 0x6001);
  EXPECT_EQ(r(0x15C), 0xABu);
  w(0x158, 0x5000);  // register 0 keeps its value
  w(0x158, 0x6000);
  EXPECT_EQ(r(0x15C), 0x6Du);
  w(0x17E, 0x5678);
  // Bits 2-6 hold the register, 0x16 >> 2 = 5, and bits 0-1 the top of an 18-bit value, here
  // 0x25678. This store starts the transfer, so the low 16 bits go into 0x17E first.
  w(0x17C, 0x0016);  // register 5, bits 16-17 = 2
  while (r(0x180) != 0) advance(m);
  // Bit 7 makes it a read and 5 << 2 = 0x14 names the register. The two top bits come back in the
  // same place, so 0x94 reads as 0x96.
  w(0x17C, 0x0094);  // read register 5
  EXPECT_EQ(r(0x17E), 0x5678u);
  EXPECT_EQ(r(0x17C), 0x0096u);
  EXPECT_EQ(wifi_baseband_transfers(m), 4u);
  EXPECT_EQ(wifi_rf_transfers(m), 2u);
}

TEST_F(WifiTest, TheMicrosecondCounter) {
  Machine& m = *machine;
  w(0x0E8, 1);
  m.clock += kClockRate;
  EXPECT_EQ(r(0x0F8, 4), 1'000'000u);
  m.clock += kCyclesPerFrame;
  // One frame is 560,190 / 33,513,982 of a second, or 16,715 whole microseconds.
  EXPECT_EQ(r(0x0F8, 4), 1'016'715u);
  w(0x0E8, 0);  // stopped: the value stays
  m.clock += kClockRate;
  EXPECT_EQ(r(0x0F8, 4), 1'016'715u);
  // Beyond 6.4 virtual days the product of cycles and 10^6 needs more than 64 bits.
  const u64 ten_days = kClockRate * 86'400 * 10;
  EXPECT_EQ(wifi_microseconds(ten_days), u64{864'000} * 1'000'000);
  // With the largest cycle count the product needs 84 bits, but the quotient still fits in 64.
  EXPECT_EQ(wifi_microseconds(~u64{0}), 550'419'346'579'274'035ull);
}

TEST_F(WifiTest, Stops) {
  struct Case {
    u32 address;
    u32 width;
    bool write;
    u32 value;
    const char* text;
  };
  const Case cases[] = {
      {0x04800000, 2, false, 0, "an access to the unused part of the wireless address range"},
      {0x04807FFE, 4, false, 0, "an access to the unused part of the wireless address range"},
      {kRegs + 0x006, 1, true, 1,
       "a byte write to the wireless hardware (GBATEK: ignored on the hardware, and the game never does it)"},
      {kRegs + 0x002, 2, false, 0, "a read of a wireless register that is not modelled (or write-only)"},
      {kRegs + 0x002, 2, true, 0, "a write to a wireless register that is not modelled (or read-only)"},
      {kRegs + 0x03C, 2, true, 1, "a write to W_POWERSTATE (the power-state queue is not modelled)"},
      {kRegs + 0x0AE, 2, true, 1, "a wireless transmit request (W_TXREQ_SET bits 0-2): transmitting is not modelled"},
      {kRegs + 0x0EA, 2, true, 1, "the wireless microsecond compare interrupt is not modelled"},
      {kRegs + 0x21C, 2, true, 1, "W_IF_SET (a forced wireless interrupt) is not modelled"},
      {kRegs + 0x158, 2, true, 0x5069, "a baseband register index above 68h"},
      {kRegs + 0x158, 2, true, 0x7001, "a W_BB_CNT direction other than 5 (write) and 6 (read)"},
      {kRegs + 0x158, 2, true, 0x604D,
       "a read of a baseband register whose value depends on other registers (4Dh, 64h)"},
  };
  // With W_BB_POWER left at its reset value, the baseband rows would stop on that check and not
  // reach their own.
  w(0x168, 0);
  for (const Case& c : cases) {
    EXPECT_TRUE(stops([&] {
      if (c.write)
        write(arm7(), c.address, c.width, c.value);
      else
        read(arm7(), c.address, c.width);
    })) << c.text;
    EXPECT_EQ(stop_info().text, c.text);
    // The stop's extra field tells a write, 1, from a read, 0.
    EXPECT_EQ(stop_info().detail.extra, c.write ? 1u : 0u) << c.text;
  }
  // This takes the power away, so it comes after the cases that need the unit running.
  write(arm7(), kPowcnt2, 2, 1);
  EXPECT_TRUE(stops([&] { r(0x000); }));
  EXPECT_EQ(stop_info().text, "the wireless hardware is unpowered (POWCNT2 bit 1 clear)");
  // The ARM9's accesses are not the wireless unit's: the I/O table has no rows there.
  EXPECT_TRUE(stops([&] { read(arm9(), kRegs, 2); }));
  EXPECT_EQ(stop_info().reason, StopReason::UnimplementedIo);
}

}  // namespace
}  // namespace mvale
