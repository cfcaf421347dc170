/*
 * Runs BIOS calls on a test machine as guest code would issue them, then compares registers, guest
 * memory and the recorded stop with what is expected. Calls go through one helper of the fixture,
 * which supplies a call address for the CPU in use. The LZ77 call also runs guest callbacks,
 * registered at fixed addresses and reached through a table in guest RAM. The last test calls the
 * decoder directly, without a machine, to reach its refusals.
 */
#include "system/bios.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../../cpu/stop_catcher.h"
#include "../machine_support.h"
#include "cpu/arena.h"
#include "cpu/runtime.h"
#include "guest_table.h"

namespace mvale {
namespace {

using testing_support::GuestFunction;
using testing_support::stops;

u8* ram(Cpu cpu, u32 address) { return reinterpret_cast<u8*>(guest_base(cpu) + address); }

// The LZ77 callbacks: open returns the header, get-byte the stream byte at r0.
constexpr u32 kSource = 0x02010000;
constexpr u32 kDestination = 0x02020000;
constexpr u32 kCallbacks = 0x02030000;
// r0 is both argument and result: the source address comes in and the four header bytes found
// there go out.
u32 lz_open(Context& c) {
  std::memcpy(&c.r[0], ram(Cpu::arm9, c.r[0]), 4);
  return c.r[14];
}
u32 lz_byte(Context& c) {
  c.r[0] = *ram(Cpu::arm9, c.r[0]);
  // The test puts 5 in r5 before the call and expects 5 after it, so a missing restore would show
  // as 0xBAD.
  c.r[5] = 0xBAD;  // the BIOS restores every register after a callback
  return c.r[14];
}
u32 lz_close(Context& c) {
  c.r[0] = 0;
  return c.r[14];
}
// These addresses must agree with the callback table that the LZ77 test writes to guest RAM.
const GuestFunction kOpen(9, 0x02001000, &lz_open);
const GuestFunction kByte(9, 0x02001100, &lz_byte);
const GuestFunction kClose(9, 0x02001200, &lz_close);

class Bios : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing_support::install_test_tables();
  }
  void swi(Context& c, u32 number) {
    const u32 site = c.cpu == 7 ? 0x02380000 : 0x02000000;
    guest_swi(c, number, number, site, site + 4);
  }
};

TEST_F(Bios, CpuSetFillsCopiesAndRefusesACountOfZero) {
  Context& c = arm9();
  std::memcpy(ram(Cpu::arm9, 0x02000100), "\x34\x12", 2);
  c.r[0] = 0x02000101;  // rounded down to the unit
  c.r[1] = 0x02000200;
  // Bit 24 asks for a fill and the low bits give the count: 8 halfwords, or 16 bytes, so byte 16
  // of the destination must still be 0.
  c.r[2] = (1u << 24) | 8;
  c.flags = kFlagZ;
  swi(c, 0x0B);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(ram(Cpu::arm9, 0x02000200)[2 * i], 0x34) << i;
  EXPECT_EQ(ram(Cpu::arm9, 0x02000200)[16], 0x00);
  EXPECT_EQ(c.flags, kFlagZ);

  for (u32 i = 0; i < 16; ++i) ram(Cpu::arm9, 0x02000300)[i] = static_cast<u8>(i + 1);
  c.r[0] = 0x02000300;
  c.r[1] = 0x02000400;
  // Bit 26 selects 32-bit units, so 3 units copy 12 bytes. One unit too many would put 13 in byte
  // 12.
  c.r[2] = (1u << 26) | 3;
  swi(c, 0x0B);
  EXPECT_EQ(0, std::memcmp(ram(Cpu::arm9, 0x02000300), ram(Cpu::arm9, 0x02000400), 12));
  EXPECT_EQ(ram(Cpu::arm9, 0x02000400)[12], 0);

  c.r[2] = 0;
  EXPECT_TRUE(stops([&] { swi(c, 0x0B); }));
  EXPECT_EQ(stop_info().reason, StopReason::UnboundSwi);
  EXPECT_EQ(stop_info().text, "CpuSet with a count of 0: GBATEK documents no behaviour for it");

  // The ARM7 BIOS protects itself: a copy from below 0x4000 does nothing.
  Context& a7 = arm7();
  a7.r[0] = 0x00000100;
  a7.r[1] = 0x02000500;
  a7.r[2] = 4;
  // The marker makes a refused copy visible, since its absence would mean that the destination was
  // written.
  ram(Cpu::arm7, 0x02000500)[0] = 0x77;
  swi(a7, 0x0B);
  EXPECT_EQ(ram(Cpu::arm7, 0x02000500)[0], 0x77);
}

TEST_F(Bios, GetCrc16AndTheSoundTables) {
  Context& c = arm9();
  std::memcpy(ram(Cpu::arm9, 0x02000600), "abc", 3);
  c.r[0] = 0xFFFF;
  c.r[1] = 0x02000600;
  c.r[2] = 3;
  swi(c, 0x0E);
  EXPECT_EQ(c.r[0], 0x5749u);
  // r3 holds the last two input bytes as a little-endian halfword: 0x62 and 0x63 give 0x6362.
  EXPECT_EQ(c.r[3], u32{'b' | 'c' << 8});

  struct Case {
    u32 number;
    u32 index;
    u32 expected;
  };
  // The cases take both ends of each table's index range, and the two neighbours 482 and 483,
  // where the volume table drops from 127 back to 32.
  const Case cases[] = {{0x1A, 0, 0},       {0x1A, 0x3F, 0x7FF5}, {0x1B, 0, 0},     {0x1B, 0x2FF, 0xFF8A},
                        {0x1C, 0x2D3, 127}, {0x1C, 0, 0},         {0x1C, 482, 127}, {0x1C, 483, 32}};
  for (const Case& k : cases) {
    Context& a7 = arm7();
    a7.r[0] = k.index;
    swi(a7, k.number);
    EXPECT_EQ(a7.r[0], k.expected) << std::hex << k.number << " " << k.index;
  }
  arm7().r[0] = 0x40;
  EXPECT_TRUE(stops([&] { swi(arm7(), 0x1A); }));
  EXPECT_EQ(stop_info().text, "GetSineTable with an index above 0x3F: GBATEK says it returns garbage");
  // Index 0 is valid on the ARM7, so this stop can only be about the CPU.
  arm9().r[0] = 0;
  EXPECT_TRUE(stops([&] { swi(arm9(), 0x1C); }));
  EXPECT_EQ(stop_info().text, "the sound tables exist on the ARM7 only");
}

TEST_F(Bios, TheRoutinesOfTheOtherCpuAndUnknownNumbersStop) {
  struct Case {
    bool arm7;
    u32 number;
    const char* text;
  };
  // An unknown number such as 0x00 stops with the same reason and an empty text; the number itself
  // is still found in detail.value.
  const Case cases[] = {
      {false, 0x06, "Halt on the ARM9 is a CP15 wait: the game does not use the SWI"},
      {false, 0x07, "Sleep exists on the ARM7 only"},
      {false, 0x08, "SoundBias exists on the ARM7 only"},
      {true, 0x12, "LZ77UnCompReadByCallbackWrite16bit exists on the ARM9 only"},
      {false, 0x00, ""},
  };
  for (const Case& k : cases) {
    Context& c = k.arm7 ? arm7() : arm9();
    EXPECT_TRUE(stops([&] { swi(c, k.number); }));
    EXPECT_EQ(stop_info().reason, StopReason::UnboundSwi);
    EXPECT_EQ(stop_info().detail.value, k.number);
    EXPECT_EQ(stop_info().text, k.text);
  }
  // A refused call is counted as well: 0x08 was issued once on the ARM9 and stopped.
  EXPECT_EQ(machine->bios.swi_hits[Cpu::arm9][0x08], 1u);
}

TEST_F(Bios, Lz77ThroughTheGameCallbacksDecodesToAHalfwordDestination) {
  // The header gives type 1 and size 8. After the letters A and B, the pair 0x30 0x01 is a copy of
  // 3 + 3 = 6 bytes from 1 + 1 = 2 bytes back, which overlaps its own output and fills the rest.
  const u8 stream[] = {0x10, 0x08, 0x00, 0x00, 0x20, 'A', 'B', 0x30, 0x01};
  std::memcpy(ram(Cpu::arm9, kSource), stream, sizeof(stream));
  // The table's order is open, close, get-byte, which is not the order in which the functions are
  // declared above.
  const u32 callbacks[3] = {0x02001000, 0x02001200, 0x02001100};
  std::memcpy(ram(Cpu::arm9, kCallbacks), callbacks, sizeof(callbacks));
  Context& c = arm9();
  c.r[0] = kSource;
  c.r[1] = kDestination + 1;  // rounded down to even
  c.r[2] = 0;
  c.r[3] = kCallbacks;
  c.r[5] = 5;
  swi(c, 0x12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ram(Cpu::arm9, kDestination)), 8), "ABABABAB");
  EXPECT_EQ(c.r[0], 8u);
  EXPECT_EQ(c.r[5], 5u);
}

TEST(Lz77, DecodingFailuresNameTheRule) {
  struct Case {
    u32 header;
    std::vector<u8> data;
    const char* problem;
  };
  // The header's second-lowest hex digit is the type and the bits from 8 up are the size. A stored
  // displacement counts from 1, so 0x00 points at the byte just written and 0x05 six bytes back,
  // where only one exists. The last case has the first one's data under a type 1 header and
  // succeeds.
  const Case cases[] = {
      {0x00000420, {0x00, 1, 2, 3, 4}, "LZ77 data with a header that is not type 1"},
      {0x00000410,
       {0x40, 'A', 0x00, 0x00},
       "an LZ77 copy from the byte just written to a 16-bit destination (GBATEK: the BIOS misreads it)"},
      {0x00000410, {0x40, 'A', 0x00, 0x05}, "an LZ77 displacement before the start of the output"},
      {0x00000310,
       {0x00, 1, 2, 3},
       "LZ77 output of an odd size to a 16-bit destination: GBATEK documents no behaviour for the last byte"},
      {0x00000410, {0x00, 1, 2, 3, 4}, ""},
  };
  for (const Case& k : cases) {
    std::size_t at = 0;
    Bytes out;
    // The reader hands out zeros once the data is used up, so a decoder that asks for more does
    // not read past the vector. The final true selects the rules for a 16-bit destination.
    std::string problem =
        lz77_uncomp_callback(k.header, [&] { return at < k.data.size() ? k.data[at++] : u8{0}; }, out, true);
    EXPECT_EQ(problem, k.problem);
  }
}

}  // namespace
}  // namespace mvale
