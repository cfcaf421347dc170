#pragma once
// What the parts of the stage "tests" share while one run of it lasts: the test
// and form rows, the batch of the tests file being filled and the file registry.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/program.h"
#include "arm/llvm_disassembler.h"
#include "arm/lowering.h"
#include "codegen/owned_files.h"
#include "codegen/translation_stats.h"
#include "common/types.h"
#include "test_stage/instruction_tests.h"

namespace mvale {

struct InsnTest {
  s32 image = -1;
  u32 address = 0;
  u32 word = 0;
  u64 form = 0;
  std::string name;
  Cpu cpu = Cpu::arm9;
  bool thumb = false;
  s32 overlay = -1;
  u32 size = 4;
  bool runtime_bound = false;
};

struct FormInfo {
  Cpu cpu = Cpu::arm9;
  bool thumb = false;
  std::string text;
  u32 reached = 0;
  u32 tests = 0;
  std::string reason;
  bool probe = false;
  // The reference disassembler's target that gave the text, where it is not the CPU's own.
  LlvmSource llvm_source = LlvmSource::own_target;
};

struct CpuStateCounts {
  u64 forms = 0;
  u64 forms_with_tests = 0;
  u64 test_functions = 0;
  u64 reached_instructions = 0;
};

using TestFileRegistry = OwnedFileSet;

struct TestFileBatch {
  u32 count = 0;
  std::string body;
  std::vector<std::string> file_names;
  TestFileRegistry registry;
};

struct FunctionTest {
  u32 address = 0;
  Cpu cpu = Cpu::arm9;
  bool thumb = false;
  s32 overlay = -1;
  u32 instructions = 0;
  bool model_differs = false;
};

// Everything one run of the stage builds, in the order the run fills it.
struct TestStage {
  TestStage(const Program& p, const TestStageOptions& o) : program(p), options(o) {}
  const Program& program;
  const TestStageOptions& options;
  s64 start_ns = 0;
  u64 reached_instructions = 0;
  u64 llvm_disagreements = 0;
  u64 probes = 0;
  u64 probes_skipped = 0;
  std::map<std::string, CpuStateCounts> by_cpu_and_state;
  std::vector<InsnTest> tests;
  std::vector<FormInfo> forms;
  std::vector<FunctionTest> functions;
  std::map<std::string, u64> not_fit;
  emit::Stats stats;
  TestFileBatch batch;
};

// The operand features of an instruction the code generator treats differently.
std::string encoding_key(const InstructionRecord& record);

// The candidates among n encodings: the middle of each of `limit` equal slices,
// then the lowest indices left, up to limit + 4; all of them when n <= limit.
std::vector<size_t> candidate_indices(size_t n, size_t limit);

void write_test_file(TestFileBatch& batch);
void add_test_file(TestFileRegistry& registry, const std::string& name, std::string_view text);

// Appends one made test function to the batch, closing the file when it is full.
void append_test_function(TestStage& stage, const std::string& text);

void make_probes(TestStage& stage);
void judge_functions(TestStage& stage);
// Writes tables.cpp and sources.cmake, cleans the folder and adds the member "tests".
bool finish_test_stage(TestStage& stage, JsonWriter& out);

}  // namespace mvale
