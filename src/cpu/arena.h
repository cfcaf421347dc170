#pragma once
// The DS memory (one shared-memory section holding every memory the DS has) and
// the two 4 GiB guest address spaces into which views of it are mapped. A mirror
// is just another view of the same pages. Host failures throw Failure.
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/context.h"
#include "cpu/cpu_id.h"
#include "host/fault.h"
#include "host/file.h"

namespace mvale {

inline constexpr u32 kDsMemorySize = 0x4DA000;
inline constexpr u32 kDsPageSize = 0x1000;
inline constexpr u32 kDsPageCount = kDsMemorySize / kDsPageSize;  // 1242

// Where each memory lies in the DS memory.
inline constexpr u32 kDsMainRam = 0x000000;     // 4 MiB
inline constexpr u32 kDsSharedWram = 0x400000;  // 32 KiB, two halves
inline constexpr u32 kDsArm7Wram = 0x408000;    // 64 KiB
inline constexpr u32 kDsItcm = 0x418000;        // 32 KiB
inline constexpr u32 kDsDtcm = 0x420000;        // 16 KiB
inline constexpr u32 kDsVram = 0x424000;        // banks A to I
inline constexpr u32 kDsVramSize = 0xA4000;
inline constexpr u32 kDsPalette = 0x4C8000;  // one page
inline constexpr u32 kDsOam = 0x4C9000;      // one page
inline constexpr u32 kDsOpenBus = 0x4CA000;  // the empty GBA slot: all 0xFF, read-only
inline constexpr u32 kDsOpenBusSize = 0x10000;

// An access to a protected page, as its owner learns of it.
struct ProtectionFault {
  enum class Accessor : u8 { arm9, arm7, host };

  u32 offset = 0;  // in the DS memory
  bool write = false;
  Accessor accessor = Accessor::host;  // the view's CPU; host for the host's own mapping
  u32 guest_address = 0;               // the low 32 bits of the faulting address
  u64 host_pc = 0;                     // the host instruction that faulted
  bool synchronous = false;            // raised by that instruction, not sent by a thread
  // The faulting thread's resume point, which the owner may move (a stop routine to run
  // once the handler returns); null when no handler is behind the call.
  std::uint64_t* resume_pc = nullptr;
  std::uint64_t* resume_sp = nullptr;
};

// One view of DS memory in a CPU's address space; page aligned.
struct MemoryView {
  u32 address = 0;  // guest address
  u32 size = 0;
  u32 offset = 0;  // in the DS memory
  bool writable = false;
  bool operator==(const MemoryView&) const = default;
};

// The host address of guest address 0 of a CPU.
u64 guest_base(Cpu cpu);

// The CPU's 4 GiB at its fixed base: reserved once, inaccessible until views are
// mapped. Reservation and release are repeatable.
void reserve_guest_space(Cpu cpu);
bool guest_space_reserved(Cpu cpu);
void release_guest_space(Cpu cpu);

// What occupies the 4 GiB from `base`, for the reservation's failure.
std::string describe_address_range(u64 base);

class DsMemory {
 public:
  DsMemory();
  ~DsMemory();
  DsMemory(const DsMemory&) = delete;
  DsMemory& operator=(const DsMemory&) = delete;

  // Unmaps every view of both CPUs (of spaces still reserved) and empties both lists.
  void unmap_all_views();

  // Makes `views` the complete set of views of [begin, end) of the CPU's space.
  // Unchanged views map nothing.
  void set_zone(Cpu cpu, u32 begin, u32 end, const std::vector<MemoryView>& views);

  // Protects (no access) or unprotects DS-memory pages in every view and in the
  // host mapping; pages already in the asked state are left alone. Always true.
  bool protect_physical(u32 offset, u32 size, bool protect);
  bool can_protect() const { return true; }

  // The DS-memory offset under a host address (the host mapping or either CPU's
  // views) when that page is protected, else kDsMemorySize. Async-signal-safe.
  u32 protected_offset_at(u64 host_address) const;

  // The whole section, for the emulated hardware.
  u8* host() const { return host_; }

  const std::vector<MemoryView>& views(Cpu cpu) const { return cpu == Cpu::arm9 ? arm9_views_ : arm7_views_; }
  u64 view_map_calls() const { return view_map_calls_; }
  u32 protected_pages() const { return protected_count_; }
  bool page_protected(u32 page) const { return (protection_[page / 64] >> (page % 64)) & 1; }

  // Who learns of an access to a protected page. Called inside the fault handler
  // on the faulting thread (only async-signal-safe work, such as
  // protect_physical of that page); returns true when the access may be retried or
  // the owner moved the resume point. Without an owner, or when the page stays
  // protected and the resume point is where it was, the fault is a stop.
  using ProtectionOwner = bool (*)(DsMemory& memory, const ProtectionFault& fault, void* data);
  void set_protection_owner(ProtectionOwner owner, void* data);

  // The contexts a stop of a host fault in a CPU's space reports; null gives a
  // blank context of that CPU.
  void set_fault_contexts(const Context* arm9, const Context* arm7);

  // Decides a host fault (the fault handler calls it): true when a protected page
  // was released by its owner and the access can be retried, or the owner moved the
  // resume point; otherwise the stop of the fault, which does not return.
  bool handle_fault(const host::Fault& fault);

 private:
  std::vector<MemoryView>& views_of(Cpu cpu) { return cpu == Cpu::arm9 ? arm9_views_ : arm7_views_; }
  const MemoryView* view_at(Cpu cpu, u32 address) const;
  void change_protection(u32 offset, u32 size, bool protect);

  u8* host_ = nullptr;
  host::FileDescriptor section_;
  std::vector<MemoryView> arm9_views_;
  std::vector<MemoryView> arm7_views_;
  u64 view_map_calls_ = 0;
  u64 protection_[(kDsPageCount + 63) / 64] = {};
  u32 protected_count_ = 0;

  ProtectionOwner protection_owner_ = nullptr;
  void* protection_data_ = nullptr;
  const Context* fault_contexts_[2] = {nullptr, nullptr};
  int fault_owner_ = -1;
};

std::unique_ptr<DsMemory> create_ds_memory();

}  // namespace mvale
