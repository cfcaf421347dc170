#pragma once
#include <string>

#include "common/types.h"

namespace mvale {

// Local date and time as "%Y%m%d_%H%M%S", for capture file names.
std::string capture_timestamp();

// Nanoseconds of the host's monotonic clock; the origin is arbitrary.
s64 host_now_ns();

// Private bytes of the process (anonymous resident memory plus swap); 0 when unknown.
u64 process_private_bytes();

// Peak resident bytes of the process; 0 when unknown.
u64 process_peak_pagefile_bytes();

}  // namespace mvale
