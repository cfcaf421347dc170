/*
 * Checks the processor context's mode helpers, its initial state and the small CPU and address
 * helpers. The mode tests cover valid and invalid numbers, and some checks are static_assert, so
 * those helpers must stay usable in constant expressions.
 */
#include "cpu/context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu_id.h"
#include "cpu/layout.h"

namespace mvale {
namespace {

TEST(Context, BankIndexUsesTheLowFiveBits) {
  struct Case {
    u32 mode;
    u32 slot;
  };
  // Higher bits are ignored: 0xD3 & 0x1F = 0x13, slot 3. A mode that is not valid, such as 0x14,
  // falls back to slot 0.
  for (const Case& k : {Case{0x10, 0}, Case{0x1F, 0}, Case{0x00, 0}, Case{0x14, 0}, Case{0x1C, 0}, Case{0x11, 1},
                        Case{0x31, 1}, Case{0x12, 2}, Case{0x13, 3}, Case{0x17, 4}, Case{0x1B, 5}, Case{0xD3, 3}})
    EXPECT_EQ(bank_index(k.mode), k.slot) << std::hex << k.mode;
  static_assert(bank_index(kModeUnd) == 5);
}

TEST(Context, ValidModeIsTrueOnlyForTheSevenModes) {
  int valid = 0;
  for (u32 mode = 0; mode < 32; ++mode) {
    bool expected =
        mode == 0x10 || mode == 0x11 || mode == 0x12 || mode == 0x13 || mode == 0x17 || mode == 0x1B || mode == 0x1F;
    EXPECT_EQ(valid_mode(mode), expected) << std::hex << mode;
    valid += valid_mode(mode);
  }
  EXPECT_EQ(valid, 7);
  static_assert(!valid_mode(0x14));
}

TEST(Context, InitResetsEveryField) {
  Context c;
  // The fill makes a checked field that context_init forgets show up as 0xA5 bytes.
  std::memset(&c, 0xA5, sizeof(c));
  context_init(c, 7);
  EXPECT_EQ(c.cpu, 7u);
  EXPECT_EQ(c.cpsr, 0xD3u);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.cp15.control, 0x78u);
  EXPECT_EQ(c.pending, 0u);
  EXPECT_EQ(c.thread, 0u);
  EXPECT_EQ(c.outer_return_sites, 0u);
  EXPECT_EQ(c.frames, nullptr);
  EXPECT_EQ(c.r[13], 0u);
  EXPECT_EQ(c.bank_spsr[5], 0u);
  EXPECT_EQ(c.outer_returns[7].count, 0u);
}

TEST(Context, CpuNamesAndIoRange) {
  EXPECT_EQ(cpu_name(Cpu::arm9), "arm9");
  EXPECT_EQ(cpu_name(Cpu::arm7), "arm7");
  // A value other than arm9 is named "arm7", even one outside the enum.
  EXPECT_EQ(cpu_name(static_cast<Cpu>(5)), "arm7");
  EXPECT_TRUE(is_io(0x04000000));
  EXPECT_TRUE(is_io(0x04FFFFFF));
  EXPECT_FALSE(is_io(0x05000000));
  EXPECT_FALSE(is_io(0x03FFFFFF));
}

}  // namespace
}  // namespace mvale
