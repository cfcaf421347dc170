// Our decoder held against LLVM's ARM disassembler: every Thumb halfword and a
// wide spread of ARM words on both cores. Flow, the registers written, the base and
// offset registers read and the sources of a followed computation must agree; the
// forms where the two differ by design are listed with their reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <format>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arm/decoder.h"
#include "arm/llvm_disassembler.h"
#include "arm/lowering.h"

namespace mvale {
namespace {

// Disassembles the same bytes with both decoders and reduces LLVM's text line to an LlvmView,
// whose fields can be held against a DecodedInstruction. compare returns the name of the first
// difference it meets, and a Tally per core and state counts these names with a few examples. The
// last test then requires each name found to be listed as a known difference, and each listed one
// to occur. Both decoders are given this same address, from which branch targets are computed.
constexpr u32 kAddress = 0x02000000;

// Returns -1 for whatever is no core register, which callers use as "none". "r12" gives 12, while
// "r16", "r1x" and "lsl" give -1. The length limit keeps n to two digits.
int register_number(std::string_view name) {
  if (name == "sp") return 13;
  if (name == "lr") return 14;
  if (name == "pc") return 15;
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'r') {
    int n = 0;
    for (const char c : name.substr(1)) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n <= 15 ? n : -1;
  }
  return -1;
}

// The registers named in an operand, in order.
std::vector<int> registers_in(std::string_view text) {
  std::vector<int> out;
  size_t i = 0;
  while (i < text.size()) {
    // Whole alphanumeric runs are tested, not single letters: "[r1, r2, lsl #2]" yields 1 and 2,
    // because "lsl" and "2" are no register names.
    if (std::isalnum(static_cast<unsigned char>(text[i]))) {
      size_t j = i;
      while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
      const int r = register_number(text.substr(i, j - i));
      if (r >= 0) out.push_back(r);
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

// Operands split at the commas outside brackets and braces.
std::vector<std::string> split_operands(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  // Commas count as separators at depth zero, so "r0, [r1, #4]" gives two operands and "{r4, r5}"
  // stays one.
  int depth = 0;
  for (const char c : text) {
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(current);
      current.clear();
      continue;
    }
    if (c == ' ' && current.empty()) continue;
    current += c;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// One bit per register, bit 0 for r0: "{r4, r5, pc}" gives 0x8030.
u16 list_mask(std::string_view operand) {
  u16 mask = 0;
  // Ranges ("r4-r7") are spelled out by LLVM as single registers; read them anyway.
  const std::vector<int> regs = registers_in(operand);
  for (size_t k = 0; k < regs.size(); ++k) {
    mask |= u16(1u << regs[k]);
    const size_t dash = operand.find('-');
    (void)dash;
  }
  return mask;
}

// What can be read from a line of LLVM's text. An offset or base left unset means that the
// instruction has none to compare, and compare skips that check.
struct LlvmView {
  std::string mnemonic;  // without condition
  std::string flow;      // "normal", "branch", "call", "indirect_call", "bx", "pc_write", "swi", "trap"
  u16 writes = 0;
  std::optional<s64> offset;  // of a direct branch, from PC
  std::optional<int> base;    // of a single transfer
  int offset_register = -1;   // of a single transfer: inside the brackets or after them
  std::vector<int> sources;   // the registers after the destination, outside any brackets
};

// Despite the parameter's name this compares whole mnemonics: "mov" does not match "movs", so the
// lists below must spell out both.
bool starts_with_any(std::string_view m, std::initializer_list<std::string_view> stems) {
  for (const std::string_view s : stems)
    if (m == s) return true;
  return false;
}

// Builds the view in two passes. The operands first give base, offset register, writeback and
// sources; the mnemonic then gives the flow and the remaining written registers. Writeback must be
// collected first, since stores add no written register in the second pass and the final flow is
// read from the finished mask.
LlvmView view_of(std::string_view line, u8 cond) {
  LlvmView v;
  const auto [mnemonic_text, operand_text] = split_disassembly_text(line);
  bool removed = false;
  // The text alone can be ambiguous: "bls" is b under the condition ls, not bl with an s. The
  // condition is therefore passed in.
  std::string m = strip_condition_suffix(mnemonic_text, cond, removed);
  // Drops a width suffix, so that "b.w" is handled as "b".
  if (const size_t dot = m.find('.'); dot != std::string::npos) m.resize(dot);
  v.mnemonic = m;
  const std::vector<std::string> ops = split_operands(operand_text);
  // A missing operand and one that is no register both give -1, which bit turns into an empty
  // mask, so the code below needs no bounds checks.
  auto reg_at = [&](size_t k) { return k < ops.size() ? register_number(ops[k]) : -1; };
  auto bit = [](int r) { return r >= 0 ? u16(1u << r) : u16(0); };
  // Base writeback: "[rN, ...]!" or a post-indexed "[rN], ...", or "rN!" of a block transfer.
  for (size_t k = 0; k < ops.size(); ++k) {
    const std::string& op = ops[k];
    if (op.starts_with('[')) {
      const std::vector<int> inside = registers_in(op);
      // The first register inside the brackets is the base, the second the offset: "[r1, r2, lsl
      // #2]" gives 1 and 2.
      if (inside.size() > 1) v.offset_register = inside[1];
      if (k + 1 < ops.size()) {
        // A post-indexed offset may be subtracted, as in "[r1], -r2"; the sign is skipped to find
        // r2. An immediate such as "#4" gives -1 and leaves the offset register unset.
        const int post = register_number(std::string_view(ops[k + 1]).substr(ops[k + 1].starts_with('-') ? 1 : 0));
        if (post >= 0) v.offset_register = post;
      }
      if (!inside.empty()) {
        v.base = inside[0];
        // An operand after the brackets means post-indexing, which updates the base: "ldr r0,
        // [r1], #4" writes r1 as well as r0.
        if (op.ends_with("!") || k + 1 < ops.size()) v.writes |= bit(inside[0]);
      }
    } else if (op.ends_with("!")) {
      v.writes |= bit(register_number(std::string_view(op).substr(0, op.size() - 1)));
    }
  }
  // The source registers of a computation; a two-operand form also reads its destination.
  for (size_t k = 1; k < ops.size(); ++k)
    for (const int r : registers_in(ops[k])) v.sources.push_back(r);
  // "adds r0, #5" reads r0 although it appears once. The moves and adr are excepted because they
  // do not read their destination.
  if (ops.size() == 2 && !starts_with_any(m, {"mov", "movs", "mvn", "mvns", "adr"}) && reg_at(0) >= 0)
    v.sources.push_back(reg_at(0));
  // Sources are compared as a set, so order and repeats must go: "add r0, r1, r1" leaves just 1.
  std::sort(v.sources.begin(), v.sources.end());
  v.sources.erase(std::unique(v.sources.begin(), v.sources.end()), v.sources.end());
  if (m == "b" || m == "bl" || m == "blx") {
    // LLVM prints an immediate target as "#" and an offset; anything else is a register holding
    // the target.
    if (!ops.empty() && ops[0].starts_with('#')) {
      v.flow = m == "b" ? "branch" : "call";
      // Base 0 lets the conversion take decimal and 0x forms, with a sign.
      v.offset = std::stoll(ops[0].substr(1), nullptr, 0);
    } else {
      v.flow = "indirect_call";
    }
    // Both bl and blx leave the return address in lr; a plain b does not.
    if (m != "b") v.writes |= bit(14);
    return v;
  }
  if (m == "bx") {
    v.flow = "bx";
    return v;
  }
  if (m == "svc") {
    v.flow = "swi";
    return v;
  }
  if (m == "bkpt") {
    v.flow = "trap";
    return v;
  }
  // Mnemonics outside this list are taken to write their first operand unless a case below says
  // otherwise. "str r0, [r1]" would count as writing r0 if str were absent.
  const bool no_write =
      starts_with_any(m, {"cmp",   "cmn",  "tst",   "teq",   "pld",  "nop",  "msr",   "mcr",  "mcr2", "mcrr",
                          "mcrr2", "cdp",  "cdp2",  "stc",   "stc2", "stcl", "stc2l", "str",  "strb", "strh",
                          "strd",  "strt", "strbt", "strht", "ldc",  "ldc2", "ldcl",  "ldc2l"}) ||
      m.starts_with("stm");
  if (m == "push") {
    // The text of push and pop does not show the change to sp, so it is added by hand.
    v.writes |= bit(13);
  } else if (m == "pop" || m.starts_with("ldm")) {
    if (m == "pop") v.writes |= bit(13);
    for (const std::string& op : ops)
      if (op.starts_with('{')) v.writes |= list_mask(op);
  } else if (m == "mrc" || m == "mrc2") {
    // The coprocessor number and opcode come first: in "mrc p15, #0, r0, c1, c0, #0" the
    // destination is operand 2.
    v.writes |= bit(reg_at(2));
  } else if (m == "mrrc" || m == "mrrc2") {
    v.writes |= bit(reg_at(2)) | bit(reg_at(3));
  } else if (m == "ldrd" || starts_with_any(m, {"umull", "umlal", "smull", "smlal", "umulls", "umlals", "smulls",
                                                "smlals", "smlalbb", "smlalbt", "smlaltb", "smlaltt"})) {
    // These name two destinations: "umull r2, r3, r0, r1" writes 0x000C.
    v.writes |= bit(reg_at(0)) | bit(reg_at(1));
  } else if (!no_write) {
    v.writes |= bit(reg_at(0));
  }
  // Bit 15 is PC, whichever case set it: "pop {r4, pc}" gives 0xA010 and so counts as a PC write.
  v.flow = (v.writes & 0x8000) ? "pc_write" : "normal";
  return v;
}

// LLVM's text tells how PC is written, not what the jump is for. A bx or other PC write therefore
// agrees with several of our kinds, returns among them, while the remaining flows must match one
// to one.
bool flows_agree(const LlvmView& v, const DecodedInstruction& d) {
  const FlowKind f = d.flow;
  if (v.flow == "normal") return f == FlowKind::normal;
  if (v.flow == "branch") return f == FlowKind::branch;
  if (v.flow == "call") return f == FlowKind::call;
  if (v.flow == "indirect_call") return f == FlowKind::indirect_call;
  if (v.flow == "bx") return f == FlowKind::return_ || f == FlowKind::branch || f == FlowKind::indirect_branch;
  if (v.flow == "pc_write")
    return f == FlowKind::return_ || f == FlowKind::exception_return || f == FlowKind::indirect_branch;
  if (v.flow == "swi") return f == FlowKind::swi;
  if (v.flow == "trap") return f == FlowKind::trap;
  return false;
}

struct Tally {
  std::map<std::string, u64> categories;
  std::map<std::string, std::string> examples;
  u64 compared = 0;

  void note(const std::string& category, const std::string& example) {
    // The count goes on for every case, but examples stop after three to keep the report readable.
    if (++categories[category] <= 3) examples[category] += example + "  ";
  }
};

// One instruction: the category of a disagreement, or empty when the two agree.
std::string compare(LlvmDisassembler& llvm, ByteSpan bytes, bool thumb, bool armv5, std::string& line) {
  DecodedInstruction d;
  decode_instruction(d, bytes, kAddress, kAddress, thumb, armv5);
  line.clear();
  // LLVM gets just the bytes our decoder consumed, so it cannot join a lone halfword with the one
  // after it.
  const size_t size = llvm_disassemble(llvm, bytes.first(d.size), kAddress, line);
  const std::string_view llvm_mnemonic = split_disassembly_text(line).first;
  const bool llvm_ok = size != 0 && llvm_mnemonic != "udf" && llvm_mnemonic != "__brkdiv0" &&
                       llvm_mnemonic != "trap";  // LLVM's names for UDF words
  const bool ours_ok = d.flow != FlowKind::undefined;
  // Refusal on both sides is agreement, whatever the reasons.
  if (!llvm_ok && !ours_ok) return {};
  if (!llvm_ok) {
    if (d.irregular && thumb) return "lone BL half";
    return "LLVM refuses";
  }
  // The decoder's reason becomes part of the category, so rewording it there means changing the
  // matching key in the quirks table.
  if (!ours_ok) return std::format("we refuse: {}", d.reason);
  if (size != d.size) return "size";
  const LlvmView v = view_of(line, d.cond);
  if (!flows_agree(v, d)) return std::format("flow {} against {}", v.flow, flow_kind_name(d.flow));
  if (v.offset) {
    // PC reads 8 bytes ahead in ARM state and 4 in Thumb state: an ARM branch with offset -8
    // targets itself.
    const u32 pc = kAddress + (thumb ? 4 : 8);
    const u32 target = u32(s64(pc) + *v.offset);
    // Compared by word, because a Thumb BLX to ARM state lands on a word boundary while PC plus
    // offset may still have bit 1 set.
    if ((target & ~3u) != (d.target & ~3u)) return "branch target";
  }
  if (v.writes != d.writes) return std::format("writes {}", v.mnemonic);
  // Sources matter for computations that the decoder follows; literals and memory accesses are
  // left out here, and the latter have their own check below.
  if (d.value_op != ValueOp::none && !d.literal && !d.access) {
    std::vector<int> ours;
    for (const u8 r : {d.value_rn, d.value_rm})
      if (r != kNoRegister) ours.push_back(r);
    std::sort(ours.begin(), ours.end());
    ours.erase(std::unique(ours.begin(), ours.end()), ours.end());
    if (ours != v.sources) return std::format("source registers {}", v.mnemonic);
  }
  if (v.base && d.access && !d.block && !d.swap) {
    if (*v.base != d.base) return "base register";
    // The two sides mark an absent offset register differently, so kNoRegister is mapped to -1
    // first.
    if (v.offset_register != (d.offset_register == kNoRegister ? -1 : d.offset_register)) return "offset register";
  }
  return {};
}

// Both cores' own targets decode no ARM-state multiply; the ARMv6 retry answers exactly those
// of ARMv4T and ARMv5TE, and says so.
TEST(LlvmAgreement, NamesTheTargetThatAnswered) {
  struct Case {
    u32 word;
    bool thumb;
    const char* text;  // nullptr: not decoded
    LlvmSource source;
  };
  const Case cases[] = {
      {0xE0000091, false, "mul\tr0, r1, r0", LlvmSource::armv6},
      {0x10203291, false, "mlane\tr0, r1, r2, r3", LlvmSource::armv6},
      {0xE0832190, false, "umull\tr2, r3, r0, r1", LlvmSource::armv6},
      {0xE0F32190, false, "smlals\tr2, r3, r0, r1", LlvmSource::armv6},
      {0xE0810000, false, "add\tr0, r1, r0", LlvmSource::own_target},
      {0x4348, true, "muls\tr0, r1, r0", LlvmSource::own_target},
      {0xE0432190, false, nullptr, LlvmSource::own_target},  // UMAAL: ARMv6's own, not retried
      {0xE0603291, false, nullptr, LlvmSource::own_target},  // MLS likewise
  };
  for (const bool armv5 : {true, false}) {
    LlvmDisassembler arm, thumb;
    open_llvm_disassembler(arm, armv5, false);
    open_llvm_disassembler(thumb, armv5, true);
    for (const Case& c : cases) {
      // Instructions are stored low byte first: 0xE0000091 becomes 91 00 00 E0. A Thumb case
      // passes the first two bytes.
      const u8 bytes[4] = {u8(c.word), u8(c.word >> 8), u8(c.word >> 16), u8(c.word >> 24)};
      std::string text = "stale";
      // Text and source start with wrong values on purpose: the expectations hold only if the call
      // overwrites both, also when nothing is decoded.
      LlvmSource source = LlvmSource::armv6;
      const size_t size =
          llvm_disassemble(c.thumb ? thumb : arm, ByteSpan(bytes, c.thumb ? 2 : 4), kAddress, text, &source);
      const std::string label = std::format("{:08x} armv5 {}", c.word, armv5);
      EXPECT_EQ(size, c.text ? (c.thumb ? 2u : 4u) : 0u) << label;
      EXPECT_EQ(text, c.text ? std::string("\t") + c.text : "") << label;
      EXPECT_EQ(source, c.source) << label;
    }
  }
  EXPECT_EQ(llvm_source_name(LlvmSource::own_target), "");
  EXPECT_EQ(llvm_source_name(LlvmSource::armv6), "armv6");
}

// Covers the Thumb halfwords completely and the ARM words by a repeatable sample, for each core.
// Differences are collected first and judged at the end, so that one run shows them all.
TEST(LlvmAgreement, FlowAndWrittenRegistersAgree) {
  std::map<std::string, Tally> tallies;
  for (const bool armv5 : {true, false}) {
    const char* core = armv5 ? "arm9" : "arm7";
    LlvmDisassembler thumb_llvm, arm_llvm;
    open_llvm_disassembler(thumb_llvm, armv5, true);
    open_llvm_disassembler(arm_llvm, armv5, false);
    std::string line;
    Tally& thumb_tally = tallies[std::format("{} thumb", core)];
    // The counter must be wider than 16 bits, or it would wrap before reaching the limit.
    for (u32 h = 0; h < 0x10000; ++h) {
      // Followed by a halfword that is no BL suffix, so that a prefix stands alone.
      const u8 bytes[4] = {u8(h), u8(h >> 8), 0, 0};
      ++thumb_tally.compared;
      const std::string c = compare(thumb_llvm, bytes, true, armv5, line);
      if (!c.empty()) thumb_tally.note(c, std::format("{:04x} [{}]", h, line));
    }
    // Steps of 17 through the prefixes give 121 of them, and with five suffixes 605 pairs.
    for (u32 prefix = 0xF000; prefix < 0xF800; prefix += 0x11) {
      for (const u32 suffix : {0xF800u, 0xFFFFu, 0xE800u, 0xE801u, 0xEFFEu}) {
        const u8 bytes[4] = {u8(prefix), u8(prefix >> 8), u8(suffix), u8(suffix >> 8)};
        ++thumb_tally.compared;
        const std::string c = compare(thumb_llvm, bytes, true, armv5, line);
        if (!c.empty()) thumb_tally.note(c, std::format("{:04x} {:04x} [{}]", prefix, suffix, line));
      }
    }
    // Adding this entry leaves thumb_tally valid, since std::map does not move its elements.
    Tally& arm_tally = tallies[std::format("{} arm", core)];
    // A fixed nonzero seed: the shifts below would keep zero at zero. It is set anew for each
    // core, so both see the same ARM words in every run.
    u32 x = 0x9E3779B9;
    auto next = [&] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    auto arm_word = [&](u32 word) {
      const u8 bytes[4] = {u8(word), u8(word >> 8), u8(word >> 16), u8(word >> 24)};
      ++arm_tally.compared;
      const std::string c = compare(arm_llvm, bytes, false, armv5, line);
      if (!c.empty()) arm_tally.note(c, std::format("{:08x} [{}]", word, line));
    };
    // Every combination of bits 31-20 and 7-4, the bits that select the encoding, with random others.
    for (u32 top = 0; top < 0x1000; ++top)
      for (u32 mid = 0; mid < 16; ++mid) arm_word((top << 20) | (mid << 4) | (next() & 0x000FFF0F));
    // Fully random words come on top of the 65536 above, which makes 265536 per core.
    for (int k = 0; k < 200000; ++k) arm_word(next());
  }
  // Where the two differ by design, and why. Everything else is a decoder fault.
  const std::map<std::string, std::string> quirks = {
      {"LLVM refuses",
       "LLVM-C reports its soft failure (an encoding ARMv7 calls unpredictable: should-be-zero bits set, SP or PC "
       "where the architecture forbids them, a base in the list or equal to Rt with writeback, MSR with an empty "
       "mask, the unindexed LDC/STC with U clear) as no instruction; the decoder refuses only the forms it lists"},
      {"lone BL half", "LLVM has no 16-bit BL or BLX half; the decoder keeps a lone half as an irregular record"},
      {"we refuse: BKPT on ARMv4T", "LLVM decodes BKPT for ARMv4T"},
      {"we refuse: LDRD/STRD on ARMv4T", "LLVM decodes LDRD/STRD for ARMv4T"},
      {"we refuse: saturating arithmetic on ARMv4T", "LLVM decodes QADD and its kin for ARMv4T"},
      {"we refuse: condition 0xF on ARMv4T", "LLVM decodes PLD and BLX immediate for ARMv4T"},
      {"we refuse: unconditional space", "LLVM decodes the ARMv6 forms of the 0xF space (RFE, SRS, CPS, SETEND)"},
      {"we refuse: extra load/store space", "LLVM decodes the ARMv6 exclusive transfers (LDREX, STREX)"},
      {"we refuse: media space on ARMv5", "LLVM decodes the ARMv6 media instructions"},
      {"we refuse: Thumb miscellaneous space", "LLVM decodes the ARMv6 Thumb forms (SETEND, CPS, SXTH, REV)"},
      {"we refuse: a byte or user-mode load into PC", "unpredictable; refused by the decoder, decoded by LLVM"},
      {"we refuse: a halfword, signed or doubleword load into PC", "unpredictable; LLVM decodes it"},
      {"we refuse: block transfer with PC as base", "unpredictable; LLVM decodes it"},
      {"we refuse: invalid PC destination", "unpredictable; LLVM decodes it"},
      {"we refuse: writeback to PC", "unpredictable; LLVM decodes it"},
      {"we refuse: LDRD/STRD with PC", "unpredictable; LLVM decodes it"},
      {"we refuse: invalid extra transfer offset", "should-be-zero bits set; LLVM ignores them"},
      {"writes mcrr", "MCRR decodes as its LDC/STC space, whose post-indexed form writes bits 19-16"},
      {"writes mrrc", "MRRC likewise; LLVM names its two destinations"},
  };
  std::string report, faults;
  for (const auto& [name, tally] : tallies) {
    report += std::format("{}: {} compared\n", name, tally.compared);
    for (const auto& [category, count] : tally.categories) {
      const auto quirk = quirks.find(category);
      const std::string line = std::format("  {:6} {}   e.g. {}\n", count, category, tally.examples.at(category));
      report += line;
      // One unlisted category fails the test, even if it was seen once.
      if (quirk == quirks.end()) faults += name + line;
    }
  }
  std::printf("%s", report.c_str());
  EXPECT_TRUE(faults.empty()) << faults;
  // Every reason is still needed: a difference that a newer LLVM no longer shows loses its entry.
  for (const auto& [category, why] : quirks) {
    // A listed difference needs to occur in just one of the four tallies, as those for ARMv4T do
    // on the arm7 side.
    bool seen = false;
    for (const auto& [name, tally] : tallies) seen = seen || tally.categories.count(category) != 0;
    EXPECT_TRUE(seen) << "no longer a difference: " << category;
  }
  // Exceeds the 65536 single halfwords only if the prefix and suffix pairs ran too.
  EXPECT_GT(tallies["arm9 thumb"].compared, 65536u);
}

}  // namespace
}  // namespace mvale
