/*
 * Exercises the address-space calls on real memory at a fixed address: reserve a range, map shared
 * pages into it, clear them back and release it. The calls return 0 or an errno value, and
 * find_occupant reads back what the system really has there. Each test that reserves the range
 * releases it at its end, because the next reservation of the same address would otherwise fail.
 * The parser of the maps table is checked on fixed text.
 */
#include "host/virtual_memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace mvale::host {
namespace {

// Far from where the system places anything, and from the guest spaces.
constexpr std::uint64_t kTestBase = 0x13'0000'0000;
constexpr std::uint64_t kTestSize = 0x100000;

TEST(VirtualMemory, ReservationIsExactAndExclusive) {
  ASSERT_EQ(reserve_at(kTestBase, kTestSize), 0);
  EXPECT_EQ(reserve_at(kTestBase, kTestSize), EEXIST);
  // Only the first of these two pages overlaps the reservation; a partial overlap must be refused
  // as well.
  EXPECT_EQ(reserve_at(kTestBase + kTestSize - kPageSize, 2 * kPageSize), EEXIST);
  Occupant occupant = find_occupant(kTestBase, kTestSize);
  ASSERT_TRUE(occupant.found);
  EXPECT_EQ(occupant.begin, kTestBase);
  EXPECT_EQ(occupant.perms, "---p");
  EXPECT_EQ(release_reservation(kTestBase, kTestSize), 0);
  EXPECT_FALSE(find_occupant(kTestBase, kTestSize).found);
  // Reserving again shows that the release, and the refused calls before it, left nothing behind.
  ASSERT_EQ(reserve_at(kTestBase, kTestSize), 0);
  EXPECT_EQ(release_reservation(kTestBase, kTestSize), 0);
}

TEST(VirtualMemory, ViewsOfSharedMemoryAliasAndClearBackToReserved) {
  FileDescriptor fd = create_shared_memory("test", 4 * kPageSize);
  ASSERT_TRUE(fd.valid());
  // A mapping of all four pages at an address the system picks, used to see the shared bytes
  // independently of the fixed range.
  auto* whole = static_cast<std::uint8_t*>(map_shared(fd.get(), 0, 4 * kPageSize, Access::read_write));
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(reserve_at(kTestBase, kTestSize), 0);
  // Two mirrors of the second page.
  ASSERT_EQ(map_shared_at(kTestBase, fd.get(), kPageSize, kPageSize, Access::read_write), 0);
  // This mirror is read-only, so the write below goes through the other one.
  ASSERT_EQ(map_shared_at(kTestBase + 8 * kPageSize, fd.get(), kPageSize, kPageSize, Access::read), 0);
  auto* mirror_a = reinterpret_cast<volatile std::uint8_t*>(kTestBase);
  auto* mirror_b = reinterpret_cast<volatile std::uint8_t*>(kTestBase + 8 * kPageSize);
  mirror_a[5] = 0x5A;
  EXPECT_EQ(mirror_b[5], 0x5A);
  EXPECT_EQ(whole[kPageSize + 5], 0x5A);
  ASSERT_EQ(clear_to_reserved(kTestBase, kPageSize), 0);
  Occupant occupant = find_occupant(kTestBase, kPageSize);
  ASSERT_TRUE(occupant.found);
  // No access and no path: the range is held by an anonymous reservation again, neither free nor
  // still backed by the shared memory.
  EXPECT_EQ(occupant.perms, "---p");
  EXPECT_EQ(occupant.path, "");
  // Releases the whole range in one call, including the second mirror, which is still mapped.
  EXPECT_EQ(release_reservation(kTestBase, kTestSize), 0);
  // The bytes belong to the shared memory, not to a view, so they outlast both mirrors.
  EXPECT_EQ(whole[kPageSize + 5], 0x5A);
  EXPECT_EQ(unmap(whole, 4 * kPageSize), 0);
}

TEST(VirtualMemory, ParsesTheMapsTable) {
  std::string maps =
      "55d0a0000000-55d0a0001000 r--p 00000000 08:01 123 /usr/bin/marrow vale\n"
      "1000000000-1100000000 ---p 00000000 00:00 0 \n"
      "7f0000000000-7f0000010000 rw-s 00000000 00:01 9 /memfd:ds (deleted)\n";
  // The queried range lies inside the entry and need not start at its beginning. The path runs to
  // the end of the line, blanks included.
  Occupant image = find_occupant_in(maps, 0x55d0a0000800, 0x10);
  ASSERT_TRUE(image.found);
  EXPECT_EQ(image.path, "/usr/bin/marrow vale");
  EXPECT_EQ(image.perms, "r--p");
  Occupant reserved = find_occupant_in(maps, 0x10'8000'0000, 0x1000);
  ASSERT_TRUE(reserved.found);
  EXPECT_EQ(reserved.begin, 0x10'0000'0000u);
  EXPECT_EQ(reserved.end, 0x11'0000'0000u);
  EXPECT_EQ(reserved.path, "");
  EXPECT_EQ(find_occupant_in(maps, 0x7f0000000000, 1).path, "/memfd:ds (deleted)");
  // An entry's end is exclusive: 0x1100000000 is the first address after the reservation.
  EXPECT_FALSE(find_occupant_in(maps, 0x11'0000'0000, 0x1000).found);
  // Lines that do not parse are skipped, even when the query spans nearly the whole address space.
  EXPECT_FALSE(find_occupant_in("garbage\nzz-yy ---p\n", 0, ~0ull).found);
}

}  // namespace
}  // namespace mvale::host
