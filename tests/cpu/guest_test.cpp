/*
 * Checks guest loads, stores and swaps against bytes planted in real mapped memory, then the
 * shift, saturation, multiply and address helpers against tables of expected results. The memory
 * tests share one DS memory, so the fixture clears the few bytes they look at and plants a fixed
 * pattern before each of them. They write through a CPU's accessors and read back through the host
 * pointer or the other CPU's accessors, which shows where the bytes land. The helper tests pass
 * values only and need no mapping.
 */
#include "cpu/guest.h"

#include <gtest/gtest.h>

#include <cstring>

#include "guest_memory.h"

namespace mvale {
namespace {

class GuestMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Main RAM starts at offset 0 of this pointer, so host + 0x40 is guest address 0x02000040.
    // Fetching it through guest_memory() also puts the views back if an earlier test replaced the
    // zones.
    host = testing_support::guest_memory().host();
    // Only the first 0x100 bytes are cleared, so a test that relies on zeroes in main RAM has to
    // stay inside them.
    std::memset(host, 0, 0x100);
    std::memset(host + kDsPalette, 0, 0x10);
    std::memset(host + kDsVram, 0, 0x10);
    // Little-endian, so the word at 0x02000040 is 0x44332211 and the halfwords at 0x02000044 and
    // 0x02000046 are 0xF080 and 0x017F, one negative and one positive for the sign extension
    // cases.
    std::memcpy(host + 0x40, "\x11\x22\x33\x44\x80\xF0\x7F\x01", 8);
  }
  u8* host = nullptr;
};

TEST_F(GuestMemory, LoadsFollowEachCoresRules) {
  struct Case {
    const char* what;
    u32 address;
    u32 arm9;
    u32 arm7;
  };
  // The columns part at odd halfword addresses. At 0x02000041 the ARM9 drops bit 0 and gets
  // 0x2211, while the ARM7 rotates 0x00002211 right by 8 into 0x11000022. For ldrsh at 0x02000045
  // the ARM7 extends the single byte 0xF0, the ARM9 still the halfword 0xF080.
  const Case cases[] = {
      {"ldr aligned", 0x02000040, 0x44332211, 0x44332211},
      {"ldr +1 rotates by 8", 0x02000041, 0x11443322, 0x11443322},
      {"ldr +3 rotates by 24", 0x02000043, 0x33221144, 0x33221144},
      {"ldrh even", 0x02000040, 0x2211, 0x2211},
      {"ldrh odd", 0x02000041, 0x2211, 0x11000022},
      {"ldrsh even", 0x02000044, 0xFFFFF080, 0xFFFFF080},
      {"ldrsh odd", 0x02000045, 0xFFFFF080, 0xFFFFFFF0},
      {"ldrsh odd positive", 0x02000047, 0x0000017F, 0x00000001},
      {"ldrsb", 0x02000044, 0xFFFFFF80, 0xFFFFFF80},
      {"ldrb", 0x02000045, 0xF0, 0xF0},
  };
  for (const Case& k : cases) {
    std::string what = k.what;
    u32 got9 = 0, got7 = 0;
    // The start of the description picks the load, and anything unmatched runs as a word load, so
    // the wording of a new case matters.
    if (what.starts_with("ldrsh")) {
      got9 = M9::ldrsh(k.address), got7 = M7::ldrsh(k.address);
    } else if (what.starts_with("ldrsb")) {
      got9 = M9::ldrsb(k.address), got7 = M7::ldrsb(k.address);
    } else if (what.starts_with("ldrh")) {
      got9 = M9::ldrh(k.address), got7 = M7::ldrh(k.address);
    } else if (what.starts_with("ldrb")) {
      got9 = M9::ldrb(k.address), got7 = M7::ldrb(k.address);
    } else {
      got9 = M9::ldr(k.address), got7 = M7::ldr(k.address);
    }
    EXPECT_EQ(got9, k.arm9) << k.what;
    EXPECT_EQ(got7, k.arm7) << k.what;
  }
}

// A base passes when it is aligned and every immediate offset keeps it in ordinary memory
// outside the I/O range, without wrapping.
TEST(GuestHelpers, PlainBaseWindow) {
  struct Case {
    u32 base;
    bool word, half;
  };
  // With offsets of up to 0xFFF either way, 0x05000FFC fails because 0x05000FFC - 0xFFF =
  // 0x04FFFFFD is I/O, while 0x05001000 passes. The same margin refuses 0x00000FFC and 0xFFFFF000,
  // where an offset could wrap.
  const Case cases[] = {
      {0x00000000, false, false}, {0x00000FFC, false, false}, {0x00001000, true, true},   {0x00001001, false, false},
      {0x00001002, false, true},  {0x00001003, false, false}, {0x02000040, true, true},   {0x027C3F80, true, true},
      {0x03FFEFFC, true, true},   {0x03FFEFFE, false, true},  {0x03FFF000, false, false}, {0x04000000, false, false},
      {0x04FFF000, false, false}, {0x05000FFC, false, false}, {0x05001000, true, true},   {0x06000002, false, true},
      {0x06200000, true, true},   {0xFFFF0000, true, true},   {0xFFFFEFFC, true, true},   {0xFFFFF000, false, false},
      {0xFFFFFFFC, false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(plain_base(k.base), k.word) << std::hex << k.base;
    EXPECT_EQ(plain_half_base(k.base), k.half) << std::hex << k.base;
  }
}

TEST_F(GuestMemory, AccessesAtABaseAndAnOffsetAreThoseAtTheSum) {
  const u32 b = 0x02000040;
  // Alignment and rotation must follow the sum, not the base: b - 3 is 0x0200003D, which is one
  // past a word boundary although b is aligned.
  for (s32 k : {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7}) {
    const u32 a = b + static_cast<u32>(k);
    EXPECT_EQ(M9::ldr(b, k), M9::ldr(a)) << k;
    EXPECT_EQ(M7::ldr(b, k), M7::ldr(a)) << k;
    EXPECT_EQ(M9::ldrh(b, k), M9::ldrh(a)) << k;
    EXPECT_EQ(M7::ldrh(b, k), M7::ldrh(a)) << k;
    EXPECT_EQ(M9::ldrsh(b, k), M9::ldrsh(a)) << k;
    EXPECT_EQ(M7::ldrsh(b, k), M7::ldrsh(a)) << k;
    EXPECT_EQ(M7::ldrsb(b, k), M7::ldrsb(a)) << k;
  }
  M9::str(b, 0x11, 0xA1B2C3D4);  // aligned down as at 0x02000051
  EXPECT_EQ(M9::ld32(0x02000050), 0xA1B2C3D4u);
  M7::strh(b, 0x21, 0x5678);
  EXPECT_EQ(M7::ld16(0x02000060), 0x5678u);
  EXPECT_EQ(M9::at(b, -0x40), M9::at(0x02000000));
}

TEST_F(GuestMemory, StoresAlignAndBothCpusSeeTheSameRam) {
  M9::str(0x02000011, 0xA1B2C3D4);
  EXPECT_EQ(std::memcmp(host + 0x10, "\xD4\xC3\xB2\xA1", 4), 0);
  EXPECT_EQ(M7::ld32(0x02000010), 0xA1B2C3D4u);
  M7::strh(0x02000021, 0x12345678);
  EXPECT_EQ(std::memcmp(host + 0x20, "\x78\x56", 2), 0);
  // Still zero because only the low half of 0x12345678 is stored; a word store would have put 0x34
  // here.
  EXPECT_EQ(host[0x22], 0);
  M9::st32(0x02000031, 0x01020304);  // raw accesses need no alignment
  EXPECT_EQ(M9::ld32(0x02000031), 0x01020304u);
  // The bytes from 0x02000031 are 04 03 02 01, so the halfword one further on starts at 03.
  EXPECT_EQ(M9::ld16(0x02000032), 0x0203u);
  EXPECT_EQ(M9::at(0x02000031), reinterpret_cast<u8*>(layout::kArm9Base + 0x02000031));
}

TEST_F(GuestMemory, Arm9ByteStoresSkipPaletteVramAndOam) {
  // SetUp zeroed both targets, so a byte store that got through would show as 0xAA or 0xBB.
  M9::strb(0x05000000, 0xAA);
  M9::strb(0x06000001, 0xBB);
  EXPECT_EQ(host[kDsPalette], 0);
  EXPECT_EQ(host[kDsVram + 1], 0);
  M9::strb(0x04FFFFFF, 0xCC);  // main RAM's first page is mapped there
  EXPECT_EQ(host[0xFFF], 0xCC);
  M9::strb(0x08000003, 0xDD);
  EXPECT_EQ(host[3], 0xDD);
  M9::strb(0x02000005, 0x1EE);
  EXPECT_EQ(host[5], 0xEE);
  EXPECT_EQ(host[6], 0);
  M9::strh(0x06000002, 0x1234);  // halfword stores do reach VRAM
  EXPECT_EQ(host[kDsVram + 2], 0x34);
}

TEST_F(GuestMemory, Swaps) {
  // The load half rotates like ldr, from 0x44332211 to 0x11443322, but the store half writes the
  // new value unrotated to the aligned word. The next swap reads its 0x0D from that word, so the
  // order matters.
  EXPECT_EQ(M9::swp(0x02000041, 0xCAFEF00D), 0x11443322u);
  EXPECT_EQ(M9::ld32(0x02000040), 0xCAFEF00Du);
  EXPECT_EQ(M7::swpb(0x02000040, 0x1FF), 0x0Du);
  EXPECT_EQ(host[0x40], 0xFF);
  host[kDsVram] = 0x42;
  EXPECT_EQ(M9::swpb(0x06000000, 0x99), 0x42u);
  EXPECT_EQ(host[kDsVram], 0x42) << "the ARM9's byte store to VRAM is ignored";
}

TEST(GuestHelpers, RegisterShifts) {
  struct Case {
    const char* op;
    u32 v;
    u32 s;
    bool cin;
    u32 value;
    bool carry;
  };
  // Counts of 32 and more get their own rows because C++ leaves such shifts of a 32-bit value
  // undefined. Shifting 1 left by 32 gives 0 with bit 0 as the carry, and by 33 gives 0 with no
  // carry. A ror by 64 keeps the value but takes the carry from bit 31, while a count of 0 passes
  // cin through.
  const Case cases[] = {
      {"lsl", 0x80000001, 0, true, 0x80000001, true},    {"lsl", 0x80000001, 1, false, 0x00000002, true},
      {"lsl", 0x00000001, 32, false, 0, true},           {"lsl", 0xFFFFFFFF, 33, true, 0, false},
      {"lsl", 0x00000001, 31, false, 0x80000000, false}, {"lsr", 0x80000001, 1, false, 0x40000000, true},
      {"lsr", 0x80000000, 32, false, 0, true},           {"lsr", 0x80000000, 33, true, 0, false},
      {"lsr", 0x12345678, 0, false, 0x12345678, false},  {"asr", 0x80000000, 200, false, 0xFFFFFFFF, true},
      {"asr", 0x80000000, 31, false, 0xFFFFFFFF, false}, {"asr", 0x40000000, 32, true, 0, false},
      {"asr", 0x80000004, 3, false, 0xF0000000, true},   {"ror", 0x80000001, 32, false, 0x80000001, true},
      {"ror", 0x80000001, 0, false, 0x80000001, false},  {"ror", 0x00000003, 1, false, 0x80000001, true},
      {"ror", 0x00000002, 33, true, 0x00000001, false},  {"ror", 0x7FFFFFFF, 64, true, 0x7FFFFFFF, false},
  };
  for (const Case& k : cases) {
    std::string op = k.op;
    u32 value = op == "lsl"   ? lsl_reg(k.v, k.s)
                : op == "lsr" ? lsr_reg(k.v, k.s)
                : op == "asr" ? asr_reg(k.v, k.s)
                              : ror_reg(k.v, k.s);
    bool carry = op == "lsl"   ? lsl_reg_c(k.v, k.s, k.cin)
                 : op == "lsr" ? lsr_reg_c(k.v, k.s, k.cin)
                 : op == "asr" ? asr_reg_c(k.v, k.s, k.cin)
                               : ror_reg_c(k.v, k.s, k.cin);
    EXPECT_EQ(value, k.value) << k.op << " " << std::hex << k.v << " by " << std::dec << k.s;
    EXPECT_EQ(carry, k.carry) << k.op << " " << std::hex << k.v << " by " << std::dec << k.s;
  }
  EXPECT_EQ(ror32(0x1, 33), 0x80000000u);
}

TEST(GuestHelpers, SaturatingArithmeticSetsQOnlyOnSaturation) {
  struct Case {
    const char* op;
    u32 a;
    u32 b;
    u32 result;
    bool q;
  };
  // The doubling of b saturates on its own: in qdadd 0, 0x40000000 the doubling overflows, while
  // in 0x7FFFFFF0, 0x10 it gives 0x20 and the addition overflows. In qdsub 0, 0xC0000000 the
  // doubling gives exactly -0x80000000, which fits, and the subtraction then saturates.
  const Case cases[] = {
      {"qadd", 0x7FFFFFFF, 1, 0x7FFFFFFF, true},
      {"qadd", 0x80000000, 0xFFFFFFFF, 0x80000000, true},
      {"qadd", 5, 0xFFFFFFFE, 3, false},
      {"qsub", 0x80000000, 1, 0x80000000, true},
      {"qsub", 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, true},
      {"qsub", 3, 5, 0xFFFFFFFE, false},
      {"qdadd", 0, 0x40000000, 0x7FFFFFFF, true},
      {"qdadd", 1, 0x10000000, 0x20000001, false},
      {"qdadd", 0x7FFFFFF0, 0x10, 0x7FFFFFFF, true},
      {"qdsub", 0, 0xC0000000, 0x7FFFFFFF, true},
      {"qdsub", 0, 0xC0000001, 0x7FFFFFFE, false},
      {"qdsub", 0x80000000, 1, 0x80000000, true},
  };
  for (const Case& k : cases) {
    std::string op = k.op;
    bool q = false;
    u32 result = op == "qadd"    ? qadd(k.a, k.b, q)
                 : op == "qsub"  ? qsub(k.a, k.b, q)
                 : op == "qdadd" ? qdadd(k.a, k.b, q)
                                 : qdsub(k.a, k.b, q);
    EXPECT_EQ(result, k.result) << k.op << std::hex << " " << k.a << " " << k.b;
    EXPECT_EQ(q, k.q) << k.op << std::hex << " " << k.a << " " << k.b;
    // Starting from true matters in rows that do not saturate, such as 5 + -2, where a helper that
    // assigned q would clear it.
    bool sticky = true;
    (op == "qadd" ? qadd(k.a, k.b, sticky) : qsub(k.a, k.b, sticky));
    EXPECT_TRUE(sticky) << "q is never cleared";
  }
  bool q = false;
  EXPECT_EQ(sat32(0x80000000ll, q), 0x7FFFFFFFu);
  EXPECT_TRUE(q);
  q = false;
  EXPECT_EQ(sat32(-0x80000000ll, q), 0x80000000u);
  EXPECT_FALSE(q);
}

TEST(GuestHelpers, HalfwordMultiplies) {
  EXPECT_EQ(half(0x8000FFFF, 0), -1);
  EXPECT_EQ(half(0x8000FFFF, 1), -32768);
  EXPECT_EQ(half(0x00017FFF, 0), 32767);
  bool q = false;
  // Unlike sat32, acc_q keeps the wrapped sum and only reports the overflow through q.
  EXPECT_EQ(acc_q(0x7FFFFFFF, 1, q), 0x80000000u);
  EXPECT_TRUE(q);
  q = false;
  EXPECT_EQ(acc_q(-4, 2, q), 0xFFFFFFFEu);
  EXPECT_FALSE(q);
  q = false;
  EXPECT_EQ(acc_q(-0x80000000ll, 0xFFFFFFFF, q), 0x7FFFFFFFu);
  EXPECT_TRUE(q);
  EXPECT_EQ(mul_w(0x00010000, 0x00000002, 0), 2);
  // The multiplication binds tighter than the shift, so the whole signed product is shifted, as in
  // mul_w.
  EXPECT_EQ(mul_w(0x80000000, 0x7FFF0000, 1), -0x80000000ll * 0x7FFF >> 16);
  EXPECT_EQ(mul_w(0xFFFFFFFF, 0x0000FFFF, 0), 0);  // -1 * -1 >> 16
}

TEST(GuestHelpers, CountsRangesAndTargets) {
  EXPECT_EQ(clz(0), 32u);
  EXPECT_EQ(clz(1), 31u);
  EXPECT_EQ(clz(0x80000000), 0u);
  EXPECT_EQ(clz(0x00010000), 15u);
  // The second argument is a distance in bytes: 0x03FFFFF8 + 8 reaches 0x04000000, + 4 does not. A
  // span that starts in I/O counts even when its end, such as 0x0500002C, lies beyond.
  EXPECT_FALSE(io_span(0x03FFFFF8, 4));
  EXPECT_TRUE(io_span(0x03FFFFF8, 8));
  EXPECT_TRUE(io_span(0x04FFFFFC, 0));
  EXPECT_FALSE(io_span(0x05000000, 60));
  EXPECT_TRUE(io_span(0x04FFFFF0, 60));
  EXPECT_FALSE(io_span(0x02000000, 60));
  EXPECT_TRUE(io_range(0x04000000));
  EXPECT_FALSE(io_range(0x05000000));
  // Bit 0 selects Thumb and is kept. When it is clear the target is ARM code and bit 1 is dropped
  // too, so 0x02000006 becomes 0x02000004.
  EXPECT_EQ(exchange_target(0x02000003), 0x02000003u);
  EXPECT_EQ(exchange_target(0x02000006), 0x02000004u);
  EXPECT_EQ(exchange_target(0x02000002), 0x02000000u);
}

}  // namespace
}  // namespace mvale
