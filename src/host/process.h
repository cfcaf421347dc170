#pragma once
#include <cstdint>
#include <string_view>

namespace mvale::host {

// Memory counters of the running process, read from /proc/self/status.
// Private bytes are RssAnon + VmSwap; the peak is VmHWM. VmSize is never used:
// it counts the guest address-space reservations, which are not memory in use.
struct MemoryCounters {
  bool ok = false;
  std::uint64_t private_bytes = 0;
  std::uint64_t peak_bytes = 0;
};

MemoryCounters read_memory_counters();

// Parses the text of a /proc/<pid>/status file; exposed for tests.
MemoryCounters parse_memory_counters(std::string_view status_text);

}  // namespace mvale::host
