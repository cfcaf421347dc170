#include "system/ram_watch.h"

#include <algorithm>
#include <cstring>

#include "system/machine.h"

namespace mvale {
namespace {

// The three areas lie back to back in the DS memory: one span.
constexpr u32 kWatchedStart = kDsMainRam;
constexpr u32 kWatchedSize = 0x400000 + 0x8000 + 0x10000;
static_assert(kDsSharedWram == kDsMainRam + 0x400000 && kDsArm7Wram == kDsSharedWram + 0x8000);
// Compared block by block, so that only the blocks that changed are copied.
constexpr u32 kBlock = 4096;
static_assert(kWatchedSize % kBlock == 0);

}  // namespace

void watch_ram(Machine& m) {
  RamWatch& watch = m.ram_watch;
  const bool first = watch.copy.empty();
  if (first) watch.copy.resize(kWatchedSize);
  const u8* ram = m.ds_memory->host() + kWatchedStart;
  u8* copy = watch.copy.data();
  bool unchanged = !first;
  for (u32 i = 0; i < kWatchedSize; i += kBlock) {
    if (std::memcmp(ram + i, copy + i, kBlock) == 0) continue;
    std::memcpy(copy + i, ram + i, kBlock);
    unchanged = false;
  }
  ++watch.checks;
  watch.unchanged_now = unchanged ? watch.unchanged_now + 1 : 0;
  watch.unchanged_longest = std::max(watch.unchanged_longest, watch.unchanged_now);
}

}  // namespace mvale
