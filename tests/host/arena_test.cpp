/*
 * Drives the guest address spaces of both processors against one block of DS memory, through real
 * loads and stores. A test hands set_zone a list of views, then reads or writes through guest() or
 * the host mapping and checks that the aliases agree. Protection works on offsets into the DS
 * memory, so protecting one page affects the views that show it and the host mapping too. The
 * protection tests register release_on_touch as the owner, which must unprotect the page before
 * the faulting access can finish. Accesses that nobody resolves end the process, so they run as
 * death tests.
 */
#include "cpu/arena.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/layout.h"
#include "host/virtual_memory.h"
#include "test_support.h"

namespace mvale {
namespace {

// Turns a guest address into a host pointer by adding the base of that processor's reserved space.
// The pointer is volatile so that the compiler performs each access as written: several tests
// count the faults these accesses raise.
template <typename T = u8>
volatile T* guest(Cpu cpu, u32 address) {
  return reinterpret_cast<volatile T*>(guest_base(cpu) + address);
}

using testing_support::failure_of;
using ArenaTest = testing_support::GuestSpaces;

TEST_F(ArenaTest, ReservationIsOnceAndRepeatableAfterRelease) {
  EXPECT_TRUE(guest_space_reserved(Cpu::arm9));
  reserve_guest_space(Cpu::arm9);  // already reserved: nothing happens
  release_guest_space(Cpu::arm9);
  EXPECT_FALSE(guest_space_reserved(Cpu::arm9));
  // A second release finds nothing reserved and has to leave the state fit for the reservation
  // that follows.
  release_guest_space(Cpu::arm9);
  reserve_guest_space(Cpu::arm9);
  EXPECT_TRUE(guest_space_reserved(Cpu::arm9));
}

TEST_F(ArenaTest, AReservationOverTakenMemoryNamesWhatHoldsIt) {
  release_guest_space(Cpu::arm7);
  // Something else of the process sits in the ARM7's range.
  memory_->set_zone(Cpu::arm9, 0x02000000, 0x03000000, {{0x02000000, 0x400000, 0, true}});
  ASSERT_EQ(host::reserve_at(layout::kArm7Base + 0x10000, 0x1000), 0);
  // The blocker starts 0x10000 above the base, so the message shows 0x1100000000 for the wanted
  // range and 0x1100010000 for what sits in it. One taken page is enough to refuse the whole 4
  // GiB.
  std::string message = failure_of([] { reserve_guest_space(Cpu::arm7); });
  EXPECT_EQ(message,
            "cannot reserve the arm7 address space at 0x1100000000 (4 GiB): the range is taken or unavailable "
            "(errno 17: File exists); 0x1100010000+0x1000 is private memory (reserved)");
  EXPECT_FALSE(guest_space_reserved(Cpu::arm7));
  host::release_reservation(layout::kArm7Base + 0x10000, 0x1000);
  // With the blocker released the range is empty again. The ARM9 view set above lies in the other
  // space and must not be reported here.
  EXPECT_EQ(describe_address_range(layout::kArm7Base), "nothing found in the range (the reservation itself failed)");
}

TEST_F(ArenaTest, MirrorsAndTheHostMappingShareTheBytes) {
  // The first and last byte of the open bus area read 0xFF and the byte before it reads 0, so the
  // fill covers the area without spilling below it.
  EXPECT_EQ(memory_->host()[kDsOpenBus], 0xFF);
  EXPECT_EQ(memory_->host()[kDsOpenBus + kDsOpenBusSize - 1], 0xFF);
  EXPECT_EQ(memory_->host()[kDsOpenBus - 1], 0);
  memory_->set_zone(Cpu::arm9, 0x02000000, 0x03000000,
                    {{0x02000000, 0x400000, 0, true}, {0x02400000, 0x400000, 0, true}});
  memory_->set_zone(Cpu::arm7, 0x02000000, 0x03000000, {{0x02800000, 0x400000, 0, true}});
  *guest<u32>(Cpu::arm9, 0x02001000) = 0xCAFEF00D;
  // All these views start at offset 0 of the DS memory. The store at 0x02001000 lands at offset
  // 0x1000, which the mirror shows at 0x02400000 + 0x1000 and the ARM7 at 0x02800000 + 0x1000.
  EXPECT_EQ(*guest<u32>(Cpu::arm9, 0x02401000), 0xCAFEF00Du);
  EXPECT_EQ(*guest<u32>(Cpu::arm7, 0x02801000), 0xCAFEF00Du);
  u32 host_word;
  std::memcpy(&host_word, memory_->host() + 0x1000, 4);
  EXPECT_EQ(host_word, 0xCAFEF00Du);
  // The other direction: a byte written through the host mapping appears in the guest view without
  // any call in between.
  memory_->host()[0x2000] = 0x77;
  EXPECT_EQ(*guest(Cpu::arm7, 0x02802000), 0x77);
}

TEST_F(ArenaTest, UnchangedViewsMapNothing) {
  std::vector<MemoryView> views = {{0x03000000, 0x8000, kDsSharedWram, true},
                                   {0x03008000, 0x8000, kDsSharedWram, true}};
  memory_->set_zone(Cpu::arm9, 0x03000000, 0x04000000, views);
  // The counter is the evidence here: two views cost two calls, and setting an equal list again
  // must leave it at 2.
  EXPECT_EQ(memory_->view_map_calls(), 2u);
  memory_->set_zone(Cpu::arm9, 0x03000000, 0x04000000, views);
  EXPECT_EQ(memory_->view_map_calls(), 2u);
  // A zone that was empty and stays empty costs no call either.
  memory_->set_zone(Cpu::arm9, 0x0B000000, 0x10000000, {});
  EXPECT_EQ(memory_->view_map_calls(), 2u);
  views[1].writable = false;  // one flag differs: the zone is mapped again
  memory_->set_zone(Cpu::arm9, 0x03000000, 0x04000000, views);
  // Both views of the zone are mapped again although one of them changed, so the count goes from 2
  // to 4.
  EXPECT_EQ(memory_->view_map_calls(), 4u);
  EXPECT_EQ(memory_->views(Cpu::arm9), views);
}

TEST_F(ArenaTest, AnEmptyZoneUnmapsItsViewsAndKeepsTheOthers) {
  memory_->set_zone(Cpu::arm9, 0x02000000, 0x03000000, {{0x02000000, 0x400000, 0, true}});
  memory_->set_zone(Cpu::arm9, 0x03000000, 0x04000000, {{0x03000000, 0x8000, kDsSharedWram, true}});
  memory_->set_zone(Cpu::arm9, 0x03000000, 0x04000000, {});
  ASSERT_EQ(memory_->views(Cpu::arm9).size(), 1u);
  EXPECT_EQ(memory_->views(Cpu::arm9)[0].address, 0x02000000u);
  // The emptied part must go back to an inaccessible reservation. If it were simply unmapped, a
  // later allocation of the process could land inside the guest space.
  host::Occupant hole = host::find_occupant(guest_base(Cpu::arm9) + 0x03000000, 0x8000);
  ASSERT_TRUE(hole.found);
  EXPECT_EQ(hole.perms, "---p");  // still reserved, nothing else can take it
}

TEST_F(ArenaTest, RefusesBadZonesAndViews) {
  struct Case {
    u32 begin, end;
    std::vector<MemoryView> views;
    std::string message;
  };
  const std::string fit = "set_zone: the view 0x{:08x}+0x{:x} does not fit the zone 0x03000000-0x04000000 in order";
  // Each case breaks one rule. A reversed range gets the alignment message; views must be
  // non-empty, page aligned, ascending, free of overlap and inside the zone. For example,
  // 0x03001000 starts before the first view ends at 0x03002000, and 0x03FFF000 + 0x2000 ends at
  // 0x04001000, one page past the zone. The last case fits the zone, but its second page lies
  // beyond the DS memory.
  std::vector<Case> cases = {
      {0x03000800, 0x04000000, {}, "set_zone: the range 0x03000800-0x04000000 is not page aligned"},
      {0x04000000, 0x03000000, {}, "set_zone: the range 0x04000000-0x03000000 is not page aligned"},
      {0x03000000,
       0x04000000,
       {{0x03000000, 0, 0, true}},
       "set_zone: the view 0x03000000+0x0 does not fit the zone 0x03000000-0x04000000 in order"},
      {0x03000000,
       0x04000000,
       {{0x03000800, 0x1000, 0, true}},
       "set_zone: the view 0x03000800+0x1000 does not fit the zone 0x03000000-0x04000000 in order"},
      {0x03000000,
       0x04000000,
       {{0x03000000, 0x2000, 0, true}, {0x03001000, 0x1000, 0, true}},
       "set_zone: the view 0x03001000+0x1000 does not fit the zone 0x03000000-0x04000000 in order"},
      {0x03000000,
       0x04000000,
       {{0x03004000, 0x1000, 0, true}, {0x03000000, 0x1000, 0, true}},
       "set_zone: the view 0x03000000+0x1000 does not fit the zone 0x03000000-0x04000000 in order"},
      {0x03000000,
       0x04000000,
       {{0x03FFF000, 0x2000, 0, true}},
       "set_zone: the view 0x03fff000+0x2000 does not fit the zone 0x03000000-0x04000000 in order"},
      {0x03000000,
       0x04000000,
       {{0x03000000, 0x2000, kDsMemorySize - 0x1000, true}},
       "set_zone: the view 0x03000000+0x2000 reaches past the DS memory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of([&] { memory_->set_zone(Cpu::arm9, c.begin, c.end, c.views); }), c.message);
  }
  // The checks come before the mapping, so a refused list leaves no view half applied.
  EXPECT_EQ(memory_->view_map_calls(), 0u);
  release_guest_space(Cpu::arm7);
  EXPECT_EQ(failure_of([&] { memory_->set_zone(Cpu::arm7, 0x02000000, 0x03000000, {}); }),
            "set_zone: the arm7 address space is not reserved");
}

// The owner of protected VRAM pages as the video emulation will be: it notes the
// touched page and releases it.
struct Touches {
  int count = 0;
  u32 offset = 0;
  bool write = false;
  ProtectionFault::Accessor accessor = ProtectionFault::Accessor::host;
  u32 guest_address = 0;
  bool resumable = false;
};
// Records the fault, then unprotects the whole page around it. Returning true asks for the access
// to be retried, so the page has to be released first or the retry would fault again. The data
// pointer is the Touches given to set_protection_owner and must outlive its use there.
bool release_on_touch(DsMemory& memory, const ProtectionFault& fault, void* data) {
  auto* touches = static_cast<Touches*>(data);
  ++touches->count;
  touches->offset = fault.offset;
  touches->write = fault.write;
  touches->accessor = fault.accessor;
  touches->guest_address = fault.guest_address;
  touches->resumable = fault.resume_pc != nullptr && fault.resume_sp != nullptr;
  // The mask rounds down to the page start, as protect_physical refuses unaligned offsets: page +
  // 0x10 becomes page.
  memory.protect_physical(fault.offset & ~(kDsPageSize - 1), kDsPageSize, false);
  return true;
}

TEST_F(ArenaTest, AProtectedPageFaultsInEveryViewAndRetriesOnceReleased) {
  const u32 bank_a = kDsVram;
  memory_->set_zone(Cpu::arm9, 0x06000000, 0x07000000,
                    {{0x06000000, 0x20000, bank_a, true}, {0x06800000, 0x20000, bank_a, true}});
  memory_->set_zone(Cpu::arm7, 0x06000000, 0x07000000, {{0x06000000, 0x20000, bank_a, true}});
  Touches touches;
  memory_->set_protection_owner(release_on_touch, &touches);

  const u32 page = bank_a + 0x3000;
  EXPECT_TRUE(memory_->protect_physical(page, 0x1000, true));
  EXPECT_EQ(memory_->protected_pages(), 1u);
  // The lookup goes from a host address back to an offset in the DS memory. 0x06003010 and
  // 0x06803010 are both 0x3010 into their view of the bank, so both give page + 0x10.
  EXPECT_EQ(memory_->protected_offset_at(guest_base(Cpu::arm9) + 0x06003010), page + 0x10);
  EXPECT_EQ(memory_->protected_offset_at(guest_base(Cpu::arm9) + 0x06803010), page + 0x10);
  EXPECT_EQ(memory_->protected_offset_at(guest_base(Cpu::arm7) + 0x06003ffc), page + 0xffc);
  EXPECT_EQ(memory_->protected_offset_at(reinterpret_cast<std::uintptr_t>(memory_->host()) + page), page);
  // kDsMemorySize is the answer for no protected page. It covers a mapped page that is not
  // protected, a guest address without a view and an address outside the guest spaces.
  EXPECT_EQ(memory_->protected_offset_at(guest_base(Cpu::arm9) + 0x06004000), kDsMemorySize);
  EXPECT_EQ(memory_->protected_offset_at(guest_base(Cpu::arm9) + 0x06100000), kDsMemorySize);
  EXPECT_EQ(memory_->protected_offset_at(0x1000), kDsMemorySize);

  using Accessor = ProtectionFault::Accessor;
  struct Access {
    volatile u8* at;
    u32 offset;
    Accessor accessor;
  };
  const Access accesses[] = {
      {guest(Cpu::arm9, 0x06003010), page + 0x10, Accessor::arm9},
      {guest(Cpu::arm9, 0x06803020), page + 0x20, Accessor::arm9},
      {guest(Cpu::arm7, 0x06003030), page + 0x30, Accessor::arm7},
      {memory_->host() + page + 0x40, page + 0x40, Accessor::host},
  };
  int expected = 0;
  for (const Access& access : accesses) {
    // The owner released the page in the previous round, so it is protected again to make each
    // alias fault once.
    memory_->protect_physical(page, 0x1000, true);
    *access.at = 0x5C;  // faults, the owner releases the page, the store retries
    ++expected;
    EXPECT_EQ(touches.count, expected);
    EXPECT_EQ(touches.offset, access.offset);
    EXPECT_TRUE(touches.write);
    EXPECT_EQ(touches.accessor, access.accessor);
    // The guest address is the low 32 bits of the touched address. The ARM7 space starts at
    // 0x1100000000, whose low half is zero, so there the cut leaves exactly the guest address.
    EXPECT_EQ(touches.guest_address, static_cast<u32>(reinterpret_cast<std::uintptr_t>(access.at)));
    EXPECT_TRUE(touches.resumable);
    EXPECT_EQ(memory_->host()[access.offset], 0x5C);
  }
  memory_->protect_physical(page, 0x1000, true);
  // Reads through the mirror what the first round stored at page + 0x10. The read faults as well,
  // and is reported with write false.
  EXPECT_EQ(*guest(Cpu::arm9, 0x06803010), 0x5C);
  EXPECT_FALSE(touches.write);
  EXPECT_EQ(memory_->protected_pages(), 0u);
}

TEST_F(ArenaTest, ProtectionChangesOnlyPagesInTheOtherState) {
  // With 4 KiB pages 0x2000 is two pages. Protecting 0x4000 from the same start adds only the two
  // new ones, so a page protected twice counts once and a single release frees it.
  memory_->protect_physical(kDsVram, 0x2000, true);
  EXPECT_EQ(memory_->protected_pages(), 2u);
  memory_->protect_physical(kDsVram, 0x4000, true);  // half already protected
  EXPECT_EQ(memory_->protected_pages(), 4u);
  memory_->protect_physical(kDsVram + 0x1000, 0x1000, false);
  EXPECT_EQ(memory_->protected_pages(), 3u);
  EXPECT_TRUE(memory_->page_protected(kDsVram / kDsPageSize));
  EXPECT_FALSE(memory_->page_protected(kDsVram / kDsPageSize + 1));
  memory_->protect_physical(kDsVram, 0x4000, false);
  EXPECT_EQ(memory_->protected_pages(), 0u);
  // The first range is aligned but runs past the end; the second lies inside the memory but starts
  // in the middle of a page.
  EXPECT_EQ(failure_of([&] { memory_->protect_physical(0x4D9000, 0x2000, true); }),
            "protect_physical: 0x4d9000+0x2000 is not page aligned or reaches past the DS memory");
  EXPECT_EQ(failure_of([&] { memory_->protect_physical(0x800, 0x1000, true); }),
            "protect_physical: 0x800+0x1000 is not page aligned or reaches past the DS memory");
}

TEST_F(ArenaTest, AViewMappedWhilePagesAreProtectedIsProtectedThere) {
  Touches touches;
  memory_->set_protection_owner(release_on_touch, &touches);
  memory_->protect_physical(kDsVram + 0x1000, 0x1000, true);
  // The view is created after the protection, so set_zone itself must apply the state of the
  // pages. Otherwise the store at 0x06001004 would go through without telling the owner.
  memory_->set_zone(Cpu::arm9, 0x06000000, 0x07000000, {{0x06000000, 0x20000, kDsVram, true}});
  EXPECT_EQ(memory_->protected_offset_at(guest_base(Cpu::arm9) + 0x06001000), kDsVram + 0x1000);
  *guest(Cpu::arm9, 0x06000000) = 1;  // an unprotected page of the view: no fault
  EXPECT_EQ(touches.count, 0);
  *guest(Cpu::arm9, 0x06001004) = 2;
  EXPECT_EQ(touches.count, 1);
  EXPECT_EQ(touches.offset, kDsVram + 0x1004);
}

using ArenaDeathTest = ArenaTest;

TEST_F(ArenaDeathTest, AnAccessWhereNothingIsMappedStops) {
  memory_->set_zone(Cpu::arm9, 0x08000000, 0x0B000000, {{0x08000000, 0x10000, kDsOpenBus, false}});
  EXPECT_EQ(*guest(Cpu::arm9, 0x08000010), 0xFF);
  // EXPECT_EXIT runs the access in a child process, so this one lives on. The ARM7 has no view at
  // 0x02000000, hence the unmapped report.
  EXPECT_EXIT(*guest(Cpu::arm7, 0x02000000) = 1, ::testing::ExitedWithCode(1),
              "\"unmapped_access\".*\"address\": \"0x02000000\".*guest write");
  // This address has a view, but a read-only one: the write is reported as a memory fault and not
  // as unmapped.
  EXPECT_EXIT(*guest(Cpu::arm9, 0x08000010) = 1, ::testing::ExitedWithCode(1),
              "\"memory_fault\".*\"address\": \"0x08000010\"");
  memory_->protect_physical(kDsVram, 0x1000, true);  // protected, with no owner
  volatile u8* vram = memory_->host() + kDsVram;
  // The pointer is volatile, so the discarded read is still carried out and faults.
  EXPECT_EXIT((void)*vram, ::testing::ExitedWithCode(1), "host read of DS memory");
}

}  // namespace
}  // namespace mvale
