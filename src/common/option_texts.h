#pragma once
// The run options given as dates and ranges (--rtc, --touch-trace-frames), read by
// one rule for the developer's tool and the game program alike.
#include <string_view>
#include <utility>

#include "common/types.h"

namespace mvale {

// Seconds from 2000-01-01 00:00:00 to an "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" text; Failure otherwise.
s64 rtc_start_seconds(std::string_view text);
// The first and last frame of an "A-B" text; empty gives 1 and 1,000,000.
std::pair<u64, u64> touch_trace_frame_range(std::string_view text);

}  // namespace mvale
