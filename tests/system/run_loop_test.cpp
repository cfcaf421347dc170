#include "system/cpu_fibers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/guest_tables.h"
#include "../cpu/stop_catcher.h"
#include "cpu/dispatch.h"
#include "cpu/report_names.h"
#include "cpu/runtime.h"
#include "host/fiber.h"
#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

constexpr u32 kDispstat = 0x04000004;
constexpr u32 kVcount = 0x04000006;
constexpr u32 kIpcsync = 0x04000180;
constexpr u32 kIpcfifocnt = 0x04000184;
constexpr u32 kIpcfifosend = 0x04000188;
constexpr u32 kIpcfiforecv = 0x04100000;
constexpr u32 kIe = 0x04000210;
constexpr u32 kIf = 0x04000214;
constexpr u32 kHaltcnt = 0x04000301;

// Entry points of the hand-written guest programs below.
constexpr u32 kPingArm9 = 0x02000000;
constexpr u32 kPongArm7 = 0x02380000;
constexpr u32 kReturnsArm9 = 0x02000100;
constexpr u32 kLogArm9 = 0x02000200;
constexpr u32 kLogArm7 = 0x02380200;
constexpr u32 kBurstArm9 = 0x02000300;
constexpr u32 kBurstArm7 = 0x02380300;

// What the guest programs saw, for the test to check.
struct Seen {
  u64 echoes = 0;
  u64 exchanges = 0;
  u64 vblank_lines = 0;  // times the ARM9's VCOUNT poll found line 192 anew
  u32 last_line = 0;
  std::vector<std::string> log;
};
Seen g_seen;

// The ARM9 answers each IPCSYNC value the ARM7 shows by showing it back, and
// otherwise waits on VCOUNT.
u32 ping_arm9(Context& c) {
  io_write(c, kDispstat, 2, 0x0008, kPingArm9);
  u32 echoed = 0;
  for (;;) {
    u32 in = io_read(c, kIpcsync, 2, kPingArm9 + 8) & 0xF;
    if (in != echoed) {
      echoed = in;
      ++g_seen.echoes;
      io_write(c, kIpcsync, 2, in << 8, kPingArm9 + 12);
    }
    u32 line = io_read(c, kVcount, 2, kPingArm9 + 16);
    if (line != g_seen.last_line && line == kVblankLine) ++g_seen.vblank_lines;
    g_seen.last_line = line;
    poll_wait(c, static_cast<u32>(PollKind::vcount), kVcount, kPingArm9 + 20);
  }
}

// The ARM7 shows a new value once a frame, waits for the echo, then halts until VBlank.
u32 pong_arm7(Context& c) {
  io_write(c, kDispstat, 2, 0x0008, kPongArm7);
  io_write(c, kIe, 4, 1, kPongArm7 + 4);
  for (u32 k = 1;; ++k) {
    u32 v = k & 0xF;
    io_write(c, kIpcsync, 2, v << 8, kPongArm7 + 8);
    while ((io_read(c, kIpcsync, 2, kPongArm7 + 12) & 0xF) != v)
      poll_wait(c, static_cast<u32>(PollKind::ipcsync), kIpcsync, kPongArm7 + 16);
    ++g_seen.exchanges;
    io_write(c, kHaltcnt, 1, 0x80, kPongArm7 + 20);
    io_write(c, kIf, 4, 1, kPongArm7 + 24);
  }
}

u32 returns_arm9(Context&) { return 0x02000404; }

// Each logs its turns and yields through IPCSYNC writes.
u32 log_arm9(Context& c) {
  for (int i = 0;; ++i) {
    g_seen.log.push_back("arm9 " + std::to_string(i));
    io_write(c, kIpcsync, 2, 0, kLogArm9);
  }
}
u32 log_arm7(Context& c) {
  for (int i = 0;; ++i) {
    g_seen.log.push_back("arm7 " + std::to_string(i));
    if (i == 2) current_machine()->stop = 1;
    io_write(c, kIpcsync, 2, 0, kLogArm7);
  }
}

// The ARM9 sends four words, then waits on VCOUNT; the ARM7 waits for its receive FIFO
// and takes every word it holds each time it finds it not empty.
u32 burst_arm9(Context& c) {
  io_write(c, kIpcfifocnt, 2, 0x8000, kBurstArm9);
  for (u32 i = 0; i < 4; ++i) {
    io_write(c, kIpcfifosend, 4, i, kBurstArm9 + 4);
    g_seen.log.push_back("arm9 sent " + std::to_string(i));
  }
  for (;;) poll_wait(c, static_cast<u32>(PollKind::vcount), kVcount, kBurstArm9 + 8);
}
u32 burst_arm7(Context& c) {
  io_write(c, kIpcfifocnt, 2, 0x8000, kBurstArm7);
  for (u32 taken = 0;;) {
    while ((io_read(c, kIpcfifocnt, 2, kBurstArm7 + 4) & 0x100) != 0)
      poll_wait(c, static_cast<u32>(PollKind::ipcfifo), kIpcfifocnt, kBurstArm7 + 4);
    u32 words = 0;
    for (; (io_read(c, kIpcfifocnt, 2, kBurstArm7 + 8) & 0x100) == 0; ++words)
      io_read(c, kIpcfiforecv, 4, kBurstArm7 + 12);
    g_seen.log.push_back("arm7 took " + std::to_string(words));
    taken += words;
    if (taken == 4) current_machine()->stop = 1;
  }
}

const DispatchEntry kArm9Entries[] = {
    {kPingArm9, &ping_arm9}, {kReturnsArm9, &returns_arm9}, {kLogArm9, &log_arm9}, {kBurstArm9, &burst_arm9}};
const DispatchEntry kArm7Entries[] = {{kPongArm7, &pong_arm7}, {kLogArm7, &log_arm7}, {kBurstArm7, &burst_arm7}};

const GuestTables& test_tables() {
  static const GuestTables tables = testing_support::build_guest_tables({.arm9 = kArm9Entries, .arm7 = kArm7Entries});
  return tables;
}

class RunLoop : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    tables_install(&test_tables());
    g_seen = Seen{};
  }
  void boot(u32 arm9_entry, u32 arm7_entry) {
    machine->entry[Cpu::arm9] = arm9_entry;
    machine->entry[Cpu::arm7] = arm7_entry;
    if (arm9_entry != 0) start_cpu(*machine, Cpu::arm9);
    if (arm7_entry != 0) start_cpu(*machine, Cpu::arm7);
  }
};

struct RunFigures {
  u64 clock, frames, rounds, advances, events, progress, slices[2], polls[2], halts[2], vblank_irqs[2];
  u64 echoes, exchanges, vblank_lines;
  bool operator==(const RunFigures&) const = default;
};

RunFigures figures(const Machine& m) {
  return {m.clock,
          m.frames,
          m.rounds,
          m.advances,
          m.events.handled,
          m.progress,
          {m.slots[Cpu::arm9].slices, m.slots[Cpu::arm7].slices},
          {m.slots[Cpu::arm9].polls, m.slots[Cpu::arm7].polls},
          {m.slots[Cpu::arm9].halts, m.slots[Cpu::arm7].halts},
          {m.display.vblank_irqs[Cpu::arm9], m.display.vblank_irqs[Cpu::arm7]},
          g_seen.echoes,
          g_seen.exchanges,
          g_seen.vblank_lines};
}

TEST_F(RunLoop, SixHundredFramesOfPollingAndPingPongEndWhereTheTimingSays) {
  make({.frame_limit = 600});
  boot(kPingArm9, kPongArm7);
  EXPECT_FALSE(run_emulation(*machine));
  Machine& m = *machine;
  // The 600th VBlank starts line 192 of frame 599.
  constexpr u64 kEnd = 599 * 560'190 + 192 * 2130;
  static_assert(kCyclesPerFrame == 560'190);
  EXPECT_EQ(m.clock, kEnd);
  EXPECT_EQ(m.frames, 600u);
  EXPECT_EQ(m.display.vblank_irqs[Cpu::arm9], 600u);
  EXPECT_EQ(m.display.vblank_irqs[Cpu::arm7], 600u);
  // Every line up to the last started, each with both HBlanks before the next.
  constexpr u64 kLines = kEnd / kCyclesPerLine;
  EXPECT_EQ(m.events.by_source[static_cast<u32>(EventSource::line)], kLines);
  EXPECT_EQ(m.events.by_source[static_cast<u32>(EventSource::hblank)], 2 * kLines);
  EXPECT_EQ(m.events.handled, 3 * kLines);
  // Nothing else happens at an event's time, so every event is a jump of its own.
  EXPECT_EQ(m.advances, 3 * kLines);
  // One exchange a frame: the first before the first VBlank, none after the last.
  EXPECT_EQ(g_seen.exchanges, 600u);
  EXPECT_EQ(g_seen.echoes, 600u);
  EXPECT_EQ(m.slots[Cpu::arm7].halts, 600u);
  EXPECT_EQ(g_seen.vblank_lines, 599u);
  EXPECT_EQ(m.slots[Cpu::arm7].state, CpuState::halted);
  EXPECT_EQ(m.slots[Cpu::arm9].state, CpuState::polling);
  EXPECT_EQ(m.slots[Cpu::arm9].poll_kind, PollKind::vcount);
  EXPECT_EQ(m.slots[Cpu::arm9].park_pc, kPingArm9 + 20);
  EXPECT_EQ(m.published_rounds.load(), m.rounds / 256 * 256);
  EXPECT_EQ(m.running_cpu, -1);

  RunFigures first = figures(m);
  make({.frame_limit = 600});
  g_seen = Seen{};
  boot(kPingArm9, kPongArm7);
  run_emulation(*machine);
  EXPECT_EQ(figures(*machine), first) << "a second run differs";
}

TEST_F(RunLoop, AStopRequestedBeforeTheFirstRoundRunsNothing) {
  make({.frame_limit = 3});
  boot(kPingArm9, kPongArm7);
  machine->stop = 1;
  EXPECT_TRUE(run_emulation(*machine));  // the frame limit was not reached
  EXPECT_EQ(machine->rounds, 0u);
  EXPECT_EQ(machine->slots[Cpu::arm9].slices + machine->slots[Cpu::arm7].slices, 0u);
  make({});
  boot(kPingArm9, kPongArm7);
  machine->stop = 1;
  EXPECT_TRUE(run_emulation(*machine));
}

TEST_F(RunLoop, AYieldLetsTheOtherCpuRunBeforeTheYielderGoesOn) {
  boot(kLogArm9, kLogArm7);
  EXPECT_TRUE(run_emulation(*machine));
  // The ARM9's yield gives the ARM7 the rest of the round; the ARM7's yield ends it,
  // and the ARM9 goes first in the next one. No time passes: both are always ready.
  EXPECT_EQ(g_seen.log, (std::vector<std::string>{"arm9 0", "arm7 0", "arm9 1", "arm7 1", "arm9 2", "arm7 2"}));
  EXPECT_EQ(machine->rounds, 3u);
  EXPECT_EQ(machine->advances, 0u);
  EXPECT_EQ(machine->clock, 0u);
}

TEST_F(RunLoop, ABurstOfFifoWordsReachesTheOtherCpuWholeOnceTheSenderWaits) {
  boot(kBurstArm9, kBurstArm7);
  EXPECT_TRUE(run_emulation(*machine));
  // Sending does not yield: the FIFO empties once, not after every word.
  EXPECT_EQ(g_seen.log,
            (std::vector<std::string>{"arm9 sent 0", "arm9 sent 1", "arm9 sent 2", "arm9 sent 3", "arm7 took 4"}));
  EXPECT_EQ(machine->ipc_fifo[Cpu::arm9].words_received, 4u);
  EXPECT_EQ(machine->clock, 0u);
}

TEST_F(RunLoop, RunnableFollowsTheParkingStates) {
  Machine& m = *machine;
  for (CpuSlot& slot : m.slots) slot.started = 1;
  m.slots[Cpu::arm9].state = m.slots[Cpu::arm7].state = CpuState::halted;
  m.irq.ie[Cpu::arm9] = m.irq.ie[Cpu::arm7] = 1;
  m.irq.if_[Cpu::arm9] = m.irq.if_[Cpu::arm7] = 1;
  // The ARM7's halt ends on IE AND IF alone; the ARM9's needs IME as well.
  EXPECT_FALSE(cpu_runnable(m, Cpu::arm9));
  EXPECT_TRUE(cpu_runnable(m, Cpu::arm7));
  m.irq.ime[Cpu::arm9] = 1;
  EXPECT_TRUE(cpu_runnable(m, Cpu::arm9));
  m.slots[Cpu::arm9].state = CpuState::polling;
  m.slots[Cpu::arm9].poll_progress = m.progress;
  EXPECT_FALSE(cpu_runnable(m, Cpu::arm9));
  ++m.progress;
  EXPECT_TRUE(cpu_runnable(m, Cpu::arm9));
  m.slots[Cpu::arm7].state = CpuState::timed_wait;
  m.slots[Cpu::arm7].wake_cycle = 100;
  m.clock = 99;
  EXPECT_FALSE(cpu_runnable(m, Cpu::arm7));
  m.clock = 100;
  EXPECT_TRUE(cpu_runnable(m, Cpu::arm7));
  m.slots[Cpu::arm7].state = CpuState::ready;
  m.slots[Cpu::arm7].started = 0;
  EXPECT_FALSE(cpu_runnable(m, Cpu::arm7));
}

TEST_F(RunLoop, APollIsNotResumedOverIdleSoundSteps) {
  boot(kPingArm9, 0);
  clear_events(*machine);
  for (u64 t = 100; t <= 500; t += 100) schedule(*machine, t, EventSource::sound, 0);
  // Nothing but idle sound steps: the poll never sees a change, and the heap runs dry.
  ASSERT_TRUE(testing_support::stops([&] { run_emulation(*machine); }));
  EXPECT_EQ(stop_info().reason, StopReason::Hang);
  EXPECT_EQ(machine->events.handled, 5u);
  EXPECT_EQ(machine->clock, 500u);
  EXPECT_EQ(machine->slots[Cpu::arm9].slices, 1u);
  EXPECT_EQ(machine->slots[Cpu::arm9].state, CpuState::polling);
}

TEST_F(RunLoop, ShortRunsNeverLookAtTheMemoryLimit) {
  make({.memory_limit = 1});
  boot(kLogArm9, kLogArm7);
  EXPECT_TRUE(run_emulation(*machine));  // three rounds: no check, no stop
  EXPECT_EQ(machine->published_rounds.load(), 0u);
}

TEST_F(RunLoop, InterruptEntryLeavesMaskedOrAbsentInterruptsAlone) {
  Context& c = arm9();
  c.pending = 0;
  irq_service(c, 0x02000010);
  c.pending = 1;
  c.cpsr = kModeSys | kCpsrI;
  irq_service(c, 0x02000010);
  EXPECT_EQ(c.pending, 0u);
}

TEST_F(RunLoop, ASurveyRunRecordsSoftwareInterruptsAndGoesOn) {
  make({.survey = true});
  arm7().r[0] = 0x1234;
  guest_swi(arm7(), 0x00, 0x00, 0x03800100, 0x03800104);
  guest_swi(arm7(), 0x00, 0x00, 0x03800200, 0x03800204);
  EXPECT_EQ(arm7().r[0], 0x1234u);
  ASSERT_EQ(machine->survey.size(), 1u);
  EXPECT_EQ(machine->survey[0].name, "SWI 0x00 " + std::string(swi_name(Cpu::arm7, 0)));
  EXPECT_EQ(machine->survey[0].group, "bios");
  EXPECT_EQ(machine->survey[0].count, 2u);
  EXPECT_EQ(machine->survey[0].pc, 0x03800100u);
}

using RunLoopDeath = RunLoop;

TEST_F(RunLoopDeath, TheMemoryLimitIsCheckedFromRound256) {
  make({.frame_limit = 1, .memory_limit = 1});
  boot(kPingArm9, kPongArm7);
  EXPECT_EXIT(run_emulation(*machine), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"memory_limit\".*passed the limit of the run");
}

TEST_F(RunLoopDeath, AnUnmodelledSoftwareInterruptStopsWithItsNumber) {
  EXPECT_EXIT(guest_swi(arm9(), 0x2A, 0x2A, 0x02000020, 0x02000024), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"unbound_swi\".*\"value\": \"0x0000002a\"");
}

TEST_F(RunLoopDeath, AFirstFunctionThatReturnsStops) {
  boot(kReturnsArm9, 0);
  EXPECT_EXIT(run_emulation(*machine), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"return_mismatch\".*\"pc\": \"0x02000100\".*\"address\": \"0x02000404\".*"
              "the CPU's first function returned");
}

TEST_F(RunLoopDeath, ParkingOutsideASliceStops) {
  EXPECT_EXIT(poll_wait(arm9(), 1, kVcount, 0x02000010), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"internal\".*parked outside its own slice");
}

TEST_F(RunLoopDeath, AFiberWhoseEntryReturnsEndsTheProcess) {
  EXPECT_EXIT(
      {
        host::Fiber* fiber = host::create_fiber(1 << 16, [](u64) {}, 0);
        host::switch_to_fiber(fiber);
      },
      testing::ExitedWithCode(3), "internal error: a fiber's entry function returned");
}

}  // namespace
}  // namespace mvale
