// Fixed probe instructions for hazards a ROM may not contain, translated as test
// functions at the address of a real function of the ROM.
#include <format>
#include <map>
#include <string>
#include <vector>

#include "codegen/emitter.h"
#include "test_stage/instruction_test_stage.h"

namespace mvale {
namespace {

// A Thumb probe uses only the low 16 bits of the word. Probes with the same group text are counted
// in one form row.
struct Probe {
  std::string group;
  u32 word = 0;
};

// The ARMv5TE probes: halfword multiplies, saturation, CLZ, doubleword transfers.
void add_arm9_probes(std::vector<Probe>& out) {
  auto add = [&](const char* group, u32 word) { out.push_back({group, word}); };
  for (u32 y = 0; y < 2; ++y) {
    for (u32 x = 0; x < 2; ++x) {
      // Bits 5 and 6 choose the bottom or top half of each operand: 0xE1600281 with x = 1 and y =
      // 0 becomes 0xE16002A1. The loops make 12 probes.
      for (u32 word : {0xE1003281u, 0xE1600281u, 0xE1410283u})
        add("halfword multiplies and Q (SMLAxy, SMULxy, SMLALxy)", word | x << 5 | y << 6);
    }
  }
  for (u32 y = 0; y < 2; ++y) {
    // Only bit 6 varies here, since in these encodings bit 5 tells the two instructions apart.
    for (u32 word : {0xE1203281u, 0xE12002A1u})
      add("word-by-halfword multiplies and Q (SMLAWy, SMULWy)", word | y << 6);
  }
  // Bits 21-22 choose the operation in the order of the group's text, so k = 1 gives 0xE1210052, a
  // QSUB.
  for (u32 k = 0; k < 4; ++k) add("saturating arithmetic (QADD, QSUB, QDADD, QDSUB)", 0xE1010052u | k << 21);
  add("CLZ", 0xE16F0F11u);
  for (u32 word : {0xE1C120D8u, 0xE1E120D8u, 0xE0C120D8u, 0xE1C120F8u, 0xE16121F0u, 0xE18120D4u, 0xE08120F4u})
    add("doubleword transfers (LDRD, STRD)", word);
}

// LDM and STM with their base in the list, in every mode, with and without writeback.
void add_base_in_list_probes(std::vector<Probe>& out) {
  auto add = [&](const char* group, u32 word) { out.push_back({group, word}); };
  struct BaseAndList {
    u32 base;
    u32 list;
  };
  // With the list r0-r2 the base is first, middle, last and, as r5, outside it for comparison; the
  // last row has the base as the only register. The place matters because what is loaded or stored
  // for the base can depend on it.
  constexpr BaseAndList kBaseAndList[] = {{0, 0x7}, {1, 0x7}, {2, 0x7}, {5, 0x7}, {1, 0x2}};
  struct Mode {
    u32 p, u;
  };
  constexpr Mode kModes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};  // DA, DB, IA, IB
  for (u32 load : {1u, 0u}) {
    const char* group = load ? "LDM with the base in the list" : "STM with the base in the list";
    for (const BaseAndList& b : kBaseAndList) {
      for (const Mode& m : kModes) {
        // LDM with writeback, mode IA, base r1 and list 0x7 comes out as 0xE8B10007. All the loops
        // together make 80 probes.
        for (u32 w = 0; w < 2; ++w)
          add(group, 0xE8000000u | m.p << 24 | m.u << 23 | w << 21 | load << 20 | b.base << 16 | b.list);
      }
    }
  }
}

std::vector<Probe> arm_probes(bool arm9) {
  std::vector<Probe> out;
  auto add = [&](const char* group, u32 word) { out.push_back({group, word}); };
  // Bit 20 is the S bit, so each multiply is tried both without and with setting the flags.
  for (u32 s = 0; s < 2; ++s) {
    for (u32 word : {0xE0000291u, 0xE0203291u}) add("multiply flags (MUL, MLA)", word | s << 20);
    for (u32 k = 0; k < 4; ++k)
      add("long multiply flags (UMULL, UMLAL, SMULL, SMLAL)", 0xE0810392u | k << 21 | s << 20);
  }
  // The ARM7 is an ARMv4T core and lacks these instructions.
  if (arm9) add_arm9_probes(out);
  add_base_in_list_probes(out);
  for (u32 word : {0xE8858001u, 0xE925C001u, 0xE8958001u, 0xE8BD8001u, 0xE9B58004u})
    add("block transfers with PC in the list", word);
  for (u32 word : {0xE8D56006u, 0xE8C56006u, 0xE8F56006u, 0xE9656006u, 0xE8D58006u, 0xE9F5E006u})
    add("user bank transfers (LDM and STM with ^)", word);
  for (u32 word : {0xE581F000u, 0xE5A1F004u, 0xE481F004u, 0xE5C1F000u}) add("STR and STRB of PC", word);
  for (u32 word : {0xE1A0000Fu, 0xE081021Fu, 0xE08F0211u}) add("PC as an operand", word);
  for (u32 word :
       {0xE121F001u, 0xE128F001u, 0xE12FF001u, 0xE168F001u, 0xE169F001u, 0xE328F20Fu, 0xE10F0000u, 0xE14F0000u})
    add("PSR transfers", word);
  return out;
}

std::vector<Probe> thumb_probes(bool arm9) {
  std::vector<Probe> out;
  for (u32 half : {0x4348u, 0xC803u, 0xC903u, 0xC902u, 0xC003u, 0xC103u, 0xC106u, 0xB501u, 0xBD01u, 0xBD00u, 0x4687u,
                   0x4487u, 0x4700u, 0x4770u, 0x5E88u, 0x5688u, 0x5A88u, 0x5888u})
    out.push_back({"Thumb multiply, block transfers and PC writes", half});
  // 0x4780 is BLX r0, which ARMv4T does not have.
  if (arm9) out.push_back({"Thumb multiply, block transfers and PC writes", 0x4780u});
  return out;
}

// Takes the first function of the same CPU and instruction set outside overlays and the itcm
// image. The pointer goes into program.functions, and is null when nothing matches.
const FunctionRecord* probe_host(const Program& program, Cpu cpu, bool thumb) {
  for (const FunctionRecord& function : program.functions) {
    const ProgramImage& image = program.images->images.at(static_cast<size_t>(function.image));
    if (image.cpu == cpu && image.overlay == -1 && image.name != "itcm" && function.thumb == thumb) return &function;
  }
  return nullptr;
}

void make_probe_list(TestStage& stage, Cpu cpu, bool thumb) {
  const bool arm9 = cpu == Cpu::arm9;
  const FunctionRecord* host = probe_host(stage.program, cpu, thumb);
  // Without a host there is no address to translate at, so the whole list is left out and does not
  // count as skipped.
  if (host == nullptr || host->address == 0) return;
  std::map<std::string, u64> groups;  // group -> its FormInfo row
  u32 number = 0;
  for (const Probe& probe : thumb ? thumb_probes(arm9) : arm_probes(arm9)) {
    // Little-endian, as the decoder would find it in memory; for Thumb only the first two bytes
    // are passed on.
    const u8 bytes[4] = {static_cast<u8>(probe.word), static_cast<u8>(probe.word >> 8),
                         static_cast<u8>(probe.word >> 16), static_cast<u8>(probe.word >> 24)};
    DecodedInstruction decoded;
    decode_instruction(decoded, ByteSpan(bytes, thumb ? 2 : 4), host->address, host->address, thumb, arm9);
    if (decoded.flow == FlowKind::undefined) {
      ++stage.probes_skipped;
      continue;
    }
    // The number goes up before the check below, so a probe dropped there leaves a gap in the
    // names, while one found undefined above does not.
    const std::string name = std::format("tp_{}{}_{:03}", arm9 ? "a9" : "a7", thumb ? "t" : "a", number++);
    const TranslatedFunction translated =
        translate_test_function(stage.program, host->image, host->address, decoded, name, stage.stats);
    if (!untestable_reason(translated.runtime_calls).empty()) {
      ++stage.probes_skipped;
      continue;
    }
    // The index offered is the one the next form row will get, so the row must be appended at once
    // when the group is new. Coming after both checks, this makes no row for a group whose probes
    // were all skipped.
    auto [it, added] = groups.try_emplace(probe.group, stage.forms.size());
    if (added) stage.forms.push_back({cpu, thumb, "probe: " + probe.group, 0, 0, "", true, LlvmSource::own_target});
    ++stage.forms[it->second].tests;
    append_test_function(stage, translated.text);
    stage.tests.push_back(
        {host->image, host->address, probe.word, it->second, name, cpu, thumb, -1, decoded.size, false});
    ++stage.probes;
  }
}

}  // namespace

// Each of the four lists keeps its own groups, so the same group text gets a separate row per CPU
// and instruction set.
void make_probes(TestStage& stage) {
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    for (bool thumb : {false, true}) make_probe_list(stage, cpu, thumb);
  }
}

}  // namespace mvale
