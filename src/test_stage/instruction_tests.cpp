/*
 * Picks a small, varied set of instructions from the explored code and writes a translated
 * function for each as test source. A census disassembles the reached instructions, groups them
 * into forms by normalised text and keeps one sample per encoding key. A spread of each form's
 * samples is then translated and collected in a batch, which becomes a file when it reaches its
 * limit. The steps share one TestStage: the census comes first, a test refers to its form by index
 * in the stage's form list, and the last batch must be flushed before the tables and the sources
 * list are built.
 */
#include "test_stage/instruction_tests.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <format>
#include <map>
#include <tuple>

#include "arm/llvm_disassembler.h"
#include "arm/lowering.h"
#include "codegen/emitter.h"
#include "codegen/owned_files.h"
#include "common/failure.h"
#include "common/sha256.h"
#include "common/system_info.h"
#include "test_stage/instruction_test_stage.h"

namespace mvale {
namespace {

struct EncodingSample {
  // An index into the image set; the default -1 is not a valid one.
  s32 image = -1;
  u32 address = 0;
  u32 word = 0;
};

// Ordered as the tests are: ARM9 before ARM7, ARM before Thumb, then the text.
// The source follows the text: a text only a newer target gives stays a form of its own.
struct FormKey {
  Cpu cpu = Cpu::arm9;
  bool thumb = false;
  std::string text;
  LlvmSource source = LlvmSource::own_target;

  // The text is compared through a string_view, so a map lookup copies no strings. The CPU order
  // comes from the enumerator values of Cpu, so reordering that enum reorders the forms and their
  // indices.
  friend bool operator<(const FormKey& a, const FormKey& b) {
    return std::tuple(a.cpu, a.thumb, std::string_view(a.text), a.source) <
           std::tuple(b.cpu, b.thumb, std::string_view(b.text), b.source);
  }
};

struct CensusForm {
  // Counts each reached instruction of the form, while the map below holds one sample per key: 500
  // instructions with the same key add 500 here and one entry there.
  u32 reached = 0;
  std::map<std::string, EncodingSample> encodings;
};

char flag(bool value) { return value ? '1' : '0'; }

// Registers 0 to 12 share one kind, so encodings that differ just in r1 against r4 get the same
// key, while sp, lr and pc are told apart.
char register_kind(u32 reg) {
  switch (reg) {
    case 13: return 's';
    case 14: return 'l';
    case 15: return 'p';
    default: return 'r';
  }
}

// Sorts a value into three classes: 0 gives '0', 1 to 255 give '1', and 256 or more gives '2'.
char magnitude(u32 value) { return value == 0 ? '0' : value < 256 ? '1' : '2'; }

}  // namespace

namespace {

// The key under construction: labels, register kinds and flags appended.
struct KeyText {
  // Refers to the caller's string, which must outlive this object. The const methods can still
  // append, since constness does not reach through a reference.
  std::string& key;

  void add(char c) const { key += c; }
  void number(u32 value) const { key += std::to_string(value); }
  void kinds(std::initializer_list<std::pair<char, u32>> registers) const {
    for (auto [label, reg] : registers) {
      add(label);
      add(register_kind(reg));
    }
  }
  void flags(char label, std::initializer_list<bool> values) const {
    add(label);
    for (bool v : values) add(flag(v));
  }
};

void data_processing_key(const KeyText& k, const InstructionRecord& r) {
  k.flags('i', {r.immediate, r.imm_rotated});
  k.add(magnitude(r.imm));
  if (!r.immediate) {
    k.add('h');
    k.number(r.shift);
    // The first matching case wins, so the order matters: a shift by register is marked 'r'
    // whatever shift_amount holds. For the remaining shifts 0 gives '0', 1 to 31 keep '1', and 32
    // or more gives '3'.
    char amount = '1';
    if (r.rrx)
      amount = 'x';
    else if (r.shift_by_register)
      amount = 'r';
    else if (r.shift_amount == 0)
      amount = '0';
    else if (r.shift_amount >= 32)
      amount = '3';
    k.add(amount);
  }
  k.kinds({{'d', r.rd}, {'n', r.rn}, {'m', r.rm}});
  // Writing over an operand is a different case from using three separate registers, so equalities
  // enter the key: add r0, r0, r1 gives e100.
  k.flags('e', {r.rd == r.rn, r.rd == r.rm, r.rn == r.rm});
  if (!r.immediate && r.shift_by_register) k.flags('t', {r.rs == r.rd, r.rs == r.rm});
}

void single_transfer_key(const KeyText& k, const InstructionRecord& r) {
  k.flags('l', {r.load});
  k.add('w');
  k.number(r.width);
  k.flags('g', {r.signed_load});
  k.flags('p', {r.pre_index});
  k.flags('u', {r.add_offset});
  k.flags('b', {r.writeback});
  k.flags('f', {r.register_offset});
  // A register offset is described by its shift and an immediate one by its size class; the 'f'
  // flag before it tells which of the two follows.
  if (r.register_offset) {
    k.add('h');
    k.number(r.shift);
    k.add(r.rrx ? 'x' : r.shift_amount != 0 ? '1' : '0');
  } else {
    k.add(magnitude(r.imm));
  }
  k.kinds({{'d', r.rd}, {'n', r.rn}, {'m', r.rm}});
  k.flags('e', {r.rd == r.rn, r.rd == r.rm, r.rn == r.rm});
}

void block_transfer_key(const KeyText& k, const InstructionRecord& r) {
  const u32 list = r.register_list;
  const int count = std::popcount(list);
  k.flags('l', {r.load});
  k.flags('p', {r.pre_index});
  k.flags('u', {r.add_offset});
  k.flags('b', {r.writeback});
  // Here 'w' tells whether the base register is itself in the list. Labels may mean different
  // things in different classes, because the key starts with the class number.
  k.flags('w', {((list >> r.rn) & 1) != 0});
  k.kinds({{'n', r.rn}});
  k.add('c');
  // The list length is reduced to classes: 1, 2, 3 to 8 (an empty list lands here too), and 9 or
  // more.
  k.add(count == 1 ? '1' : count == 2 ? '2' : count <= 8 ? '8' : '9');
  k.add(flag((list >> 15) & 1));
  k.add(flag((list >> 14) & 1));
  k.add(flag((list >> 13) & 1));
  k.add('f');
  k.add(flag(list & 1));
  // Tells whether the list holds no register below the base, which matters when the base is stored
  // and also written back. With base r2, the list r2, r5 is 0x24 and 0x24 & 3 is 0, giving '1';
  // the list r0, r2 is 0x05 and gives '0'. Base 15 gives a fixed '0'.
  k.add(r.rn == 15 ? '0' : flag((list & ((1u << r.rn) - 1)) == 0));
}

}  // namespace

// Two instructions with equal keys count as the same encoding, and the census keeps just the
// first, so a property left out of the key is not sampled separately.
std::string encoding_key(const InstructionRecord& r) {
  const auto cls = static_cast<u32>(r.instruction_class);
  const u32 opcode = r.instruction_class == InstructionClass::data_processing ? r.opcode : 0;
  // The numbers are padded to two digits so that the string order of the census map follows class,
  // then condition, then opcode. candidate_indices spreads its picks over that order, and thereby
  // over the conditions. A flag-setting data-processing instruction with condition 14 and opcode 4
  // has c14o04s1 after its class number.
  std::string key = std::format("{:02}c{:02}o{:02}s{}{}", cls, r.cond, opcode, flag(r.sets_flags), flag(r.user_bank));
  const KeyText k{key};
  switch (r.instruction_class) {
    case InstructionClass::data_processing: data_processing_key(k, r); break;
    case InstructionClass::multiply:
      k.flags('a', {r.accumulate});
      k.flags('e', {r.rd == r.rm, r.rd == r.rs, r.rd == r.rn});
      break;
    case InstructionClass::long_multiply:
      k.flags('a', {r.accumulate});
      k.flags('g', {r.signed_multiply});
      // The last two flags are set when either half of the result shares a register with the
      // operand.
      k.flags('e', {r.rd_hi == r.rd_lo, r.rd_hi == r.rm || r.rd_lo == r.rm, r.rd_hi == r.rs || r.rd_lo == r.rs});
      break;
    case InstructionClass::halfword_multiply:
    case InstructionClass::word_halfword_multiply:
    case InstructionClass::long_halfword_multiply:
      k.flags('a', {r.accumulate});
      k.flags('x', {r.x_top});
      k.flags('y', {r.y_top});
      k.flags('e', {r.rd == r.rm, r.rd == r.rn});
      break;
    case InstructionClass::saturating: k.flags('e', {r.rd == r.rm, r.rd == r.rn, r.rm == r.rn}); break;
    case InstructionClass::single_transfer: single_transfer_key(k, r); break;
    case InstructionClass::block_transfer: block_transfer_key(k, r); break;
    case InstructionClass::swap:
      k.add('w');
      k.number(r.width);
      k.flags('e', {r.rd == r.rn, r.rd == r.rm, r.rm == r.rn});
      break;
    // The flag marks a call that changes between ARM and Thumb state.
    case InstructionClass::branch_link: k.flags('x', {r.target_thumb != r.thumb}); break;
    case InstructionClass::branch_exchange:
    case InstructionClass::branch_link_exchange: k.kinds({{'m', r.rm}}); break;
    case InstructionClass::status_read:
    case InstructionClass::status_write:
      k.flags('p', {r.spsr});
      k.add('k');
      k.number(r.field_mask);
      k.flags('i', {r.immediate});
      // A status read has its general register in rd, a status write in rm.
      k.kinds({{'d', r.instruction_class == InstructionClass::status_read ? r.rd : r.rm}});
      break;
    case InstructionClass::software_interrupt: key += std::format("c{}", r.swi_comment); break;
    case InstructionClass::coprocessor:
      // These fields enter with their full values, so accesses to different coprocessor registers
      // remain separate encodings.
      key += std::format("p{}r{}o{}n{}m{}o{}", r.cp_number, flag(r.cp_to_arm), r.cp_opcode1, r.cp_crn, r.cp_crm,
                         r.cp_opcode2);
      k.kinds({{'d', r.rd}});
      break;
    // The remaining classes are told apart by the common prefix alone.
    default: break;
  }
  return key;
}

// Returns indices in order of preference. Up to the limit, that is each index; beyond it, the
// midpoints of equal slices followed by up to four spares, which let the caller replace samples
// that cannot be tested. For n = 20 and limit = 8 the picks are 1, 3, 6, 8, 11, 13, 16, 18 and the
// spares 0, 2, 4, 5.
std::vector<size_t> candidate_indices(size_t n, size_t limit) {
  std::vector<size_t> out;
  if (n <= limit) {
    for (size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  std::vector<bool> chosen(n, false);
  for (size_t k = 0; k < limit; ++k) {
    // Since n is greater than limit here, neighbouring values lie more than 1 apart before
    // rounding down, so no index comes out twice.
    const size_t index = (2 * k + 1) * n / (2 * limit);
    out.push_back(index);
    chosen[index] = true;
  }
  for (size_t i = 0; i < n && out.size() < limit + 4; ++i) {
    if (!chosen[i]) out.push_back(i);
  }
  return out;
}

namespace {

std::map<FormKey, CensusForm> take_census(TestStage& stage) {
  const Program& program = stage.program;
  const ImageSet& images = *program.images;
  std::map<FormKey, CensusForm> forms;
  std::map<std::pair<bool, bool>, LlvmDisassembler> disassemblers;  // (ARMv5, Thumb)
  std::string text;
  LlvmSource source = LlvmSource::own_target;
  for (size_t i = 0; i < images.images.size(); ++i) {
    const ProgramImage& image = images.images[i];
    const bool armv5 = image.cpu == Cpu::arm9;
    for (const auto& [address, decoded] : program.exploration->instructions.at(i)) {
      // One disassembler is opened per architecture and state on first use, then reused for the
      // later instructions and images.
      auto [it, opened] = disassemblers.try_emplace({armv5, decoded.thumb});
      if (opened) {
        try {
          open_llvm_disassembler(it->second, armv5, decoded.thumb);
        } catch (...) {
          // Takes the entry out before passing the error on, so the map does not keep a
          // disassembler that failed to open.
          disassemblers.erase(it);
          throw;
        }
      }
      const u64 offset = address - image.base;
      // Clamps the read to the image: two bytes before the end the length is 2, and at or past the
      // end it is 0.
      const u64 length = std::min<u64>(4, image.bytes.size() - std::min<u64>(offset, image.bytes.size()));
      const size_t size =
          llvm_disassemble(it->second, ByteSpan(image.bytes).subspan(offset, length), address, text, &source);
      // A length that differs from the explorer's decoding is counted, not thrown; one such case
      // is enough to turn the final verdict false.
      if (size != decoded.size) ++stage.llvm_disagreements;
      FormKey key{image.cpu, decoded.thumb,
                  size == 0 ? "(undecodable)" : normalise_disassembly_text(text, decoded.cond), source};
      CensusForm& form = forms[key];
      ++form.reached;
      ++stage.reached_instructions;
      const InstructionRecord record = lower_instruction(decoded, armv5);
      // try_emplace leaves an existing entry alone, so the sample is the first one met in image
      // and then address order.
      form.encodings.try_emplace(encoding_key(record), EncodingSample{static_cast<s32>(i), address, decoded.raw});
    }
  }
  return forms;
}

void make_form_tests(TestStage& stage, const FormKey& key, const CensusForm& form) {
  const Program& program = stage.program;
  // A form whose text holds the condition placeholder covers many conditions and gets 12 tests
  // instead of 8.
  const size_t limit = key.text.find("<c>") != std::string::npos ? 12 : 8;
  std::vector<const EncodingSample*> encodings;
  encodings.reserve(form.encodings.size());
  for (const auto& [_, sample] : form.encodings) encodings.push_back(&sample);
  // The index this form will have once it is pushed below; nothing may be added to stage.forms in
  // between.
  const u64 form_index = stage.forms.size();
  std::string form_reason;
  u32 made = 0;
  for (size_t index : candidate_indices(encodings.size(), limit)) {
    if (made == limit) break;
    const EncodingSample& sample = *encodings[index];
    const std::string name = std::format("t_{}_{:08x}", image_label(program, sample.image), sample.address);
    const TranslatedFunction translated =
        translate_test_function(program, sample.image, sample.address, std::nullopt, name, stage.stats);
    const std::string reason = untestable_reason(translated.runtime_calls);
    bool runtime_bound = false;
    // Such an instruction still gets a test, marked as runtime-bound. The prefixes must match the
    // wording in untestable_reason; the text for other coprocessors also names CP15, but not at
    // its start.
    if (reason.starts_with("SWI") || reason.starts_with("CP15")) {
      form_reason = "runtime-bound: " + reason;
      runtime_bound = true;
    } else if (!reason.empty()) {
      // Keeps the first reason and moves on to the next candidate, so a skipped sample does not
      // use up the limit.
      if (form_reason.empty()) form_reason = reason;
      continue;
    }
    append_test_function(stage, translated.text);
    const ProgramImage& image = program.images->images.at(static_cast<size_t>(sample.image));
    const DecodedInstruction& decoded =
        program.exploration->instructions.at(static_cast<size_t>(sample.image)).at(sample.address);
    stage.tests.push_back({sample.image, sample.address, sample.word, form_index, name, key.cpu, decoded.thumb,
                           image.overlay, decoded.size, runtime_bound});
    ++made;
  }
  // One working test makes the reasons of skipped samples irrelevant, but a runtime-bound reason
  // stays beside the tests it describes.
  if (made > 0 && !form_reason.starts_with("runtime-bound")) form_reason.clear();
  stage.forms.push_back({key.cpu, key.thumb, key.text, form.reached, made, form_reason, false, key.source});
  CpuStateCounts& counts = stage.by_cpu_and_state[std::format("{} {}", cpu_name(key.cpu), key.thumb ? "thumb" : "arm")];
  ++counts.forms;
  counts.reached_instructions += form.reached;
  if (made > 0) ++counts.forms_with_tests;
  counts.test_functions += made;
}

}  // namespace

std::string untestable_reason(const RuntimeCalls& calls) {
  static constexpr std::array<std::pair<RuntimeCall, std::string_view>, 6> kReasons = {{
      {RuntimeCall::swi, "SWI: the instruction calls the runtime's BIOS binding"},
      {RuntimeCall::cp15, "CP15: the instruction calls the runtime's coprocessor model"},
      {RuntimeCall::stop_breakpoint, "BKPT: the run stops here by design"},
      {RuntimeCall::stop_coprocessor, "a coprocessor other than CP15: the run stops here by design"},
      {RuntimeCall::stop_undefined, "an undefined instruction: the run stops here by design"},
      {RuntimeCall::stop_unsupported, "an instruction the runtime does not support: the run stops here by design"},
  }};
  // The first match in table order is returned when a function makes several of these calls.
  for (const auto& [call, reason] : kReasons) {
    if (calls.has(call)) return std::string(reason);
  }
  return {};
}

void add_test_file(TestFileRegistry& registry, const std::string& name, std::string_view text) {
  add_owned_file(registry, "test", name, text);
}

void write_test_file(TestFileBatch& batch) {
  // Lets the final flush run when the last batch was just written, without producing an empty
  // file.
  if (batch.count == 0) return;
  // Files are numbered by how many were written before, so the first is tests_000.cpp.
  const std::string name = std::format("tests_{:03}.cpp", batch.file_names.size());
  std::string text = std::format("// {}\n#include \"cpu/guest.h\"\n\n// clang-format off\n", kTestsMarker);
  text += batch.body;
  add_test_file(batch.registry, name, text);
  batch.file_names.push_back(name);
  batch.body.clear();
  batch.count = 0;
}

void append_test_function(TestStage& stage, const std::string& text) {
  TestFileBatch& batch = stage.batch;
  batch.body += text;
  ++batch.count;
  if (batch.count == stage.options.functions_per_file) write_test_file(batch);
}

bool generate_instruction_tests(const Program& program, const TestStageOptions& options, JsonWriter& out) {
  TestStage stage(program, options);
  stage.start_ns = host_now_ns();
  std::filesystem::create_directories(options.directory);
  const std::map<FormKey, CensusForm> census = take_census(stage);
  std::fputs(
      std::format("tests: {} reached instructions in {} forms\n", stage.reached_instructions, census.size()).c_str(),
      stderr);
  // Must be set before the first test is appended, since a full batch is written at once.
  stage.batch.registry.folder = options.directory;
  for (const auto& [key, form] : census) make_form_tests(stage, key, form);
  make_probes(stage);
  // Writes the remainder that did not fill a batch; finish_test_stage does not flush it.
  write_test_file(stage.batch);
  std::fputs(
      std::format("tests: {} test functions in {} files\n", stage.tests.size(), stage.batch.file_names.size()).c_str(),
      stderr);
  judge_functions(stage);
  return finish_test_stage(stage, out);
}

}  // namespace mvale
