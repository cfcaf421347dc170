// The RAM check: the first check is never unchanged, still RAM counts up, a change of
// any byte of the three areas ends the run, and the longest run stays.
#include "system/ram_watch.h"

#include <gtest/gtest.h>

#include "machine_support.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

class RamWatchTest : public MachineTest {
 protected:
  u8* ram() { return machine->ds_memory->host(); }
  const RamWatch& watch() { return machine->ram_watch; }
};

TEST_F(RamWatchTest, StillRamCountsFromTheSecondCheck) {
  watch_ram(*machine);
  EXPECT_EQ(watch().checks, 1u);
  EXPECT_EQ(watch().unchanged_now, 0u);
  for (u64 n = 1; n <= 4; ++n) {
    watch_ram(*machine);
    EXPECT_EQ(watch().unchanged_now, n);
  }
  EXPECT_EQ(watch().checks, 5u);
  EXPECT_EQ(watch().unchanged_longest, 4u);
}

TEST_F(RamWatchTest, ABytesChangeAnywhereInTheAreasEndsTheRun) {
  struct Case {
    const char* what;
    u32 offset;
  };
  for (const Case& c : {Case{"main RAM's first byte", kDsMainRam}, Case{"main RAM's last byte", kDsMainRam + 0x3FFFFF},
                        Case{"a block's last byte", kDsMainRam + 0x12FFF}, Case{"shared WRAM", kDsSharedWram + 0x7FFF},
                        Case{"ARM7 WRAM's first", kDsArm7Wram}, Case{"ARM7 WRAM's last", kDsArm7Wram + 0xFFFF}}) {
    make({});
    watch_ram(*machine);
    watch_ram(*machine);
    watch_ram(*machine);
    ASSERT_EQ(watch().unchanged_now, 2u) << c.what;
    ram()[c.offset] ^= 0x40;
    watch_ram(*machine);
    EXPECT_EQ(watch().unchanged_now, 0u) << c.what;
    EXPECT_EQ(watch().unchanged_longest, 2u) << c.what;
    // The changed byte is the new copy: the next check finds the RAM unchanged again.
    watch_ram(*machine);
    EXPECT_EQ(watch().unchanged_now, 1u) << c.what;
  }
}

TEST_F(RamWatchTest, AChangeUndoneBeforeTheNextCheckIsUnchangedAndOneUndoneAfterIsNot) {
  watch_ram(*machine);
  ram()[kDsMainRam + 0x100] = 7;
  ram()[kDsMainRam + 0x100] = 0;
  watch_ram(*machine);
  EXPECT_EQ(watch().unchanged_now, 1u);
  ram()[kDsMainRam + 0x100] = 7;
  watch_ram(*machine);
  EXPECT_EQ(watch().unchanged_now, 0u);
  ram()[kDsMainRam + 0x100] = 0;
  watch_ram(*machine);
  EXPECT_EQ(watch().unchanged_now, 0u);
}

TEST_F(RamWatchTest, BytesOutsideTheAreasAreNotWatched) {
  watch_ram(*machine);
  ram()[kDsArm7Wram + 0x10000] ^= 1;  // the first byte after ARM7 WRAM
  watch_ram(*machine);
  EXPECT_EQ(watch().unchanged_now, 1u);
}

}  // namespace
}  // namespace mvale
