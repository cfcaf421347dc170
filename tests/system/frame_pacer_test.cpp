/*
 * Checks how the frame pacer ties emulated cycles to host time, using a fake clock so that no test
 * really waits. pacer_start sets the epoch, the host time of cycle 0, and the waits, resyncs and
 * pauses are judged by how that epoch and the fake clock move. The second half covers the lateness
 * records: pacer_record_vblank adds to them, and the stats, marks and windows read them back. The
 * clock's state is static, so SetUp resets it before each test.
 */
#include "system/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace mvale {
namespace {

// A host clock that the test moves: each reading advances it a little, so that
// spinning ends; sleeping jumps it to the deadline.
struct FakeHost {
  static inline s64 now = 0;
  // Tests that need exact times set this to 0. A wait that spins needs it above 0, or the clock
  // would never reach the target.
  static inline s64 tick = 1000;
  static inline std::vector<s64> sleeps;  // how long each sleep lasted
  static s64 read() {
    now += tick;
    return now;
  }
  // A deadline already past is recorded as a negative length and leaves the clock where it is, so
  // time never runs backwards.
  static void sleep_until(s64 deadline) {
    sleeps.push_back(deadline - now);
    if (deadline > now) now = deadline;
  }
};

class Pacer : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHost::now = 1'000'000'000'000;
    FakeHost::tick = 1000;
    FakeHost::sleeps.clear();
    pacer_set_host_time(&FakeHost::read, &FakeHost::sleep_until);
  }
  // The hooks are set without naming a pacer, so they would outlive this test if they were not
  // taken back.
  void TearDown() override { pacer_set_host_time(nullptr, nullptr); }

  // The cycle whose host time lies `ns` from now.
  static u64 cycle_in(const FramePacer& p, s64 ns) {
    // The cast rounds down to a whole cycle, so the result can lie up to 30 ns before the time
    // asked for. That time must not lie before the epoch, as a negative value has no u64 form.
    return static_cast<u64>(static_cast<double>(FakeHost::now + ns - p.epoch_ns.load()) * 33'513'982.0 / 1e9);
  }

  FramePacer pacer;
};

TEST_F(Pacer, VirtualCyclesFromHostTime) {
  EXPECT_EQ(pacer_virtual_cycles(pacer, FakeHost::now), 0u);  // before the start
  pacer_start(pacer, true);
  s64 epoch = pacer.epoch_ns.load();
  EXPECT_EQ(pacer_virtual_cycles(pacer, epoch), 0u);
  // Times before the epoch clamp to cycle 0 instead of wrapping to a huge unsigned value.
  EXPECT_EQ(pacer_virtual_cycles(pacer, epoch - 5), 0u);
  EXPECT_EQ(pacer_virtual_cycles(pacer, epoch + 1'000'000'000), 33'513'982u);
  EXPECT_EQ(pacer_cycle_ns(33'513'982), 1'000'000'000);
  // 560,190 cycles are one frame: 263 lines of 355 dots at 6 cycles each, about 16.7 ms.
  EXPECT_EQ(pacer_cycle_ns(560'190), 16'715'113);
  EXPECT_NE(pacer.lateness_us, nullptr);
}

TEST_F(Pacer, UnpacedNeverSleepsButAPauseHolds) {
  pacer_start(pacer, false);
  pacer_wait_until(pacer, cycle_in(pacer, 5'000'000), true);
  EXPECT_TRUE(FakeHost::sleeps.empty());
  EXPECT_EQ(pacer.waits, 0u);
  // Paused, the wait ticks every 2 ms until quit lets it go.
  pacer.paused = true;
  FakeHost::tick = 0;
  pacer.quit = false;
  // A lambda passed as a plain function pointer can't capture, so it reaches the pacer through
  // this static.
  static FramePacer* held = nullptr;
  held = &pacer;
  pacer_set_host_time(&FakeHost::read, [](s64 deadline) {
    FakeHost::sleep_until(deadline);
    // The third sleep sets quit, which ends a hold that would otherwise go on for ever.
    if (FakeHost::sleeps.size() == 3) held->quit = true;
  });
  pacer_wait_until(pacer, 0, false);
  EXPECT_EQ(FakeHost::sleeps, (std::vector<s64>{2'000'000, 2'000'000, 2'000'000}));
  EXPECT_EQ(pacer.activity.load(), 3u);
}

TEST_F(Pacer, FarBehindResynchronisesNearBehindRunsFree) {
  pacer_start(pacer, true);
  FakeHost::tick = 0;
  // Puts the host a second past the epoch, so that a cycle 300 ms in the past still has a positive
  // number.
  FakeHost::now += 1'000'000'000;
  u64 cycle = cycle_in(pacer, -300'000'000);
  s64 target = pacer.epoch_ns.load() + pacer_cycle_ns(cycle);
  pacer_wait_until(pacer, cycle, false);
  EXPECT_EQ(pacer.resyncs, 1u);
  // The epoch moves forward until the late cycle lies just 20 ms behind the host, a shift of 280
  // ms here.
  EXPECT_EQ(pacer.epoch_ns.load() + pacer_cycle_ns(cycle), FakeHost::now - 20'000'000);
  EXPECT_EQ(pacer.skip_until_ns, target + 1'000'000);
  EXPECT_TRUE(FakeHost::sleeps.empty());
  // 200 ms behind is not enough to resynchronise: the wait returns at once and the epoch stays.
  pacer_wait_until(pacer, cycle_in(pacer, -200'000'000), true);
  EXPECT_EQ(pacer.resyncs, 1u);
  EXPECT_TRUE(FakeHost::sleeps.empty());
  EXPECT_EQ(pacer.waits, 0u);
}

TEST_F(Pacer, BetweenVblanksOneWaitPerMillisecond) {
  pacer_start(pacer, true);
  FakeHost::tick = 0;
  u64 first = cycle_in(pacer, 2'000'000);
  pacer_wait_until(pacer, first, false);
  ASSERT_EQ(FakeHost::sleeps.size(), 1u);
  EXPECT_NEAR(static_cast<double>(FakeHost::sleeps[0]), 2'000'000.0, 30.0);  // to the target cycle
  // Half a millisecond of virtual time later: ahead of the host, yet no wait.
  pacer_wait_until(pacer, first + 16'757, false);
  EXPECT_EQ(FakeHost::sleeps.size(), 1u);
  EXPECT_EQ(pacer.waits, 1u);
}

TEST_F(Pacer, AVblankSleepsToAMillisecondBeforeThenSpins) {
  pacer_start(pacer, true);
  FakeHost::tick = 1000;
  // 0.6 ms is under the 1 ms kept for spinning, so there is no sleep; the clock gets there by
  // about 600 readings of 1 µs.
  u64 near = cycle_in(pacer, 600'000);
  pacer_wait_until(pacer, near, true);
  EXPECT_TRUE(FakeHost::sleeps.empty());
  EXPECT_GE(FakeHost::now, pacer.epoch_ns.load() + pacer_cycle_ns(near));
  u64 far = cycle_in(pacer, 5'000'000);
  pacer_wait_until(pacer, far, true);
  ASSERT_EQ(FakeHost::sleeps.size(), 1u);
  // 5 ms less the 1 ms left for spinning. The tolerance allows for the readings that move the
  // clock before the sleep.
  EXPECT_NEAR(static_cast<double>(FakeHost::sleeps[0]), 4'000'000.0, 2000.0);
  EXPECT_GE(FakeHost::now, pacer.epoch_ns.load() + pacer_cycle_ns(far));
  EXPECT_EQ(pacer.waits, 2u);
}

TEST_F(Pacer, APauseIsTakenOutOfTheRelation) {
  pacer_start(pacer, true);
  FakeHost::tick = 0;
  s64 epoch = pacer.epoch_ns.load();
  pacer_pause(pacer);
  pacer_pause(pacer);  // a second pause does not restart the count
  FakeHost::now += 3'000'000'000;
  pacer_resume(pacer);
  // The 3 s pause is added to the epoch, so the current cycle is the same after it as before.
  EXPECT_EQ(pacer.epoch_ns.load(), epoch + 3'000'000'000);
  EXPECT_FALSE(pacer.paused.load());
  pacer_resume(pacer);
  EXPECT_EQ(pacer.epoch_ns.load(), epoch + 3'000'000'000);
}

TEST_F(Pacer, WorstVblanksStayOrderedLargestFirst) {
  pacer_start(pacer, true);
  FakeHost::tick = 0;
  // In microseconds, one for each vblank, numbered from 1; the negative one comes early.
  const double lateness_us[] = {5, 9, 1, 9, -4};
  u64 cycle = 0;
  for (double late : lateness_us) {
    cycle += 560'190;
    FakeHost::now = pacer.epoch_ns.load() + pacer_cycle_ns(cycle) + static_cast<s64>(late * 1000);
    pacer_record_vblank(pacer, cycle);
  }
  // Of the two 9s the earlier vblank stays first. The early vblank takes no slot, so worst[4] is
  // still empty with number 0.
  EXPECT_EQ(pacer.worst[0].vblank, 2u);
  EXPECT_EQ(pacer.worst[1].vblank, 4u);
  EXPECT_EQ(pacer.worst[2].vblank, 1u);
  EXPECT_EQ(pacer.worst[3].vblank, 3u);
  EXPECT_EQ(pacer.worst[4].vblank, 0u);
  EXPECT_FLOAT_EQ(pacer.worst[1].late_us, 9.0f);
  PacerStats stats = pacer_lateness_stats(pacer);
  EXPECT_EQ(stats.vblanks, 5u);
  EXPECT_DOUBLE_EQ(stats.max, 9.0);
  // The early vblank counts in the mean: (5 + 9 + 1 + 9 - 4) / 5 = 4.
  EXPECT_DOUBLE_EQ(stats.mean, 4.0);
  EXPECT_DOUBLE_EQ(stats.p99, 9.0);
  EXPECT_DOUBLE_EQ(stats.earliness_max, 4.0);
  EXPECT_EQ(stats.worst[2].vblank, 1u);
}

TEST_F(Pacer, FullRecordsStillCountVblanks) {
  pacer_start(pacer, true);
  // Pretends that the record store is full; a further vblank is counted but must not be stored
  // past its end.
  pacer.lateness_count.store(kPacerRecords);
  pacer_record_vblank(pacer, 560'190);
  EXPECT_EQ(pacer.vblanks.load(), 1u);
  EXPECT_EQ(pacer.lateness_count.load(), kPacerRecords);
  FramePacer unstarted;
  // With no records the mean is 0 and not a division by zero.
  EXPECT_EQ(pacer_lateness_stats(unstarted).mean, 0.0);
}

}  // namespace
TEST_F(Pacer, ALatenessWindowHoldsOnlyItsOwnSeries) {
  pacer_start(pacer, true);
  FakeHost::tick = 0;
  u64 cycle = 0;
  auto record = [&](double late) {
    cycle += 560'190;
    FakeHost::now = pacer.epoch_ns.load() + pacer_cycle_ns(cycle) + static_cast<s64>(late * 1000);
    pacer_record_vblank(pacer, cycle);
  };
  record(1);
  const LatenessMark start = pacer_lateness_mark(pacer);
  record(2);
  record(3);
  const LatenessMark end = pacer_lateness_mark(pacer);
  // The first mark was taken after one record and the second after three, so the window holds
  // records two and three. Swapping the marks gives an empty window.
  EXPECT_EQ(pacer_lateness_window(pacer, start, end), (std::vector<float>{2, 3}));
  EXPECT_TRUE(pacer_lateness_window(pacer, end, start).empty());
  // A new run's series: the old window's end lies in another generation.
  pacer_start(pacer, true);
  // The new start sets a new epoch, so the cycles count from 0 again.
  cycle = 0;
  record(4);
  EXPECT_TRUE(pacer_lateness_window(pacer, start, pacer_lateness_mark(pacer)).empty());
  EXPECT_EQ(pacer_lateness_mark(pacer).count, 1u);
}

}  // namespace mvale
