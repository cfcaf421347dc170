#pragma once
// Main RAM, shared WRAM and ARM7 WRAM compared every 16 frames with the copy the last
// check kept, and how many checks in a row found them unchanged: a run whose RAM
// stands still is stuck.
#include "common/types.h"

namespace mvale {

class Machine;

struct RamWatch {
  Bytes copy;  // the areas at the last check; empty before the first
  u64 checks = 0;
  u64 unchanged_now = 0;
  u64 unchanged_longest = 0;
};

// Compares the RAM areas with the last check's copy (taking the new bytes into it) and
// counts an unchanged check; the first check is never unchanged.
void watch_ram(Machine& m);

}  // namespace mvale
