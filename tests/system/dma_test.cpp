/*
 * Drives the DMA channels of both CPUs through their I/O registers and checks what lands in main
 * RAM. The fixture's setup() writes source, destination and control in that order, so the last
 * write starts or arms the channel. An immediate transfer can be read back at once; for the other
 * timings the tests fire the start events by hand with dma_start_timing and dma_line_start.
 * Besides memory they check the running totals of transfers and units, the armed flag and the
 * latched source.
 */
#include "system/dma.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/arena.h"
#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

constexpr u32 kSad = 0x040000B0;  // channel c at + 12c
constexpr u32 kEnable = 0x8000;
constexpr u32 kWords32 = 0x400;
constexpr u32 kRepeat = 0x200;

class DmaTest : public MachineTest {
 protected:
  u8* ram() { return machine->ds_memory->host() + kDsMainRam; }
  u32 ram_word(u32 address) {
    u32 v;
    // The mask folds a bus address into the 4 MB of main RAM, so 0x02001000 becomes offset 0x1000.
    std::memcpy(&v, ram() + (address & 0x3FFFFF), 4);
    return v;
  }
  void set_ram_word(u32 address, u32 v) { std::memcpy(ram() + (address & 0x3FFFFF), &v, 4); }
  // The count must fit in 16 bits, or it would spill into the control bits above it.
  void setup(Context& c, u32 channel, u32 source, u32 destination, u32 count, u32 control) {
    u32 base = kSad + 12 * channel;
    write(c, base, 4, source);
    write(c, base + 4, 4, destination);
    write(c, base + 8, 4, control << 16 | count);  // CNT_L first, then the enabling CNT_H
  }
};

TEST_F(DmaTest, AnImmediateCopyAndAFillMoveExactlyTheirUnits) {
  Machine& m = *machine;
  for (u32 i = 0; i < 8; ++i) set_ram_word(0x02001000 + 4 * i, 0x01010101 * (i + 1));
  setup(arm9(), 0, 0x02001000, 0x02002000, 8, kEnable | kWords32);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(ram_word(0x02002000 + 4 * i), 0x01010101 * (i + 1)) << i;
  // Eight words end at 0x0200201F, so this is the first word past the copy.
  EXPECT_EQ(ram_word(0x02002020), 0u);
  EXPECT_EQ(read(arm9(), kSad + 10, 2) & kEnable, 0u);  // done: disabled
  write(arm9(), 0x040000E4, 4, 0xBEEF5A5A);             // DMA1FILL as a fixed 16-bit source
  // 0x100 holds the source still, and without kWords32 a unit is 16 bits: the low half of the fill
  // register goes to 0x02003002 up to 0x0200300A.
  setup(arm9(), 1, 0x040000E4, 0x02003002, 5, kEnable | 0x100);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(ram()[0x3002 + 2 * i] | ram()[0x3003 + 2 * i] << 8, 0x5A5A) << i;
  EXPECT_EQ(ram()[0x300C], 0u);
  EXPECT_EQ(m.dma.transfers, 2u);
  EXPECT_EQ(m.dma.units, 13u);
}

TEST_F(DmaTest, WordCountZeroMovesTheWholeRangeAndAnOddSourceIsRoundedDown) {
  Machine& m = *machine;
  setup(arm9(), 3, 0x02000000, 0x02000000, 0, kEnable | kWords32 | 0x100);  // fixed source: 0x200000 words
  EXPECT_EQ(m.dma.units, 0x200000u);
  ram()[0x100] = 0x34;
  ram()[0x101] = 0x12;
  // Bit 0 is dropped from both addresses of a 16-bit unit: 0x101 reads at 0x100 and 0x201 writes
  // at 0x200.
  setup(arm7(), 0, 0x02000101, 0x02000201, 1, kEnable);
  EXPECT_EQ(ram()[0x200] | ram()[0x201] << 8, 0x1234);
  EXPECT_EQ(m.dma.units, 0x200001u);
}

TEST_F(DmaTest, AnEnabledChannelIsNotRestartedByAnotherEnablingWrite) {
  Machine& m = *machine;
  setup(arm9(), 2, 0x02001000, 0x02002000, 4, kEnable | kWords32 | 1 << 11);  // VBlank: armed
  EXPECT_TRUE(m.dma.channel[Cpu::arm9][2].armed);
  // Offset 24 is channel 2's source register. The channel latched its source when it was enabled,
  // so the new value must not reach the transfer.
  write(arm9(), kSad + 24, 4, 0x02005000);
  write(arm9(), kSad + 34, 2, kEnable | kWords32 | 1 << 11 | 0x4000);  // IRQ bit added, still armed
  EXPECT_EQ(m.dma.channel[Cpu::arm9][2].current_source, 0x02001000u);
  EXPECT_EQ(m.dma.units, 0u);
  set_ram_word(0x02001000, 77);
  // Without the repeat bit, one start ends the channel. The interrupt is raised although its bit
  // arrived only with the second control write.
  dma_start_timing(m, DmaStart::vblank);
  EXPECT_EQ(ram_word(0x02002000), 77u);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0x400u);  // channel 2's interrupt
  EXPECT_FALSE(m.dma.channel[Cpu::arm9][2].armed);
}

TEST_F(DmaTest, ARepeatingHblankChannelReloadsItsDestinationAndGoesOnWithItsSource) {
  Machine& m = *machine;
  for (u32 i = 0; i < 4; ++i) set_ram_word(0x02001000 + 4 * i, 10 + i);
  // Destination control 3 (reload), repeat, HBlank, one word a start.
  setup(arm9(), 0, 0x02001000, 0x02002000, 1, kEnable | kWords32 | kRepeat | 2 << 11 | 0x60);
  // The starts write 10, 11 and 12 to the same address, while the source advances by 4 each time
  // to 0x0200100C.
  for (u32 i = 0; i < 3; ++i) dma_start_timing(m, DmaStart::hblank);
  EXPECT_EQ(ram_word(0x02002000), 12u);  // the same word each time, the source moving on
  EXPECT_EQ(m.dma.channel[Cpu::arm9][0].current_source, 0x0200100Cu);
  EXPECT_TRUE(m.dma.channel[Cpu::arm9][0].armed);
}

TEST_F(DmaTest, ADisplayStartChannelIsDisarmedAtLine194) {
  Machine& m = *machine;
  setup(arm9(), 1, 0x02001000, 0x02002000, 1, kEnable | kWords32 | kRepeat | 3 << 11);
  dma_line_start(m, 1);
  EXPECT_EQ(m.dma.transfers, 0u);
  dma_line_start(m, 2);
  dma_line_start(m, 193);
  EXPECT_EQ(m.dma.transfers, 2u);
  dma_line_start(m, 194);
  EXPECT_FALSE(m.dma.channel[Cpu::arm9][1].armed);
  EXPECT_EQ(read(arm9(), kSad + 22, 2) & kEnable, 0u);
  dma_line_start(m, 2);
  EXPECT_EQ(m.dma.transfers, 2u);
}

TEST_F(DmaTest, UnmodelledStartTimingsStopWithTheirSentences) {
  make({.survey = true});
  struct {
    Context* c;
    u32 control;
    const char* text;
  } const kCases[] = {
      {&arm9(), kEnable | 4 << 11, "DMA start timing 4 or 6 (main memory display or GBA slot) is not implemented yet"},
      {&arm9(), kEnable | 6 << 11, "DMA start timing 4 or 6 (main memory display or GBA slot) is not implemented yet"},
      {&arm7(), kEnable | 3 << 12, "ARM7 DMA start timing 3 (GBA slot or wireless) is not implemented yet"},
  };
  for (const auto& k : kCases) {
    machine->survey.clear();
    setup(*k.c, 1, 0x02001000, 0x02002000, 9, k.control);
    ASSERT_EQ(machine->survey.size(), 1u) << k.text;
    const SurveyEntry& e = machine->survey[0];
    EXPECT_NE(e.name.find(k.text), std::string::npos) << e.name;
    EXPECT_EQ(e.address, 0x040000C4u);
    EXPECT_EQ(e.width, 4u);
    // The survey records the whole 32-bit control write: for timing 4 on the ARM9 that is
    // 0xA0000009, with the count of 9 in the low half.
    EXPECT_EQ(e.value, (k.control & (k.c == &arm9() ? 0xFFE0u : 0xF7E0u)) << 16 | 9u);
    // Clears the enable bit, so that the next case's setup is a fresh enable and not a write to a
    // running channel.
    write(*k.c, kSad + 22, 2, 0);
  }
}

}  // namespace
}  // namespace mvale
