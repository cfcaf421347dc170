// The analysis on small programs of ordinary C, compiled by the cross compiler for both
// CPUs in both states at -O2 and -Os with its support library: every function is found
// at its address and state, no instruction is decoded from data, no transfer is left
// unresolved, and the shapes are counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <format>
#include <map>
#include <string>

#include "analysis/explorer.h"
#include "analysis/program.h"
#include "shape_program.h"

namespace mvale {
namespace {

using Shaped = test::ShapeProgram;

const char* const kVariants[] = {"arm7_thumb_o2", "arm7_thumb_os", "arm7_arm_o2",
                                 "arm9_thumb_o2", "arm9_thumb_os", "arm9_arm_o2"};

const Shaped& shaped(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Shaped>> cache;
  auto& slot = cache[name];
  if (!slot) slot = test::load_shape_program(MVALE_SHAPES_DIR, name);
  return *slot;
}

std::string listed(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings) text += std::format("0x{:08x} {} {}\n", f.address, f.text, f.value);
  return text;
}

class CompilerShapes : public testing::TestWithParam<std::string> {};

TEST_P(CompilerShapes, EveryFunctionIsAnEntryAtItsAddressAndState) {
  const Shaped& s = shaped(GetParam());
  ASSERT_FALSE(s.functions.empty());
  std::string missing;
  for (const test::ElfFunction& f : s.functions) {
    const FunctionRecord* body = find_function_body(s.program, 0, f.address);
    if (body && body->thumb == f.thumb) continue;
    // Reached only by a tail branch in its image: decoded in its state inside the caller's body.
    const auto it = s.explored.instructions[0].find(f.address);
    bool joined = false;
    for (const FunctionRecord& r : s.program.functions)
      joined |= std::binary_search(r.body.begin(), r.body.end(), f.address);
    if (!joined || it == s.explored.instructions[0].end() || it->second.thumb != f.thumb)
      missing += std::format("{} 0x{:08x}\n", f.name, f.address);
  }
  EXPECT_TRUE(missing.empty()) << missing;
  // Every entry, whether a call or a scan found it, is a function start in its state,
  // never a literal or a function's middle (a jump inside a function settled as a call
  // would make one). A lone BX Rn reached by BL is the compiler's own call-via stub.
  std::string false_entries;
  for (const ExploredEntry& e : s.explored.entries) {
    const auto it = s.explored.instructions[0].find(e.address);
    const FunctionRecord* body = find_function_body(s.program, 0, e.address);
    bool start = e.thumb && it != s.explored.instructions[0].end() && (it->second.raw & 0xFF87) == 0x4700 && body &&
                 body->body.size() == 1;
    for (const test::ElfFunction& f : s.functions) start |= f.address == e.address && f.thumb == e.thumb;
    if (!start) false_entries += std::format("0x{:08x} {}\n", e.address, e.thumb ? "thumb" : "arm");
  }
  EXPECT_TRUE(false_entries.empty()) << false_entries;
}

TEST_P(CompilerShapes, DecodesNoInstructionFromDataAndLeavesNothingUnresolved) {
  const Shaped& s = shaped(GetParam());
  std::string inside;
  for (const auto& [address, d] : s.explored.instructions[0]) {
    for (const test::ElfRange& r : s.data) {
      if (address < r.end && address + d.size > r.begin) inside += std::format("0x{:08x}\n", address);
    }
  }
  EXPECT_TRUE(inside.empty()) << inside;
  // Calls through function pointers stay for the dispatch: BLX Rn, or the support
  // library's BX Rn that ARMv4T Thumb code calls to call through Rn.
  std::vector<Finding> unresolved;
  for (const Finding& f : s.explored.unresolved_transfers) {
    // The compiler also places such a BX Rn at the end of a function for its calls.
    bool call_via = s.program.functions.end() !=
                    std::find_if(s.program.functions.begin(), s.program.functions.end(),
                                 [&](const FunctionRecord& r) { return r.address == f.address && r.body.size() == 1; });
    for (const test::ElfFunction& fn : s.functions)
      call_via |= fn.address == f.address && fn.name.starts_with("_call_via_");
    if (f.text != "indirect call" && !call_via) unresolved.push_back(f);
  }
  EXPECT_TRUE(unresolved.empty()) << listed(unresolved);
  EXPECT_TRUE(s.explored.conflicts.empty()) << listed(s.explored.conflicts);
  EXPECT_TRUE(s.explored.outside_targets.empty()) << listed(s.explored.outside_targets);
  EXPECT_EQ(s.program.not_covered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, CompilerShapes, testing::ValuesIn([] {
                           std::vector<std::string> names;
                           for (const char* program : {"calls", "switches", "callbacks", "far", "machines"})
                             for (const char* variant : kVariants)
                               names.push_back(std::format("{}_{}", program, variant));
                           return names;
                         }()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The far jumps of the long function: BLs that do not return, in the Thumb copies.
TEST(CompilerShapes, ThumbBlsBeyondABranchsReachAreJumps) {
  for (const char* variant : {"arm7_thumb_o2", "arm7_thumb_os", "arm9_thumb_o2", "arm9_thumb_os"}) {
    const Shaped& s = shaped(std::format("far_{}", variant));
    u32 jumps = 0;
    for (const auto& [address, d] : s.explored.instructions[0]) jumps += d.size == 4 && d.flow == FlowKind::branch;
    EXPECT_GT(jumps, 0u) << variant;
  }
}

// The tables of the switches program by shape, per variant.
TEST(CompilerShapes, CountsTheSwitchTablesByShape) {
  const std::map<std::string, std::map<std::string, u32>> expected = {
      {"arm7_thumb_o2", {{"loaded table", 3}}}, {"arm9_thumb_o2", {{"loaded table", 3}}},
      {"arm7_thumb_os", {{"case helper", 3}}},  {"arm9_thumb_os", {{"case helper", 3}}},
      {"arm7_arm_o2", {{"ldr pc", 3}}},         {"arm9_arm_o2", {{"ldr pc", 3}}},
  };
  for (const auto& [variant, shapes] : expected) {
    std::map<std::string, u32> counted;
    for (const Finding& f : shaped("switches_" + variant).explored.jump_tables) ++counted[f.text];
    EXPECT_EQ(counted, shapes) << variant;
  }
}

// Every Thumb BX through a register other than LR in these programs is an interworking
// return: none is left an indirect branch.
TEST(CompilerShapes, ThumbReturnsThroughAPoppedRegisterAreReturns) {
  u32 returns = 0;
  for (const char* program : {"calls", "switches"}) {
    for (const char* variant : {"arm7_thumb_o2", "arm7_thumb_os", "arm9_thumb_o2"}) {
      const Shaped& s = shaped(std::format("{}_{}", program, variant));
      for (const auto& [address, d] : s.explored.instructions[0]) {
        if (!d.thumb || (d.raw & 0xFF87) != 0x4700 || ((d.raw >> 3) & 15) == 14) continue;
        bool call_via = false;
        for (const test::ElfFunction& fn : s.functions)
          call_via |= fn.address == address && fn.name.starts_with("_call_via_");
        if (call_via) continue;
        EXPECT_EQ(d.flow, FlowKind::return_) << std::format("{} {} 0x{:08x}", program, variant, address);
        ++returns;
      }
    }
  }
  EXPECT_GE(returns, 20u);
}

}  // namespace
}  // namespace mvale
