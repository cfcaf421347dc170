#include "cpu/guest_code.h"

#include <atomic>
#include <mutex>

#include "common/failure.h"

// The linker's bounds of the section the runtime's block-transfer helpers live in
// (runtime.cpp); weak, so that a program without them links.
extern "C" {
extern const char __start_mvale_guest_memory[] __attribute__((weak));  // NOLINT(bugprone-reserved-identifier)
extern const char __stop_mvale_guest_memory[] __attribute__((weak));   // NOLINT(bugprone-reserved-identifier)
}

namespace mvale {
namespace {

constexpr int kMaxRanges = 16;

// Read by fault handlers without a lock: a range is written before the count that shows it.
struct CodeRange {
  std::atomic<u64> begin{0};
  std::atomic<u64> end{0};
};
CodeRange g_ranges[kMaxRanges];
std::atomic<int> g_range_count{0};
std::mutex g_ranges_mutex;

}  // namespace

void add_guest_code(u64 begin, u64 end) {
  std::lock_guard lock(g_ranges_mutex);
  const int count = g_range_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    if (g_ranges[i].begin.load(std::memory_order_relaxed) == begin &&
        g_ranges[i].end.load(std::memory_order_relaxed) == end)
      return;  // a module loaded twice maps at the same place
  if (count == kMaxRanges) fail("add_guest_code: more than {} ranges of guest code", kMaxRanges);
  g_ranges[count].begin.store(begin, std::memory_order_relaxed);
  g_ranges[count].end.store(end, std::memory_order_relaxed);
  g_range_count.store(count + 1, std::memory_order_release);
}

bool is_guest_code(u64 pc) {
  const auto helpers = reinterpret_cast<std::uintptr_t>(__start_mvale_guest_memory);
  if (helpers != 0 && pc >= helpers && pc < reinterpret_cast<std::uintptr_t>(__stop_mvale_guest_memory)) return true;
  const int count = g_range_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (pc >= g_ranges[i].begin.load(std::memory_order_relaxed) && pc < g_ranges[i].end.load(std::memory_order_relaxed))
      return true;
  return false;
}

}  // namespace mvale
