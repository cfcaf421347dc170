#pragma once
// Indirect transfers of translated code: the generated tables of verified targets,
// their look-up, the indirect call and tail-call helpers and the resident overlay.
#include "cpu/context.h"
#include "cpu/layout.h"

namespace mvale {

struct DispatchEntry {
  u32 address;  // guest address, bit 0 set for Thumb
  GuestFn fn;
};

// Entries sorted by address (unsigned), addresses unique.
struct DispatchTable {
  const DispatchEntry* entries;
  u32 count;
};

// A program image the tables describe, for stop reports.
struct GuestImageInfo {
  const char* name;  // "arm9.static", "arm9.overlay_03", "arm7.wram"...
  int cpu;           // 9 or 7
  int overlay;       // overlay number or -1
  u32 base;
  u32 size;
};

struct GuestTables {
  DispatchTable arm9;                             // ARM9 outside the overlay region
  DispatchTable overlays[layout::kOverlayCount];  // by overlay number
  DispatchTable arm7;
  const GuestImageInfo* images;
  u32 image_count;
  u32 overlay_base;
  u32 overlay_end;
  DispatchTable bound_bodies_arm9;  // translated bodies under the natively bound functions
  DispatchTable bound_bodies_arm7;
};

// The module's shape check depends on this.
static_assert(sizeof(GuestTables) == 568, "GuestTables layout changed: update kModuleAbi and the shape");

inline constexpr u32 kNoOverlay = 0xFFFFFFFF;

// The overlay whose code occupies the shared region, or kNoOverlay.
extern MVALE_API u32 g_resident_overlay;

inline u32 resident_overlay() { return g_resident_overlay; }
inline void set_resident_overlay(u32 overlay) { g_resident_overlay = overlay; }

// Defined by the generated tables source in the game module, never by the runtime.
const GuestTables& guest_tables();

// The entry's fn whose address equals `address` exactly (bit 0 included), or null.
MVALE_API GuestFn dispatch_lookup(const DispatchTable& table, u32 address);

// `candidates` ends with a negative entry; the first one equal to `resident`, or -1.
MVALE_API int overlay_select(const s8* candidates, u32 resident);

// Indirect call (BLX/BX through a register) from `site`; returns the callee's result.
MVALE_API u32 dispatch_call(Context& c, u32 target, u32 site);

// Indirect tail call: the target and site come from c.jump_target and c.jump_site.
MVALE_API u32 dispatch_jump(Context& c);

}  // namespace mvale

#ifndef MVALE_MODULE
#include <string_view>
#include <vector>

#include "cpu/cpu_id.h"

namespace mvale {

// One dispatched target of a run.
struct DispatchTrace {
  Cpu cpu = Cpu::arm9;
  u32 target = 0;
  u32 site = 0;  // the first calling site seen
  u32 overlay = kNoOverlay;
  u64 count = 0;
};

// Installs the module's tables for the life of the process; no overlay resident,
// tracing off.
void tables_install(const GuestTables* tables);
const GuestTables* tables_installed();

// The host function for a guest address on a CPU, or null.
GuestFn dispatch_find(Cpu cpu, u32 address);

void dispatch_trace_enable();
u64 dispatch_trace_dropped();
std::vector<DispatchTrace> dispatch_trace_collect();

// Name of the program image holding the address, "" when none.
std::string_view guest_image_at(Cpu cpu, u32 address);

// The host-PC index: host code of translated functions back to guest functions.
struct GuestFunctionRecord {
  u64 host = 0;     // address of the host function
  u32 address = 0;  // guest address, bit 0 clear
  Cpu cpu = Cpu::arm9;
  s32 overlay = -1;
};

// Appends the records of one table's non-null entries to the index.
void register_guest_functions(const DispatchTable& table, Cpu cpu, s32 overlay);

// Registers every table of the installed tables once (does nothing when the index
// is not empty or no tables are installed).
void build_host_pc_index();

// The record of the translated function whose host code holds `host_address`, or null.
const GuestFunctionRecord* guest_function_at(u64 host_address);

}  // namespace mvale
#endif
