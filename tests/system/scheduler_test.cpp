/*
 * Queues events on a machine and checks what pop_event and advance make of them: the order they
 * leave in, the clock they set, and the progress, frame and interrupt counts they change. The
 * fixture empties the queue before a test starts, so a test that needs display events queues a
 * line itself or builds a new machine. Other tests set the clock by hand, because DISPSTAT and
 * VCOUNT are worked out from it when read. The last ones cover the stored pending flag and the
 * stop on an empty queue.
 */
#include "system/scheduler.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine_support.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

class Scheduler : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    clear_events(*machine);  // each test queues its own
  }
};

TEST_F(Scheduler, EqualTimesComeOutInTheOrderTheyWereScheduled) {
  Machine& m = *machine;
  schedule(m, 500, EventSource::wake, 1);
  schedule(m, 100, EventSource::wake, 2);
  schedule(m, 500, EventSource::wake, 3);
  schedule(m, 100, EventSource::wake, 4);
  schedule(m, 500, EventSource::wake, 5);
  schedule(m, 300, EventSource::wake, 6);
  std::vector<u32> order;
  SchedulerEvent e;
  while (pop_event(m, e)) order.push_back(e.arg);
  // Time decides first, then scheduling order: 2 and 4 at 100, 6 at 300, then 1, 3 and 5 at 500.
  EXPECT_EQ(order, (std::vector<u32>{2, 4, 6, 1, 3, 5}));
}

TEST_F(Scheduler, TheDisplayEventsAndTheDevicesEventsKeepOneOrder) {
  Machine& m = *machine;
  // Lines and HBlanks wait in slots of their own, the rest in the heap; a second line
  // event finds its slot taken and waits in the heap too.
  schedule(m, 500, EventSource::line, 1);
  schedule(m, 100, EventSource::wake, 2);
  schedule(m, 500, EventSource::hblank, 0);
  schedule(m, 100, EventSource::hblank, 1);
  schedule(m, 500, EventSource::line, 3);
  schedule(m, 300, EventSource::timer, 4);
  schedule(m, 100, EventSource::wake, 5);
  EXPECT_EQ(pending_events(m), 7u);
  EXPECT_EQ(next_event_time(m), 100u);
  std::vector<std::pair<EventSource, u32>> order;
  SchedulerEvent e;
  while (pop_event(m, e)) order.emplace_back(e.source, e.arg);
  const std::vector<std::pair<EventSource, u32>> expected = {
      {EventSource::wake, 2}, {EventSource::hblank, 1}, {EventSource::wake, 5}, {EventSource::timer, 4},
      {EventSource::line, 1}, {EventSource::hblank, 0}, {EventSource::line, 3}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(pending_events(m), 0u);
  // An empty queue reports the largest u64, so a loop that runs while next_event_time is at most
  // some cycle also ends when nothing is left.
  EXPECT_EQ(next_event_time(m), ~u64{0});
}

TEST_F(Scheduler, AdvanceHandlesEverythingDueAndNeverMovesTheClockBack) {
  Machine& m = *machine;
  m.clock = 1000;
  schedule(m, 400, EventSource::wake, 0);  // already passed
  schedule(m, 1000, EventSource::wake, 1);
  schedule(m, 1200, EventSource::wake, 0);
  u64 progress = m.progress;
  // One call handles both due events, at 400 and at 1000. The clock stays at 1000, since going to
  // the time of the late event would run it backwards.
  advance(m);
  EXPECT_EQ(m.clock, 1000u);
  EXPECT_EQ(pending_events(m), 1u);
  EXPECT_EQ(m.events.handled, 2u);
  EXPECT_EQ(m.progress, progress + 2);
  EXPECT_EQ(m.advances, 1u);
  // Nothing is due at 1000 any more, so this call jumps to the next event's time.
  advance(m);
  EXPECT_EQ(m.clock, 1200u);
  EXPECT_EQ(m.events.by_source[static_cast<u32>(EventSource::wake)], 3u);
}

TEST_F(Scheduler, AnIdleSoundStepIsNoProgress) {
  Machine& m = *machine;
  schedule(m, 10, EventSource::sound, 0);
  u64 progress = m.progress;
  advance(m);
  // The event counts as handled but not as progress, unlike the wake events above, which add one
  // each.
  EXPECT_EQ(m.progress, progress);
  EXPECT_EQ(m.events.handled, 1u);
}

TEST_F(Scheduler, LinesQueueTheirHblanksAndTheNextLineAcrossTheFrame) {
  Machine& m = *machine;
  m.display.dispstat[Cpu::arm9] = 0x08;  // VBlank IRQ on the ARM9 only
  m.display.dispstat[Cpu::arm7] = 0x30;  // HBlank and VCOUNT match on the ARM7
  m.display.vcount_setting[Cpu::arm7] = 262;
  schedule(m, 261 * kCyclesPerLine, EventSource::line, 261);
  advance(m);
  ASSERT_EQ(pending_events(m), 3u);
  while (m.clock < kCyclesPerFrame) advance(m);  // line 262, then line 0 of the next frame
  EXPECT_EQ(m.clock, kCyclesPerFrame);
  EXPECT_EQ(m.irq.if_[Cpu::arm7], 4u | 2u);  // the match at line 262 and the HBlanks before it
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0u);
  EXPECT_EQ(m.frames, 0u);
  while (m.clock < kCyclesPerFrame + kVblankLine * kCyclesPerLine) advance(m);
  EXPECT_EQ(m.frames, 1u);
  EXPECT_EQ(m.display.vblank_irqs[Cpu::arm9], 1u);
  EXPECT_EQ(m.display.vblank_irqs[Cpu::arm7], 0u);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 1u);
}

TEST_F(Scheduler, TheFrameLimitStopsAtTheVblankThatReachesIt) {
  // The new machine has its display events queued, which SetUp cleared from the first one. Without
  // them the loops below would never reach a VBlank.
  make({.frame_limit = 2});
  Machine& m = *machine;
  while (m.frames < 1) advance(m);
  EXPECT_EQ(m.stop.load(), 0);
  while (m.frames < 2) advance(m);
  EXPECT_EQ(m.stop.load(), 1);
  // The first VBlank is at 192 x 2130 = 408,960 and the second one frame of 560,190 cycles later,
  // at 969,150.
  EXPECT_EQ(m.clock, kCyclesPerFrame + kVblankLine * kCyclesPerLine);
}

TEST_F(Scheduler, DispstatFollowsTheClock) {
  Machine& m = *machine;
  struct Case {
    u64 clock;
    int cpu;
    u16 enables;
    u16 setting;
    u16 expected;
  };
  // Bit 0 is VBlank, bit 1 HBlank and bit 2 the line match. The setting's low eight bits land in
  // bits 8-15 and its ninth in bit 7: 262 is 0x106, which gives 0x0600 | 0x80, and the match adds
  // 4 to make 0x0684.
  const Case cases[] = {
      {0, 0, 0x38, 0, 0x0038 | 4},  // line 0 matches a setting of 0
      {0, 1, 0x08, 5, 0x0508},      // no flags at clock 0
      {1606, 0, 0, 9, 0x0902},      // the ARM9's HBlank starts at 1606
      {1606, 1, 0, 9, 0x0900},      // the ARM7's at 1613
      {1613, 1, 0, 9, 0x0902},
      {192 * 2130, 0, 0, 0, 0x0001},         // VBlank from line 192
      {261 * 2130 + 2129, 0, 0, 0, 0x0003},  // to line 261
      {262 * 2130, 0, 0, 262, 0x0684},       // 262: no VBlank flag, bit 7 and 0x06 for the setting
      {kCyclesPerFrame + 3 * 2130, 1, 0, 3, 0x0304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "clock " << c.clock << " cpu " << c.cpu);
    m.clock = c.clock;
    const Cpu cpu = cpu_at_slot(static_cast<u32>(c.cpu));
    m.display.dispstat[cpu] = c.enables;
    m.display.vcount_setting[cpu] = c.setting;
    EXPECT_EQ(dispstat_value(m, cpu), c.expected);
  }
}

TEST_F(Scheduler, VcountIsTheLineForEveryCycleOfAFrame) {
  Machine& m = *machine;
  // The second base, 1000 frames on, shows that only the clock's place within its frame counts.
  for (u64 base : {u64{0}, kCyclesPerFrame * 1000}) {
    for (u64 cycle = 0; cycle < kCyclesPerFrame; ++cycle) {
      m.clock = base + cycle;
      ASSERT_EQ(vcount_value(m), cycle / kCyclesPerLine) << cycle;
    }
  }
  m.clock = 560189;
  EXPECT_EQ(vcount_value(m), 262u);
  m.clock = 560190;
  EXPECT_EQ(vcount_value(m), 0u);
}

TEST_F(Scheduler, PendingNeedsImeIeAndIfAndAClearIBit) {
  Machine& m = *machine;
  Context& c = m.contexts[Cpu::arm7];
  c.cpsr = kModeSys;
  m.irq.ime[Cpu::arm7] = 1;
  m.irq.ie[Cpu::arm7] = 0x10000;
  // Bit 0 is not enabled in IE, so this request leaves the CPU not pending.
  raise_irq(m, Cpu::arm7, 0x1);
  EXPECT_EQ(c.pending, 0u);
  raise_irq(m, Cpu::arm7, 0x10000);
  EXPECT_EQ(c.pending, 1u);
  // The pending flag is a stored result. raise_irq refreshes it, but after a direct change to CPSR
  // or IME it is stale until update_pending runs.
  c.cpsr |= kCpsrI;
  update_pending(m, Cpu::arm7);
  EXPECT_EQ(c.pending, 0u);
  c.cpsr = kModeSys;
  m.irq.ime[Cpu::arm7] = 0;
  update_pending(m, Cpu::arm7);
  EXPECT_EQ(c.pending, 0u);
}

using SchedulerDeath = Scheduler;

TEST_F(SchedulerDeath, AnEmptyHeapWhileBothWaitIsAHang) {
  // SetUp left the queue empty, so advance has no time to move to. EXPECT_EXIT runs it in a child
  // process and matches the exit code and the text on stderr.
  machine->slots[Cpu::arm9].started = 1;
  EXPECT_EXIT(advance(*machine), testing::ExitedWithCode(kStopExitCode),
              "\"cpu\": \"arm9\".*\"reason\": \"hang\".*no event is pending");
}

}  // namespace
}  // namespace mvale
