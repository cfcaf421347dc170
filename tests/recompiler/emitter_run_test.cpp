// Runs the translated cases (emitter_cases.cpp, compiled with the module recipe)
// on real contexts and guest memory, and holds the results against the ARM
// architecture's rules for the ARM946E-S (ARMv5TE) and the ARM7TDMI (ARMv4T).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <format>
#include <map>

#include "../common/guest_tables.h"
#include "cpu/context.h"
#include "cpu/dispatch.h"
#include "cpu/guest_memory.h"
#include "cpu/layout.h"
#include "cpu/machine.h"
#include "cpu/machine_double.h"
#include "cpu/runtime.h"
#include "cpu/stop_catcher.h"
#include "emitter_cases.h"
#include "host/dynamic_library.h"

namespace mvale {
namespace {

using emitter_cases::Case;
using emitter_cases::find_case;

struct EmitterCase {
  const char* name;
  GuestFn fn;
};

const std::map<std::string, GuestFn>& module_functions() {
  static const std::map<std::string, GuestFn> functions = [] {
    std::string error;
    void* library = host::open_library(MVALE_EMITTER_MODULE, error);
    if (library == nullptr) throw std::runtime_error("cannot load the emitter cases: " + error);
    auto* table = static_cast<const EmitterCase*>(host::find_symbol(library, "emitter_cases", error));
    if (table == nullptr) throw std::runtime_error("no emitter_cases table: " + error);
    std::map<std::string, GuestFn> out;
    for (const EmitterCase* e = table; e->name != nullptr; ++e) out[e->name] = e->fn;
    return out;
  }();
  return functions;
}

constexpr u32 kData = 0x02200000;
constexpr u32 N = kFlagN, Z = kFlagZ, C = kFlagC, V = kFlagV, Q = kFlagQ;

u8* host(bool arm7, u32 address) {
  return reinterpret_cast<u8*>((arm7 ? layout::kArm7Base : layout::kArm9Base) + static_cast<u64>(address));
}
void poke32(u32 address, u32 value) { std::memcpy(host(false, address), &value, 4); }
u32 peek32(u32 address) {
  u32 v;
  std::memcpy(&v, host(false, address), 4);
  return v;
}
u16 peek16(u32 address) {
  u16 v;
  std::memcpy(&v, host(false, address), 2);
  return v;
}

class Emitted : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::guest_memory();
    std::memset(host(false, kData), 0, 0x1000);
    module_functions();
  }
  void TearDown() override { set_current_machine(nullptr); }

  static Context context(bool arm7) {
    Context c;
    context_init(c, arm7 ? 7 : 9);
    return c;
  }
  // Runs a case; the result is the guest address control continues at.
  static u32 run(const std::string& name, Context& c) {
    auto it = module_functions().find(name);
    if (it == module_functions().end()) throw std::out_of_range("no translated case " + name);
    return it->second(c);
  }
  static u32 next(const std::string& name) { return find_case(name).address + 4; }
  void with_machine(bool arm7) {
    machine_double::reset(machine_);
    machine_double::calls().clear();
    (void)arm7;
    set_current_machine(&machine_);
  }
  Machine machine_;
};

// ---------------------------------------------------------------------------
// Data processing against a model of the ARM shifter and ALU.

struct Model {
  u32 result = 0;
  u32 flags = 0;
  bool writes = true;
};

Model model(u32 opcode, bool s, u32 operand, u32 r1, u32 r2, u32 r3, u32 flags_in) {
  bool cin = (flags_in & C) != 0;
  u32 value;
  bool carry;
  if (operand & 0x02000000) {
    u32 rot = (operand >> 8) & 15;
    value = std::rotr(operand & 0xFFu, static_cast<int>(2 * rot));
    carry = rot == 0 ? cin : (value >> 31) != 0;
  } else {
    u32 type = (operand >> 5) & 3;
    u32 rm = r2;
    if (operand & 0x10) {
      u32 sh = r3 & 0xFF;
      if (sh == 0) {
        value = rm, carry = cin;
      } else if (type == 0) {
        value = sh < 32 ? rm << sh : 0;
        carry = sh < 32 ? ((rm >> (32 - sh)) & 1) : sh == 32 ? (rm & 1) : 0;
      } else if (type == 1) {
        value = sh < 32 ? rm >> sh : 0;
        carry = sh < 32 ? ((rm >> (sh - 1)) & 1) : sh == 32 ? (rm >> 31) : 0;
      } else if (type == 2) {
        value = sh < 32 ? static_cast<u32>(static_cast<s32>(rm) >> sh) : static_cast<u32>(static_cast<s32>(rm) >> 31);
        carry = sh < 32 ? ((rm >> (sh - 1)) & 1) : (rm >> 31);
      } else {
        u32 k = sh & 31;
        value = std::rotr(rm, static_cast<int>(k));
        carry = k == 0 ? (rm >> 31) : ((rm >> (k - 1)) & 1);
      }
    } else {
      u32 amount = (operand >> 7) & 31;
      if (type == 0) {
        value = rm << amount;
        carry = amount == 0 ? cin : ((rm >> (32 - amount)) & 1);
      } else if (type == 1) {
        u32 n = amount == 0 ? 32 : amount;
        value = n == 32 ? 0 : rm >> n;
        carry = (rm >> (n - 1)) & 1;
      } else if (type == 2) {
        u32 n = amount == 0 ? 32 : amount;
        value = static_cast<u32>(static_cast<s32>(rm) >> (n == 32 ? 31 : n));
        carry = (rm >> (n - 1)) & 1;
      } else if (amount == 0) {
        value = (cin ? 0x80000000u : 0) | (rm >> 1);
        carry = rm & 1;
      } else {
        value = std::rotr(rm, static_cast<int>(amount));
        carry = (rm >> (amount - 1)) & 1;
      }
    }
  }
  u32 a = (opcode == 13 || opcode == 15) ? 0 : r1;
  u64 wide = 0;
  bool arithmetic = true;
  bool v = (flags_in & V) != 0;
  u32 r;
  auto sub = [&](u32 x, u32 y, u32 borrow_in) {
    wide = static_cast<u64>(x) - y - borrow_in;
    r = static_cast<u32>(wide);
    carry = static_cast<u64>(x) >= static_cast<u64>(y) + borrow_in;
    v = (((x ^ y) & (x ^ r)) >> 31) != 0;
  };
  auto add = [&](u32 x, u32 y, u32 carry_in) {
    wide = static_cast<u64>(x) + y + carry_in;
    r = static_cast<u32>(wide);
    carry = (wide >> 32) != 0;
    v = ((~(x ^ y) & (x ^ r)) >> 31) != 0;
  };
  switch (opcode) {
    case 0:
    case 8:
      r = a & value;
      arithmetic = false;
      break;
    case 1:
    case 9:
      r = a ^ value;
      arithmetic = false;
      break;
    case 2:
    case 10: sub(a, value, 0); break;
    case 3: sub(value, a, 0); break;
    case 4:
    case 11: add(a, value, 0); break;
    case 5: add(a, value, cin ? 1 : 0); break;
    case 6: sub(a, value, cin ? 0 : 1); break;
    case 7: sub(value, a, cin ? 0 : 1); break;
    case 12:
      r = a | value;
      arithmetic = false;
      break;
    case 13:
      r = value;
      arithmetic = false;
      break;
    case 14:
      r = a & ~value;
      arithmetic = false;
      break;
    default:
      r = ~value;
      arithmetic = false;
      break;
  }
  (void)arithmetic;
  Model m;
  m.result = r;
  m.writes = opcode < 8 || opcode > 11;
  m.flags = flags_in;
  if (s) {
    m.flags &= ~(N | Z | C | V);
    if (r >> 31) m.flags |= N;
    if (r == 0) m.flags |= Z;
    if (carry) m.flags |= C;
    if (v) m.flags |= V;
  }
  return m;
}

TEST_F(Emitted, DataProcessingFollowsTheShifterAndFlagRulesOnBothCores) {
  const u32 values[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678, 0x80000001};
  const u32 amounts[] = {0, 1, 4, 31, 32, 33, 255, 0x104};
  const u32 flag_sets[] = {0, C, N | Z | C | V | Q, Z | V};
  const auto& forms = emitter_cases::data_processing_forms();
  int failures = 0;
  for (u32 op = 0; op < 16; ++op) {
    for (bool s : {false, true}) {
      if (op >= 8 && op <= 11 && !s) continue;
      for (size_t f = 0; f < forms.size(); ++f) {
        const bool by_register = (forms[f].operand & 0x02000010) == 0x10;
        for (bool arm7 : {false, true}) {
          std::string name = emitter_cases::data_processing_case_name(op, s, f) + (arm7 ? "_a7" : "_a9");
          const GuestFn fn = module_functions().at(name);
          const u32 continuation = next(name);
          for (u32 r1 : values) {
            for (u32 r2 : values) {
              for (u32 r3 : amounts) {
                if (!by_register && r3 != 0) continue;
                for (u32 flags : flag_sets) {
                  Context c = context(arm7);
                  c.r[0] = 0xDEADBEEF, c.r[1] = r1, c.r[2] = r2, c.r[3] = r3, c.flags = flags;
                  u32 to = fn(c);
                  Model m = model(op, s, forms[f].operand, r1, r2, r3, flags);
                  u32 want_r0 = m.writes ? m.result : 0xDEADBEEF;
                  if (to != continuation || c.r[0] != want_r0 || c.flags != m.flags || c.r[1] != r1 || c.r[2] != r2) {
                    if (++failures <= 10) {
                      ADD_FAILURE() << std::format(
                          "{} r1={:#x} r2={:#x} r3={:#x} flags={:#x}: got r0={:#x} flags={:#x} to={:#x}, want "
                          "r0={:#x} flags={:#x}",
                          name, r1, r2, r3, flags, c.r[0], c.flags, to, want_r0, m.flags);
                    }
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(Emitted, PcReadsAsTheInstructionAddressPlus8OrPlus12) {
  Context c = context(false);
  EXPECT_EQ(run("add_pc_imm_a9", c), next("add_pc_imm_a9"));
  EXPECT_EQ(c.r[0], find_case("add_pc_imm_a9").address + 8 + 4);
  c = context(true);
  c.r[1] = 1, c.r[3] = 1;
  run("add_pc_regshift_a7", c);
  EXPECT_EQ(c.r[0], 1 + ((find_case("add_pc_regshift_a7").address + 12) << 1));
}

TEST_F(Emitted, ThumbShiftsAndAddsSetFlags) {
  Context c = context(false);
  c.r[1] = 0xFFFFFFFF, c.r[2] = 1;
  EXPECT_EQ(run("t_adds_a9", c), find_case("t_adds_a9").address + 2 + 1);
  EXPECT_EQ(c.r[0], 0u);
  EXPECT_EQ(c.flags, Z | C);
  c = context(true);
  c.r[1] = 0x30000001;
  run("t_lsls_a7", c);
  EXPECT_EQ(c.r[0], 0x80000008u);
  EXPECT_EQ(c.flags, N | C);  // bit 29 of r1 is the last one shifted out
}

// ---------------------------------------------------------------------------
// Multiplies and the DSP forms

TEST_F(Emitted, MultipliesOnBothCores) {
  for (bool arm7 : {false, true}) {
    const char* cpu = arm7 ? "_a7" : "_a9";
    auto go = [&](const std::string& name, u32 r0, u32 r1, u32 r2, u32 r3, u32 flags = 0) {
      Context c = context(arm7);
      c.r[0] = r0, c.r[1] = r1, c.r[2] = r2, c.r[3] = r3, c.flags = flags;
      EXPECT_EQ(run(name + cpu, c), next(name + cpu)) << name;
      return c;
    };
    Context c = go("mul", 0, 0, 7, 0xFFFFFFFF);
    EXPECT_EQ(c.r[0], static_cast<u32>(-7));
    c = go("mla", 0, 100, 7, 6);
    EXPECT_EQ(c.r[0], 142u);
    c = go("muls", 0, 0, 0x10000, 0x10000, C | V);
    EXPECT_EQ(c.r[0], 0u);
    EXPECT_EQ(c.flags, Z | C | V);  // N and Z only; C and V keep their values here
    c = go("umull", 0, 0, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(c.r[0], 1u);
    EXPECT_EQ(c.r[1], 0xFFFFFFFEu);
    c = go("umlal", 5, 1, 0xFFFFFFFF, 2);
    EXPECT_EQ(c.r[0], 3u);  // 0x1_00000005 + 0x1_FFFFFFFE
    EXPECT_EQ(c.r[1], 3u);
    c = go("smull", 0, 0, static_cast<u32>(-3), 5);
    EXPECT_EQ(c.r[0], static_cast<u32>(-15));
    EXPECT_EQ(c.r[1], 0xFFFFFFFFu);
    c = go("smlal", 1, 0, static_cast<u32>(-1), 1);
    EXPECT_EQ(c.r[0], 0u);
    EXPECT_EQ(c.r[1], 0u);
    c = go("umulls", 0, 0, 0x80000000, 2);
    EXPECT_EQ(c.flags, 0u);  // 0x1_00000000 is not zero in 64 bits
    c = go("umulls", 0, 0, 0, 2);
    EXPECT_EQ(c.flags, Z);
  }
}

TEST_F(Emitted, HalfwordMultipliesAndSaturationOnTheArm9) {
  auto go = [&](const std::string& name, u32 r0, u32 r1, u32 r2, u32 r3, u32 flags = 0) {
    Context c = context(false);
    c.r[0] = r0, c.r[1] = r1, c.r[2] = r2, c.r[3] = r3, c.flags = flags;
    EXPECT_EQ(run(name + "_a9", c), next(name + "_a9")) << name;
    return c;
  };
  // r2 = Rm, r3 = Rs, r1 = accumulator
  Context c = go("smulbb", 0, 0, 0x0003FFFE, 0x7FFF0004);
  EXPECT_EQ(c.r[0], static_cast<u32>(-8));
  c = go("smultt", 0, 0, 0x0003FFFE, 0x7FFF0004);
  EXPECT_EQ(c.r[0], 3u * 0x7FFF);
  c = go("smlabb", 0, 10, 0xFFFF, 2);  // -1 * 2 + 10
  EXPECT_EQ(c.r[0], 8u);
  EXPECT_EQ(c.flags, 0u);
  c = go("smlatb", 0, 0x7FFFFFFF, 0x00010000, 1);  // 1 * 1 + max overflows: wraps, sets Q
  EXPECT_EQ(c.r[0], 0x80000000u);
  EXPECT_EQ(c.flags, Q);
  c = go("smlabt", 0, 0, 2, 0x00030000);
  EXPECT_EQ(c.r[0], 6u);
  c = go("smlatt", 0, 1, 0xFFFF0000, 0xFFFF0000, N);  // (-1)(-1) + 1; Q kept clear, N kept
  EXPECT_EQ(c.r[0], 2u);
  EXPECT_EQ(c.flags, N);
  c = go("smulwb", 0, 0, 0x00020000, 0x00000003);  // (0x20000 * 3) >> 16
  EXPECT_EQ(c.r[0], 6u);
  c = go("smulwt", 0, 0, static_cast<u32>(-0x10000), 0x00050000);
  EXPECT_EQ(c.r[0], static_cast<u32>(-5));
  c = go("smlawb", 0, 7, 0x00010000, 0x00000002);
  EXPECT_EQ(c.r[0], 9u);
  c = go("smlawt", 0, 0x7FFFFFFF, 0x00010000, 0x00010000, Q);
  EXPECT_EQ(c.r[0], 0x80000000u);
  EXPECT_EQ(c.flags, Q);
  c = go("smlalbb", 0xFFFFFFFF, 0, 1, 1);  // RdLo r0, RdHi r1: 0xFFFFFFFF + 1
  EXPECT_EQ(c.r[0], 0u);
  EXPECT_EQ(c.r[1], 1u);
  // QADD Rd r0, Rm r2, Rn r1
  c = go("qadd", 0, 1, 0x7FFFFFFF, 0);
  EXPECT_EQ(c.r[0], 0x7FFFFFFFu);
  EXPECT_EQ(c.flags, Q);
  c = go("qadd", 0, 1, 2, 0);
  EXPECT_EQ(c.r[0], 3u);
  EXPECT_EQ(c.flags, 0u);
  c = go("qsub", 0, 1, 0x80000000, 0);
  EXPECT_EQ(c.r[0], 0x80000000u);
  EXPECT_EQ(c.flags, Q);
  c = go("qdadd", 0, 0x40000000, 1, 0);  // 1 + sat(2 * 0x40000000)
  EXPECT_EQ(c.r[0], 0x7FFFFFFFu);
  EXPECT_EQ(c.flags, Q);
  c = go("qdsub", 0, 3, 10, 0);  // 10 - 6
  EXPECT_EQ(c.r[0], 4u);
  c = go("clz", 0, 0, 0x00010000, 0);
  EXPECT_EQ(c.r[0], 15u);
  c = go("clz", 0, 0, 0, 0);
  EXPECT_EQ(c.r[0], 32u);
}

TEST_F(Emitted, Arm7MultiplyThatSetsFlagsIsNotedWhereCIsReadLater) {
  Context c = context(true);
  c.r[1] = 1, c.r[2] = 2, c.r[3] = 3, c.flags = C;
  c.r[14] = 0x02000000;
  EXPECT_EQ(run("seq_muls_carry_a7", c), 0x02000000u);
  EXPECT_EQ(c.r[0], 6u + 1u + 1u);  // MULS keeps C here; ADC adds it
}

// ---------------------------------------------------------------------------
// Single loads and stores

TEST_F(Emitted, LoadsFollowEachCoresAlignmentRules) {
  poke32(kData, 0x44332211);
  poke32(kData + 4, 0x88776655);
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    auto load = [&](const std::string& name, u32 base, u32 offset = 0) {
      Context c = context(arm7);
      c.r[1] = base, c.r[2] = offset;
      EXPECT_EQ(run(name + cpu, c), next(name + cpu)) << name;
      return c;
    };
    EXPECT_EQ(load("ldr", kData).r[0], 0x44332211u);
    EXPECT_EQ(load("ldr", kData + 1).r[0], 0x11443322u);  // rotated by 8
    EXPECT_EQ(load("ldr", kData + 3).r[0], 0x33221144u);
    EXPECT_EQ(load("ldrb", kData + 3).r[0], 0x44u);
    EXPECT_EQ(load("ldrsb", kData + 7).r[0], 0xFFFFFF88u);
    EXPECT_EQ(load("ldrh", kData + 2).r[0], 0x4433u);
    EXPECT_EQ(load("ldrh", kData + 3).r[0], arm7 ? 0x33000044u : 0x4433u);  // ARMv4 rotates an odd halfword
    EXPECT_EQ(load("ldrsh", kData + 6).r[0], 0xFFFF8877u);
    EXPECT_EQ(load("ldrsh", kData + 7).r[0], arm7 ? 0xFFFFFF88u : 0xFFFF8877u);  // ARMv4: the byte, signed
    Context c = load("ldr_pre_wb", kData);
    EXPECT_EQ(c.r[0], 0x88776655u);
    EXPECT_EQ(c.r[1], kData + 4);
    c = load("ldr_post", kData);
    EXPECT_EQ(c.r[0], 0x44332211u);
    EXPECT_EQ(c.r[1], kData + 4);
    c = load("ldr_reg_sub_lsl2", kData + 8, 2);  // [r1, -r2, LSL #2]
    EXPECT_EQ(c.r[0], 0x44332211u);
    c = load("ldr_base_post", kData);  // LDR r1, [r1], #4: the loaded value wins
    EXPECT_EQ(c.r[1], 0x44332211u);
    // A load into PC: the ARM9 interworks, the ARM7 aligns.
    poke32(kData + 8, 0x02000011);
    c = context(arm7);
    c.r[1] = kData + 8;
    EXPECT_EQ(run("ldr_pc" + cpu, c), arm7 ? 0x02000010u : 0x02000011u);
    poke32(kData + 8, 0x02000012);
    EXPECT_EQ(run("ldr_pc" + cpu, c), 0x02000010u);
  }
}

// An access at r1 plus an immediate reads and writes what the same access at the sum
// does, whether r1 passes the base test (aligned, in ordinary memory) or not.
TEST_F(Emitted, AccessesAtABasePlusAnOffsetActAsAtTheirAddress) {
  struct Case {
    const char* name;
    const char* same;  // the case at r1 alone
    s32 offset;
  };
  const Case cases[] = {{"ldr_m3", "ldr", -3},    {"ldr_pfff", "ldr", 0xFFF}, {"ldrh_p5", "ldrh", 5},
                        {"ldrsh_p7", "ldrsh", 7}, {"ldrsb_m1", "ldrsb", -1},  {"str_m2", "str", -2},
                        {"strh_p3", "strh", 3},   {"strb_p6", "strb", 6}};
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    for (const Case& k : cases) {
      for (u32 base : {kData + 0x100, kData + 0x101, kData + 0x102, kData + 0x103}) {
        // r0 and the memory around the access after it.
        auto go = [&](const std::string& name, u32 r1) {
          for (u32 i = 0; i < 0x1200; i += 4) poke32(kData + i, 0x01020304u * (i + 1));
          Context c = context(arm7);
          c.r[0] = 0xA1B2C3D4, c.r[1] = r1;
          EXPECT_EQ(run(name + cpu, c), next(name + cpu)) << name;
          std::vector<u8> seen(host(false, kData), host(false, kData) + 0x1200);
          seen.push_back(static_cast<u8>(c.r[0])), seen.push_back(static_cast<u8>(c.r[0] >> 8));
          seen.push_back(static_cast<u8>(c.r[0] >> 16)), seen.push_back(static_cast<u8>(c.r[0] >> 24));
          return seen;
        };
        const std::vector<u8> at_sum = go(k.same, base + static_cast<u32>(k.offset));
        EXPECT_EQ(go(k.name, base), at_sum) << k.name << cpu << " at 0x" << std::hex << base;
      }
    }
  }
}

// Bases outside the plain window still reach I/O, and the ordinary memory beside it.
TEST_F(Emitted, ABaseNearTheIoRangeTakesTheCheckedForms) {
  with_machine(false);
  Context& c = machine_.contexts[Cpu::arm9];
  c.r[1] = 0x03FFFFFE;
  run("ldrh_p5_a9", c);  // 0x04000003: the halfword at 0x04000002
  c.r[1] = 0x03FFF004;
  run("ldr_pfff_a9", c);  // 0x04000003: the word at 0x04000000, rotated
  EXPECT_EQ(c.r[0], std::rotr(machine_double::kIoReadValue, 24));
  c.r[0] = 0x55, c.r[1] = 0x04000002;
  run("strb_p6_a9", c);
  const u32 ldrh_site = find_case("ldrh_p5_a9").address;
  const u32 ldr_site = find_case("ldr_pfff_a9").address;
  const u32 strb_site = find_case("strb_p6_a9").address;
  EXPECT_THAT(machine_double::calls(),
              ::testing::ElementsAre(std::format("io_read 9 0x04000002 2 0x{:08x}", ldrh_site),
                                     std::format("io_read 9 0x04000000 4 0x{:08x}", ldr_site),
                                     std::format("io_write 9 0x04000008 1 0x00000055 0x{:08x}", strb_site)));
  std::memcpy(host(false, 0x03FFF104), "\x11\x22", 2);
  c.r[1] = 0x03FFF100;  // above the window, below I/O: plain memory
  run("ldrh_p5_a9", c);
  EXPECT_EQ(c.r[0], 0x2211u);
  EXPECT_EQ(machine_double::calls().size(), 3u);
  // Above the I/O range (VRAM here) a base passes again.
  std::memcpy(host(false, 0x060000FC), "\x11\x22\x33\x44", 4);
  c.r[1] = 0x06000100;
  run("ldr_m3_a9", c);
  EXPECT_EQ(c.r[0], 0x11443322u);
  c.r[0] = 0xBEEF, c.r[1] = 0x06000101;  // odd: the checked form
  run("strh_p3_a9", c);
  EXPECT_EQ(peek16(0x06000104), 0xBEEFu);
  EXPECT_EQ(machine_double::calls().size(), 3u);
}

TEST_F(Emitted, StoresAndTheirWriteback) {
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    std::memset(host(false, kData), 0, 64);
    Context c = context(arm7);
    c.r[0] = 0xAABBCCDD, c.r[1] = kData + 2;
    run("str" + cpu, c);
    EXPECT_EQ(peek32(kData), 0xAABBCCDDu);  // an unaligned word store writes the aligned word
    c.r[1] = kData + 9;
    run("strb" + cpu, c);
    EXPECT_EQ(peek32(kData + 8), 0x0000DD00u);
    c.r[1] = kData + 17;
    run("strh" + cpu, c);
    EXPECT_EQ(peek32(kData + 16), 0x0000CCDDu);
    c.r[1] = kData + 20;
    run("str_base_pre_wb" + cpu, c);  // STR r1, [r1, #4]!: the old base is stored
    EXPECT_EQ(peek32(kData + 24), kData + 20);
    EXPECT_EQ(c.r[1], kData + 24);
    c.r[1] = kData + 32;
    run("str_pc" + cpu, c);
    EXPECT_EQ(peek32(kData + 32), find_case("str_pc" + cpu).address + 12);
  }
}

TEST_F(Emitted, DoublewordTransfersAndByteStoresToVideoMemoryOnTheArm9) {
  poke32(kData, 1);
  poke32(kData + 4, 2);
  Context c = context(false);
  c.r[1] = kData + 2;  // LDRD ignores the low bits
  run("ldrd_a9", c);
  EXPECT_EQ(c.r[2], 1u);
  EXPECT_EQ(c.r[3], 2u);
  c.r[1] = kData + 8;
  c.r[2] = 7, c.r[3] = 9;
  run("strd_a9", c);
  EXPECT_EQ(peek32(kData + 8), 7u);
  EXPECT_EQ(peek32(kData + 12), 9u);
  // The palette ignores byte writes of the ARM9 and keeps halfword writes.
  std::memset(host(false, 0x05000000), 0, 4);
  c.r[0] = 0x1234, c.r[1] = 0x05000000;
  run("strb_a9", c);
  EXPECT_EQ(peek16(0x05000000), 0u);
  run("strh_a9", c);
  EXPECT_EQ(peek16(0x05000000), 0x1234u);
}

TEST_F(Emitted, IoAccessesGoThroughTheIoEntryPoints) {
  with_machine(false);
  Context& c = machine_.contexts[Cpu::arm9];
  c.r[1] = 0x04000002;
  run("ldr_a9", c);  // a word from an unaligned I/O address: the aligned read, rotated
  EXPECT_EQ(c.r[0], std::rotr(machine_double::kIoReadValue, 16));
  c.r[0] = 0x55, c.r[1] = 0x04000209;
  run("strh_a9", c);
  c.r[1] = 0x04000301;
  c.r[14] = 0x02000000;
  run("seq_io_a9", c);  // a constant address: the halfword stub of the even address
  u32 ldr_site = find_case("ldr_a9").address;
  u32 strh_site = find_case("strh_a9").address;
  u32 stub_site = find_case("seq_io_a9").address + 4;
  EXPECT_THAT(machine_double::calls(),
              ::testing::ElementsAre(std::format("io_read 9 0x04000000 4 0x{:08x}", ldr_site),
                                     std::format("io_write 9 0x04000208 2 0x00000055 0x{:08x}", strh_site),
                                     std::format("io_read 9 0x04000130 2 0x{:08x}", stub_site)));
  // The ARM7 rotates the halfword of an odd constant address.
  with_machine(true);
  Context& c7 = machine_.contexts[Cpu::arm7];
  c7.r[14] = 0x02000000;
  run("seq_io_a7", c7);
  EXPECT_EQ(c7.r[0], std::rotr(machine_double::kIoReadValue, 8));
}

TEST_F(Emitted, LiteralLoadsAreFoldedAndSwapsExchange) {
  Context c = context(false);
  c.r[14] = 0x02000000;
  EXPECT_EQ(run("seq_literal", c), 0x02000000u);
  EXPECT_EQ(c.r[0], 0x12345678u);
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    poke32(kData, 0x44332211);
    c = context(arm7);
    c.r[1] = kData + 1, c.r[2] = 0xCAFEF00D;
    run("swp" + cpu, c);
    EXPECT_EQ(c.r[0], 0x11443322u);  // rotated load, unrotated aligned store
    EXPECT_EQ(peek32(kData), 0xCAFEF00Du);
    c.r[1] = kData + 2;
    run("swpb" + cpu, c);
    EXPECT_EQ(c.r[0], 0xFEu);
    EXPECT_EQ(peek32(kData), 0xCA0DF00Du);
  }
}

// ---------------------------------------------------------------------------
// Block transfers

TEST_F(Emitted, BlockTransfersWithWriteback) {
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    Context c = context(arm7);
    for (u32 i = 4; i <= 7; ++i) c.r[i] = 0x40 + i;
    c.r[14] = 0x1E, c.r[13] = kData + 0x100;
    run("stmdb_push" + cpu, c);
    EXPECT_EQ(c.r[13], kData + 0x100 - 20);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(peek32(kData + 0x100 - 20 + 4 * i), 0x44 + i);
    EXPECT_EQ(peek32(kData + 0x100 - 4), 0x1Eu);

    poke32(kData, 0x111), poke32(kData + 4, 0x222);
    c = context(arm7);
    c.r[0] = kData;
    run("ldmia_r0wb_r0r1" + cpu, c);  // base lowest in the list
    EXPECT_EQ(c.r[0], arm7 ? 0x111u : kData + 8);
    EXPECT_EQ(c.r[1], 0x222u);
    c = context(arm7);
    c.r[1] = kData;
    run("ldmia_r1wb_r0r1" + cpu, c);  // base highest: the loaded word stays on both
    EXPECT_EQ(c.r[0], 0x111u);
    EXPECT_EQ(c.r[1], 0x222u);

    c = context(arm7);
    c.r[0] = 5, c.r[1] = kData + 0x20;
    run("stmia_r1wb_r0r1" + cpu, c);  // the ARM7 stores the new base for a base that is not lowest
    EXPECT_EQ(peek32(kData + 0x24), arm7 ? kData + 0x28 : kData + 0x20);
    EXPECT_EQ(c.r[1], kData + 0x28);
    c = context(arm7);
    c.r[0] = kData + 0x40, c.r[1] = 6;
    run("stmia_r0wb_r0r1" + cpu, c);
    EXPECT_EQ(peek32(kData + 0x40), kData + 0x40);
    c = context(arm7);
    c.r[0] = kData + 0x60;
    run("stm_pc" + cpu, c);
    EXPECT_EQ(peek32(kData + 0x60), find_case("stm_pc" + cpu).address + 12);
  }
}

TEST_F(Emitted, PopIntoPcReturnsAndInterworksOnTheArm9Only) {
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    for (u32 i = 0; i < 4; ++i) poke32(kData + 4 * i, 10 + i);
    poke32(kData + 16, 0x02001235);
    Context c = context(arm7);
    c.r[13] = kData;
    EXPECT_EQ(run("ldmfd_pc" + cpu, c), arm7 ? 0x02001234u : 0x02001235u);
    EXPECT_EQ(c.r[3], 13u);
    EXPECT_EQ(c.r[13], kData + 20);
  }
}

TEST_F(Emitted, UserBankTransfersAndExceptionReturn) {
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    Context c = context(arm7);  // SVC mode after reset
    c.bank_sp[bank_index(kModeUsr)] = 0x0300;
    c.bank_lr[bank_index(kModeUsr)] = 0x0E00;
    c.r[13] = 0x5555, c.r[14] = 0x6666, c.r[0] = kData;
    run("stm_user" + cpu, c);
    EXPECT_EQ(peek32(kData), 0x0300u);
    EXPECT_EQ(peek32(kData + 4), 0x0E00u);
    EXPECT_EQ(c.r[13], 0x5555u);
    poke32(kData + 8, 0x0400), poke32(kData + 12, 0x0F00);
    c.r[0] = kData + 8;
    run("ldm_user" + cpu, c);
    EXPECT_EQ(c.bank_sp[bank_index(kModeUsr)], 0x0400u);
    EXPECT_EQ(c.bank_lr[bank_index(kModeUsr)], 0x0F00u);
    EXPECT_EQ(c.r[13], 0x5555u);
    EXPECT_EQ(c.r[14], 0x6666u);

    // LDMFD sp!, {r0-r3, pc}^ from SVC into Thumb System mode
    for (u32 i = 0; i < 4; ++i) poke32(kData + 0x20 + 4 * i, i);
    poke32(kData + 0x30, 0x02000101);
    c = context(arm7);
    c.r[13] = kData + 0x20;
    c.spsr = kFlagZ | kCpsrT | kModeSys;
    EXPECT_EQ(run("ldmfd_pc_user" + cpu, c), 0x02000101u);
    EXPECT_EQ(c.cpsr & kModeMask, kModeSys);
    EXPECT_EQ(c.flags, Z);
    EXPECT_EQ(c.r[2], 2u);
    // MOVS PC, LR and SUBS PC, LR, #4 back to ARM state
    c = context(arm7);
    c.r[14] = 0x02000204;
    c.spsr = kModeSys;
    EXPECT_EQ(run("subs_pc_lr_4" + cpu, c), 0x02000200u);
    EXPECT_EQ(c.cpsr & kModeMask, kModeSys);
    c = context(arm7);
    c.r[14] = 0x02000207;
    c.spsr = kModeSys | kCpsrT;
    EXPECT_EQ(run("movs_pc_lr" + cpu, c), 0x02000207u);
  }
}

// ---------------------------------------------------------------------------
// Branches

TEST_F(Emitted, BranchesAndInterworking) {
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    Context c = context(arm7);
    u32 at = find_case("b_forward" + cpu).address;
    EXPECT_EQ(run("b_forward" + cpu, c), at + 0x100);
    at = find_case("bl" + cpu).address;
    EXPECT_EQ(run("bl" + cpu, c), at + 0x100);
    EXPECT_EQ(c.r[14], at + 4);
    c.r[0] = 0x02000021;
    EXPECT_EQ(run("bx_r0" + cpu, c), 0x02000021u);
    c.r[0] = 0x02000022;
    EXPECT_EQ(run("bx_r0" + cpu, c), 0x02000020u);
    c.r[2] = 0x02000023;
    EXPECT_EQ(run("mov_pc_r2" + cpu, c), 0x02000020u);  // no interworking for a data-processing write
  }
  Context c = context(false);
  u32 at = find_case("blx_r3_a9").address;
  c.r[3] = 0x02000041;
  EXPECT_EQ(run("blx_r3_a9", c), 0x02000041u);
  EXPECT_EQ(c.r[14], at + 4);
  at = find_case("blx_imm_a9").address;
  EXPECT_EQ(run("blx_imm_a9", c), (at + 0x100) | 1u);
  at = find_case("t_bl_a9").address;
  EXPECT_EQ(run("t_bl_a9", c), (at + 4) | 1u);
  EXPECT_EQ(c.r[14], (at + 4) | 1u);
  at = find_case("t_bx_pc_a9").address;
  EXPECT_EQ(run("t_bx_pc_a9", c), (at + 4) & ~3u);
}

TEST_F(Emitted, SequencesLoopCallAndReturn) {
  Context c = context(false);
  c.r[0] = 10;
  c.r[14] = 0x02000400;
  EXPECT_EQ(run("seq_countdown", c), 0x02000400u);
  EXPECT_EQ(c.r[0], 55u);
  EXPECT_EQ(c.flags, Z | C);

  c = context(false);
  c.r[13] = kData + 0x200;
  c.r[14] = 0x02000500;
  EXPECT_EQ(run("seq_call", c), 0x02000500u);
  EXPECT_EQ(c.r[0], 6u);
  EXPECT_EQ(c.r[13], kData + 0x200);

  for (u32 value : {3u, 10u, 200u}) {
    c = context(false);
    c.r[0] = value;
    c.r[14] = 0x02000600;
    run("seq_cond", c);
    EXPECT_EQ(c.r[0], value < 10 ? 1u : 2u);
  }
  for (u32 index : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
    c = context(false);
    c.r[0] = index;
    c.r[14] = 0x02000700;
    EXPECT_EQ(run("seq_switch", c), 0x02000700u);
    EXPECT_EQ(c.r[0], index <= 2 ? 10 + index : 99u) << index;
  }
  poke32(kData, 1);
  c = context(false);
  c.r[0] = kData;
  c.r[14] = 0x02000800;
  EXPECT_EQ(run("seq_poll", c), 0x02000800u);
}

TEST_F(Emitted, LoadsThroughJoinedConstants) {
  poke32(0x02200000, 0xAAAA);
  poke32(0x02300000, 0xBBBB);
  for (u32 r1 : {0u, 1u}) {
    Context c = context(false);
    c.r[1] = r1;
    c.r[14] = 0x02001000;
    run("seq_const_same", c);
    EXPECT_EQ(c.r[2], 0xAAAAu);
    run("seq_const_differ", c);
    EXPECT_EQ(c.r[2], r1 == 0 ? 0xBBBBu : 0xAAAAu);
  }
}

TEST_F(Emitted, ControlLeavingTheKnownCodeStops) {
  const Case& off = find_case("seq_off_end");  // cmp r0, #0; bxeq lr; then nothing known
  Context c = context(false);
  c.r[14] = 0x02001100;
  EXPECT_EQ(run("seq_off_end", c), 0x02001100u);
  c.r[0] = 1;
  EXPECT_TRUE(testing_support::stops([&] { run("seq_off_end", c); }));
  EXPECT_EQ(stop_info().reason, StopReason::FlowOffEnd);
  EXPECT_EQ(stop_info().detail.address, off.address + 8);
  const Case& nowhere = find_case("seq_bl_nowhere");
  c = context(false);
  EXPECT_TRUE(testing_support::stops([&] { run("seq_bl_nowhere", c); }));
  EXPECT_EQ(stop_info().reason, StopReason::NotAnEntry);
  EXPECT_EQ(stop_info().detail.pc, nowhere.address);
  EXPECT_EQ(stop_info().detail.address, 0x023F0000u);
  EXPECT_EQ(stop_info().text, "0x023f0000 is in no program image of the arm9");
}

TEST_F(Emitted, AFunctionEnteredAboveItsLowestAddress) {
  for (u32 start : {0u, 2u, 7u}) {
    Context c = context(false);
    c.r[0] = start;
    c.r[14] = 0x02000F00;
    EXPECT_EQ(run("seq_entry_inside", c), 0x02000F00u);
    EXPECT_EQ(c.r[0], start < 3 ? 3u : start);
  }
  // Entered past the loop head, it skips what the head computes: r0 = 0 + 6, then + 1 + 6.
  Context c = context(false);
  c.r[1] = 3;
  c.r[2] = 2;
  c.r[14] = 0x02000F00;
  EXPECT_EQ(run("seq_entry_inside_shift", c), 0x02000F00u);
  EXPECT_EQ(c.r[0], 13u);
}

// seq_records over records in ordinary memory, one whose pointer walks out of its window
// into I/O, and a stack pointer off word alignment, whose slot reads back rotated: each
// as the instructions one by one give it.
TEST_F(Emitted, ALoopThroughARecordPointerAndAStackSlot) {
  struct Row {
    u32 first, step, count, sp;
    size_t io_reads;
  };
  const Row rows[] = {
      {kData + 0x400, 0x18, 9, kData + 0x200, 0},
      {kData + 0x400, 0x00180000, 9, kData + 0x202, 0},  // reads 0x18 at sp + 4
      {kData + 0x400, 0x01DFF800, 2, kData + 0x200, 0},  // then at 0x03FFFC00, outside the window
      {kData + 0x400, 0x01E00000, 2, kData + 0x200, 2},  // then in I/O
  };
  const u32 site = find_case("seq_records").address;
  for (const Row& row : rows) {
    with_machine(false);
    for (u32 i = 0; i < 0x200; i += 4) poke32(kData + 0x400 + i, 0x00010003u * (i + 7));
    for (u32 a = 0x03FFF000; a < 0x04000000; a += 4) poke32(a, a * 3);
    poke32(kData + 0x200, 0x00001234);  // above the stack: a plain read at sp + 4 would take half of it
    const u32 step = row.sp & 3 ? std::rotr(row.step, 16) : row.step;
    u32 sum = 5;
    std::vector<std::string> io;
    for (u32 i = 0, p = row.first; i < row.count; ++i, p += step) {
      if ((p >> 24) == 0x04) {
        sum += 2 * machine_double::kIoReadValue;
        io.push_back(std::format("io_read 9 0x{:08x} 4 0x{:08x}", p + 4, site + 8));
        io.push_back(std::format("io_read 9 0x{:08x} 2 0x{:08x}", p + 2, site + 0x10));
      } else {
        sum += peek32(p + 4) + peek16(p + 2);
      }
    }
    Context& c = machine_.contexts[Cpu::arm9];
    c.r[0] = 5, c.r[1] = row.first, c.r[2] = row.count, c.r[4] = row.step, c.r[13] = row.sp;
    c.r[14] = 0x02000F00;
    EXPECT_EQ(run("seq_records", c), 0x02000F00u);
    EXPECT_EQ(c.r[0], sum) << std::hex << row.first << " " << row.sp;
    EXPECT_EQ(c.r[1], row.first + row.count * step);
    EXPECT_EQ(c.r[13], row.sp);
    EXPECT_EQ(io.size(), row.io_reads);
    EXPECT_EQ(machine_double::calls(), io);
  }
}

TEST_F(Emitted, ThumbSequencesAndInterworkingCalls) {
  Context c = context(true);
  c.r[0] = 4;
  c.r[14] = 0x02000A00;
  EXPECT_EQ(run("t_seq_countdown_a7", c), 0x02000A00u);
  EXPECT_EQ(c.r[0], 10u);
  EXPECT_EQ(c.flags, C);  // MOVS r0, r1 (LSL #0) sets N and Z from 10 and keeps C

  c = context(false);
  c.r[13] = kData + 0x300;
  c.r[14] = 0x02000B01;  // a Thumb caller
  EXPECT_EQ(run("t_seq_push_pop_a9", c), 0x02000B01u);
  EXPECT_EQ(c.r[0], 0x12345678u);
  EXPECT_EQ(c.r[13], kData + 0x300);

  c = context(false);
  c.r[13] = kData + 0x300;
  c.r[14] = 0x02000C00;
  EXPECT_EQ(run("seq_blx_thumb", c), 0x02000C00u);
  EXPECT_EQ(c.r[0], 8u);
}

// The case helper's effects: the R1 it pushed below SP, LR at the case, its flags; then
// the return to an ARM caller through POP {R1}, BX R1.
TEST_F(Emitted, SwitchesThroughACaseHelperAndReturnsThroughAPoppedRegister) {
  const u32 base = find_case("t_seq_case_uqi_a7").address;
  for (u32 index = 0; index < 4; ++index) {
    Context c = context(true);
    c.r[0] = index;
    c.r[1] = 0xCAFE0000 + index;
    c.r[13] = kData + 0x300;
    c.r[14] = 0x02000D00;
    c.flags = V;
    EXPECT_EQ(run("t_seq_case_uqi_a7", c), 0x02000D00u) << index;
    EXPECT_EQ(c.r[0], index < 3 ? 10 + index : 99u) << index;
    EXPECT_EQ(c.r[13], kData + 0x300);
    EXPECT_EQ(c.r[1], 0x02000D00u);
    if (index < 3) {
      EXPECT_EQ(c.r[14], base + 0x0E + 4 * index + 1) << index;
      EXPECT_EQ(peek32(kData + 0x300 - 8), 0xCAFE0000 + index);
      // CMP clears V (and sets C and Z for case 2); the helper's LSLS of a nonzero entry
      // clears N, Z and C; MOVS leaves C.
      EXPECT_EQ(c.flags, 0u) << index;
    }
  }
}

// Targets known only at run time go through the installed dispatch tables.
TEST_F(Emitted, IndirectCallsAndJumpsGoThroughTheDispatchTables) {
  const u32 callee = find_case("seq_call").address + 0x10;  // mov r0, #5; bx lr
  static const DispatchEntry entries[] = {{callee, module_functions().at("seq_call#1")}};
  static const GuestTables tables =
      testing_support::build_guest_tables({.arm9 = entries, .overlay_base = 0x02300000, .overlay_end = 0x02300000});
  tables_install(&tables);

  poke32(kData + 8, callee);
  Context c = context(false);
  c.r[4] = kData;
  c.r[14] = 0x02000D00;
  // ldr r3, [r4, #8]; blx r3; bx lr: the BLX leaves LR at its return address, where BX LR goes.
  const u32 back = find_case("cls_object_field").address + 8;
  EXPECT_EQ(run("cls_object_field", c), back);
  EXPECT_EQ(c.r[0], 5u);
  EXPECT_EQ(c.r[14], back);
  c = context(false);
  c.r[12] = callee;
  c.r[14] = 0x02000E00;
  EXPECT_EQ(run("cls_inherited", c), 0x02000E00u);  // bx r12: a tail jump, the callee returns for us
  EXPECT_EQ(c.r[0], 5u);
  c = context(false);
  c.r[12] = callee + 8;
  EXPECT_TRUE(testing_support::stops([&] { run("cls_inherited", c); }));
  EXPECT_EQ(stop_info().reason, StopReason::DispatchMiss);
  EXPECT_EQ(stop_info().detail.address, callee + 8);
}

// The counted loop inside runs its four trips between two interrupts: they are taken
// at the entry and at the enclosing loop's head only, with r2 grown by four each time.
TEST_F(Emitted, InterruptsWaitForAShortCountedLoopToEnd) {
  for (const char* name : {"seq_spin_counted", "t_seq_spin_counted_a9"}) {
    const emitter_cases::Case& k = find_case(name);
    const bool thumb = k.thumb;
    const u32 entry = k.address;
    const u32 outer = entry + (thumb ? 2 : 4);
    const u32 trips = thumb ? 8 : 4;
    std::vector<std::pair<u32, u32>> seen;
    with_machine(false);
    Context& c = machine_.contexts[Cpu::arm9];
    machine_double::irq_effect = [&](Context& at, u32 pc) {
      seen.emplace_back(pc, at.r[2]);
      if (seen.size() == 4) guest_stop(at, StopReason::Breakpoint, StopDetail{.pc = pc});
    };
    c.pending = 1;
    c.r[14] = 0x02000400;
    EXPECT_TRUE(testing_support::stops([&] { run(name, c); })) << name;
    ASSERT_EQ(seen.size(), 4u) << name;
    EXPECT_EQ(seen[0].first & ~1u, entry) << name;
    for (u32 i = 1; i < 4; ++i) {
      EXPECT_EQ(seen[i].first & ~1u, outer) << name << " " << i;
      EXPECT_EQ(seen[i].second, trips * i) << name << " " << i;
    }
  }
  machine_double::irq_effect = nullptr;
}

// After a quiet callee the caller goes on with its own r1; when an interrupt was taken at
// the callee's entry it reloads everything, so a handler's edit of the saved r1 holds.
TEST_F(Emitted, AQuietCalleeKeepsTheCallersRegistersUnlessAnInterruptCame) {
  for (bool edit : {false, true}) {
    with_machine(false);
    Context& c = machine_.contexts[Cpu::arm9];
    const u32 callee = find_case("seq_call_quiet").address + 0x10;
    machine_double::irq_effect = [&](Context& at, u32 pc) {
      if ((pc & ~1u) == callee) at.r[1] = 100;
    };
    c.pending = edit ? 1 : 0;  // the double never clears it
    c.r[1] = 7;
    c.r[13] = kData + 0x200;
    c.r[14] = 0x02000500;
    EXPECT_EQ(run("seq_call_quiet", c), 0x02000500u);
    EXPECT_EQ(c.r[0], edit ? 105u : 12u) << edit;
    EXPECT_EQ(c.r[13], kData + 0x200);
  }
  machine_double::irq_effect = nullptr;
}

TEST_F(Emitted, PendingInterruptsAreServedAtTheEntryAndAtBackEdges) {
  with_machine(false);
  Context& c = machine_.contexts[Cpu::arm9];
  c.pending = 1;
  c.r[0] = 3;
  c.r[14] = 0x02000400;
  run("seq_countdown", c);
  EXPECT_EQ(c.r[0], 6u);
  u32 head = find_case("seq_countdown").address + 4;
  EXPECT_THAT(machine_double::calls(),
              ::testing::Contains(std::format("irq_entry 9 0x{:08x}", find_case("seq_countdown").address)));
  EXPECT_THAT(machine_double::calls(), ::testing::Contains(std::format("irq_entry 9 0x{:08x}", head)));
}

// The interrupt that ends a halt through HALTCNT comes before the next instruction: the
// interrupted code resumes after the store, at the Thumb address with its state bit; by a
// constant address or a computed one.
TEST_F(Emitted, AnInterruptEndingAHaltcntHaltComesBeforeTheNextInstruction) {
  for (const auto& [name, store_offset] : {std::pair{"t_seq_haltcnt_a7", 4u}, {"t_seq_haltcnt_computed_a7", 2u}}) {
    with_machine(true);
    Context& c = machine_.contexts[Cpu::arm7];
    machine_double::io_write_effect = [](Context& at, u32 address) {
      if (address == 0x04000301) at.pending = 1;
    };
    machine_double::irq_effect = [](Context& at, u32) { at.pending = 0; };
    c.r[1] = 0x04000300;
    c.r[14] = 0x037f0401;
    run(name, c);
    EXPECT_EQ(c.r[0], 1u) << name;
    const u32 store = find_case(name).address + store_offset;
    const std::vector<std::string>& calls = machine_double::calls();
    const auto write =
        std::find(calls.begin(), calls.end(), std::format("io_write 7 0x04000301 1 0x00000080 0x{:08x}", store));
    ASSERT_NE(write, calls.end()) << name;
    ASSERT_NE(write + 1, calls.end()) << name;
    EXPECT_EQ(*(write + 1), std::format("irq_entry 7 0x{:08x}", (store + 2) | 1)) << name;
  }
}

// A store that raises an interrupt for its own CPU (IME, IF, a FIFO clear, an IPC sync
// enable, a DMA started with its IRQ bit) has it taken before the next instruction, where
// the interrupted code resumes: by a constant address and a computed one, in ARM and
// Thumb. A constant store to a register that cannot raise one (DISPCNT) is not followed
// by a check.
TEST_F(Emitted, AnInterruptAStoreRaisesComesBeforeTheNextInstruction) {
  for (const emitter_cases::SelfRaisingStore& k : emitter_cases::kSelfRaisingStores) {
    for (const bool thumb : {false, true}) {
      for (const bool computed : {false, true}) {
        const std::string name =
            std::format("{}self_irq_{}_{}", thumb ? "t_" : "", k.kind, computed ? "computed" : "constant");
        with_machine(false);
        Context& c = machine_.contexts[Cpu::arm9];
        machine_double::io_write_effect = [&](Context& at, u32 address) {
          if (address == k.address) at.pending = 1;
        };
        machine_double::irq_effect = [](Context& at, u32) { at.pending = 0; };
        c.r[1] = k.address;
        c.r[14] = 0x02000400;
        run(name, c);
        EXPECT_EQ(c.r[0], 2u) << name;
        const u32 store = find_case(name).address + (thumb ? 2u : 4u) * (computed ? 1u : 2u);
        const std::vector<std::string>& calls = machine_double::calls();
        const auto write =
            std::find(calls.begin(), calls.end(),
                      std::format("io_write 9 0x{:08x} {} 0x00000001 0x{:08x}", k.address, k.width, store));
        ASSERT_NE(write, calls.end()) << name;
        const std::string taken = std::format("irq_entry 9 0x{:08x}", thumb ? (store + 2) | 1 : store + 4);
        if (std::string(k.kind) == "none" && !computed) {
          EXPECT_TRUE(write + 1 == calls.end() || *(write + 1) != taken) << name;
        } else {
          ASSERT_NE(write + 1, calls.end()) << name;
          EXPECT_EQ(*(write + 1), taken) << name;
        }
      }
    }
  }
  machine_double::io_write_effect = nullptr;
  machine_double::irq_effect = nullptr;
}

// An MSR that clears the I bit with an interrupt waiting takes it before the next instruction.
TEST_F(Emitted, AnInterruptEnabledByMsrComesBeforeTheNextInstruction) {
  with_machine(false);
  Context& c = machine_.contexts[Cpu::arm9];
  machine_.ime[Cpu::arm9] = 1;
  machine_.ie[Cpu::arm9] = 1;
  machine_.if_[Cpu::arm9] = 1;
  c.cpsr |= kCpsrI;
  machine_double::irq_effect = [](Context& at, u32) { at.pending = 0; };
  c.r[14] = 0x02000400;
  run("seq_msr_enables_irq", c);
  EXPECT_EQ(c.r[0], 2u);
  const u32 msr = find_case("seq_msr_enables_irq").address + 8;
  const std::vector<std::string>& calls = machine_double::calls();
  const auto enabled = std::find(calls.begin(), calls.end(), "update_pending 0 1");
  ASSERT_NE(enabled, calls.end());
  ASSERT_NE(enabled + 1, calls.end());
  EXPECT_EQ(*(enabled + 1), std::format("irq_entry 9 0x{:08x}", msr + 4));
  machine_double::irq_effect = nullptr;
}

// A counted loop whose back edge keeps no safe point loses no time either: the interrupt
// its store raises on the second trip is taken right after the store, not at the
// enclosing loop's safe point.
TEST_F(Emitted, AnInterruptRaisedInAnUnpolledLoopIsTakenAtTheNextInstruction) {
  const emitter_cases::Case& loop = find_case("seq_spin_counted_storing");
  with_machine(false);
  Context& c = machine_.contexts[Cpu::arm9];
  std::vector<std::pair<u32, u32>> seen;  // pc, r2
  machine_double::io_write_effect = [](Context& at, u32) {
    if (at.r[2] == 2) at.pending = 1;
  };
  machine_double::irq_effect = [&](Context& at, u32 pc) {
    seen.emplace_back(pc, at.r[2]);
    guest_stop(at, StopReason::Breakpoint, StopDetail{.pc = pc});
  };
  c.r[3] = 0x04000208;
  c.r[14] = 0x02000400;
  EXPECT_TRUE(testing_support::stops([&] { run("seq_spin_counted_storing", c); }));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, loop.address + 16);  // the SUBS after the store
  EXPECT_EQ(seen[0].second, 2u);
  machine_double::io_write_effect = nullptr;
  machine_double::irq_effect = nullptr;
}

// A halt through a computed HALTCNT address is an ordinary store to the code around it,
// which goes on with what it keeps in host registers (a shift computed at the loop head,
// flags kept as SUBS's operands): a handler that edits the saved frame stops the run.
TEST_F(Emitted, AHaltThroughAComputedAddressGoesOnWithItsOwnValuesOrStops) {
  for (const auto& [name, edit_flags] :
       {std::pair{"seq_halt_then_shift_a7", false}, {"seq_shift_then_halt_a7", true}}) {
    for (bool edit : {false, true}) {
      with_machine(true);
      Context& c = machine_.contexts[Cpu::arm7];
      machine_double::io_write_effect = [](Context& at, u32 address) {
        if (address == 0x04000301) at.pending = 1;
      };
      bool edited = false;
      machine_double::irq_effect = [&](Context& at, u32) {
        at.pending = 0;
        if (!edit || edited) return;
        edited = true;
        if (edit_flags) {
          at.flags ^= V;
        } else {
          at.r[3] = 100;
        }
      };
      c.r[0] = 0;
      c.r[1] = 0x04000300;
      c.r[2] = 2;
      c.r[3] = 5;
      c.r[5] = 0x80;
      c.r[14] = 0x037f0400;
      if (!edit) {
        EXPECT_EQ(run(name, c), 0x037f0400u) << name;
        EXPECT_EQ(c.r[0], 20u) << name;
        EXPECT_EQ(c.flags & 0xF0000000u, Z | C) << name;
      } else {
        EXPECT_TRUE(testing_support::stops([&] { run(name, c); })) << name;
        EXPECT_EQ(stop_info().reason, StopReason::ThreadFault) << name;
      }
    }
  }
  machine_double::io_write_effect = nullptr;
  machine_double::irq_effect = nullptr;
}

// A loop that never ends by itself: every interrupt sees the loop's registers and
// flags in the context, the loop then goes on with its own values (the constant in
// r1 included), and an interrupt that edits them stops the run instead.
TEST_F(Emitted, InterruptsBreakIntoALoopThatNeverEnds) {
  const u32 entry = find_case("seq_spin").address;
  const u32 head = entry + 4;
  struct Seen {
    u32 pc, r0, r1, flags;
  };
  std::vector<Seen> seen;
  for (bool edit : {false, true}) {
    with_machine(false);
    Context& c = machine_.contexts[Cpu::arm9];
    seen.clear();
    machine_double::irq_effect = [&](Context& at, u32 pc) {
      seen.push_back({pc, at.r[0], at.r[1], at.flags});
      if (edit && seen.size() == 2) at.r[1] = 1;  // a handler that edits the saved frame
      if (seen.size() == 4) guest_stop(at, StopReason::Breakpoint, StopDetail{.pc = pc});
    };
    c.pending = 1;  // the double never clears it: an interrupt at every safe point
    c.r[0] = 0xFFFFFFF0;
    c.r[14] = 0x02000400;
    EXPECT_TRUE(testing_support::stops([&] { run("seq_spin", c); }));
    if (!edit) {
      EXPECT_EQ(stop_info().reason, StopReason::Breakpoint);
      ASSERT_EQ(seen.size(), 4u);
      EXPECT_EQ(seen[0].pc, entry);
      EXPECT_EQ(seen[0].r0, 0xFFFFFFF0u);
      for (u32 i = 1; i < 4; ++i) {
        EXPECT_EQ(seen[i].pc, head);
        EXPECT_EQ(seen[i].r0, 0x10u * (i - 1)) << i;
        EXPECT_EQ(seen[i].r1, 0x10u) << i;
      }
      EXPECT_EQ(seen[1].flags, Z | C);  // adds 0xFFFFFFF0 + 0x10
      EXPECT_EQ(seen[2].flags, 0u);
    } else {
      EXPECT_EQ(stop_info().reason, StopReason::ThreadFault);
      EXPECT_EQ(stop_info().detail.pc, head);
      EXPECT_EQ(seen.size(), 2u);
    }
  }
  machine_double::irq_effect = nullptr;
}

// A flag setter whose flags only the safe point reads leaves them as its operands; the
// interrupt sees them exactly as the instruction sets them, and where another setter
// may have run instead (addsne), as that one left them.
TEST_F(Emitted, InterruptsSeeTheFlagsALoopLeftAsOperands) {
  const struct {
    const char* name;
    u32 r0, r1, r2, flags;
  } rows[] = {
      {"seq_spin_cmp", 1, 2, 0, N},
      {"seq_spin_cmp", 2, 2, 0, Z | C},
      {"seq_spin_cmp", 0x80000000, 1, 0, C | V},
      {"seq_spin_cmp", 0x7FFFFFFF, 0xFFFFFFFF, 0, N | V},
      {"seq_spin_cmn", 0xFFFFFFFF, 1, 0, Z | C},
      {"seq_spin_cmn", 0x7FFFFFFF, 1, 0, N | V},
      {"seq_spin_cmn", 0x80000000, 0x80000000, 0, Z | C | V},
      {"seq_spin_rsbs", 3, 1, 0, N},  // r2 = r1 - r0
      {"seq_spin_rsbs", 1, 3, 0, C},
      {"t_seq_spin_cmp_a9", 2, 1, 0, C},
      {"t_seq_spin_cmp_a9", 0, 0x80000000, 0, N | V},
      {"seq_spin_cmp_or_adds", 5, 5, 0x80000000, Z | C},  // the cmp's
      {"seq_spin_cmp_or_adds", 5, 6, 0x80000000, N},      // the adds'
  };
  for (const auto& row : rows) {
    std::vector<u32> seen;
    with_machine(false);
    Context& c = machine_.contexts[Cpu::arm9];
    machine_double::irq_effect = [&](Context& at, u32 pc) {
      seen.push_back(at.flags);
      if (seen.size() == 3) guest_stop(at, StopReason::Breakpoint, StopDetail{.pc = pc});
    };
    c.pending = 1;
    c.flags = Q;
    c.r[0] = row.r0;
    c.r[1] = row.r1;
    c.r[2] = row.r2;
    EXPECT_TRUE(testing_support::stops([&] { run(row.name, c); })) << row.name;
    ASSERT_EQ(seen.size(), 3u) << row.name;
    EXPECT_EQ(seen[0], Q) << row.name;  // at the entry
    EXPECT_EQ(seen[1], row.flags | Q) << row.name << " " << row.r0 << " " << row.r1;
    EXPECT_EQ(seen[2], row.flags | Q) << row.name << " " << row.r0 << " " << row.r1;
  }
  machine_double::irq_effect = nullptr;
}

// A shift computed at the loop head gives the value its register has at the instruction.
TEST_F(Emitted, ShiftsComputedAtTheLoopHeadSeeTheRegisterAsTheInstructionDoes) {
  const struct {
    const char* name;
    u32 r0_after[3];  // at the interrupts after each trip, from r2 = 7, r3 = 0
  } rows[] = {{"seq_spin_shift", {4, 4, 4}}, {"seq_spin_shift_written", {4, 4, 5}}};
  for (const auto& row : rows) {
    std::vector<u32> seen;
    with_machine(false);
    Context& c = machine_.contexts[Cpu::arm9];
    machine_double::irq_effect = [&](Context& at, u32 pc) {
      seen.push_back(at.r[0]);
      if (seen.size() == 4) guest_stop(at, StopReason::Breakpoint, StopDetail{.pc = pc});
    };
    c.pending = 1;
    c.r[2] = 7;
    c.r[3] = 0;
    EXPECT_TRUE(testing_support::stops([&] { run(row.name, c); })) << row.name;
    ASSERT_EQ(seen.size(), 4u) << row.name;
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(seen[i + 1], row.r0_after[i]) << row.name << " " << i;
  }
  machine_double::irq_effect = nullptr;
}

// ---------------------------------------------------------------------------
// Status registers, SWI, CP15

TEST_F(Emitted, StatusRegisterTransfers) {
  for (bool arm7 : {false, true}) {
    const std::string cpu = arm7 ? "_a7" : "_a9";
    Context c = context(arm7);
    c.flags = N | C | Q;
    run("mrs_cpsr" + cpu, c);
    EXPECT_EQ(c.r[0], N | C | Q | 0xD3u);
    c.spsr = 0x1234001F;
    run("mrs_spsr" + cpu, c);
    EXPECT_EQ(c.r[0], 0x1234001Fu);
    c.r[0] = 0xF80000FF;
    c.flags = 0;
    run("msr_cpsr_f" + cpu, c);
    EXPECT_EQ(c.flags, arm7 ? 0xF0000000u : 0xF8000000u);  // the ARM7 has no Q
    EXPECT_EQ(c.cpsr, 0xD3u);
    c.r[0] = 0xAABBCCDD;
    c.spsr = 0;
    run("msr_spsr_fsxc" + cpu, c);
    EXPECT_EQ(c.spsr, 0xAABBCCDDu);
    c.spsr = 0x00123456;
    run("msr_spsr_f_imm" + cpu, c);
    EXPECT_EQ(c.spsr, 0xF0123456u);
  }
  // A mode change through the runtime swaps the banked stack pointer.
  with_machine(false);
  Context& c = machine_.contexts[Cpu::arm9];
  c.r[13] = 0x0380;  // SVC's
  c.bank_sp[bank_index(kModeUsr)] = 0x0390;
  run("msr_cpsr_c_imm_a9", c);
  EXPECT_EQ(c.cpsr & kModeMask, kModeSys);
  EXPECT_EQ(c.r[13], 0x0390u);
  c.r[0] = 0x40000000 | kModeSvc | kCpsrI;
  run("msr_cpsr_fc_a9", c);
  EXPECT_EQ(c.cpsr & kModeMask, kModeSvc);
  EXPECT_EQ(c.r[13], 0x0380u);
  EXPECT_EQ(c.flags, Z);
}

TEST_F(Emitted, SoftwareInterruptsGoToTheBios) {
  with_machine(false);
  run("swi_a9", machine_.contexts[Cpu::arm9]);
  with_machine(true);
  run("t_swi_a7", machine_.contexts[Cpu::arm7]);
  EXPECT_THAT(machine_double::calls(),
              ::testing::ElementsAre(std::format("bios_swi 7 0xb 0xb 0x{:08x}", find_case("t_swi_a7").address)));
  with_machine(false);
  run("swi_a9", machine_.contexts[Cpu::arm9]);
  EXPECT_THAT(machine_double::calls(),
              ::testing::ElementsAre(std::format("bios_swi 9 0xb 0xb0000 0x{:08x}", find_case("swi_a9").address)));
}

TEST_F(Emitted, Cp15OnTheArm9AndAStopOnTheArm7) {
  Context c = context(false);
  run("mrc_control_a9", c);
  EXPECT_EQ(c.r[0], c.cp15.control);
  EXPECT_EQ(run("mcr_clean_a9", c), next("mcr_clean_a9"));  // cache maintenance is ignored
  with_machine(false);
  run("mcr_wait_a9", machine_.contexts[Cpu::arm9]);
  EXPECT_THAT(machine_double::calls(), ::testing::Contains("cpu_halt 0"));
  set_current_machine(nullptr);
  Context c7 = context(true);
  EXPECT_TRUE(testing_support::stops([&] { run("mcr_clean_a7", c7); }));
  EXPECT_EQ(stop_info().reason, StopReason::UnboundCoprocessor);
  EXPECT_EQ(stop_info().detail.pc, find_case("mcr_clean_a7").address);
}

TEST_F(Emitted, UntranslatableInstructionsStop) {
  Context c = context(false);
  EXPECT_TRUE(testing_support::stops([&] { run("undefined_a9", c); }));
  EXPECT_EQ(stop_info().reason, StopReason::UndefinedInstruction);
  EXPECT_EQ(stop_info().detail.value, 0xE7F000F0u);
  EXPECT_TRUE(testing_support::stops([&] { run("bkpt_a9", c); }));
  EXPECT_EQ(stop_info().reason, StopReason::Breakpoint);
}

}  // namespace
}  // namespace mvale
