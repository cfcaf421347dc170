// Runs pieces of the programs on the interpreter after their start-up: on both CPUs the scheduler
// with the context save and load (a switch to a new thread and back into the saved one) and the
// exchange of contexts through the BIOS's interrupt frame; on the ARM9 the overlay start routine,
// the card loader and the ARM shapes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "arm_interpreter.h"
#include "fixture_files.h"

namespace mvale {
namespace {

using cart::Arm;
using cart::le32;
using cart::Memory;

using cart::kDir;

// Offsets of the thread record (the context first: CPSR, r0-r14, pc).
constexpr u32 kCpsr = 0x00, kR0 = 0x04, kSp = 0x38, kLr = 0x3C, kPc = 0x40;
constexpr u32 kLink = 0x44, kPriority = 0x48, kState = 0x4C, kSaves = 0x54;
constexpr u32 kReady = 0, kWaiting = 1;

constexpr u32 kThreadA = 0x02100000, kThreadB = 0x02100100;
constexpr u32 kReturn = 0x02000000, kLanding = 0x02000010;

// One CPU's program after its start-up code has run on the interpreter.
class Booted : public ::testing::Test {
 protected:
  void boot(const std::string& cpu) {
    const Bytes rom = cart::load_bytes(kDir + "/out/fixture.nds");
    ASSERT_GE(rom.size(), 0x200u);
    sym_ = cart::fixture_symbols(cpu);
    const size_t h = cpu == "arm9" ? 0x20 : 0x30;
    const u32 offset = le32(rom, h), entry = le32(rom, h + 4), ram = le32(rom, h + 8), size = le32(rom, h + 12);
    for (u32 i = 0; i < size; ++i) *mem_.at(ram + i) = rom[offset + i];
    ASSERT_EQ(arm_.run(entry, sym_.at("startup_done"), 50'000'000), "");
  }
  u32 word(u32 a) { return le32(ByteSpan(mem_.at(a), 4), 0); }
  void set(u32 a, u32 v) {
    for (int i = 0; i < 4; ++i) mem_.at(a)[i] = static_cast<u8>(v >> (8 * i));
  }
  u32 current() { return word(sym_.at("os_current_thread")); }

  Memory mem_;
  Arm arm_{mem_};
  std::map<std::string, u32> sym_;
};

class Arm9Run : public Booted {
 protected:
  void SetUp() override { boot("arm9"); }
};

// The thread switch code of both CPUs.
class ThreadSwitch : public Booted, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { boot(GetParam()); }
};

TEST_P(ThreadSwitch, SchedulerEntersANewThreadAndResumesTheSavedOne) {
  // A runs and waits; B is new and ready.
  set(sym_.at("os_threads"), kThreadA);
  set(kThreadA + kLink, kThreadB);
  set(kThreadA + kPriority, 16);
  set(kThreadA + kState, kWaiting);
  set(kThreadB + kPriority, 20);
  set(kThreadB + kState, kReady);
  set(kThreadB + kCpsr, 0x1F);
  set(kThreadB + kR0, 0x1234);
  set(kThreadB + kSp, 0x02110000);
  set(kThreadB + kLr, 0x02000014);
  set(kThreadB + kPc, kLanding);
  set(sym_.at("os_current_thread"), kThreadA);
  arm_.enter_mode(0x1F);
  arm_.r(13) = 0x02120000;
  arm_.r(14) = kReturn;
  arm_.r(4) = 0xA4;

  ASSERT_EQ(arm_.run(sym_.at("os_reschedule"), kLanding, 100000), "");
  EXPECT_EQ(current(), kThreadB);
  EXPECT_EQ(arm_.cpsr() & 0xFF, 0x1Fu) << "B runs in System mode with interrupts on";
  EXPECT_EQ(arm_.r(0), 0x1234u);
  EXPECT_EQ(arm_.r(13), 0x02110000u);
  EXPECT_EQ(arm_.r(14), 0x02000014u);
  EXPECT_EQ(word(kThreadA + kPc), sym_.at("thread_save_resume"));
  EXPECT_EQ(word(kThreadA + kR0), 1u) << "a loaded context sees 1";
  EXPECT_EQ(word(kThreadA + kCpsr) & 0x1F, 0x1Fu);
  EXPECT_EQ(word(kThreadA + kSaves), 1u);

  // B waits and A is ready again: A continues in its own call of the scheduler and returns.
  set(kThreadA + kState, kReady);
  set(kThreadB + kState, kWaiting);
  arm_.r(14) = 0x02000020;
  ASSERT_EQ(arm_.run(sym_.at("os_reschedule"), kReturn, 100000), "");
  EXPECT_EQ(current(), kThreadA);
  EXPECT_EQ(arm_.r(13), 0x02120000u) << "A's stack is balanced";
  EXPECT_EQ(arm_.r(4), 0xA4u) << "A's saved registers are back";
  EXPECT_EQ(arm_.cpsr() & 0xFF, 0x1Fu) << "the scheduler gives A its interrupts back";
  EXPECT_EQ(word(kThreadB + kPc), sym_.at("thread_save_resume"));
  EXPECT_EQ(word(kThreadB + kSaves), 1u);
}

TEST_P(ThreadSwitch, InterruptSwitchExchangesContextsThroughTheBiosFrame) {
  constexpr u32 kFrame = 0x02130000, kInterrupted = 0x02000100;
  set(sym_.at("os_current_thread"), kThreadA);
  arm_.enter_mode(0x1F);
  arm_.r(13) = 0x02125000;
  arm_.r(14) = 0x02000200;
  for (u32 i = 4; i <= 11; ++i) arm_.r(i) = 0x40 + i;
  const u32 frame[6] = {0x10, 0x11, 0x12, 0x13, 0x1C, kInterrupted + 4};
  for (u32 i = 0; i < 6; ++i) set(kFrame + 4 * i, frame[i]);
  set(kThreadB + kCpsr, 0x3F);  // Thumb, System mode
  for (u32 i = 0; i < 13; ++i) set(kThreadB + kR0 + 4 * i, 0xB0 + i);
  set(kThreadB + kSp, 0x02111000);
  set(kThreadB + kLr, 0x02000300);
  set(kThreadB + kPc, 0x02000400);
  arm_.enter_mode(0x92);
  arm_.spsr() = 0x1F;
  arm_.r(13) = kFrame;
  arm_.r(0) = kFrame;
  arm_.r(1) = kThreadB;
  arm_.r(14) = kReturn;

  ASSERT_EQ(arm_.run(sym_.at("os_irq_switch"), kReturn, 10000), "");
  EXPECT_EQ(current(), kThreadB);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(word(kThreadA + kR0 + 4 * i), 0x10 + i);
  for (u32 i = 4; i <= 11; ++i) EXPECT_EQ(word(kThreadA + kR0 + 4 * i), 0x40 + i);
  EXPECT_EQ(word(kThreadA + kR0 + 48), 0x1Cu);
  EXPECT_EQ(word(kThreadA + kSp), 0x02125000u);
  EXPECT_EQ(word(kThreadA + kLr), 0x02000200u);
  EXPECT_EQ(word(kThreadA + kPc), kInterrupted);
  EXPECT_EQ(word(kThreadA + kCpsr), 0x1Fu);
  // The BIOS's return from the interrupt now enters B.
  const u32 expect[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xBC, 0x02000404};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(word(kFrame + 4 * i), expect[i]) << i;
  EXPECT_EQ(arm_.spsr(), 0x3Fu);
  EXPECT_EQ(arm_.user_bank()[0], 0x02111000u);
  EXPECT_EQ(arm_.user_bank()[1], 0x02000300u);
  for (u32 i = 4; i <= 11; ++i) EXPECT_EQ(arm_.r(i), 0xB0u + i);
}

INSTANTIATE_TEST_SUITE_P(BothCpus, ThreadSwitch, ::testing::Values("arm9", "arm7"),
                         [](const auto& info) { return info.param; });

// Every ARM overlay, read into its region as the card loader leaves it, is unpacked by the start
// routine, equals its image at the listed cache flush, and gets its bss and initialisers.
TEST_F(Arm9Run, OverlayStartLeavesTheImageAtTheFlushCall) {
  const Bytes rom = cart::load_bytes(kDir + "/out/fixture.nds");
  const u32 table = le32(rom, 0x50), fat = le32(rom, 0x48);
  constexpr u32 kEntry = 0x02140000, kBase = 0x0215A0C0;
  const u32 results = sym_.at("results");
  for (u32 id = 0; id < 30; ++id) {
    if (id % 4 == 3) {
      // A Thumb overlay: its initialisers are beyond this interpreter, but its entry is ARM code
      // up to its call into Thumb.
      const u32 file = le32(rom, table + 32 * id + 24);
      const u32 start = le32(rom, fat + 8 * file), end = le32(rom, fat + 8 * file + 4);
      for (u32 i = start; i < end; ++i) *mem_.at(kBase + i - start) = rom[i];
      arm_.enter_mode(0x1F);
      arm_.r(13) = 0x02120000;
      arm_.r(0) = id;
      arm_.r(14) = kReturn;
      EXPECT_EQ(arm_.run(kBase, kReturn, 1000).rfind("a switch to Thumb state", 0), 0u) << id;
      continue;
    }
    SCOPED_TRACE(id);
    const u32 e = table + 32 * id;
    for (u32 i = 0; i < 32; ++i) *mem_.at(kEntry + i) = rom[e + i];
    const u32 size = le32(rom, e + 8), bss = le32(rom, e + 12), file = le32(rom, e + 24);
    const u32 start = le32(rom, fat + 8 * file), end = le32(rom, fat + 8 * file + 4);
    for (u32 a = kBase; a < kBase + size + bss; ++a) *mem_.at(a) = 0xEE;  // what an earlier overlay left
    for (u32 i = start; i < end; ++i) *mem_.at(kBase + i - start) = rom[i];
    set(results + 28, 0);  // the overlays' initialiser bits
    arm_.enter_mode(0x1F);
    arm_.r(13) = 0x02120000;
    arm_.r(0) = kEntry;
    arm_.r(14) = kReturn;
    ASSERT_EQ(arm_.run(sym_.at("overlay_start"), sym_.at("overlay_flush_call"), 1000000), "");
    EXPECT_EQ(arm_.r(0), kBase);
    EXPECT_GE(arm_.r(1), size);
    const Bytes linked = cart::load_bytes(kDir + "/overlays/ov" + (id < 10 ? "0" : "") + std::to_string(id) + ".bin");
    ASSERT_GE(linked.size(), size);
    u32 differ = 0;
    for (u32 i = 0; i < size; ++i) differ += *mem_.at(kBase + i) != linked[i];
    EXPECT_EQ(differ, 0u) << "bytes differ from the overlay's image at the flush call";
    ASSERT_EQ(arm_.run(sym_.at("overlay_flush_call"), kReturn, 1000000), "");
    EXPECT_EQ(arm_.r(0), id);
    for (u32 a = kBase + size; a < kBase + size + bss; ++a) ASSERT_EQ(*mem_.at(a), 0) << std::hex << a;
    const bool initialiser = le32(rom, e + 16) != le32(rom, e + 20);
    EXPECT_EQ(word(results + 28), initialiser ? 1u << id : 0u);
    EXPECT_EQ(word(sym_.at("overlay_resident")), id);
    // Its entry, at the region's base, calls back into the static image.
    const u32 loaded = word(results + 20), sum = word(results + 24);
    arm_.r(0) = id;
    arm_.r(14) = kReturn;
    ASSERT_EQ(arm_.run(kBase, kReturn, 100000), "");
    EXPECT_EQ(word(results + 20), loaded + 1);
    EXPECT_EQ(word(results + 24), sum + arm_.r(0));
  }
}

// The jump tables and indirect calls of the ARM shapes give what their self-checks expect.
TEST_F(Arm9Run, ArmShapesComputeTheirCases) {
  struct Case {
    const char* function;
    u32 argument, result;
  };
  const Case cases[] = {
      {"shape_add_pc_compare", 0, 10}, {"shape_add_pc_compare", 4, 14}, {"shape_add_pc_compare", 5, 0},
      {"shape_add_pc_below", 3, 43},   {"shape_add_pc_below", 4, 0},    {"shape_ldr_pc_guarded", 0, 20},
      {"shape_ldr_pc_guarded", 2, 22}, {"shape_ldr_pc_guarded", 3, 0},  {"shape_add_pc_range", 5, 30},
      {"shape_add_pc_range", 8, 33},   {"shape_add_pc_range", 4, 0},    {"shape_add_pc_range", 9, 0},
      {"shape_unrolled", 0, 4},        {"shape_unrolled", 3, 1},        {"shape_table_call", 1, 3},
      {"shape_table_call", 2, 7},      {"shape_explicit_return", 5, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.argument));
    arm_.enter_mode(0x1F);
    arm_.r(13) = 0x02120000;
    arm_.r(0) = c.argument;
    arm_.r(14) = kReturn;
    ASSERT_EQ(arm_.run(sym_.at(c.function), kReturn, 10000), "");
    EXPECT_EQ(arm_.r(0), c.result);
    EXPECT_EQ(arm_.r(13), 0x02120000u);
  }
}

// The card slot as the program drives it: data read commands (B7h) of one 512-byte block, whose
// words are ready at once.
struct Card {
  explicit Card(const Bytes& r) : rom(r) {}
  const Bytes& rom;
  u8 command[8] = {};
  u16 auxspicnt = 0;
  std::vector<u32> words;
  size_t next = 0;
  u32 blocks = 0;
  std::string problem;

  bool access(u32 a, int size, u32& v, bool store) {
    if (store) {
      const u32 bytes = static_cast<u32>(size);
      if (a >= 0x040001A8 && a + bytes <= 0x040001B0) {
        for (u32 i = 0; i < bytes; ++i) command[a - 0x040001A8 + i] = static_cast<u8>(v >> (8 * i));
      } else if (a == 0x040001A1 && size == 1) {
        auxspicnt = static_cast<u16>((auxspicnt & 0xFF) | v << 8);
      } else if (a == 0x040001A4 && size == 4) {
        if (v & 0x80000000) start(v);
      } else {
        return false;
      }
      return true;
    }
    if (a == 0x040001A4 && size == 4) {
      v = next < words.size() ? 0x80800000u : 0;
      return true;
    }
    if (a == 0x04100010 && size == 4 && next < words.size()) {
      v = words[next++];
      return true;
    }
    return false;
  }
  void start(u32 v) {
    if (!(auxspicnt & 0x8000) || !(v & 0x20000000) || (v & 0x40000000) || command[0] != 0xB7 || (v >> 24 & 7) != 1)
      problem = "a block start the program should not make";
    u32 address = static_cast<u32>(command[1] << 24 | command[2] << 16 | command[3] << 8 | command[4]);
    if (address < 0x8000) problem = "a read below 0x8000";
    words.clear();
    next = 0;
    ++blocks;
    for (u32 i = 0; i < 128; ++i) {
      u32 at = ((address + 4 * i) & 0xFFF) | (address & ~0xFFFu);
      words.push_back(at + 4 <= rom.size() ? le32(rom, at) : 0xFFFFFFFF);
    }
  }
};

// The whole overlay load: its table entry, its FAT entry and its bytes read through the card,
// then the start routine.
TEST_F(Arm9Run, OverlaysLoadThroughTheCard) {
  const Bytes rom = cart::load_bytes(kDir + "/out/fixture.nds");
  for (u32 i = 0; i < 368; ++i) *mem_.at(0x027FFE00 + i) = rom[i];  // the header copy of the boot
  Card card(rom);
  mem_.io_access = [&](u32 a, int size, u32& v, bool store) { return card.access(a, size, v, store); };
  constexpr u32 kBase = 0x0215A0C0;
  for (u32 id : {0u, 1u, 2u, 5u, 6u, 28u, 29u}) {
    SCOPED_TRACE(id);
    arm_.enter_mode(0x1F);
    arm_.r(13) = 0x02120000;
    arm_.r(0) = id;
    arm_.r(14) = kReturn;
    ASSERT_EQ(arm_.run(sym_.at("load_overlay"), sym_.at("overlay_flush_call"), 5000000), "");
    EXPECT_EQ(card.problem, "");
    const Bytes linked = cart::load_bytes(kDir + "/overlays/ov" + (id < 10 ? "0" : "") + std::to_string(id) + ".bin");
    const u32 size = arm_.r(1);
    ASSERT_LE(size, linked.size());
    u32 differ = 0;
    for (u32 i = 0; i < size; ++i) differ += *mem_.at(kBase + i) != linked[i];
    EXPECT_EQ(differ, 0u);
    ASSERT_EQ(arm_.run(sym_.at("overlay_flush_call"), kReturn, 1000000), "");
    EXPECT_EQ(word(sym_.at("overlay_resident")), id);
  }
  EXPECT_GT(card.blocks, 7u);
}

}  // namespace
}  // namespace mvale
