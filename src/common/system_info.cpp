/*
 * Thin readers of the host's clocks and memory counters; a failed counter read gives 0, which
 * callers cannot tell from a true zero.
 */
#include "common/system_info.h"

#include <time.h>

#include "host/clock.h"
#include "host/process.h"

namespace mvale {

std::string capture_timestamp() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // strftime returns the length without the closing NUL, which is what the string constructor
  // needs.
  const std::size_t n = ::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return std::string(text, n);
}

s64 host_now_ns() { return host::monotonic_ns(); }

u64 process_private_bytes() {
  const host::MemoryCounters counters = host::read_memory_counters();
  return counters.ok ? counters.private_bytes : 0;
}

u64 process_peak_pagefile_bytes() {
  const host::MemoryCounters counters = host::read_memory_counters();
  return counters.ok ? counters.peak_bytes : 0;
}

}  // namespace mvale
