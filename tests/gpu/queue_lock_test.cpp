/*
 * Runs QueueLock on real threads, with one user blocking another, and feeds record_lock_duration
 * hand-picked durations to check the figures built from them. A lock adds its wait and its hold to
 * timings kept per QueueUser, and write_queue_lock_stats turns those into JSON. The timings
 * outlive the locks and no test here resets them, so the tests that compare exact counts need them
 * at zero when they begin.
 */
#include "gpu/queue_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/failure.h"
#include "common/json_reader.h"
#include "gpu/gpu_fault.h"
#include "gpu_test_support.h"

namespace mvale {
namespace {

using testing_support::member;

// The composer, on the emulation thread, waits for a queue the presenter holds as it waits
// for the GPU: its run's watchdog counts the wait as progress, and the wait is bounded.
TEST(QueueLock, TheComposersWaitIsACountedAndBoundedGpuWait) {
  // In the first pass the presenter lets go while the composer waits, so the composer gets the
  // lock. In the second it holds on past the composer's limit, so the constructor must throw; that
  // pass lasts as long as the whole limit.
  for (const bool release_in_time : {true, false}) {
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread presenter([&] {
      const QueueLock lock(QueueUser::presenter);
      // Set only once the lock is owned, so the composer thread, started after this flag is seen,
      // is sure to find the queue taken.
      held = true;
      // Outlasts the composer's limit by 500 ms, so in the second pass the composer gives up
      // first, yet the presenter still ends by itself if release is never set.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kComposerQueueWaitMs + 500);
      while (!release && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::yield();
    // Static so that the hook below, a lambda without captures, can reach it. It survives into the
    // second pass and is therefore cleared here.
    static std::string hooked;
    hooked.clear();
    std::atomic<bool> locked{false};
    std::string thrown;
    std::thread composer([&] {
      // The hook has to be in place before the lock is tried, or the wait would not show up in
      // hooked_gpu_waits(). The main thread reads hooked and thrown only after joining this
      // thread, so neither needs to be atomic.
      set_gpu_fault_hook([](const std::string& text) { hooked = text; });
      try {
        const QueueLock lock(QueueUser::composer);
        locked = true;
      } catch (const Failure& e) {
        thrown = e.what();
      }
      set_gpu_fault_hook(nullptr);
    });
    // Gives up after 5 s, so a wait that is never counted fails the next expectation instead of
    // spinning for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hooked_gpu_waits() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(hooked_gpu_waits(), 1u) << release_in_time;
    EXPECT_FALSE(locked) << release_in_time;
    if (release_in_time) release = true;
    composer.join();
    // In the second pass this comes after the composer has ended, so only the time limit can have
    // ended its wait. It also spares the presenter the rest of its extra 500 ms.
    release = true;
    presenter.join();
    EXPECT_EQ(hooked_gpu_waits(), 0u);
    EXPECT_EQ(locked.load(), release_in_time);
    if (!release_in_time) {
      EXPECT_NE(thrown.find("the GPU queue: another thread held it for more than 10000 ms"), std::string::npos)
          << thrown;
      // The hook receives the very text that the exception carries.
      EXPECT_EQ(hooked, thrown);
    }
  }
}

// The bucket is the bit length of ns / 1000, capped at 23. For example 5'000'000 ns is 5000 us,
// which lies between 4096 and 8192 and needs 13 bits; 10 s is 10'000'000 us and would need 24, so
// it goes to bucket 23.
TEST(QueueLock, DurationsFallIntoBucketsBySignificantBitsOfWholeMicroseconds) {
  const struct {
    u64 ns;
    u32 bucket;
  } cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1},
      {1999, 1},
      {2000, 2},
      {3999, 2},
      {4000, 3},
      {5'000'000, 13},
      {4'194'303'999, 22},
      {4'194'304'000, 23},
      {10'000'000'000, 23},
      {UINT64_MAX, 23},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_bucket(c.ns), c.bucket) << c.ns;
}

// Bucket b ends at 2^b us, so the result is a power of two, or 0 when nothing was recorded.
// Buckets are summed from the lowest until the sum exceeds 99 % of the count.
TEST(QueueLock, TheP99BoundIsTheUpperEdgeOfTheBucketHoldingThe99thPercentile) {
  LockTiming empty;
  EXPECT_EQ(p99_upper_bound_us(empty), 0);
  LockTiming fast;
  for (int i = 0; i < 100; ++i) record_lock_duration(fast, 500);
  EXPECT_EQ(p99_upper_bound_us(fast), 1);
  // threshold 99: bucket 0 holds 99, which does not exceed it; the 5 ms one does, in bucket 13
  LockTiming one_slow;
  for (int i = 0; i < 99; ++i) record_lock_duration(one_slow, 500);
  record_lock_duration(one_slow, 5'000'000);
  EXPECT_EQ(p99_upper_bound_us(one_slow), 8192);
  LockTiming very_slow;
  record_lock_duration(very_slow, 10'000'000'000);
  // The last bucket is open-ended, so 10 s gives its nominal edge, 2^23 us.
  EXPECT_EQ(p99_upper_bound_us(very_slow), 8388608);
  LockTiming mixed;  // 1000 durations, 989 fast and 11 of 3 us: the sum passes 990 in bucket 2
  for (int i = 0; i < 989; ++i) record_lock_duration(mixed, 10);
  for (int i = 0; i < 11; ++i) record_lock_duration(mixed, 3000);
  EXPECT_EQ(p99_upper_bound_us(mixed), 4);
  EXPECT_EQ(one_slow.count.load(), 100u);
  EXPECT_EQ(one_slow.max_ns.load(), 5'000'000u);
  EXPECT_EQ(one_slow.total_ns.load(), 99u * 500 + 5'000'000);
  EXPECT_EQ(one_slow.histogram[0].load(), 99u);
  EXPECT_EQ(one_slow.histogram[13].load(), 1u);
}

// The presenter's longest wait, 2500 us, falls in bucket 12 and gives 4096; its longest hold, 120
// us, falls in bucket 7 and gives 128. The total is 800 + 1500 + 2'500'000 ns, or 2.5023 ms.
// Acquisitions come from the three waits, not the two holds, and users without any locks are still
// written, with zeros.
TEST(QueueLock, TheStatisticsNameEachUserAndGiveItsFigures) {
  // Durations as the presenter's waits and holds would record them.
  for (u64 ns : {800u, 1500u, 2'500'000u}) record_lock_duration(queue_lock_waits(QueueUser::presenter), ns);
  // Recording a duration leaves the contended count alone, so it is raised separately.
  queue_lock_waits(QueueUser::presenter).contended += 1;
  for (u64 ns : {40'000u, 120'000u}) record_lock_duration(queue_lock_holds(QueueUser::presenter), ns);
  JsonWriter json;
  json.begin_object();
  write_queue_lock_stats(json);
  json.end_object();
  EXPECT_EQ(json.text(),
            "{\n"
            "  \"queue_lock\": {\n"
            "    \"composer (emulation thread)\": {\n"
            "      \"acquisitions\": 0,\n"
            "      \"contended\": 0,\n"
            "      \"wait_p99_us_upper_bound\": 0,\n"
            "      \"wait_max_us\": 0,\n"
            "      \"wait_total_ms\": 0,\n"
            "      \"hold_p99_us_upper_bound\": 0,\n"
            "      \"hold_max_us\": 0\n"
            "    },\n"
            "    \"presenter\": {\n"
            "      \"acquisitions\": 3,\n"
            "      \"contended\": 1,\n"
            "      \"wait_p99_us_upper_bound\": 4096,\n"
            "      \"wait_max_us\": 2500,\n"
            "      \"wait_total_ms\": 2.5023,\n"
            "      \"hold_p99_us_upper_bound\": 128,\n"
            "      \"hold_max_us\": 120\n"
            "    },\n"
            "    \"other\": {\n"
            "      \"acquisitions\": 0,\n"
            "      \"contended\": 0,\n"
            "      \"wait_p99_us_upper_bound\": 0,\n"
            "      \"wait_max_us\": 0,\n"
            "      \"wait_total_ms\": 0,\n"
            "      \"hold_p99_us_upper_bound\": 0,\n"
            "      \"hold_max_us\": 0\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST(QueueLock, ALockTakenWhileAnotherThreadHoldsItCountsAsContendedAndWaitsTheBlockedTime) {
  std::atomic<bool> trying{false};
  // Declared outside the block because it can be joined only after held is gone; a join inside
  // would wait for a thread that is itself waiting for held.
  std::thread other;
  {
    QueueLock held(QueueUser::composer);
    other = std::thread([&] {
      trying = true;
      QueueLock lock(QueueUser::other);
    });
    while (!trying) std::this_thread::yield();
    // Long enough that the other thread reaches the lock before it is let go, even on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  other.join();
  const LockTiming& waits = queue_lock_waits(QueueUser::other);
  EXPECT_EQ(waits.count.load(), 1u);
  EXPECT_EQ(waits.contended.load(), 1u);
  // Far below the 200 ms sleep, to leave room for the other thread being slow to reach the lock
  // after it sets trying.
  EXPECT_GE(waits.max_ns.load(), 10'000'000u);
  EXPECT_EQ(queue_lock_waits(QueueUser::composer).contended.load(), 0u);
  EXPECT_EQ(queue_lock_holds(QueueUser::composer).count.load(), 1u);
  // The hold spans the whole sleep, and sleep_for never returns early, so the full 200 ms can be
  // demanded here.
  EXPECT_GE(queue_lock_holds(QueueUser::composer).max_ns.load(), 200'000'000u);
  EXPECT_EQ(queue_lock_holds(QueueUser::other).count.load(), 1u);
}

}  // namespace
}  // namespace mvale
