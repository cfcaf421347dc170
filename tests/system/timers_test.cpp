#include "system/timers.h"

#include <gtest/gtest.h>

#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

constexpr u32 kTm0 = 0x04000100;

class Timers : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    clear_events(*machine);  // only the timers' events
  }
  u32 tm(u32 n) { return kTm0 + 4 * n; }
  // Runs every event due up to `time` and leaves the clock there.
  void run_to(u64 time) {
    Machine& m = *machine;
    while (next_event_time(m) <= time) advance(m);
    m.clock = time;
  }
};

TEST_F(Timers, AnOverflowReloadsInterruptsAndCountsOnFromItsOwnTime) {
  Machine& m = *machine;
  m.clock = 100;
  write(arm9(), tm(0), 2, 0xFFF0);
  write(arm9(), tm(0) + 2, 2, 0xC1);  // start, IRQ, prescaler 64
  ASSERT_EQ(pending_events(m), 1u);
  EXPECT_EQ(next_event_time(m), 100u + 16 * 64);
  run_to(100 + 1023);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0u);
  EXPECT_EQ(read(arm9(), tm(0), 2), 0xFFFFu);
  run_to(100 + 1024 + 64 * 3 + 10);  // the clock passed the overflow before anyone looked
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 8u);
  EXPECT_EQ(m.timers.overflows, 1u);
  EXPECT_EQ(read(arm9(), tm(0), 2), 0xFFF3u);
  EXPECT_EQ(read(arm9(), tm(0) + 2, 2), 0xC1u);
}

TEST_F(Timers, ReadsCountByThePrescalerAndAStoppedTimerKeepsItsLatchedCount) {
  Machine& m = *machine;
  write(arm7(), tm(1) + 2, 2, 0x83);  // reload 0, prescaler 1024
  m.clock = 1023;
  EXPECT_EQ(read(arm7(), tm(1), 2), 0u);
  m.clock = 1024;
  EXPECT_EQ(read(arm7(), tm(1), 2), 1u);
  m.clock = 5 * 1024 + 7;
  write(arm7(), tm(1) + 2, 2, 0x03);  // stop
  m.clock = 100'000;
  EXPECT_EQ(read(arm7(), tm(1), 2), 5u);
  EXPECT_EQ(read(arm9(), tm(1), 2), 0u);  // the ARM9's timer 1 is another timer
}

TEST_F(Timers, OnlyTheInterruptBitKeepsTheEventANewPrescalerMakesItStale) {
  Machine& m = *machine;
  write(arm9(), tm(2) + 2, 2, 0x80);  // prescaler 1 from 0: overflow at 65536
  m.clock = 1000;
  write(arm9(), tm(2) + 2, 2, 0xC0);  // interrupts on, nothing else
  ASSERT_EQ(pending_events(m), 1u);
  m.clock = 0x8000;
  write(arm9(), tm(2) + 2, 2, 0xC1);  // prescaler 64: latched at 0x8000, no reload
  EXPECT_EQ(read(arm9(), tm(2), 2), 0x8000u);
  ASSERT_EQ(pending_events(m), 2u);
  run_to(0x10000);  // the first event is stale now
  EXPECT_EQ(m.timers.overflows, 0u);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0u);
  run_to(0x8000 + 0x8000 * 64);
  EXPECT_EQ(m.timers.overflows, 1u);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0x20u);
}

TEST_F(Timers, ACountUpTimerAtItsTopOverflowsWithTheTimerBelow) {
  Machine& m = *machine;
  write(arm9(), tm(1), 2, 0xFFFF);
  write(arm9(), tm(1) + 2, 2, 0xC4);  // count-up, IRQ: no event of its own
  EXPECT_EQ(pending_events(m), 0u);
  write(arm9(), tm(0), 2, 0xFFFE);
  write(arm9(), tm(0) + 2, 2, 0xC4);  // bit 2 means nothing for timer 0
  EXPECT_EQ(read(arm9(), tm(0) + 2, 2), 0xC0u);
  run_to(2);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0x18u);  // both together
  EXPECT_EQ(m.timers.overflows, 2u);
  EXPECT_EQ(read(arm9(), tm(1), 2), 0xFFFFu);
  run_to(4);
  EXPECT_EQ(read(arm9(), tm(1), 2), 0xFFFFu);  // overflowed again, reloaded again
  EXPECT_EQ(m.timers.overflows, 4u);
}

}  // namespace
}  // namespace mvale
