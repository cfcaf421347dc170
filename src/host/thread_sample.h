#pragma once
// Reading the emulation thread from other threads (the watchdog's hang report, the
// profile sampler, the performance capture). The machine run publishes the thread
// (its tid, pthread_t and a generation) under a process-wide mutex; a sampler sends
// its real-time signal only under that mutex and only to the generation it started
// on, since Linux reuses tids. The signal's handler copies the registers it is
// asked for and posts a semaphore; everything else (symbols, names, formatting) is
// done afterwards by the caller.
#include <cstddef>
#include <cstdint>

namespace mvale::host {

inline constexpr int kSampleFrames = 64;

struct ThreadSample {
  std::uint64_t rip = 0;
  std::uint64_t rsp = 0;
  int frame_count = 0;  // frames[0] is rip
  std::uint64_t frames[kSampleFrames] = {};
};

// Makes the calling thread the published emulation thread; returns its generation.
std::uint64_t publish_emulation_thread();
// Clears the slot (a no-op when `generation` is no longer the published one).
void unpublish_emulation_thread(std::uint64_t generation);
// The published generation, 0 when no thread is published.
std::uint64_t published_emulation_thread();

// The instruction pointer of the published thread of `generation`, which runs on at
// once; false when another generation (or none) is published or no answer came
// within `timeout_ns`. One sampler at a time is served; others wait.
bool sample_emulation_rip(std::uint64_t generation, std::uint64_t& rip, std::int64_t timeout_ns);

// Holds the published thread for good, as a suspension that is never resumed: its
// handler walks its own host stack (unwind data where the code has it, else the
// return address on top of the stack), posts and then blocks forever. False when
// no thread is published or the handler did not answer in time.
bool hold_emulation_thread(ThreadSample& out, std::int64_t timeout_ns);

// Up to `max` return addresses of the calling thread's stack (unwind data), innermost first.
int capture_own_stack(std::uint64_t* out, int max);

}  // namespace mvale::host
