#include "system/keypad.h"

#include <gtest/gtest.h>

#include "machine_support.h"

namespace mvale {
namespace {

using Keys = testing_support::MachineTest;

constexpr u32 kKeyinput = 0x04000130;
constexpr u32 kKeycnt = 0x04000132;
constexpr u32 kExtkeyin = 0x04000136;
constexpr u32 kIrqKeypad = 1u << 12;
constexpr u32 kIrqLid = 1u << 22;
constexpr u16 kNone = 0x03FF;
constexpr u16 kA = 0x03FE;   // A held
constexpr u16 kB = 0x03FD;   // B held
constexpr u16 kAB = 0x03FC;  // both

TEST_F(Keys, KeycntRaisesOnlyWhenItsConditionBecomesTrue) {
  Machine& m = *machine;
  struct Step {
    u16 keys;
    bool raises;
  };
  struct Case {
    u16 keycnt;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // OR mode on A: a press raises; holding A while B goes down raises nothing; again after a release.
      {0x4001, {{kA, true}, {kAB, false}, {kNone, false}, {kA, true}}},
      // AND mode on A and B: only the second of the two.
      {0xC003, {{kA, false}, {kAB, true}, {kB, false}, {kAB, true}}},
      // No interrupt enable: never.
      {0x0001, {{kA, false}}},
  };
  for (const Case& c : cases) {
    for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
      set_key_registers(m, kNone, 3, false);
      write(cpu == Cpu::arm9 ? arm9() : arm7(), kKeycnt, 2, c.keycnt);
      for (const Step& step : c.steps) {
        m.irq.if_[cpu] = 0;
        set_key_registers(m, step.keys, 3, false);
        EXPECT_EQ((m.irq.if_[cpu] & kIrqKeypad) != 0, step.raises) << std::hex << c.keycnt << " " << step.keys;
      }
      write(cpu == Cpu::arm9 ? arm9() : arm7(), kKeycnt, 2, 0);
    }
  }
  // A write while the condition already holds raises nothing until the next change into it.
  set_key_registers(m, kA, 3, false);
  m.irq.if_[Cpu::arm9] = 0;
  write(arm9(), kKeycnt, 2, 0x4001);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0u);
  set_key_registers(m, kA, 3, false);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0u);
  EXPECT_EQ(read(arm9(), kKeycnt, 2), 0x4001u);
  write(arm9(), kKeycnt, 2, 0xFFFF);
  EXPECT_EQ(read(arm9(), kKeycnt, 2), 0xC3FFu);
  EXPECT_EQ(read(arm7(), kKeycnt, 2), 0u);  // each CPU its own
  EXPECT_EQ(read(arm9(), kKeyinput, 2), kA);
}

TEST_F(Keys, TheLidAndExtkeyin) {
  Machine& m = *machine;
  EXPECT_EQ(read(arm7(), kExtkeyin, 2), 0x007Fu);
  set_key_registers(m, kNone, 3, true);
  EXPECT_EQ(read(arm7(), kExtkeyin, 2), 0x00FFu);
  EXPECT_EQ(m.irq.if_[Cpu::arm7] & kIrqLid, 0u);  // closing raises nothing
  set_key_registers(m, kNone, 2, false);          // opened, X held
  EXPECT_NE(m.irq.if_[Cpu::arm7] & kIrqLid, 0u);
  EXPECT_EQ(m.irq.if_[Cpu::arm9] & kIrqLid, 0u);
  EXPECT_EQ(read(arm7(), kExtkeyin, 2), 0x007Eu);
  set_pen_bit(m, true);
  set_key_registers(m, kNone, 3, false);
  EXPECT_EQ(read(arm7(), kExtkeyin, 2), 0x003Fu);  // the pen bit is kept
}

}  // namespace
}  // namespace mvale
