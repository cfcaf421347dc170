/*
 * Exercises the divider and the square root unit through the ARM9's registers. Every write to a
 * control or parameter register recomputes the result at once, so the tests read results straight
 * after the last write and never wait. The 64-bit registers are accessed as two words, which means
 * that a value is half updated between its two writes; only the state after the second one is
 * checked.
 */
#include "system/math_unit.h"

#include <gtest/gtest.h>

#include "machine_support.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

constexpr u32 kDivcnt = 0x04000280;
constexpr u32 kNumer = 0x04000290;
constexpr u32 kDenom = 0x04000298;
constexpr u32 kResult = 0x040002A0;
constexpr u32 kRemainder = 0x040002A8;
constexpr u32 kSqrtcnt = 0x040002B0;
constexpr u32 kSqrtResult = 0x040002B4;
constexpr u32 kSqrtParam = 0x040002B8;

class MathUnitTest : public MachineTest {
 protected:
  // The low word goes first. The recomputation it triggers uses the old upper word, and the write
  // of the upper word then replaces that result.
  void write64(u32 address, u64 value) {
    write(arm9(), address, 4, static_cast<u32>(value));
    write(arm9(), address + 4, 4, static_cast<u32>(value >> 32));
  }
  // The upper word is widened before the shift, because shifting a 32-bit value by 32 is
  // undefined. The shift binds tighter than the OR.
  u64 read64(u32 address) { return read(arm9(), address, 4) | static_cast<u64>(read(arm9(), address + 4, 4)) << 32; }
};

TEST_F(MathUnitTest, DivisionEdgeCases) {
  struct Case {
    u32 mode;
    s64 numer, denom;
    u64 quotient, remainder;
    // Expected state of DIVCNT bit 14. It reports that the whole 64-bit denominator is zero, so
    // mode 1 with 0x100000000 divides by a zero low word and still leaves it clear.
    bool zero_flag;
  };
  constexpr s64 kMin32 = -0x80000000ll;
  // The minimum has no negative literal of its own, since 2 to the 63 does not fit in s64, so it
  // is converted from unsigned.
  constexpr s64 kMin64 = static_cast<s64>(0x8000000000000000ull);
  // Dividing by zero returns the numerator as remainder and a quotient of 1 for a negative
  // numerator, otherwise -1. Mode 0 also inverts the quotient's upper word: 5 / 0 gives
  // 0x00000000FFFFFFFF and -5 / 0 gives 0xFFFFFFFF00000001. The minimum divided by -1 does not fit
  // and yields the bit pattern of the minimum with remainder 0, zero extended in mode 0.
  const Case cases[] = {
      {0, 7, -2, static_cast<u64>(-3), 1, false},
      {0, -7, 2, static_cast<u64>(-3), static_cast<u64>(-1), false},
      {0, 5, 0, 0x00000000FFFFFFFF, 5, true},
      {0, -5, 0, 0xFFFFFFFF00000001, static_cast<u64>(-5), true},
      {0, kMin32, -1, 0x0000000080000000, 0, false},
      // Mode 0 takes only the low words, signed.
      {0, 0x1234567800000064, 0x7700000007, 14, 2, false},
      {0, 0x00000000FFFFFFFF, 1, static_cast<u64>(-1), 0, false},
      // A zero low word in 64/32 divides by zero, though the whole denominator is not zero.
      {1, 5, 0x0000000100000000, static_cast<u64>(-1), 5, false},
      {1, -5, 0x0000000100000000, 1, static_cast<u64>(-5), false},
      {1, 0x0000001000000000, 0x00000000FFFFFFFF, static_cast<u64>(-0x0000001000000000ll), 0, false},
      {3, 1000000000000, 7, 142857142857, 1, false},
      {2, 1000000000000, 0x0000000100000000, 232, 3567587328, false},
      {2, -9, 0, 1, static_cast<u64>(-9), true},
      {2, 0, 0, static_cast<u64>(-1), 0, true},
      {2, kMin64, -1, 0x8000000000000000, 0, false},
      {1, kMin64, -1, 0x8000000000000000, 0, false},
      {2, kMin64, 3, static_cast<u64>(kMin64 / 3), static_cast<u64>(kMin64 % 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ": " << c.numer << " / " << c.denom);
    write(arm9(), kDivcnt, 2, c.mode);
    write64(kNumer, static_cast<u64>(c.numer));
    write64(kDenom, static_cast<u64>(c.denom));
    EXPECT_EQ(read64(kResult), c.quotient);
    EXPECT_EQ(read64(kRemainder), c.remainder);
    EXPECT_EQ((read(arm9(), kDivcnt, 2) & 0x4000) != 0, c.zero_flag);
    EXPECT_EQ(read(arm9(), kDivcnt, 2) & 3, c.mode);
  }
}

TEST_F(MathUnitTest, SquareRootEdgeCases) {
  struct Case {
    u32 mode;
    u64 param;
    u32 root;
  };
  // Roots are rounded down, and mode 0 looks at the low word only, so 0x100000000 + 16 gives 4.
  // 0xFFFFFFFE00000001 is the square of 0xFFFFFFFF, and one less must give 0xFFFFFFFE; a root
  // taken in double precision would round up there.
  const Case cases[] = {
      {1, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF},
      {0, 0xFFFFFFFFFFFFFFFF, 0xFFFF},
      {0, 0, 0},
      {1, 1, 1},
      {0, 2, 1},
      {0, 3, 1},
      {0, 4, 2},
      {1, 0xFFFFFFFE00000001, 0xFFFFFFFF},
      {1, 0xFFFFFFFE00000000, 0xFFFFFFFE},
      {1, 1ull << 62, 1u << 31},
      {1, (1ull << 62) - 1, (1u << 31) - 1},
      {0, 0x100000000 + 16, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " param " << c.param);
    write(arm9(), kSqrtcnt, 2, c.mode | 0xFFFE);  // only bit 0 is kept
    write64(kSqrtParam, c.param);
    EXPECT_EQ(read(arm9(), kSqrtResult, 4), c.root);
    EXPECT_EQ(read(arm9(), kSqrtcnt, 2), c.mode);
    // The parameter reads back in full, also in mode 0, where its upper word is ignored.
    EXPECT_EQ(read64(kSqrtParam), c.param);
  }
}

TEST_F(MathUnitTest, EveryParameterWriteRecomputesAndCounts) {
  write(arm9(), kDivcnt, 2, 0);
  write(arm9(), kNumer, 4, 100);
  write(arm9(), kDenom, 4, 7);
  EXPECT_EQ(read(arm9(), kResult, 4), 14u);
  write(arm9(), kNumer, 4, 50);  // no control write needed
  EXPECT_EQ(read(arm9(), kResult, 4), 7u);
  write(arm9(), kSqrtParam, 4, 81);
  // One division for each of the four writes above: the control register, the numerator, the
  // denominator and the numerator again.
  EXPECT_EQ(machine->math.divisions, 4u);
  EXPECT_EQ(machine->math.square_roots, 1u);
  // A new machine starts the unit afresh.
  make({});
  EXPECT_EQ(machine->math.divisions + machine->math.square_roots, 0u);
  EXPECT_EQ(read(arm9(), kResult, 4), 0u);
}

TEST_F(MathUnitTest, AWordWriteAtDivcntWritesItThenFindsNoRow) {
  make({.survey = true});
  write(arm9(), kDivcnt, 4, 0x00010002);
  // The low half, 2, has reached DIVCNT before the upper half finds no row, and it is not undone.
  // The mask leaves out the division-by-zero flag in bit 14.
  EXPECT_EQ(machine->math.divcnt & 3, 2);
  ASSERT_EQ(machine->survey.size(), 1u);
  EXPECT_EQ(machine->survey[0].name, "DIVCNT");
}

using MathUnitDeath = MachineTest;

TEST_F(MathUnitDeath, NarrowAndOverlongAccessesStop) {
  EXPECT_EXIT(write(arm9(), kDivcnt, 1, 1), testing::ExitedWithCode(kStopExitCode),
              "\"unimplemented_register_bit\".*\"register\": \"DIVCNT\".*a write narrower than the register");
  // Outside a survey run the overlong write ends the process instead of being recorded.
  EXPECT_EXIT(write(arm9(), kDivcnt, 4, 1), testing::ExitedWithCode(kStopExitCode),
              "\"unimplemented_io\".*\"register\": \"DIVCNT\".*\"text\": \"write\"");
  EXPECT_EXIT(read(arm9(), kNumer, 2), testing::ExitedWithCode(kStopExitCode),
              "\"unimplemented_register_bit\".*\"register\": \"DIV_NUMER\".*a read narrower than the register");
}

}  // namespace
}  // namespace mvale
