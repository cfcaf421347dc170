#pragma once
// Precise sleeping for the frame pacer: absolute CLOCK_MONOTONIC deadlines with
// the calling thread's timer slack cut to 1 ns, so wake-ups are not batched.
#include <cstdint>

namespace mvale::host {

// Sleeps until host::monotonic_ns() reaches `deadline_ns`; signals do not end it early.
void sleep_until_ns(std::int64_t deadline_ns);

// Sleeps for `duration_ns`; below 1 returns at once.
void precise_sleep_ns(std::int64_t duration_ns);

}  // namespace mvale::host
