#include "system/ram_watch.h"

#include <algorithm>
#include <cstring>

#include "system/machine.h"

namespace mvale {

// The areas as little-endian words, FNV-1a style.
void watch_ram(Machine& m) {
  constexpr struct {
    u32 offset, size;
  } kAreas[] = {{kDsMainRam, 0x400000}, {kDsSharedWram, 0x8000}, {kDsArm7Wram, 0x10000}};
  u64 h = 0xCBF29CE484222325ull;
  for (const auto& area : kAreas) {
    const u8* bytes = m.ds_memory->host() + area.offset;
    for (u32 i = 0; i < area.size; i += 8) {
      u64 word;
      std::memcpy(&word, bytes + i, 8);
      h = (h ^ word) * 0x100000001B3ull;
    }
  }
  RamWatch& watch = m.ram_watch;
  ++watch.hashes;
  watch.unchanged_now = h == watch.hash ? watch.unchanged_now + 1 : 0;
  watch.unchanged_longest = std::max(watch.unchanged_longest, watch.unchanged_now);
  watch.hash = h;
}

}  // namespace mvale
