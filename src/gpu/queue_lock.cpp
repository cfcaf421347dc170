/*
 * Serialises use of the GPU queue through one process-wide mutex, held for the lifetime of a
 * QueueLock, and measures it per user. The constructor records the wait and the destructor the
 * hold, both through record_lock_duration, into atomic counters that the statistics read without
 * taking the mutex. The mutex is not recursive, so a thread holding a QueueLock must not make a
 * second one.
 */
#include "gpu/queue_lock.h"

#include <bit>
#include <chrono>
#include <format>
#include <mutex>

#include "gpu/gpu_fault.h"

namespace mvale {
namespace {

// Timed, because the composer's wait has a limit.
std::timed_mutex g_queue_mutex;
LockTiming g_waits[kQueueUserCount];
LockTiming g_holds[kQueueUserCount];

// Indexed by the numeric value of QueueUser, as are g_waits and g_holds, so the order must follow
// the enum.
constexpr const char* kUserNames[kQueueUserCount] = {"composer (emulation thread)", "presenter", "other"};

u64 now_ns() {
  // The steady clock never runs backwards, so the unsigned differences taken from it cannot wrap.
  return static_cast<u64>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

u32 lock_bucket(u64 ns) {
  if (ns < 1000) return 0;
  // Bucket k above 0 covers 2^(k-1) up to but excluding 2^k microseconds: 5000 ns is 5 us, bit
  // width 3, so bucket 3 (4 to 8 us). The last bucket takes everything longer.
  const u32 bits = static_cast<u32>(std::bit_width(ns / 1000));
  return bits < kLockBuckets - 1 ? bits : kLockBuckets - 1;
}

void record_lock_duration(LockTiming& timing, u64 ns) {
  timing.count.fetch_add(1, std::memory_order_relaxed);
  timing.total_ns.fetch_add(ns, std::memory_order_relaxed);
  timing.histogram[lock_bucket(ns)].fetch_add(1, std::memory_order_relaxed);
  u64 seen = timing.max_ns.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop also ends once another thread has stored a maximum
  // at least as large.
  while (seen < ns && !timing.max_ns.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
  }
}

double p99_upper_bound_us(const LockTiming& timing) {
  const u64 count = timing.count.load(std::memory_order_relaxed);
  if (count == 0) return 0;
  // With 150 samples the threshold is 148, so the answer is the upper edge of the bucket holding
  // the 149th shortest.
  const u64 threshold = static_cast<u64>(static_cast<double>(count) * 0.99);
  u64 sum = 0;
  for (u32 k = 0; k < kLockBuckets - 1; ++k) {
    sum += timing.histogram[k].load(std::memory_order_relaxed);
    if (sum > threshold) return static_cast<double>(u64{1} << k);
  }
  return static_cast<double>(u64{1} << (kLockBuckets - 1));
}

LockTiming& queue_lock_waits(QueueUser user) { return g_waits[static_cast<u8>(user)]; }
LockTiming& queue_lock_holds(QueueUser user) { return g_holds[static_cast<u8>(user)]; }

QueueLock::QueueLock(QueueUser user) : user_(static_cast<u8>(user)) {
  const u64 t0 = now_ns();
  // Only a failed try counts as contention.
  if (!g_queue_mutex.try_lock()) {
    if (user == QueueUser::composer) {
      // The emulation thread waits for the queue as for the GPU itself (the other user may
      // be in a long present): its run's watchdog counts the wait as progress, so the wait
      // is bounded and ends in a fault of its own.
      const GpuWaitScope waiting;
      // The code below takes the mutex as held and the destructor unlocks it, so gpu_fault must
      // not come back here.
      if (!g_queue_mutex.try_lock_for(std::chrono::milliseconds(kComposerQueueWaitMs)))
        gpu_fault("the GPU queue", std::format("another thread held it for more than {} ms", kComposerQueueWaitMs));
    } else {
      g_queue_mutex.lock();
    }
    g_waits[user_].contended.fetch_add(1, std::memory_order_relaxed);
  }
  // One clock reading ends the wait and starts the hold, so no time falls between the two.
  hold_start_ns_ = now_ns();
  record_lock_duration(g_waits[user_], hold_start_ns_ - t0);
}

QueueLock::~QueueLock() {
  record_lock_duration(g_holds[user_], now_ns() - hold_start_ns_);
  g_queue_mutex.unlock();
}

// Writes a key and its object, so the writer must already be inside an open object. Counters are
// loaded one by one while other threads may add to them, so the figures need not belong to the
// same instant.
void write_queue_lock_stats(JsonWriter& json) {
  json.key("queue_lock").begin_object();
  for (u32 u = 0; u < kQueueUserCount; ++u) {
    const LockTiming& waits = g_waits[u];
    const LockTiming& holds = g_holds[u];
    json.key(kUserNames[u]).begin_object();
    json.field("acquisitions", waits.count.load(std::memory_order_relaxed));
    json.field("contended", waits.contended.load(std::memory_order_relaxed));
    json.key("wait_p99_us_upper_bound").number(p99_upper_bound_us(waits));
    json.key("wait_max_us").number(static_cast<double>(waits.max_ns.load(std::memory_order_relaxed)) / 1000.0);
    json.key("wait_total_ms").number(static_cast<double>(waits.total_ns.load(std::memory_order_relaxed)) / 1000000.0);
    json.key("hold_p99_us_upper_bound").number(p99_upper_bound_us(holds));
    json.key("hold_max_us").number(static_cast<double>(holds.max_ns.load(std::memory_order_relaxed)) / 1000.0);
    json.end_object();
  }
  json.end_object();
}

}  // namespace mvale
