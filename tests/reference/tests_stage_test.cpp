// The stage "tests" of recompile: the encoding keys and the choice of candidates,
// the untestable reasons, and whole runs on the fixture cartridge's extraction.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <format>
#include <string>

#include "../common/test_support.h"
#include "analysis/code_analysis.h"
#include "analysis/hint_tables.h"
#include "codegen/owned_files.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "install/install_paths.h"
#include "test_stage/instruction_test_stage.h"

namespace mvale {
namespace {

std::string text_of(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path, 1 << 24);
  return std::string(bytes.begin(), bytes.end());
}

InstructionRecord arm9_record(u32 word) {
  const u8 bytes[4] = {u8(word), u8(word >> 8), u8(word >> 16), u8(word >> 24)};
  DecodedInstruction decoded;
  decode_instruction(decoded, ByteSpan(bytes, 4), 0x02000000, 0x02000000, false, true);
  return lower_instruction(decoded, true);
}

TEST(EncodingKey, ReadsTheOperandFeaturesOfEachClass) {
  struct Case {
    u32 word;
    const char* key;
  };
  const Case cases[] = {
      {0xE2910C01, "00c14o04s10i112drnrmre010"},             // ADDS r0, r1, #256
      {0x11A00001, "00c01o13s00i000h00drnrmre100"},          // MOVNE r0, r1
      {0xE0810312, "00c14o04s00i000h0rdrnrmre000t00"},       // ADD r0, r1, r2, LSL r3
      {0xE5910004, "08c14o00s00l1w4g0p1u1b0f01drnrmre010"},  // LDR r0, [r1, #4]
      {0xE8BD8001, "09c14o00s00l1p0u1b1w0nsc2100f10"},       // POP {r0, pc}
      {0xEF00000B, "17c14o00s00c11"},                        // SWI 0xB
  };
  for (const Case& c : cases) EXPECT_EQ(encoding_key(arm9_record(c.word)), c.key) << std::hex << c.word;
}

TEST(CandidateIndices, MiddlesOfEqualSlicesThenTheLowestSpares) {
  EXPECT_EQ(candidate_indices(9, 8), (std::vector<size_t>{0, 1, 2, 3, 5, 6, 7, 8, 4}));
  EXPECT_EQ(candidate_indices(20, 12), (std::vector<size_t>{0, 2, 4, 5, 7, 9, 10, 12, 14, 15, 17, 19, 1, 3, 6, 8}));
  EXPECT_EQ(candidate_indices(8, 8), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(candidate_indices(3, 12), (std::vector<size_t>{0, 1, 2}));
}

TEST(UntestableReason, TheFirstRuntimeCallOfTheTableDecides) {
  auto calls = [](std::initializer_list<RuntimeCall> list) {
    RuntimeCalls c;
    for (RuntimeCall call : list) c.add(call);
    return c;
  };
  EXPECT_EQ(untestable_reason(calls({})), "");
  EXPECT_EQ(untestable_reason(calls({RuntimeCall::stop_undefined, RuntimeCall::swi})),
            "SWI: the instruction calls the runtime's BIOS binding");
  EXPECT_EQ(untestable_reason(calls({RuntimeCall::cp15, RuntimeCall::stop_breakpoint})),
            "CP15: the instruction calls the runtime's coprocessor model");
  EXPECT_EQ(untestable_reason(calls({RuntimeCall::stop_breakpoint})), "BKPT: the run stops here by design");
  EXPECT_EQ(untestable_reason(calls({RuntimeCall::stop_coprocessor})),
            "a coprocessor other than CP15: the run stops here by design");
  EXPECT_EQ(untestable_reason(calls({RuntimeCall::stop_unsupported})),
            "an instruction the runtime does not support: the run stops here by design");
}

// The stage on the fixture cartridge as the fixture's game folder holds it.
class TestsStage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    paths_.local_data_folder = std::filesystem::path(MVALE_FIXTURE_GAME) / "data" / "local";
    paths_.knowledge_folder = std::filesystem::path(MVALE_FIXTURE_GAME) / "knowledge";
    analysis_ = new CodeAnalysis(analyse_code(paths_));
    program_ = new Program(build_function_bodies(analysis_->images, analysis_->explored));
    load_hint_tables(paths_.knowledge_folder, *analysis_, *program_);
  }
  static void TearDownTestSuite() {
    delete program_;
    delete analysis_;
  }

  static JsonValue run(const std::filesystem::path& folder, u32 per_file, bool* ok = nullptr) {
    JsonWriter out;
    out.begin_object();
    const bool verdict = generate_instruction_tests(*program_, {folder, per_file}, out);
    out.end_object();
    if (ok) *ok = verdict;
    return parse_json(out.text());
  }
  static const JsonValue& member(const JsonValue& v, std::string_view name) {
    for (const JsonMember& m : v.members) {
      if (m.key == name) return m.value;
    }
    throw std::out_of_range(std::string(name));
  }
  static double count(const JsonValue& tests, std::string_view name) { return member(tests, name).number; }

  static InstallPaths paths_;
  static CodeAnalysis* analysis_;
  static Program* program_;
};
InstallPaths TestsStage::paths_;
CodeAnalysis* TestsStage::analysis_ = nullptr;
Program* TestsStage::program_ = nullptr;

TEST_F(TestsStage, WritesEveryFileOnceAndASecondRunChangesNothing) {
  const auto folder = testing_support::fresh_folder() / "generated_tests";
  // An owned file of an earlier run and a file of someone else's.
  std::filesystem::create_directories(folder);
  write_text_file(folder / "tests_099.cpp", std::string("// ") + std::string(kTestsMarker) + "\n");
  write_text_file(folder / "notes.txt", "mine\n");

  const JsonValue first = member(run(folder, 150), "tests");
  const double functions = count(first, "test_functions");
  const double files = count(first, "files");
  EXPECT_GT(count(first, "forms_with_tests"), 0);
  EXPECT_EQ(count(first, "forms_in_reached_code"),
            count(first, "forms_with_tests") + count(first, "forms_without_tests_count"));
  // Every probe of both CPUs and states decodes and translates on the fixture.
  EXPECT_EQ(count(first, "probes"), 146 + 19 + 118 + 18);
  EXPECT_EQ(count(first, "probes_skipped"), 0);
  EXPECT_EQ(files, std::ceil(functions / 150));
  EXPECT_EQ(count(first, "files_written"), files + 2);
  EXPECT_EQ(count(first, "stale_files_removed"), 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "tests_099.cpp"));
  ASSERT_EQ(member(first, "foreign_files_left_alone").array.size(), 1u);
  EXPECT_EQ(member(first, "foreign_files_left_alone").array[0].string, "notes.txt");

  const std::string sources = text_of(folder / "sources.cmake");
  EXPECT_TRUE(sources.starts_with("# " + std::string(kTestsMarker) +
                                  "\nset(MVALE_TEST_SOURCES\n"
                                  "    \"${CMAKE_CURRENT_LIST_DIR}/tables.cpp\"\n"
                                  "    \"${CMAKE_CURRENT_LIST_DIR}/tests_000.cpp\"\n"));
  const std::string tables = text_of(folder / "tables.cpp");
  EXPECT_NE(tables.find(std::format("static const GuestTestTables tables = {{kInsns, {}, kForms, ",
                                    static_cast<u64>(functions))),
            std::string::npos);
  EXPECT_NE(tables.find("\"probe: CLZ\", 9, 0, 0, 1, \"\", 1"), std::string::npos);
  EXPECT_NE(text_of(folder / "tests_000.cpp").find("u32 t_a9_"), std::string::npos);

  const JsonValue second = member(run(folder, 150), "tests");
  EXPECT_EQ(member(second, "sha256").string, member(first, "sha256").string);
  EXPECT_EQ(count(second, "files_written"), 0);
  EXPECT_EQ(count(second, "files_unchanged"), files + 2);
  EXPECT_EQ(count(second, "stale_files_removed"), 0);
}

TEST_F(TestsStage, AFullLastFileLeavesNoEmptyFileBehindIt) {
  const auto folder = testing_support::fresh_folder();
  const double functions = count(member(run(folder, 150), "tests"), "test_functions");
  const auto per_file = static_cast<u32>(functions);
  const JsonValue exact = member(run(folder, per_file), "tests");
  EXPECT_EQ(count(exact, "files"), 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "tests_001.cpp"));
  // The earlier run's other tests files are owned and no longer written.
  EXPECT_EQ(count(exact, "stale_files_removed"), std::ceil(functions / 150) - 1);
  const JsonValue one_short = member(run(folder, per_file - 1), "tests");
  EXPECT_EQ(count(one_short, "files"), 2);
}

TEST_F(TestsStage, WholeFunctionVerdictsCountEveryFunction) {
  const JsonValue functions = member(member(run(testing_support::fresh_folder(), 150), "tests"), "functions");
  double not_fit = 0;
  for (const JsonMember& m : member(functions, "not_fit_because").members) not_fit += m.value.number;
  EXPECT_EQ(member(functions, "analysed").number, static_cast<double>(program_->functions.size()));
  EXPECT_EQ(member(functions, "fit_for_whole_function_runs").number + not_fit, member(functions, "analysed").number);
  EXPECT_EQ(member(functions, "arm9").number + member(functions, "arm7").number,
            member(functions, "fit_for_whole_function_runs").number);
  EXPECT_GT(member(functions, "fit_for_whole_function_runs").number, 0);
}

}  // namespace
}  // namespace mvale
