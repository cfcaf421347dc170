/*
 * Places the DS memory in host address space: one shared memory object is mapped for the host and,
 * through views, into a reserved 4 GiB range per processor, so all of them see the same bytes. A
 * range must be reserved before set_zone can place views in it, and protect_physical closes or
 * opens pages in every mapping at once. While a DsMemory lives, a fault in these ranges reaches
 * handle_fault, which asks the protection owner first and otherwise stops the guest. The handler
 * depends on the view lists, the protection bits and the registered contexts being current.
 */
#include "cpu/arena.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/failure.h"
#include "cpu/layout.h"
#include "cpu/stop.h"
#include "host/error_text.h"
#include "host/fault.h"
#include "host/virtual_memory.h"

namespace mvale {
namespace {

// What is held for one processor's range; fault_owner is a valid handle only while reserved is
// true.
struct SpaceState {
  bool reserved = false;
  int fault_owner = -1;
};
SpaceState g_spaces[2];

// The DS memory whose views the spaces hold (one per run); the fault handler
// reads it.
std::atomic<DsMemory*> g_live_memory{nullptr};

int index_of(Cpu cpu) { return cpu == Cpu::arm9 ? 0 : 1; }
Cpu cpu_of_index(int index) { return index == 0 ? Cpu::arm9 : Cpu::arm7; }

bool page_aligned(u64 value) { return value % kDsPageSize == 0; }

// A fault in a space with no DS memory behind it, or one the memory did not
// resolve: the guest touched an address nothing is mapped at.
[[noreturn]] void stop_unowned_fault(const Context* context, Cpu cpu, StopReason reason, u32 address,
                                     const char* text) {
  // Without a registered context the stop is reported on a blank one that carries just the
  // processor number. It is static, so handling the fault allocates nothing for it.
  static Context blank[2];
  if (!context) {
    Context& c = blank[index_of(cpu)];
    c.cpu = cpu_number(cpu);
    context = &c;
  }
  StopDetail detail;
  detail.address = address;
  detail.text = text;
  stop_from_fault(*context, reason, detail);
}

// Serves both ranges: data is tested only for null, which means ARM9, as reserve_guest_space
// registers it. With a live DsMemory the decision is left to that object; without one, nothing can
// be mapped and the guest stops.
bool space_fault(const host::Fault& fault, void* data) {
  DsMemory* memory = g_live_memory.load(std::memory_order_acquire);
  if (memory) return memory->handle_fault(fault);
  Cpu cpu = data ? Cpu::arm7 : Cpu::arm9;
  stop_unowned_fault(nullptr, cpu, StopReason::UnmappedAccess, static_cast<u32>(fault.address - guest_base(cpu)),
                     fault.write ? "guest write" : "guest read");
}

bool host_mapping_fault(const host::Fault& fault, void* data) {
  return static_cast<DsMemory*>(data)->handle_fault(fault);
}

}  // namespace

u64 guest_base(Cpu cpu) { return cpu == Cpu::arm9 ? layout::kArm9Base : layout::kArm7Base; }

// Reserving twice does nothing. The flag is set last, so a failed reservation leaves the space
// marked as free and may be tried again.
void reserve_guest_space(Cpu cpu) {
  SpaceState& space = g_spaces[index_of(cpu)];
  if (space.reserved) return;
  u64 base = guest_base(cpu);
  if (int error = host::reserve_at(base, layout::kSpace)) {
    fail("cannot reserve the {} address space at 0x{:x} (4 GiB): the range is taken or unavailable ({}); {}",
         cpu_name(cpu), base, host::errno_text(error), describe_address_range(base));
  }
  host::install_fault_handler();
  space.fault_owner =
      host::add_fault_owner(base, base + layout::kSpace, space_fault, cpu == Cpu::arm9 ? nullptr : &g_spaces[1]);
  space.reserved = true;
}

bool guest_space_reserved(Cpu cpu) { return g_spaces[index_of(cpu)].reserved; }

// The fault owner goes first, so the range is no longer claimed once other mappings may take its
// place. View lists of a living DsMemory are not touched here; unmap_all_views allows for that.
void release_guest_space(Cpu cpu) {
  SpaceState& space = g_spaces[index_of(cpu)];
  if (!space.reserved) return;
  host::remove_fault_owner(space.fault_owner);
  space.fault_owner = -1;
  // Releasing the whole reservation at once takes every view in it along.
  host::release_reservation(guest_base(cpu), layout::kSpace);
  space.reserved = false;
}

std::string describe_address_range(u64 base) {
  host::Occupant occupant = host::find_occupant(base, layout::kSpace);
  if (!occupant.found) return "nothing found in the range (the reservation itself failed)";
  // Windows' words for the kinds of memory: a file the loader mapped is an image,
  // shared memory a mapped view, everything else private.
  bool shared = occupant.perms.size() >= 4 && occupant.perms[3] == 's';
  // The "/memfd:" test must come before the plain "/" test, since such a path would match both and
  // be called an image.
  const char* kind = shared || occupant.path.starts_with("/memfd:") ? "mapped"
                     : occupant.path.starts_with("/")               ? "image"
                                                                    : "private";
  const char* state = occupant.perms.starts_with("---") ? "reserved" : "committed";
  return std::format("0x{:x}+0x{:x} is {} memory ({})", occupant.begin, occupant.end - occupant.begin, kind, state);
}

// Builds in dependency order: the shared memory, the host's mapping of it, the fault owner for
// that mapping, and last the pointer through which space_fault finds the object. No guest view
// exists until set_zone is called.
DsMemory::DsMemory() {
  section_ = host::create_shared_memory("marrowvale-ds-memory", kDsMemorySize);
  if (!section_.valid())
    fail("cannot create the {} KiB of DS memory ({})", kDsMemorySize / 1024, host::errno_text(errno));
  void* host = host::map_shared(section_.get(), 0, kDsMemorySize, host::Access::read_write);
  if (!host) {
    // errno is saved first because closing the section may change it before the message is made.
    int error = errno;
    section_.reset();
    fail("cannot map the DS memory into the process ({})", host::errno_text(error));
  }
  host_ = static_cast<u8*>(host);
  // Views placed on this part of the memory read as all ones until something writes there.
  std::memset(host_ + kDsOpenBus, 0xFF, kDsOpenBusSize);
  host::install_fault_handler();
  fault_owner_ =
      host::add_fault_owner(reinterpret_cast<std::uintptr_t>(host_),
                            reinterpret_cast<std::uintptr_t>(host_) + kDsMemorySize, host_mapping_fault, this);
  // The release store pairs with the acquire load in space_fault: a handler that sees the pointer
  // also sees the members set above.
  g_live_memory.store(this, std::memory_order_release);
}

DsMemory::~DsMemory() {
  DsMemory* self = this;
  // Clears the pointer only if it still names this object, so destroying an older memory does not
  // disconnect a newer one. A local copy is needed because a failed exchange writes to its first
  // argument.
  g_live_memory.compare_exchange_strong(self, nullptr);
  host::remove_fault_owner(fault_owner_);
  unmap_all_views();
  host::unmap(host_, kDsMemorySize);
}

std::unique_ptr<DsMemory> create_ds_memory() { return std::make_unique<DsMemory>(); }

void DsMemory::unmap_all_views() {
  for (int i = 0; i < 2; ++i) {
    Cpu cpu = cpu_of_index(i);
    // When the space was released earlier, its views went with the reservation and the addresses
    // may belong to something else, so only the list is emptied.
    if (guest_space_reserved(cpu)) {
      for (const MemoryView& view : views_of(cpu)) host::clear_to_reserved(guest_base(cpu) + view.address, view.size);
    }
    views_of(cpu).clear();
  }
}

// Replaces the views of one address zone by the given list, which must be in ascending order
// without overlaps; gaps are allowed and stay unmapped. The whole list is checked before the first
// mapping changes, so a refused list leaves the zone as it was.
void DsMemory::set_zone(Cpu cpu, u32 begin, u32 end, const std::vector<MemoryView>& views) {
  if (!guest_space_reserved(cpu)) fail("set_zone: the {} address space is not reserved", cpu_name(cpu));
  if (!page_aligned(begin) || !page_aligned(end) || begin >= end)
    fail("set_zone: the range 0x{:08x}-0x{:08x} is not page aligned", begin, end);
  u64 cursor = begin;
  for (const MemoryView& view : views) {
    // The sum is taken in 64 bits: 0x10000 bytes at 0xFFFF0000 end at 0x100000000 and are refused,
    // where 32 bits would wrap to 0 and pass the test against end.
    u64 view_end = u64{view.address} + view.size;
    if (view.address < cursor || view.size == 0 || !page_aligned(view.address) || !page_aligned(view.size) ||
        !page_aligned(view.offset) || view_end > end)
      fail("set_zone: the view 0x{:08x}+0x{:x} does not fit the zone 0x{:08x}-0x{:08x} in order", view.address,
           view.size, begin, end);
    if (u64{view.offset} + view.size > kDsMemorySize)
      fail("set_zone: the view 0x{:08x}+0x{:x} reaches past the DS memory", view.address, view.size);
    cursor = view_end;
  }

  std::vector<MemoryView>& list = views_of(cpu);
  // Membership goes by the start address alone, so zone bounds must not cut through a view that is
  // already mapped.
  auto in_zone = [&](const MemoryView& view) { return view.address >= begin && view.address < end; };
  std::vector<MemoryView> current;
  std::copy_if(list.begin(), list.end(), std::back_inserter(current), in_zone);
  // An unchanged list costs no system calls, and its pages keep the protection they have.
  if (current == views) return;

  u64 base = guest_base(cpu);
  // All old views are removed first, so addresses the new list leaves out fault again instead of
  // showing earlier memory.
  for (const MemoryView& view : current) {
    if (int error = host::clear_to_reserved(base + view.address, view.size))
      fail("cannot unmap the view at 0x{:08x} of the {} space ({})", view.address, cpu_name(cpu),
           host::errno_text(error));
  }
  // Replacing part of a reservation needs no splitting of placeholders here:
  // any page-aligned range of it can be mapped over directly.
  for (const MemoryView& view : views) {
    // Views with the same offset, in either space, show the same bytes, because they map the same
    // part of the section.
    if (int error = host::map_shared_at(base + view.address, section_.get(), view.offset, view.size,
                                        view.writable ? host::Access::read_write : host::Access::read))
      fail("cannot map 0x{:x} bytes at 0x{:08x} of the {} space ({})", view.size, view.address, cpu_name(cpu),
           host::errno_text(error));
    ++view_map_calls_;
  }
  std::erase_if(list, in_zone);
  list.insert(list.end(), views.begin(), views.end());
  // The new views were appended after those of other zones; sorting restores the order by address.
  std::sort(list.begin(), list.end(), [](const MemoryView& a, const MemoryView& b) { return a.address < b.address; });

  if (protected_count_ == 0) return;
  // A fresh mapping has the view's own access, so pages under protection must be closed again or
  // accesses through the new view would go unnoticed.
  for (const MemoryView& view : views) {
    u32 first = view.offset / kDsPageSize;
    u32 last = (view.offset + view.size) / kDsPageSize;
    for (u32 page = first; page < last;) {
      if (!page_protected(page)) {
        ++page;
        continue;
      }
      u32 run_end = page;
      while (run_end < last && page_protected(run_end)) ++run_end;
      // Converts a page of the DS memory to its guest address: as far past view.address as the
      // page is past view.offset.
      u32 guest = view.address + (page * kDsPageSize - view.offset);
      if (int error = host::protect(base + guest, u64{run_end - page} * kDsPageSize, host::Access::none))
        fail("cannot protect a new view at 0x{:08x} ({})", guest, host::errno_text(error));
      page = run_end;
    }
  }
}

// Applies one access change to each mapping of a stretch of DS memory: the overlapping views in
// both spaces and the host's own mapping. The protection bits are left to protect_physical, which
// calls this once per run.
void DsMemory::change_protection(u32 offset, u32 size, bool protect) {
  u32 run_end = offset + size;
  for (int i = 0; i < 2; ++i) {
    Cpu cpu = cpu_of_index(i);
    for (const MemoryView& view : views_of(cpu)) {
      u32 view_end = view.offset + view.size;
      u32 start = std::max(offset, view.offset);
      u32 stop = std::min(run_end, view_end);
      if (start >= stop) continue;
      // For a change at 0x50000 of 0x20000 bytes and a view of offset 0x40000, size 0x20000 at
      // 0x02000000, the overlap is 0x50000-0x60000 and starts at guest 0x02010000.
      u32 guest = view.address + (start - view.offset);
      // Lifting protection gives back the view's own access, so a read-only view does not become
      // writable.
      host::Access access = protect         ? host::Access::none
                            : view.writable ? host::Access::read_write
                                            : host::Access::read;
      if (int error = host::protect(guest_base(cpu) + guest, stop - start, access))
        fail("cannot change the protection of a view at 0x{:08x} ({})", guest, host::errno_text(error));
    }
  }
  if (int error = host::protect(reinterpret_cast<std::uintptr_t>(host_ + offset), size,
                                protect ? host::Access::none : host::Access::read_write))
    fail("cannot change the protection of the host's mapping at 0x{:x} ({})", offset, host::errno_text(error));
}

// Touches only pages whose state differs, which makes repeated calls harmless and keeps
// protected_count_ an exact page count. Protecting pages 4-7 with page 5 already protected changes
// the runs 4 and 6-7 and adds 3. Errors go through fail; the result is true whenever it returns.
bool DsMemory::protect_physical(u32 offset, u32 size, bool protect) {
  if (!page_aligned(offset) || !page_aligned(size) || u64{offset} + size > kDsMemorySize)
    fail("protect_physical: 0x{:x}+0x{:x} is not page aligned or reaches past the DS memory", offset, size);
  u32 first = offset / kDsPageSize;
  u32 last = (offset + size) / kDsPageSize;
  for (u32 page = first; page < last;) {
    if (page_protected(page) == protect) {
      ++page;
      continue;
    }
    u32 run_end = page;
    while (run_end < last && page_protected(run_end) != protect) ++run_end;
    change_protection(page * kDsPageSize, (run_end - page) * kDsPageSize, protect);
    // The bits follow the mappings: they change only after change_protection has succeeded for the
    // run.
    for (u32 p = page; p < run_end; ++p) {
      if (protect)
        protection_[p / 64] |= u64{1} << (p % 64);
      else
        protection_[p / 64] &= ~(u64{1} << (p % 64));
    }
    if (protect)
      protected_count_ += run_end - page;
    else
      protected_count_ -= run_end - page;
    page = run_end;
  }
  return true;
}

const MemoryView* DsMemory::view_at(Cpu cpu, u32 address) const {
  for (const MemoryView& view : views(cpu)) {
    // Comparing the distance from the start avoids the sum address + size, which would wrap for a
    // view ending at 4 GiB.
    if (address >= view.address && address - view.address < view.size) return &view;
  }
  return nullptr;
}

// Finds the DS memory offset behind a host address if its page is protected. kDsMemorySize, one
// past the last valid offset, stands for every other outcome: no protection, no view, or an
// address outside the three ranges.
u32 DsMemory::protected_offset_at(u64 host_address) const {
  if (protected_count_ == 0) return kDsMemorySize;
  u64 offset;
  u64 host = reinterpret_cast<std::uintptr_t>(host_);
  // The subtraction is unsigned, so an address below the mapping wraps to a huge value and this
  // single comparison checks both bounds.
  if (host_address - host < kDsMemorySize) {
    offset = host_address - host;
  } else {
    Cpu cpu;
    if (host_address - layout::kArm9Base < layout::kSpace)
      cpu = Cpu::arm9;
    else if (host_address - layout::kArm7Base < layout::kSpace)
      cpu = Cpu::arm7;
    else
      return kDsMemorySize;
    u32 guest = static_cast<u32>(host_address - guest_base(cpu));
    const MemoryView* view = view_at(cpu, guest);
    if (!view) return kDsMemorySize;
    offset = view->offset + (guest - view->address);
  }
  return page_protected(static_cast<u32>(offset / kDsPageSize)) ? static_cast<u32>(offset) : kDsMemorySize;
}

// Replaces the previous owner; with null, handle_fault treats a protected page like any other
// fault and stops.
void DsMemory::set_protection_owner(ProtectionOwner owner, void* data) {
  protection_owner_ = owner;
  protection_data_ = data;
}

// Only the pointers are kept, so the contexts must outlive their use here. A null one makes a stop
// fall back to the blank context.
void DsMemory::set_fault_contexts(const Context* arm9, const Context* arm7) {
  fault_contexts_[0] = arm9;
  fault_contexts_[1] = arm7;
}

// Returns true only when the faulting code can go on; in all other cases it ends in a stop and
// does not return.
bool DsMemory::handle_fault(const host::Fault& fault) {
  const u64 host_address = fault.address;
  const bool write = fault.write;
  const u64 host = reinterpret_cast<std::uintptr_t>(host_);
  const u32 offset = protected_offset_at(host_address);
  if (offset != kDsMemorySize && protection_owner_) {
    ProtectionFault owned;
    owned.offset = offset;
    owned.write = write;
    owned.accessor = host_address - host < kDsMemorySize                 ? ProtectionFault::Accessor::host
                     : host_address - layout::kArm9Base < layout::kSpace ? ProtectionFault::Accessor::arm9
                                                                         : ProtectionFault::Accessor::arm7;
    owned.guest_address = static_cast<u32>(host_address);
    owned.host_pc = fault.pc;
    owned.synchronous = fault.synchronous;
    owned.resume_pc = fault.resume_pc;
    owned.resume_sp = fault.resume_sp;
    // Remembered so that a new resume address set by the owner can be told from an untouched one.
    const std::uint64_t resume_before = fault.resume_pc != nullptr ? *fault.resume_pc : 0;
    if (protection_owner_(*this, owned, protection_data_)) {
      const bool moved = fault.resume_pc != nullptr && *fault.resume_pc != resume_before;
      // The owner's word alone is not enough: if the page is still protected and execution was not
      // moved elsewhere, the same access would fault again without end.
      if (moved || protected_offset_at(host_address) == kDsMemorySize) return true;
    }
  }

  // An access through the host's mapping has no guest address, so the stop carries the offset in
  // DS memory and the ARM9 context.
  if (host_address - host < kDsMemorySize) {
    stop_unowned_fault(fault_contexts_[0], Cpu::arm9, StopReason::MemoryFault, static_cast<u32>(host_address - host),
                       write ? "host write of DS memory" : "host read of DS memory");
  }
  // Faults arrive only from the registered ranges, so what is neither the host's mapping nor the
  // ARM9 space is the ARM7 space.
  Cpu cpu = host_address - layout::kArm9Base < layout::kSpace ? Cpu::arm9 : Cpu::arm7;
  u32 guest = static_cast<u32>(host_address - guest_base(cpu));
  // A page with a view under it faults only when protected or read-only.
  StopReason reason = view_at(cpu, guest) ? StopReason::MemoryFault : StopReason::UnmappedAccess;
  stop_unowned_fault(fault_contexts_[index_of(cpu)], cpu, reason, guest, write ? "guest write" : "guest read");
}

}  // namespace mvale
