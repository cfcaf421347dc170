/*
 * Turns guest branch targets into translated host functions, and host addresses back into guest
 * functions. Both directions read the installed tables, so tables_install comes before any lookup.
 * A call or jump optionally records its target, searches the table for its CPU and, inside the
 * ARM9 overlay range, for the resident overlay, then enters the function found or stops the guest.
 * The host index is filled separately and is not consulted by dispatch.
 */
#include "cpu/dispatch.h"

#include <algorithm>
#include <unordered_map>

#include "cpu/stop.h"
#include "host/code_index.h"

namespace mvale {

u32 g_resident_overlay = kNoOverlay;

namespace {

const GuestTables* g_tables = nullptr;

// The trace of dispatched targets: preallocated, touched only by the emulation thread.
constexpr u32 kTraceSlots = 8192;
constexpr u32 kTraceProbes = 64;
DispatchTrace g_trace[kTraceSlots];
u64 g_trace_dropped = 0;
bool g_tracing = false;

// The host-PC index: written once before guest code runs, read from any thread after.
std::vector<GuestFunctionRecord> g_index;
std::unordered_map<u64, std::size_t> g_index_by_host;

// Counts a target per CPU and overlay. Outside the ARM9 overlay range the overlay is recorded as
// kNoOverlay, so swapping overlays does not split the count of a fixed function. The site kept is
// that of the first dispatch only.
void trace_record(Cpu cpu, u32 target, u32 site) {
  u32 overlay = kNoOverlay;
  if (cpu == Cpu::arm9 && g_tables != nullptr) {
    u32 address = target & ~1u;
    if (address >= g_tables->overlay_base && address < g_tables->overlay_end) overlay = g_resident_overlay;
  }
  u32 slot = ((target * 6577u) ^ (overlay * 2667u)) & 0x1FFFu;
  slot ^= cpu_number(cpu);
  for (u32 probe = 0; probe < kTraceProbes; ++probe) {
    // Linear probing wraps at the table's end: slot 8190 with probe 3 reaches entry 1.
    DispatchTrace& entry = g_trace[(slot + probe) % kTraceSlots];
    // A zero count marks a free entry. Entries are never removed singly, so the first free one
    // proves the key is absent.
    if (entry.count == 0) {
      entry = {cpu, target, site, overlay, 1};
      return;
    }
    if (entry.cpu == cpu && entry.target == target && entry.overlay == overlay) {
      ++entry.count;
      return;
    }
  }
  ++g_trace_dropped;
}

[[noreturn]] void dispatch_miss(Context& c, u32 target, u32 site, const char* zero_text) {
  guest_stop(c, StopReason::DispatchMiss, site, target, target == 0 ? zero_text : nullptr);
}

// Sorting moves records, so the map of positions is rebuilt whole. When several records share a
// host address the last registered wins, because the sort is stable and later positions overwrite
// earlier ones.
void reindex() {
  std::stable_sort(g_index.begin(), g_index.end(),
                   [](const GuestFunctionRecord& a, const GuestFunctionRecord& b) { return a.host < b.host; });
  g_index_by_host.clear();
  for (std::size_t i = 0; i < g_index.size(); ++i) g_index_by_host[g_index[i].host] = i;
}

}  // namespace

void tables_install(const GuestTables* tables) {
  g_tables = tables;
  g_resident_overlay = kNoOverlay;
  g_tracing = false;
}

const GuestTables* tables_installed() { return g_tables; }

// Binary search, so entries must ascend by address. Bit 0 takes part in the comparison; an entry
// with a null function looks the same as no entry.
GuestFn dispatch_lookup(const DispatchTable& table, u32 address) {
  const DispatchEntry* begin = table.entries;
  const DispatchEntry* end = table.entries + table.count;
  const DispatchEntry* hit = std::lower_bound(
      begin, end, address, [](const DispatchEntry& entry, u32 wanted) { return entry.address < wanted; });
  if (hit == end || hit->address != address) return nullptr;
  return hit->fn;
}

GuestFn dispatch_find(Cpu cpu, u32 address) {
  if (g_tables == nullptr) return nullptr;
  if (cpu == Cpu::arm7) return dispatch_lookup(g_tables->arm7, address);
  // Bit 0 is dropped for the range test only; the lookups get the address unchanged.
  u32 aligned = address & ~1u;
  if (aligned < g_tables->overlay_base || aligned >= g_tables->overlay_end)
    return dispatch_lookup(g_tables->arm9, address);
  // Keeps the index below within the overlay array; with no valid overlay resident the target is a
  // miss.
  if (g_resident_overlay >= layout::kOverlayCount) return nullptr;
  return dispatch_lookup(g_tables->overlays[g_resident_overlay], address);
}

// The list ends at the first negative value. With {2, 5, -1}, resident 5 gives 5 and resident 3
// gives -1.
int overlay_select(const s8* candidates, u32 resident) {
  for (const s8* candidate = candidates; *candidate >= 0; ++candidate)
    if (static_cast<u32>(*candidate) == resident) return *candidate;
  return -1;
}

u32 dispatch_call(Context& c, u32 target, u32 site) {
  const Cpu cpu = cpu_from_number(c.cpu);
  // Recorded before the lookup, so a target that misses is traced too.
  if (g_tracing) trace_record(cpu, target, site);
  GuestFn fn = dispatch_find(cpu, target);
  if (fn == nullptr) dispatch_miss(c, target, site, "call to address 0");
  return fn(c);  // a sibling call: the host stack does not grow across chains
}

u32 dispatch_jump(Context& c) {
  u32 target = c.jump_target;
  u32 site = c.jump_site;
  const Cpu cpu = cpu_from_number(c.cpu);
  if (g_tracing) trace_record(cpu, target, site);
  GuestFn fn = dispatch_find(cpu, target);
  if (fn == nullptr) dispatch_miss(c, target, site, "jump to address 0");
  // musttail needs caller and callee to have matching signatures, which is why target and site
  // arrive in the context rather than as parameters.
  [[clang::musttail]] return fn(c);
}

// Starts from an empty trace each time. Installing tables switches tracing off, so enable it
// afterwards.
void dispatch_trace_enable() {
  for (DispatchTrace& entry : g_trace) entry = DispatchTrace{};
  g_trace_dropped = 0;
  g_tracing = true;
}

u64 dispatch_trace_dropped() { return g_trace_dropped; }

std::vector<DispatchTrace> dispatch_trace_collect() {
  std::vector<DispatchTrace> used;
  for (const DispatchTrace& entry : g_trace)
    if (entry.count != 0) used.push_back(entry);
  std::sort(used.begin(), used.end(), [](const DispatchTrace& a, const DispatchTrace& b) {
    if (a.cpu != b.cpu) return cpu_number(a.cpu) < cpu_number(b.cpu);  // the ARM7 first
    if (a.target != b.target) return a.target < b.target;
    return a.overlay < b.overlay;
  });
  return used;
}

std::string_view guest_image_at(Cpu cpu, u32 address) {
  if (g_tables == nullptr || g_tables->images == nullptr) return {};
  for (u32 i = 0; i < g_tables->image_count; ++i) {
    const GuestImageInfo& image = g_tables->images[i];
    // Subtracting the base after the lower-bound test avoids overflow: base 0xFFFF0000 plus size
    // 0x10000 would wrap to 0.
    if (image.cpu != static_cast<int>(cpu_number(cpu)) || address < image.base || address - image.base >= image.size)
      continue;
    // Overlay images may share addresses, so only the resident one can match; a negative overlay
    // number marks an image that is not tied to residency.
    if (image.overlay >= 0 && static_cast<u32>(image.overlay) != g_resident_overlay) continue;
    return image.name;
  }
  return {};
}

// Appending and sorting can move records, so pointers from guest_function_at do not survive this
// call.
void register_guest_functions(const DispatchTable& table, Cpu cpu, s32 overlay) {
  for (u32 i = 0; i < table.count; ++i) {
    const DispatchEntry& entry = table.entries[i];
    if (entry.fn == nullptr) continue;
    g_index.push_back({reinterpret_cast<u64>(entry.fn), entry.address & ~1u, cpu, overlay});
  }
  reindex();
}

void build_host_pc_index() {
  if (g_tables == nullptr || !g_index.empty()) return;
  register_guest_functions(g_tables->arm9, Cpu::arm9, -1);
  for (u32 i = 0; i < layout::kOverlayCount; ++i)
    register_guest_functions(g_tables->overlays[i], Cpu::arm9, static_cast<s32>(i));
  register_guest_functions(g_tables->arm7, Cpu::arm7, -1);
  // Registered last, so these records win where a host address is already listed.
  register_guest_functions(g_tables->bound_bodies_arm9, Cpu::arm9, -1);
  register_guest_functions(g_tables->bound_bodies_arm7, Cpu::arm7, -1);
}

const GuestFunctionRecord* guest_function_at(u64 host_address) {
  // Reduces an address anywhere inside a function to its start, the only key the index holds.
  u64 start = host::function_start(host_address);
  if (start == 0) return nullptr;
  auto found = g_index_by_host.find(start);
  if (found == g_index_by_host.end()) return nullptr;
  return &g_index[found->second];
}

}  // namespace mvale
