// The stage "tests" of recompile: the encoding keys and the choice of candidates,
// the untestable reasons, and whole runs on the fixture cartridge's extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <format>
#include <string>

#include "../common/test_support.h"
#include "analysis/code_analysis.h"
#include "analysis/explorer.h"
#include "analysis/hint_tables.h"
#include "codegen/owned_files.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "install/install_paths.h"
#include "test_stage/instruction_test_stage.h"

namespace mvale {
namespace {

using testing_support::member;

std::string text_of(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path, 1 << 24);
  return std::string(bytes.begin(), bytes.end());
}

// Splits the word low byte first, the order in which little-endian ARM memory holds an
// instruction, so the cases below can be written as plain 32-bit words. Decoding and lowering then
// run one after the other, as the key is taken from the lowered record.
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
  // Some parts of a key can be checked against the word by hand. c14 is the condition nibble 0xE
  // and c01 is the 0x1 of NE; o04 and o13 are the opcode fields of ADD and MOV. In ADDS the
  // immediate field 0xC01 is the byte 1 with rotation field 12, a rotate right by 24, which gives
  // 256; the 12 shows up in i112. The last case ends in c11 for SWI 0xB.
  const Case cases[] = {
      {0xE2910C01, "00c14o04s10i112drnrmre010"},             // ADDS r0, r1, #256
      {0x11A00001, "00c01o13s00i000h00drnrmre100"},          // MOVNE r0, r1
      {0xE0810312, "00c14o04s00i000h0rdrnrmre000t00"},       // ADD r0, r1, r2, LSL r3
      {0xE5910004, "08c14o00s00l1w4g0p1u1b0f01drnrmre010"},  // LDR r0, [r1, #4]
      {0xE8BD8001, "09c14o00s00l1p0u1b1w0nsc2100f10"},       // POP {r0, pc}
      {0xEF00000B, "17c14o00s00c11"},                        // SWI 0xB
  };
  // The failing word is printed in hex so that it can be found in the table as it is written
  // there.
  for (const Case& c : cases) EXPECT_EQ(encoding_key(arm9_record(c.word)), c.key) << std::hex << c.word;
}

TEST(CandidateIndices, MiddlesOfEqualSlicesThenTheLowestSpares) {
  // Slice i of n has its middle at (2i + 1) * count / (2n), rounded down. For 9 candidates and 8
  // slices that gives 0, 1, 2, 3, then 81 / 16 = 5, 6, 7, 8; index 4 is in no middle and follows
  // as the spare.
  EXPECT_EQ(candidate_indices(9, 8), (std::vector<size_t>{0, 1, 2, 3, 5, 6, 7, 8, 4}));
  // Twelve middles come first, then the four lowest indices they left out. 11, 13, 16 and 18 are
  // unused too but do not appear, so the spares are limited.
  EXPECT_EQ(candidate_indices(20, 12), (std::vector<size_t>{0, 2, 4, 5, 7, 9, 10, 12, 14, 15, 17, 19, 1, 3, 6, 8}));
  EXPECT_EQ(candidate_indices(8, 8), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // With fewer candidates than slices, each index comes out once, with no repeats to fill the
  // twelve places.
  EXPECT_EQ(candidate_indices(3, 12), (std::vector<size_t>{0, 1, 2}));
}

TEST(UntestableReason, TheFirstRuntimeCallOfTheTableDecides) {
  auto calls = [](std::initializer_list<RuntimeCall> list) {
    RuntimeCalls c;
    for (RuntimeCall call : list) c.add(call);
    return c;
  };
  EXPECT_EQ(untestable_reason(calls({})), "");
  // stop_undefined is added first and SWI still gives the reason, so the order in which calls are
  // added does not decide. The next case has the deciding call first.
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

// A one-function program of ARM words on each CPU, run through the whole stage.
struct SmallProgram {
  ImageSet images;
  Explored explored;
  Program program;
  explicit SmallProgram(const std::vector<u32>& words) {
    // Both CPUs get the same words, so each form of the program is expected once for ARM9 and once
    // for ARM7.
    for (const Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
      ProgramImage image;
      image.cpu = cpu;
      image.name = "static";
      image.kind = ImageKind::code;
      image.base = cpu == Cpu::arm9 ? 0x02000000 : 0x037F8000;
      // Low byte first again, as the image holds raw guest memory.
      for (const u32 w : words)
        for (int k = 0; k < 4; ++k) image.bytes.push_back(u8(w >> (8 * k)));
      image.size = u32(image.bytes.size());
      images.images.push_back(std::move(image));
    }
    images.overlay_base = 0x0215A0C0;
    images.overlay_end = 0x02200000;
    // Each entry is the base of its image, so exploring starts at the first word given. A changed
    // base above needs the same change here. The images must be complete before this call, and the
    // function bodies need both the images and the result.
    explored = explore(images, {EntryPoint{0x02000000, EntryKind::entry, Cpu::arm9},
                                EntryPoint{0x037F8000, EntryKind::entry, Cpu::arm7}});
    program = build_function_bodies(images, explored);
  }
};

// The kForms rows of a tables source, one per line.
std::vector<std::string> form_rows(const std::string& tables) {
  // Rows end in "},", so the first "};" after the heading is the end of the table. If the heading
  // is not found, substr throws std::out_of_range, and a missing table cannot pass for an empty
  // one.
  const size_t begin = tables.find("static const FormInfo kForms[] = {\n");
  const size_t end = tables.find("};", begin);
  std::vector<std::string> rows;
  std::string_view body = std::string_view(tables).substr(begin, end - begin);
  // Drops the heading line. From here each row must end in a newline, as the loop steps just past
  // it. Rows are copied into strings, so they outlive the text that body looks into.
  body.remove_prefix(body.find('\n') + 1);
  while (!body.empty()) {
    const size_t eol = body.find('\n');
    rows.emplace_back(body.substr(0, eol));
    body.remove_prefix(eol + 1);
  }
  return rows;
}

TEST(TestsStageSources, AFormOnlyTheNewerTargetDecodesNamesItAndNoOtherRowChanges) {
  // MUL r0, r1, r0; UMULL r2, r3, r0, r1; BX lr, beside ADD r0, r1, r0; BX lr.
  const SmallProgram multiplies({0xE0000091, 0xE0832190, 0xE12FFF1E});
  // The control program: it shares BX lr with the first one but has no multiply, so its rows show
  // what the table looks like when no form needs the newer target.
  const SmallProgram plain({0xE0810000, 0xE12FFF1E});
  auto run = [](const SmallProgram& p) {
    const auto folder = testing_support::fresh_folder();
    JsonWriter out;
    // The generator adds its "tests" member to an object that is already open, so the caller has
    // to open and close it.
    out.begin_object();
    generate_instruction_tests(p.program, {folder, 150}, out);
    out.end_object();
    return form_rows(text_of(folder / "tables.cpp"));
  };
  const std::vector<std::string> with = run(multiplies);
  const std::vector<std::string> without = run(plain);
  for (const char* cpu : {"9", "7"}) {
    for (const char* form : {"mul r, r, r", "umull r, r, r, r"}) {
      // Doubled braces print as single ones. For ARM9 the first row is {"mul r, r, r", 9, 0, 1, 1,
      // "", 0, "armv6"}, with the CPU number right after the form.
      const std::string row = std::format("    {{\"{}\", {}, 0, 1, 1, \"\", 0, \"armv6\"}},", form, cpu);
      EXPECT_NE(std::ranges::find(with, row), with.end()) << row;
    }
    for (const std::vector<std::string>* rows : {&with, &without}) {
      // A form without a named source ends after the last 0; the source field is left out
      // altogether, not written as an empty string.
      const std::string row = std::format("    {{\"bx lr\", {}, 0, 1, 1, \"\", 0}},", cpu);
      EXPECT_NE(std::ranges::find(*rows, row), rows->end()) << row;
    }
    const std::string add = std::format("    {{\"add r, r, r\", {}, 0, 1, 1, \"\", 0}},", cpu);
    EXPECT_NE(std::ranges::find(without, add), without.end()) << add;
  }
  // Nothing but the two multiplies names a source; the probe rows are the same on both.
  EXPECT_EQ(std::ranges::count_if(with, [](const std::string& r) { return r.find("armv6") != std::string::npos; }), 4);
  // The count of four above is two multiplies on two CPUs. This program has neither form, so its
  // count is zero.
  EXPECT_EQ(std::ranges::count_if(without, [](const std::string& r) { return r.find("armv6") != std::string::npos; }),
            0);
  std::vector<std::string> probes_with, probes_without;
  for (const std::string& r : with)
    if (r.find("\"probe: ") != std::string::npos) probes_with.push_back(r);
  for (const std::string& r : without)
    if (r.find("\"probe: ") != std::string::npos) probes_without.push_back(r);
  // Without this check the comparison below would also pass if neither table had a probe row. The
  // comparison covers the order of the rows as well as their text.
  EXPECT_FALSE(probes_with.empty());
  EXPECT_EQ(probes_with, probes_without);
}

// A form without tests lists its source in the summary only where it has one.
TEST(TestsStageSources, AFormWithoutTestsNamesItsSourceInTheSummary) {
  const SmallProgram p({0xE12FFF1E});
  const auto folder = testing_support::fresh_folder();
  const TestStageOptions options{folder, 150};
  // The stage is filled by hand and only its last step is run, so forms without tests can be set
  // up exactly. As the generator is not called, the registry's folder is set here.
  TestStage stage(p.program, options);
  stage.batch.registry.folder = folder;
  stage.forms.push_back({Cpu::arm7, false, "mul r, r, r", 2, 0, "why", false, LlvmSource::armv6});
  stage.forms.push_back({Cpu::arm7, false, "add r, r, r", 3, 0, "why", false, LlvmSource::own_target});
  JsonWriter out;
  out.begin_object();
  // The verdict is false, yet the summary and tables.cpp must still be written, since both are
  // read below.
  EXPECT_FALSE(finish_test_stage(stage, out));
  out.end_object();
  const JsonValue tests = parse_json(out.text());
  const auto& rows = tests.members.at(0).value.members;
  const auto without = std::ranges::find(rows, "forms_without_tests", &JsonMember::key);
  ASSERT_NE(without, rows.end());
  ASSERT_EQ(without->value.array.size(), 2u);
  const auto& named = without->value.array[0].members;
  // The source is an extra sixth member at the end. The second form has five and ends with its
  // reason, so a reader must not expect the key in every entry.
  ASSERT_EQ(named.size(), 6u);
  EXPECT_EQ(named.back().key, "llvm_source");
  EXPECT_EQ(named.back().value.string, "armv6");
  EXPECT_EQ(without->value.array[1].members.size(), 5u);
  EXPECT_EQ(without->value.array[1].members.back().key, "reason");
  const std::vector<std::string> table = form_rows(text_of(folder / "tables.cpp"));
  // Rows keep the order in which the forms were added. Cpu::arm7 prints as 7 and the false flags
  // as 0.
  EXPECT_EQ(table, (std::vector<std::string>{"    {\"mul r, r, r\", 7, 0, 2, 0, \"why\", 0, \"armv6\"},",
                                             "    {\"add r, r, r\", 7, 0, 3, 0, \"why\", 0},"}));
}

// The stage on the fixture cartridge as the fixture's game folder holds it.
class TestsStage : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the tests share the result. The order matters: the bodies
  // are built from the analysis, and the hint tables are loaded last because they take both.
  static void SetUpTestSuite() {
    paths_.local_data_folder = std::filesystem::path(MVALE_FIXTURE_GAME) / "data" / "local";
    paths_.knowledge_folder = std::filesystem::path(MVALE_FIXTURE_GAME) / "knowledge";
    analysis_ = new CodeAnalysis(analyse_code(paths_));
    program_ = new Program(build_function_bodies(analysis_->images, analysis_->explored));
    load_hint_tables(paths_.knowledge_folder, *analysis_, *program_);
  }
  static void TearDownTestSuite() {
    // Released in the reverse order of construction, as the program was built from the analysis.
    delete program_;
    delete analysis_;
  }

  // Runs the whole stage into the folder and returns the parsed summary. Nothing is cleared first,
  // so a test that passes the same folder again sees how the stage treats files of an earlier run.
  // The verdict is handed back only if ok is not null.
  static JsonValue run(const std::filesystem::path& folder, u32 per_file, bool* ok = nullptr) {
    JsonWriter out;
    out.begin_object();
    const bool verdict = generate_instruction_tests(*program_, {folder, per_file}, out);
    out.end_object();
    if (ok) *ok = verdict;
    return parse_json(out.text());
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
  // The marker in the first line is what makes this file count as the stage's own. It is removed
  // as stale, while notes.txt has no marker and is only reported.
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
  // A last file that is only partly full still counts: 301 functions at 150 a file would make 3
  // files. The two extra files in the next check are tables.cpp and sources.cmake.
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
  // The fixture's compiled ARM multiplies are the forms the newer target decodes, and only they name it.
  u64 named = 0;
  for (const std::string& row : form_rows(tables)) {
    // A row starts with four spaces, a brace and a quote, so the form's text begins at index 6 and
    // this finds its closing quote.
    const size_t close = row.find('"', 6);
    std::string mnemonic = row.substr(6, row.find_first_of(" \"", 6) - 6);
    // The condition suffix must go before the s, which stands in front of it: "muls<c>" becomes
    // "muls" and then "mul". Other names that lose an s here, such as "mrs", do not turn into one
    // of the multiplies.
    if (mnemonic.ends_with("<c>")) mnemonic.resize(mnemonic.size() - 3);
    if (mnemonic.ends_with('s')) mnemonic.pop_back();
    // The six characters after the closing quote hold the CPU and the state. A multiply in the
    // other state has the same mnemonic but must not name the source, so the mnemonic alone is not
    // enough.
    const bool arm_state = row.compare(close + 1, 6, ", 9, 0") == 0 || row.compare(close + 1, 6, ", 7, 0") == 0;
    static constexpr std::array<std::string_view, 6> kMultiplies = {"mul", "mla", "umull", "umlal", "smull", "smlal"};
    const bool multiply = arm_state && std::ranges::find(kMultiplies, mnemonic) != kMultiplies.end();
    // Checks both directions: a multiply without the source fails, and so does any other row that
    // has it.
    EXPECT_EQ(row.ends_with(", \"armv6\"},"), multiply) << row;
    named += multiply;
  }
  // Keeps the loop from passing on a table without a single ARM multiply.
  EXPECT_GT(named, 0u);
  EXPECT_NE(text_of(folder / "tests_000.cpp").find("u32 t_a9_"), std::string::npos);

  // The same input and folder must give the same hash and leave each file as it is. The stale file
  // went in the first run, so none is left to remove.
  const JsonValue second = member(run(folder, 150), "tests");
  EXPECT_EQ(member(second, "sha256").string, member(first, "sha256").string);
  EXPECT_EQ(count(second, "files_written"), 0);
  EXPECT_EQ(count(second, "files_unchanged"), files + 2);
  EXPECT_EQ(count(second, "stale_files_removed"), 0);
}

TEST_F(TestsStage, AFullLastFileLeavesNoEmptyFileBehindIt) {
  const auto folder = testing_support::fresh_folder();
  const double functions = count(member(run(folder, 150), "tests"), "test_functions");
  // The first run only tells how many test functions there are. With that number as the limit, the
  // last function exactly fills the first file, which is where a writer could open one file too
  // many.
  const auto per_file = static_cast<u32>(functions);
  const JsonValue exact = member(run(folder, per_file), "tests");
  EXPECT_EQ(count(exact, "files"), 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "tests_001.cpp"));
  // The earlier run's other tests files are owned and no longer written.
  EXPECT_EQ(count(exact, "stale_files_removed"), std::ceil(functions / 150) - 1);
  // One place fewer pushes the last function into a second file, so the limit is tested from both
  // sides.
  const JsonValue one_short = member(run(folder, per_file - 1), "tests");
  EXPECT_EQ(count(one_short, "files"), 2);
}

TEST_F(TestsStage, WholeFunctionVerdictsCountEveryFunction) {
  const JsonValue functions = member(member(run(testing_support::fresh_folder(), 150), "tests"), "functions");
  // Fit functions and the counts of all reasons must add up to the number analysed, so an unfit
  // function has to be counted under exactly one reason. One with two reasons counted twice would
  // break the sum.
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
