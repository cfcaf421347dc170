#pragma once
// A hash of main RAM, shared WRAM and ARM7 WRAM taken every 16 frames, and how many
// hashes in a row found them unchanged: a run whose RAM stands still is stuck.
#include "common/types.h"

namespace mvale {

class Machine;

struct RamWatch {
  u64 hash = 0;
  u64 hashes = 0;
  u64 unchanged_now = 0;
  u64 unchanged_longest = 0;
};

// Hashes the RAM areas and counts an unchanged hash.
void watch_ram(Machine& m);

}  // namespace mvale
