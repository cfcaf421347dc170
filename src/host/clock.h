#pragma once
#include <cstdint>

namespace mvale::host {
// Nanoseconds of CLOCK_MONOTONIC; the origin is arbitrary, only differences matter.
std::int64_t monotonic_ns();
}  // namespace mvale::host
