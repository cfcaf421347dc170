#pragma once
// The DS's bus clock, the unit of the virtual clock every device counts in.
#include "common/types.h"

namespace mvale {

inline constexpr u64 kClockRate = 33'513'982;  // cycles a second

// Virtual cycles as seconds.
constexpr double clock_seconds(u64 cycles) { return static_cast<double>(cycles) / static_cast<double>(kClockRate); }

}  // namespace mvale
