#pragma once
#include <cstdint>

namespace mvale::host {
// Nanoseconds of CLOCK_MONOTONIC; the origin is arbitrary, only differences matter.
std::int64_t monotonic_ns();
// Seconds from `start_ns` (a monotonic_ns reading) to now.
double seconds_since(std::int64_t start_ns);
// CPU seconds (user and system) the calling thread has used; 0 when they cannot be read.
double thread_cpu_seconds();
}  // namespace mvale::host
