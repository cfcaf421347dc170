#pragma once
// The one lock around every use of the one Vulkan queue (submissions, presents, idle
// waits), with how long each kind of user waited for it and held it.
#include <array>
#include <atomic>

#include "common/json_writer.h"
#include "common/types.h"

namespace mvale {

enum class QueueUser : u8 { composer = 0, presenter = 1, other = 2 };
inline constexpr u32 kQueueUserCount = 3;

inline constexpr u32 kLockBuckets = 24;

// Durations of one user's waits or holds; process-wide, never reset.
struct LockTiming {
  std::atomic<u64> count{0};      // waits: acquisitions; holds: releases
  std::atomic<u64> contended{0};  // waits only: acquisitions that found the mutex taken
  // Bucket 0 under 1 us, bucket k (1-22) for k significant bits of whole microseconds,
  // bucket 23 for everything longer.
  std::array<std::atomic<u64>, kLockBuckets> histogram{};
  std::atomic<u64> max_ns{0};
  std::atomic<u64> total_ns{0};
};

// How long the composer waits for the queue before that is a GPU fault.
inline constexpr u32 kComposerQueueWaitMs = 10000;

class QueueLock {
 public:
  explicit QueueLock(QueueUser user);
  ~QueueLock();
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  u8 user_;
  u64 hold_start_ns_;
};

// The histogram bucket of a duration in nanoseconds.
u32 lock_bucket(u64 ns);

// Counts one duration into a timing record (count, histogram, maximum, total).
void record_lock_duration(LockTiming& timing, u64 ns);

// The upper edge, in microseconds, of the bucket that holds the 99th percentile; 0 when empty.
double p99_upper_bound_us(const LockTiming& timing);

// The process-wide records of one user.
LockTiming& queue_lock_waits(QueueUser user);
LockTiming& queue_lock_holds(QueueUser user);

// Writes the member "queue_lock" into the object the writer has open.
void write_queue_lock_stats(JsonWriter& json);

}  // namespace mvale
