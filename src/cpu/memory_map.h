#pragma once
// The memory maps of the two CPUs: WRAMCNT, VRAMCNT A-I and the ARM9's TCM
// settings turned into views of the DS memory, applied zone by zone. A layout the
// hardware would resolve by combining two memories' data is not modelled: it comes
// back as a problem text (empty when the layout is fine).
#include <string>
#include <vector>

#include "cpu/arena.h"
#include "cpu/machine.h"

namespace mvale {

// Both maps, the ARM7's only when the ARM9's gives no problem.
std::string rebuild_memory_map(MachineCore& m);
std::string build_arm9_memory_map(MachineCore& m);
std::string build_arm7_memory_map(MachineCore& m);

// Places one TCM from its CP15 region word: cuts its region out of the list and
// mirrors the TCM through it. Returns the problem text.
std::string place_tcm(std::vector<MemoryView>& views, u32 word, bool enabled, u32 offset, u32 physical,
                      const char* name);

// Removes the guest range [begin, end) from a view list.
void cut_views(std::vector<MemoryView>& views, u64 begin, u64 end);

}  // namespace mvale
