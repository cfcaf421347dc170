#pragma once
// Reading another thread's registers and host stack while it runs (the watchdog's
// hang report, the sampler): a real-time signal to the thread, whose handler copies
// RIP, RSP, RBP and a bounded frame-pointer walk into a static buffer and posts a
// semaphore. The sampled thread is held only for the handler; everything else
// (symbols, names, formatting) is done afterwards by the caller.
#include <cstddef>
#include <cstdint>

namespace mvale::host {

inline constexpr int kSampleFrames = 64;
inline constexpr std::size_t kSampleExtraSize = 2048;

struct ThreadSample {
  std::uint64_t rip = 0;
  std::uint64_t rsp = 0;
  std::uint64_t rbp = 0;
  int frame_count = 0;  // frames[0] is rip
  std::uint64_t frames[kSampleFrames] = {};
  unsigned char extra[kSampleExtraSize] = {};  // the sampled thread's registered bytes, copied by the handler
};

// Makes the calling thread the one samples are taken of (one at a time per process);
// the handler also copies `extra_size` bytes (at most kSampleExtraSize) from `extra`.
void set_sampled_thread(const void* extra = nullptr, std::size_t extra_size = 0);
void clear_sampled_thread();

// Samples the sampled thread, waiting at most `timeout_ns` for its handler; false
// when no thread is set, the signal cannot be sent or the handler did not answer.
// Only one caller at a time.
bool sample_thread(ThreadSample& out, std::int64_t timeout_ns);

// Up to `max` return addresses of the calling thread's stack (unwind data), innermost first.
int capture_own_stack(std::uint64_t* out, int max);

}  // namespace mvale::host
