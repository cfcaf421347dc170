// The hint tables read against the fixture's analysis: the rows that load and the
// sentences of the rows that are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <format>
#include <string>

#include "../common/scratch.h"
#include "../host/test_support.h"
#include "analysis/code_analysis.h"
#include "analysis/hint_tables.h"
#include "analysis/program.h"
#include "common/file.h"

namespace mvale {
namespace {
namespace fs = std::filesystem;

// The test rows are appended straight after this line, so its closing newline has to stay. A
// header without the last column is refused below, which pins the exact column list.
constexpr const char* kBindingsHeader = "cpu\taddress\tkind\tname\tevidence\tdata\n";
constexpr const char* kReturnsHeader = "cpu\tsite\tcallee\tunwinds_to\tevidence\n";

// The analysis is built once for the whole suite and only read afterwards, while each test gets
// its own knowledge folder and each load its own Program.
class HintTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallPaths paths;
    paths.local_data_folder = fs::path(MVALE_FIXTURE_GAME) / "data" / "local";
    analysis_ = new CodeAnalysis(analyse_code(paths));
    // An ARM9 indirect call outside the overlays and an ARM9 Thumb function, for the outer returns.
    const Program program = build_function_bodies(analysis_->images, analysis_->explored);
    // The break below leaves only the inner loop, so the outer condition also tests site_ to stop
    // at the first call found. Zero means none was found, and the loading test asserts against
    // that before using it.
    for (size_t i = 0; i < analysis_->images.images.size() && site_ == 0; ++i) {
      const ProgramImage& image = analysis_->images.images[i];
      // Only images outside the overlays will do, because a row names a plain address and carries
      // no overlay to look it up in.
      if (image.cpu != Cpu::arm9 || image.overlay >= 0) continue;
      for (const auto& [address, d] : analysis_->explored.instructions[i]) {
        if (d.flow == FlowKind::indirect_call) {
          site_ = address;
          break;
        }
      }
    }
    for (const FunctionRecord& f : program.functions) {
      const ProgramImage& image = analysis_->images.images[size_t(f.image)];
      if (f.thumb && image.cpu == Cpu::arm9 && image.overlay < 0) {
        // The address is kept with bit 0 clear. Rows that mean to call the function add the Thumb
        // bit themselves with | 1.
        thumb_function_ = f.address;
        break;
      }
    }
  }
  static void TearDownTestSuite() { delete analysis_; }

  void SetUp() override {
    // The folder carries the test's name so that tests do not read each other's tables, and it is
    // emptied first so that a file left by an earlier run cannot stand in for one the test did not
    // write.
    knowledge_ = testing_support::scratch_root() /
                 ("hint-tables-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(knowledge_);
  }
  // Loads the two files; "" when they load, else the failure's message with the
  // folder's display path replaced by "K".
  std::string load(const std::string& bindings, const std::string& returns, Program* out = nullptr) {
    write_text_file(knowledge_ / "hints" / "bindings.tsv", bindings);
    write_text_file(knowledge_ / "hints" / "outer_frame_returns.tsv", returns);
    // A new Program for every call keeps the rows of one load from counting as duplicates in the
    // next.
    Program program = build_function_bodies(analysis_->images, analysis_->explored);
    std::string message = testing_support::failure_of([&] { load_hint_tables(knowledge_, *analysis_, program); });
    // The program is handed out before the message is examined, so the caller receives it after a
    // failed load too.
    if (out != nullptr) *out = std::move(program);
    if (message == "(no failure)") return "";
    const std::string prefix = display_path(knowledge_ / "hints") + "/";
    // The real folder differs from machine to machine; with the prefix swapped for K/ the expected
    // sentences can be written as constants.
    if (message.starts_with(prefix)) message = "K/" + message.substr(prefix.size());
    return message;
  }

  static inline CodeAnalysis* analysis_ = nullptr;
  static inline u32 site_ = 0;
  static inline u32 thumb_function_ = 0;
  fs::path knowledge_;
};

TEST_F(HintTables, LoadRowsInAnyLineEndAndSkipBlankLines) {
  Program program;
  // The first row ends in CRLF with an empty data field, then come a blank CRLF line and a blank
  // LF line, and the last row has no line end at all. The addresses also differ in form: one has
  // 0x and capital digits, the other neither.
  const std::string bindings =
      std::string(kBindingsHeader) +
      "arm9\t0x0207FB00\twrap\tsave\tevidence\t\r\n\r\n\narm7\t037fc3fc\tnative\tsave\tev\tdata";
  EXPECT_EQ(load(bindings, kReturnsHeader, &program), "");
  ASSERT_EQ(program.bindings.size(), 2u);
  EXPECT_EQ(program.bindings.at({Cpu::arm9, 0x0207fb00}), BindingKind::wrap);
  EXPECT_EQ(program.bindings.at({Cpu::arm7, 0x037fc3fc}), BindingKind::native);
  EXPECT_TRUE(program.outer_returns.empty());

  ASSERT_NE(site_, 0u);
  ASSERT_NE(thumb_function_, 0u);
  const std::string returns =
      std::format("{}arm9\t0x{:08x}\t0X{:x}\tirq_entry\tevidence\n", kReturnsHeader, site_, thumb_function_ | 1);
  EXPECT_EQ(load(kBindingsHeader, returns, &program), "");
  // The stored callee keeps its Thumb bit. The row also spells the prefix 0X and leaves the callee
  // unpadded, and both are accepted.
  EXPECT_EQ(program.outer_returns.at({Cpu::arm9, site_}), thumb_function_ | 1);
}

TEST_F(HintTables, RefuseABadFileOrRowWithItsSentence) {
  const std::string b = kBindingsHeader;
  const std::string r = kReturnsHeader;
  // Eight digits after 0x is also the form the loader prints, so the duplicate sentence can reuse
  // this string.
  const std::string site = std::format("0x{:08x}", site_);
  struct Case {
    std::string bindings;
    std::string returns;
    std::string message;
  };
  // Each case pairs a faulty table with a valid header in the other file. Bad addresses are quoted
  // without their prefix, so 0x alone gives '' and 0xZZ gives 'ZZ'. Duplicates are found by value:
  // 000000000207fb00 collides with 0x0207fb00 despite its sixteen digits. The even address of a
  // Thumb function is refused as a callee, since the lookup wants bit 0 set.
  const Case cases[] = {
      {"", r, "K/bindings.tsv: empty file"},
      {"\n", r, "K/bindings.tsv: unexpected header"},
      {"cpu\taddress\tkind\tname\tevidence\n", r, "K/bindings.tsv: unexpected header"},
      {b + "arm9\t0x0207fb00\twrap\tsave\t\t\n", r, "K/bindings.tsv: malformed row or missing evidence"},
      {b + "arm9\t0x0207fb00\twrap\t\tev\t\n", r, "K/bindings.tsv: malformed row or missing evidence"},
      {b + "arm9\t0x0207fb00\twrap\tsave\tev\t\t\n", r, "K/bindings.tsv: malformed row or missing evidence"},
      {b + "ARM9\t0x0207fb00\twrap\tsave\tev\t\n", r, "K/bindings.tsv: invalid CPU 'ARM9'"},
      {b + "arm9\t0x\twrap\tsave\tev\t\n", r, "K/bindings.tsv: bad address ''"},
      {b + "arm9\t0xZZ\twrap\tsave\tev\t\n", r, "K/bindings.tsv: bad address 'ZZ'"},
      {b + "arm9\t0x100000000\twrap\tsave\tev\t\n", r, "K/bindings.tsv: bad address '100000000'"},
      {b + "arm9\t-1\twrap\tsave\tev\t\n", r, "K/bindings.tsv: bad address '-1'"},
      {b + "arm9\t0x0207fb00\tWrap\tsave\tev\t\n", r, "K/bindings.tsv: unknown binding kind 'Wrap'"},
      {b + "arm9\t0x0207fb01\twrap\tsave\tev\t\n", r, "K/bindings.tsv: no arm9 function at 0x0207fb01 for 'save'"},
      {b + "arm7\t0x0207fb00\twrap\tsave\tev\t\n", r, "K/bindings.tsv: no arm7 function at 0x0207fb00 for 'save'"},
      // Inside the overlay region no image is found without a context overlay.
      {b + "arm9\t0x0215a0c0\twrap\tov\tev\t\n", r, "K/bindings.tsv: no arm9 function at 0x0215a0c0 for 'ov'"},
      {b + "arm9\t0x0207fb00\twrap\tsave\tev\t\narm9\t000000000207fb00\tnative\tsave\tev\t\n", r,
       "K/bindings.tsv: duplicate binding at 0x0207fb00"},
      {b, "cpu\tsite\tcallee\tunwinds_to\tevidence\tmore\n", "K/outer_frame_returns.tsv: unexpected header"},
      {b, r + "arm9\t" + site + "\t0x0207fb00\tthread\tev\n",
       "K/outer_frame_returns.tsv: unknown outer frame 'thread'"},
      {b, r + "arm9\t0x0207fb00\t0x0207fb00\tirq_entry\tev\n",
       "K/outer_frame_returns.tsv: no arm9 indirect call at 0x0207fb00"},
      {b, r + std::format("arm9\t{}\t0x{:08x}\tirq_entry\tev\n", site, thumb_function_),
       std::format("K/outer_frame_returns.tsv: no arm9 function at 0x{:08x}", thumb_function_)},
      {b, r + "arm9\t" + site + "\t0x0207fb00\tirq_entry\tev\narm9\t" + site + "\t0x0207fb00\tirq_entry\tev\n",
       std::format("K/outer_frame_returns.tsv: duplicate outer return at {}", site)},
  };
  // Both tables are streamed into the failure text, as the message alone would not tell which case
  // went wrong.
  for (const Case& c : cases) EXPECT_EQ(load(c.bindings, c.returns), c.message) << c.bindings << c.returns;
}

TEST_F(HintTables, BothFilesAreRequired) {
  // Only the bindings table is written, so this test cannot use load(), which creates both files.
  write_text_file(knowledge_ / "hints" / "bindings.tsv", kBindingsHeader);
  Program program = build_function_bodies(analysis_->images, analysis_->explored);
  EXPECT_NE(testing_support::failure_of([&] { load_hint_tables(knowledge_, *analysis_, program); }), "(no failure)");
}

}  // namespace
}  // namespace mvale
