// The texts that are a contract: stub names, the registration of generated files
// (the set digest's inputs), and the owned-file rules; plus what the emitter
// counts and records for the summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <format>
#include <fstream>
#include <map>

#include "../common/scratch.h"
#include "arm/decoder.h"
#include "codegen/emitter.h"
#include "codegen/generated_files.h"
#include "codegen/instruction_effects.h"
#include "codegen/owned_files.h"
#include "codegen/stub_names.h"
#include "common/failure.h"
#include "common/file.h"
#include "emitter_cases.h"

namespace mvale {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An overlay stub is "ovs_" plus the address as eight lowercase hex digits, with a trailing "t"
// when the flag is set. An I/O stub spells its width in bits although the key holds bytes: {true,
// 4, 0x040001C0, arm7} becomes "io7_w32_040001c0", so 4 bytes read as 32.
TEST(StubNames, OverlayAndIoStubs) {
  EXPECT_EQ(overlay_stub_name(0x0215A0C0, false), "ovs_0215a0c0");
  EXPECT_EQ(overlay_stub_name(0x0216B3F4, true), "ovs_0216b3f4t");
  EXPECT_EQ(io_stub_name({false, 2, 0x04000130, Cpu::arm9}), "io9_r16_04000130");
  EXPECT_EQ(io_stub_name({true, 4, 0x040001C0, Cpu::arm7}), "io7_w32_040001c0");
  EXPECT_EQ(io_stub_name({false, 1, 0x04000208, Cpu::arm9}), "io9_r8_04000208");
}

TEST(StubNames, IoStubKeysOrderByCpuAddressWidthThenReadsFirst) {
  // The keys go in unsorted, so the order checked below comes from the comparison alone. It runs
  // against the order of the initializers, which put direction first and CPU last. The write at
  // 0x04000004 is inserted first and comes out last, because direction only breaks a tie between
  // equal CPU, address and width.
  std::set<IoStubKey> keys = {{true, 2, 0x04000004, Cpu::arm9},
                              {false, 2, 0x04000004, Cpu::arm9},
                              {false, 4, 0x04000000, Cpu::arm9},
                              {false, 1, 0x04000004, Cpu::arm9},
                              {false, 2, 0x04000000, Cpu::arm7}};
  std::vector<std::string> names;
  for (const IoStubKey& k : keys) names.push_back(io_stub_name(k));
  EXPECT_THAT(names, ::testing::ElementsAre("io7_r16_04000000", "io9_r32_04000000", "io9_r8_04000004",
                                            "io9_r16_04000004", "io9_w16_04000004"));
}

// Deletes what an earlier run left before creating the folder, since the tests count files as
// written, unchanged or stale and would miscount over leftovers. Each caller needs a name of its
// own: a second call with the same name wipes the first one's files.
fs::path scratch(const char* name) {
  fs::path dir = testing_support::scratch_root() / "emitter" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Puts the marker alone on the first line as a comment, the form by which a file on disk is
// recognised as generated. A file without it can't be rewritten, as mine.cpp shows further down.
std::string marked(const std::string& body) { return "// " + std::string(kGenerateMarker) + "\n" + body; }

TEST(GeneratedFiles, RegistersDigestsCountsAndRefusesARepeatedName) {
  fs::path dir = scratch("register");
  GenerateSummary summary;
  // The registry holds the digests by file name and points at the summary, so the summary has to
  // outlive it. Each later run in this test gets a new registry and a new summary, which makes its
  // counters start at zero.
  GeneratedFiles files{{.folder = dir}, &summary};
  add_generated_file(files, "a.cpp", marked("abc\n"));
  // 64 hex digits are the 32 bytes of a SHA-256 digest.
  EXPECT_EQ(files.set.digests.at("a.cpp").size(), 64u);
  EXPECT_EQ(summary.files, 1u);
  EXPECT_EQ(summary.files_written, 1u);
  // The byte count covers the whole text, marker line included, and not just the body.
  EXPECT_EQ(summary.bytes, marked("abc\n").size());
  try {
    // The text differs from the first one on purpose: the refusal goes by name, whatever the
    // content.
    add_generated_file(files, "a.cpp", marked("other\n"));
    FAIL() << "a repeated name was accepted";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "duplicate generated file a.cpp");
  }
  // The next run with the same text leaves the file alone.
  GenerateSummary again;
  GeneratedFiles second{{.folder = dir}, &again};
  // Taken before the second registration, so that a rewrite with identical bytes would show as a
  // newer time. Build tools go by that time, and a touched file would be compiled again for
  // nothing.
  auto before = fs::last_write_time(dir / "a.cpp");
  add_generated_file(second, "a.cpp", marked("abc\n"));
  EXPECT_EQ(again.files, 1u);
  EXPECT_EQ(again.files_unchanged, 1u);
  EXPECT_EQ(again.files_written, 0u);
  EXPECT_EQ(fs::last_write_time(dir / "a.cpp"), before);
  // An unchanged file still gets its digest recorded. If the skipped write also skipped the
  // digest, the set would depend on what already lay on disk.
  EXPECT_EQ(second.set.digests.at("a.cpp"), files.set.digests.at("a.cpp"));
  // The digest is SHA-256 of the text.
  GenerateSummary third;
  GeneratedFiles empty{{.folder = scratch("empty")}, &third};
  add_generated_file(empty, "e.cpp", "");
  EXPECT_EQ(empty.set.digests.at("e.cpp"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(OwnedFiles, OnlyMarkedFilesWithOneLinkAreRewritten) {
  fs::path dir = scratch("owned");
  // The folder "sub" doesn't exist yet, so the write has to create it. The result says whether the
  // disk changed: true for a new file, false for the same text again, true for a different text.
  EXPECT_TRUE(write_owned_file(dir / "sub" / "new.cpp", marked("x\n")));
  EXPECT_FALSE(write_owned_file(dir / "sub" / "new.cpp", marked("x\n")));
  EXPECT_TRUE(write_owned_file(dir / "sub" / "new.cpp", marked("y\n")));
  // write_text_file applies no ownership rule, which lets the test plant files that
  // write_owned_file must then refuse to replace.
  write_text_file(dir / "mine.cpp", "// my own notes\n");
  EXPECT_THROW(write_owned_file(dir / "mine.cpp", marked("x\n")), Failure);
  // The marker also counts behind a "# " comment, as CMake files need, and with a CRLF line end:
  // the carriage return must not be taken as part of the marker line.
  write_text_file(dir / "crlf.cmake", "# " + std::string(kGenerateMarker) + "\r\nrest");
  EXPECT_TRUE(is_owned_output(dir / "crlf.cmake"));
  // A second marker is accepted too, here on a line that the end of the file closes without a
  // newline.
  write_text_file(dir / "tests.cpp", "// " + std::string(kTestsMarker));
  EXPECT_TRUE(is_owned_output(dir / "tests.cpp"));
  // The match on the first line is exact. Refused are a marker without the space after the
  // slashes, one with a trailing space, an empty line, and a long line that holds no marker.
  for (std::string first : {"//" + std::string(kGenerateMarker), "// " + std::string(kGenerateMarker) + " ",
                            std::string(""), "// " + std::string(200, 'x')}) {
    write_text_file(dir / "bad.cpp", first + "\n");
    EXPECT_FALSE(is_owned_output(dir / "bad.cpp")) << first;
  }
  // twin.cpp carries a valid marker, so only its link count of two can make it unowned. Writing it
  // would change new.cpp as well, since both names share one file.
  fs::create_hard_link(dir / "sub" / "new.cpp", dir / "twin.cpp");
  try {
    write_owned_file(dir / "twin.cpp", marked("z\n"));
    FAIL() << "a file with two links was written";
  } catch (const Failure& f) {
    EXPECT_THAT(f.what(), HasSubstr("unowned output file"));
  }
  // The file behind this link still has the two links made above, which alone would give "unowned
  // output file". The message expected below therefore also shows that the path is checked for
  // links before the file's ownership.
  fs::create_directory_symlink(dir / "sub", dir / "linked");
  try {
    write_owned_file(dir / "linked" / "new.cpp", marked("z\n"));
    FAIL() << "a write through a link went ahead";
  } catch (const Failure& f) {
    EXPECT_THAT(f.what(), HasSubstr("refusing to write through a link at"));
  }
}

TEST(OwnedFiles, CleaningRemovesStaleOwnedFilesAndListsForeignOnes) {
  fs::path dir = scratch("clean");
  write_owned_file(dir / "kept.cpp", marked("1\n"));
  write_owned_file(dir / "stale.cpp", marked("2\n"));
  write_owned_file(dir / "deep" / "old.cpp", marked("3\n"));
  write_text_file(dir / "zz_notes.txt", "mine\n");
  // The link leads to a folder with a generated file in it. Cleaning has to report the link itself
  // as foreign and leave it in place.
  fs::create_directory_symlink(dir / "deep", dir / "alink");
  std::vector<std::string> left;
  // Names to keep are relative to the folder. The two removals are stale.cpp and deep/old.cpp, so
  // cleaning descends into real subfolders. The foreign entries go to the list and are not part of
  // the count.
  EXPECT_EQ(clean_stale_outputs(dir, {"kept.cpp"}, left), 2u);
  EXPECT_TRUE(fs::exists(dir / "kept.cpp"));
  EXPECT_FALSE(fs::exists(dir / "stale.cpp"));
  EXPECT_FALSE(fs::exists(dir / "deep" / "old.cpp"));
  // The order is part of the check. Directory iteration gives none that can be relied on, so the
  // list has to be put in order before it is returned.
  EXPECT_THAT(left, ::testing::ElementsAre("alink", "zz_notes.txt"));
  // Quote and backslash each gain a backslash: the four characters a, quote, b, backslash become
  // six, plus the two enclosing quotes.
  EXPECT_EQ(c_string_literal("a\"b\\"), "\"a\\\"b\\\\\"");
  EXPECT_EQ(c_string_literal(""), "\"\"");
}

// ---------------------------------------------------------------------------
// What the emitter records while it translates

class Translation : public ::testing::Test {
 protected:
  // One program serves the whole suite and stays allocated until the process ends. Tests share it
  // and must leave it unchanged; the binding test below works on a copy for that reason.
  static void SetUpTestSuite() { program_ = emitter_cases::build_case_program().release(); }
  // Translates a named case by one of two routes: a single instruction goes through test mode as a
  // function called "f", and a sequence goes through the normal path by its function body. Counts
  // are added to the caller's stats, so several calls with one object accumulate.
  static TranslatedFunction translate(const std::string& name, emit::Stats& stats) {
    const emitter_cases::Case& c = emitter_cases::find_case(name);
    // In the case program, image 0 holds the ARM9 code and image 1 the ARM7 code.
    s32 image = c.arm7 ? 1 : 0;
    if (c.single) {
      return translate_test_function(program_->program, image, c.address, std::nullopt, "f", stats);
    }
    // Entries are offsets from the case's address, and the first one picks the body. The lookup is
    // dereferenced unchecked, so the explorer must have found a function at exactly that address.
    const u32 entry = c.address + c.entries.front();
    return translate_function(program_->program, *find_function_body(program_->program, image, entry), stats);
  }
  static inline emitter_cases::CaseProgram* program_ = nullptr;
};

TEST_F(Translation, BoundFunctionsCallTheirBindingAndKeepTheirBody) {
  const emitter_cases::Case& c = emitter_cases::find_case("seq_literal");
  const std::string symbol = std::format("a9_{:08x}", c.address);
  // A copy, because the bindings set below would otherwise reach the other tests. The record is
  // looked up in the copy as well, so that program and record belong together.
  Program program = program_->program;
  const FunctionRecord& record = *find_function_body(program, 0, c.address);
  emit::Stats stats;
  // With a wrap binding the plain symbol becomes a forwarder that hands the binding the translated
  // body as a function pointer. The body must then be declared ahead of the forwarder, which the
  // expected text starts with.
  program.bindings[{Cpu::arm9, c.address}] = BindingKind::wrap;
  std::string wrap = translate_function(program, record, stats).text;
  EXPECT_TRUE(
      wrap.starts_with(std::format("u32 {0}_translated(Context& c);\nu32 bind_{0}(Context& c, GuestFn translated);\n"
                                   "u32 {0}(Context& c) {{ return bind_{0}(c, {0}_translated); }}\n\n"
                                   "// arm9.static 0x{1:08x} arm (bound natively)\nu32 {0}_translated(Context& c) {{\n",
                                   symbol, c.address)))
      << wrap;
  // Replaces the wrap entry under the same key. A native binding receives only the context, so no
  // forward declaration of the body is needed, yet the body is still emitted under its
  // "_translated" name.
  program.bindings[{Cpu::arm9, c.address}] = BindingKind::native;
  std::string native = translate_function(program, record, stats).text;
  EXPECT_TRUE(native.starts_with(
      std::format("u32 bind_{0}(Context& c);\nu32 {0}(Context& c) {{ return bind_{0}(c); }}\n\n"
                  "// arm9.static 0x{1:08x} arm (bound natively)\nu32 {0}_translated(Context& c) {{\n",
                  symbol, c.address)))
      << native;
  // In test mode no binding is looked up.
  std::string test = translate_test_function(program, 0, c.address, std::nullopt, "probe", stats).text;
  EXPECT_TRUE(test.starts_with(std::format("// arm9.static 0x{:08x} arm\nu32 probe(Context& c) {{\n", c.address)));
}

TEST_F(Translation, IndirectTransfersLeftToDispatchAreClassified) {
  struct Row {
    const char* name;
    const char* kind;
    const char* klass;
    std::string detail;
  };
  // The description of a call result names the call that produced it, and that call is the case's
  // second instruction, 4 bytes in.
  u32 call_site = emitter_cases::find_case("cls_call_result").address + 4;
  // The last two rows mark the limit of the search: a target is traced back through four register
  // moves to the argument it came from, while a fifth move makes it "unknown".
  const Row rows[] = {
      {"cls_object_field", "indirect call", "object_field", "[r4, #8]"},
      {"cls_argument_field", "indirect call", "argument_field",
       "[r0, #8] of the argument in r0 (a callback or virtual call)"},
      {"cls_call_result", "indirect branch", "call_result", std::format("r0 after the call at 0x{:08x}", call_site)},
      {"cls_inherited", "indirect branch", "inherited_register", "r12 as the caller left it"},
      {"cls_argument", "indirect branch", "argument", "r1 as the caller passed it (a function pointer parameter)"},
      {"cls_ldr_pc", "indirect branch", "load_into_pc", "LDR PC, [r0, #-4]"},
      {"cls_four_moves", "indirect branch", "argument", "r0 as the caller passed it (a function pointer parameter)"},
      {"cls_five_moves", "indirect branch", "unknown", "a chain of moves"},
  };
  for (const Row& row : rows) {
    emit::Stats stats;
    TranslatedFunction t = translate(row.name, stats);
    ASSERT_EQ(stats.transfers.size(), 1u) << row.name;
    const TransferClassRow& r = stats.transfers[0];
    EXPECT_EQ(r.kind, row.kind) << row.name;
    EXPECT_EQ(r.class_of_target, row.klass) << row.name;
    EXPECT_EQ(r.detail, row.detail) << row.name;
    // The same transfer is counted per class too. Each row has stats of its own, so the count is
    // exactly one.
    EXPECT_EQ(stats.by_class_of_target.at(row.klass), 1u);
    // The two forms match the kinds: a call passes its target on and comes back to this function,
    // whereas a branch returns with whatever the dispatch gives.
    EXPECT_THAT(t.text, ::testing::AnyOf(HasSubstr("dispatch_call(c, tg, "), HasSubstr("return dispatch_jump(c);")));
  }
}

TEST_F(Translation, PollingLoopIsClassifiedAndWaitsAtItsBackEdge) {
  emit::Stats stats;
  TranslatedFunction t = translate("seq_poll", stats);
  u32 at = emitter_cases::find_case("seq_poll").address;
  ASSERT_EQ(stats.polling_loops.size(), 1u);
  // The loop is three instructions long: the load at its head, the compare 4 bytes on, and the
  // branch 8 bytes on, which is both back edge and exit. For this memory loop the polled address
  // is recorded as 0; the I/O loops tested further down record their register.
  const PollingLoop& loop = stats.polling_loops[0];
  EXPECT_EQ(loop.kind_name, "memory");
  EXPECT_EQ(loop.polled_address, 0u);
  EXPECT_EQ(loop.head, at);
  EXPECT_THAT(loop.back_edges, ::testing::ElementsAre(at + 8));
  EXPECT_EQ(loop.reading_site, at);
  EXPECT_EQ(loop.exit_site, at + 8);
  EXPECT_EQ(loop.compare_site, at + 4);
  EXPECT_FALSE(loop.also_ended_by_a_counter);
  // barrier, pending check, poll_wait, goto: in this order
  size_t barrier = t.text.find("back_edge_barrier();");
  size_t wait = t.text.find(std::format("poll_wait(c, 0, 0x0u, 0x{:x}u);", at + 8));
  size_t jump = t.text.find(std::format("goto L_{:08x};", at));
  ASSERT_NE(wait, std::string::npos) << t.text;
  EXPECT_LT(barrier, wait);
  EXPECT_LT(wait, jump);
  EXPECT_EQ(stats.back_edges, 1u);
}

TEST_F(Translation, AnEntryAboveTheLowestAddressIsReachedByAGoto) {
  emit::Stats stats;
  const emitter_cases::Case& c = emitter_cases::find_case("seq_entry_inside");
  // The function is entered at its second instruction, while blocks are laid out by ascending
  // address. The prologue must therefore jump over the block at the case's address. Without that
  // goto, execution would fall into code that belongs later in the flow.
  TranslatedFunction t =
      translate_function(program_->program, *find_function_body(program_->program, 0, c.address + 4), stats);
  EXPECT_THAT(t.text, HasSubstr(std::format("qf = (c.flags >> 27) & 1;\n    goto L_{:08x};\nL_{:08x}:;\n",
                                            c.address + 4, c.address)));
  // The instruction below the entry counts as well, since it is part of the body.
  EXPECT_EQ(t.instructions, 4u);
}

TEST_F(Translation, ConstantsSurviveAJoinOnlyWhenBothPathsAgree) {
  emit::Stats stats;
  // Both paths leave the same address in the base register, so the load is emitted with the
  // address as a constant and needs no range check.
  EXPECT_THAT(translate("seq_const_same", stats).text, HasSubstr("r2 = M9::ldr(0x2200000u);"));
  EXPECT_EQ(stats.constant_sites_ordinary_memory, 1u);
  std::string differ = translate("seq_const_differ", stats).text;
  EXPECT_THAT(differ, HasSubstr("if (G_UNLIKELY(io_range(a)))"));
  // Both translations share one stats object, so the count of one also shows that the first of
  // them added no checked site.
  EXPECT_EQ(stats.checked_sites_inline_range_check, 1u);
}

TEST_F(Translation, PollingLoopsOnIoRegistersAndOnCountedMemory) {
  // Both CPUs poll the same address, but the kind depends on which CPU reads it. The read happens
  // in a helper function, so the loop's reading site is the call to that helper and not the load
  // inside it.
  for (bool arm7 : {false, true}) {
    emit::Stats stats;
    const std::string name = arm7 ? "poll_reader_a7" : "poll_reader_a9";
    translate(name, stats);
    ASSERT_EQ(stats.polling_loops.size(), 1u) << name;
    const PollingLoop& loop = stats.polling_loops[0];
    EXPECT_EQ(loop.kind_name, arm7 ? "spi" : "io");  // SPICNT is the ARM7's
    EXPECT_EQ(loop.polled_address, 0x040001C0u);
    EXPECT_EQ(loop.reading_site, emitter_cases::find_case(name).address);  // the call
  }
  emit::Stats stats;
  translate("poll_divcnt", stats);
  ASSERT_EQ(stats.polling_loops.size(), 1u);
  u32 at = emitter_cases::find_case("poll_divcnt").address;
  EXPECT_EQ(stats.polling_loops[0].kind_name, "divsqrt");
  EXPECT_EQ(stats.polling_loops[0].kind, PollKind::divsqrt);
  EXPECT_EQ(stats.polling_loops[0].polled_address, 0x04000280u);
  EXPECT_EQ(stats.polling_loops[0].reading_site, at + 4);
  EXPECT_EQ(stats.polling_loops[0].compare_site, at + 8);
  EXPECT_EQ(stats.polling_loops[0].exit_site, at + 12);
  // Resets the record; the loop found in the case before would otherwise still be in the list that
  // has to be empty.
  stats = {};
  translate("poll_counted_memory", stats);
  EXPECT_TRUE(stats.polling_loops.empty());
}

TEST_F(Translation, AGivenDecodingStandsAtTheAddressInTestMode) {
  const u32 at = emitter_cases::find_case("mul_a9").address;
  // The bytes are in memory order, low byte first, and form the word 0xE0810002.
  const u8 word[4] = {0x02, 0x00, 0x81, 0xE0};  // ADD r0, r1, r2
  DecodedInstruction given;
  // Decoded for the same address at which it is then handed over, so that the address returned by
  // the emitted function is the one after it, at + 4.
  decode_instruction(given, ByteSpan(word, 4), at, at, false, true);
  emit::Stats stats;
  std::string text = translate_test_function(program_->program, 0, at, given, "probe", stats).text;
  EXPECT_THAT(text, HasSubstr("    r0 = r1 + r2;\n"));
  // Only r0 is written back, the one register the given instruction writes. The function then
  // returns the address of the next instruction.
  EXPECT_THAT(text, HasSubstr(std::format("    c.r[0] = r0; return 0x{:x}u;\n}}\n", at + 4)));
  // The operation counted is that of the decoding passed in, although a multiply stands at this
  // address in the program.
  EXPECT_EQ(stats.emitted_by_operation.at("add"), 1u);
  EXPECT_EQ(stats.emitted_by_cpu_and_state.at("arm9.arm"), 1u);
  // An address the explorer never decoded is an internal error.
  EXPECT_THROW(translate_test_function(program_->program, 0, at + 2, std::nullopt, "probe", stats), std::out_of_range);
}

TEST_F(Translation, TheSameProgramGivesTheSameText) {
  auto all = [&] {
    emit::Stats stats;
    std::string text;
    for (const FunctionRecord& f : program_->program.functions) {
      text += translate_function(program_->program, f, stats).text;
    }
    return text;
  };
  // A second program built from scratch has its objects at other addresses. Text that depended on
  // pointer values or on the order of an unordered container could differ between the two.
  auto other = emitter_cases::build_case_program();
  emit::Stats stats;
  std::string again;
  for (const FunctionRecord& f : other->program.functions) {
    again += translate_function(other->program, f, stats).text;
  }
  EXPECT_EQ(all(), again);
}

TEST_F(Translation, FlagLocalsOnlyWhereFlagsAreUsedAndWrittenBackOnlyWhereDefined) {
  emit::Stats stats;
  std::string none = translate("seq_literal", stats).text;
  // No instruction of this case touches a flag, so neither the locals nor any access to the stored
  // flags may appear.
  EXPECT_THAT(none, ::testing::Not(HasSubstr("bool nf")));
  EXPECT_THAT(none, ::testing::Not(HasSubstr("c.flags")));
  std::string reads = translate("seq_reads_flags", stats).text;  // movne r0, #1; bx lr
  // The five locals are declared together even though only Z is read here. Since nothing defines a
  // flag, there is no store: the context still holds the right value.
  EXPECT_THAT(reads, HasSubstr("    bool nf, zf, cf, vf, qf;\n"));
  EXPECT_THAT(reads, HasSubstr("    if (!zf) {\n        r0 = 0x1u;\n    }\n"));
  EXPECT_THAT(reads, ::testing::Not(HasSubstr("c.flags =")));
}

TEST_F(Translation, CountingLoopIsNoPollingLoop) {
  emit::Stats stats;
  translate("seq_countdown", stats);
  // The loop ends by its own counter, so waiting for an outside event would gain nothing. It
  // remains a loop all the same, with its back edge counted.
  EXPECT_TRUE(stats.polling_loops.empty());
  EXPECT_EQ(stats.back_edges, 1u);
  EXPECT_EQ(stats.internal_branches, 1u);
}

// Inside a loop that polls, a loop of a few trips known from its counter has no safe
// point of its own; a long one, one with an unknown counter and one that nothing
// encloses keep theirs.
TEST_F(Translation, ShortCountedLoopsInsideAPollingLoopHaveNoSafePoint) {
  const struct {
    const char* name;
    size_t safe_points;
  } rows[] = {{"seq_spin_counted", 1},         {"t_seq_spin_counted_a9", 1},           {"seq_spin_counted_long", 2},
              {"seq_spin_counted_unknown", 2}, {"seq_spin_counted_entered_inside", 2}, {"seq_countdown", 1}};
  for (const auto& row : rows) {
    emit::Stats stats;
    const std::string text = translate(row.name, stats).text;
    size_t count = 0;
    // Each safe point on a back edge emits one such call, so counting the occurrences in the text
    // counts the safe points.
    for (size_t at = text.find("irq_service_keeping"); at != std::string::npos;
         at = text.find("irq_service_keeping", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, row.safe_points) << row.name << "\n" << text;
    // Leaving out the inner safe point doesn't lower the count of back edges. seq_spin_counted has
    // one safe point but two back edges; seq_countdown has a single loop and so one of each. The
    // name is compared as a std::string because the row holds a bare pointer.
    EXPECT_EQ(stats.back_edges, row.safe_points == 1 && row.name != std::string("seq_countdown") ? 2u : row.safe_points)
        << row.name;
  }
}

// Of the backward branches only those that close a loop carry a safe point: the back edge
// of a natural loop, not the cases' branches to the tail they share; and in a cycle entered
// at two places, which has no natural loop, its backward branch.
TEST_F(Translation, SafePointsSitOnlyWhereALoopCloses) {
  const struct {
    const char* name;
    u32 edge;
    u32 head;
    u64 backward;
  } rows[] = {{"seq_loop_shared_tail", 0x14, 0x04, 3}, {"seq_two_entry_cycle", 0x10, 0x08, 1}};
  // The edge and head columns are offsets from the case's address, and the last column counts all
  // backward branches. In the first row three branches go backward, but only the one at 0x14
  // closes the loop headed at 0x04.
  for (const auto& row : rows) {
    emit::Stats stats;
    const std::string text = translate(row.name, stats).text;
    const u32 at = emitter_cases::find_case(row.name).address;
    EXPECT_EQ(stats.back_edges, row.backward) << row.name;
    const size_t barrier = text.find("back_edge_barrier();");
    ASSERT_NE(barrier, std::string::npos) << row.name << "\n" << text;
    // The first and the last occurrence coincide, so there is exactly one.
    EXPECT_EQ(barrier, text.rfind("back_edge_barrier();")) << row.name << "\n" << text;
    EXPECT_EQ(text.find("irq_service_keeping"), text.rfind("irq_service_keeping")) << row.name << "\n" << text;
    // The one safe point is the edge's, taken at the head.
    const size_t block = text.find(std::format("L_{:08x}:;", at + row.edge - 4));
    ASSERT_NE(block, std::string::npos) << row.name << "\n" << text;
    const std::string edge = text.substr(block);
    EXPECT_LT(edge.find("back_edge_barrier();"), edge.find(std::format("goto L_{:08x};", at + row.head)))
        << row.name << "\n" << text;
    // The address passed is that of the loop head, where execution goes on after the interrupt,
    // and not that of the branch.
    EXPECT_THAT(edge, HasSubstr(std::format("irq_service_keeping(c, 0x{:x}u,", at + row.head))) << row.name;
  }
}

// A loop through a record pointer and a stack slot runs in a copy that tests the pointer
// only where it is written and reads the slot without rotating; the checked copy, which
// alone is counted, enters it at the loop head.
TEST_F(Translation, ALoopThroughARecordPointerHasAPlainCopy) {
  emit::Stats stats;
  const std::string text = translate("seq_records", stats).text;
  // The loop starts at the third instruction; the two before it are setup.
  const u32 head = emitter_cases::find_case("seq_records").address + 8;
  // The slot's alignment is tested once on entry. An ARM word load from an address with low bits
  // set rotates the loaded word, so an SP ending in 2, for example, must stay in the checked copy,
  // which can do that.
  EXPECT_THAT(text, HasSubstr(std::format("L_{:08x}:;\n    if (G_LIKELY(plain_base(r1) && (r13 & 3u) == 0)) goto "
                                          "F_{:08x};\n",
                                          head, head)));
  const size_t plain = text.find(std::format("F_{:08x}:;", head));
  ASSERT_NE(plain, std::string::npos) << text;
  // Everything from the plain copy's label to the end of the text, so that the range checks of the
  // checked copy before it don't count against it.
  const std::string copy = text.substr(plain);
  EXPECT_THAT(copy, HasSubstr("    r3 = M9::ldr(r1, 4);\n"));
  EXPECT_THAT(copy, HasSubstr("    r3 = M9::ldrh(r1, 2);\n"));
  EXPECT_THAT(copy, HasSubstr("    r3 = M9::ld32(a);\n"));
  EXPECT_THAT(copy, ::testing::Not(HasSubstr("io_range")));
  // After the pointer is written it is tested again. If it is no longer plain, control passes to
  // the checked copy at the next instruction, not at the head, so that nothing in this trip runs
  // twice.
  EXPECT_THAT(copy, HasSubstr(std::format("    if (G_UNLIKELY(!(plain_base(r1)))) goto L_{:08x};\n", head + 0x18)));
  EXPECT_THAT(copy, HasSubstr(std::format("goto F_{:08x};", head)));
  EXPECT_EQ(stats.checked_sites_inline_range_check, 2u);
  // Instructions that appear in both copies are counted once; otherwise the emitted total wouldn't
  // match the number of instructions translated.
  EXPECT_EQ(stats.emitted, 12u);
  EXPECT_EQ(stats.back_edges, 1u);
}

// Small quiet helpers that compute on registers alone are inlined into their callers; a
// helper with a loop or a memory access, and a caller, are not.
TEST_F(Translation, SmallRegisterHelpersAreInlined) {
  const struct {
    const char* name;
    u32 offset;
    bool inlined;
  } rows[] = {{"seq_call_quiet", 0x10, true},
              {"seq_call_quiet", 0, false},
              {"seq_call_loop", 0x10, false},
              {"poll_reader_a9", 0x10, false},
              {"poll_reader_a7", 0x10, false}};
  for (const auto& row : rows) {
    const emitter_cases::Case& c = emitter_cases::find_case(row.name);
    emit::Stats stats;
    const FunctionRecord* body = find_function_body(program_->program, c.arm7 ? 1 : 0, c.address + row.offset);
    ASSERT_NE(body, nullptr) << row.name;
    const std::string text = translate_function(program_->program, *body, stats).text;
    EXPECT_EQ(text.find("[[gnu::always_inline]] u32 ") != std::string::npos, row.inlined)
        << row.name << " +" << row.offset << "\n"
        << text;
  }
}

// mov r1, #16; L: adds r0, r0, r1; b L: r1, which the loop never writes, goes back to
// the context before the loop, and the loop's safe point writes only r0 and the flags.
TEST_F(Translation, RegistersALoopNeverWritesAreWrittenBackBeforeIt) {
  emit::Stats stats;
  const std::string text = translate("seq_spin", stats).text;
  // The store stands before the loop's label and so runs once. If it were missing, the context
  // would hold an old r1 at the safe point, which no longer writes that register.
  EXPECT_THAT(text, HasSubstr("    r1 = 0x10u;\n    c.r[1] = r1; \nL_"));
  const size_t safe_point = text.find("irq_service_keeping");
  ASSERT_NE(safe_point, std::string::npos);
  // Cuts out the text from the last opening brace before the safe point up to the call itself,
  // which is where the registers are written back. The store of r1 ahead of the loop would
  // otherwise match too.
  const std::string spill = text.substr(text.rfind('{', safe_point), safe_point - text.rfind('{', safe_point));
  EXPECT_THAT(spill, HasSubstr("c.r[0] = r0;"));
  EXPECT_THAT(spill, ::testing::Not(HasSubstr("c.r[1]")));
}

// Flags that only a spill reads stay in the setter's operands and are packed from them
// there; where the spill may find them from another setter instead, they are computed.
TEST_F(Translation, FlagsOnlySpillsReadStayInTheOperands) {
  emit::Stats stats;
  for (const char* name : {"seq_spin_cmp", "t_seq_spin_cmp_a9"}) {
    const std::string text = translate(name, stats).text;
    // The names a, b and t belong to the one instruction. The operands are copied to fa and fb so
    // that a later spill can still reach them. Q is no result of a compare and is packed
    // separately into bit 27.
    EXPECT_THAT(text, HasSubstr("u32 a = r0, b = r1, t = a - b;\n    fa = a; fb = b; \n")) << name;
    EXPECT_THAT(text, HasSubstr("c.flags = sub_flags(fa, fb) | ((u32)qf << 27);")) << name;
  }
  // A reverse subtraction computes b - a. Storing the operands swapped lets the same sub_flags
  // serve: with a = 3 and b = 10 it sees 10 and 3, the result being 7.
  EXPECT_THAT(translate("seq_spin_rsbs", stats).text, HasSubstr("fa = b; fb = a;"));
  EXPECT_THAT(translate("seq_spin_cmn", stats).text, HasSubstr("c.flags = add_flags(fa, fb) | ((u32)qf << 27);"));
  // cmp r0, #3; blt: N and V computed for the branch, Z and C packed from the operands.
  EXPECT_THAT(
      translate_function(
          program_->program,
          *find_function_body(program_->program, 0, emitter_cases::find_case("seq_entry_inside").address + 4), stats)
          .text,
      HasSubstr("c.flags = (sub_flags(fa, fb) & 0x60000000u) | ((u32)nf << 31) | ((u32)vf << 28) | "
                "((u32)qf << 27);"));
  // A compare and an addition can both reach the same spill. Two saved operands wouldn't tell
  // whether to subtract or add them, so the flags themselves are computed. For the subtraction, a
  // = 0x80000000 and b = 1 give t = 0x7FFFFFFF, and (a ^ b) & (a ^ t) has its top bit set:
  // overflow.
  const std::string either = translate("seq_spin_cmp_or_adds", stats).text;
  EXPECT_THAT(either, ::testing::Not(HasSubstr("fa = ")));
  EXPECT_THAT(either, HasSubstr("nf = (s32)t < 0; zf = t == 0; cf = a >= b; vf = (s32)((a ^ b) & (a ^ t)) < 0; "));
  // Instruction tests compute every flag.
  const emitter_cases::Case& cmp = emitter_cases::find_case("seq_spin_cmp");
  EXPECT_THAT(translate_test_function(program_->program, 0, cmp.address, std::nullopt, "f", stats).text,
              ::testing::Not(HasSubstr("fa = ")));
}

// A loop block's shifted operand whose register the block has not written yet is
// computed at the head; one written before it, and instruction tests, keep it in place.
TEST_F(Translation, ShiftedOperandsOfALoopBlockAreComputedAtItsHead) {
  emit::Stats stats;
  const emitter_cases::Case& k = emitter_cases::find_case("seq_spin_shift");
  const std::string early = translate("seq_spin_shift", stats).text;
  // The local is named after the address of the instruction that uses the operand, the block's
  // second, which keeps names distinct within a function.
  const std::string local = std::format("s_{:08x}", k.address + 4);
  EXPECT_THAT(early, HasSubstr(std::format("    u32 {};\n", local)));
  // Moving the shift up is valid because r2 still has the value it had at the head when the
  // instruction reads it.
  EXPECT_THAT(early, HasSubstr(std::format("L_{:08x}:;\n    {} = (r2 >> 1);\n", k.address, local)));
  EXPECT_THAT(early, HasSubstr(std::format("r0 = r3 + {};", local)));
  const std::string written = translate("seq_spin_shift_written", stats).text;
  EXPECT_THAT(written, HasSubstr("r0 = r3 + (r2 >> 1);"));
  // The locals' names carry an eight-digit address, and those of the case program start with 0, so
  // this short prefix matches whichever one might appear.
  EXPECT_THAT(written, ::testing::Not(HasSubstr("s_0")));
  EXPECT_THAT(translate_test_function(program_->program, 0, k.address + 4, std::nullopt, "f", stats).text,
              HasSubstr("r0 = r3 + (r2 >> 1);"));
}

// Accesses through SP go straight to memory; others keep the range check.
TEST_F(Translation, StackAccessesHaveNoIoRangeCheck) {
  emit::Stats stats;
  const std::string call = translate("seq_call", stats).text;  // str lr, [sp, #-4]!; ...; ldr pc, [sp], #4
  EXPECT_THAT(call, ::testing::Not(HasSubstr("io_range")));
  EXPECT_THAT(call, HasSubstr("M9::str(a, v);"));
  const std::string push_pop = translate("t_seq_push_pop_a9", stats).text;  // push {lr}; pop {pc}
  // Transfers of several registers have a check of their own, io_span, and it is left out for SP
  // in the same way.
  EXPECT_THAT(push_pop, ::testing::Not(HasSubstr("io_span")));
  // Has to stand before the next translation, which adds a checked site to the same stats.
  EXPECT_EQ(stats.checked_sites_inline_range_check, 0u);
  EXPECT_THAT(translate("cls_object_field", stats).text, HasSubstr("io_range(a)"));  // ldr r3, [r4, #8]
}

// A call of a callee without calls, loops or status writes reloads only what it writes
// back, unless an interrupt was pending at the call; other calls reload everything.
TEST_F(Translation, CallsOfQuietCalleesReloadWhatTheyWrite) {
  emit::Stats stats;
  const std::string quiet = translate("seq_call_quiet", stats).text;
  // The pending state is read into a local at the call, because by the time the callee returns the
  // interrupt may have been served and the field cleared.
  EXPECT_THAT(quiet, HasSubstr("u32 p = c.pending;"));
  // If an interrupt was pending, its handler may have changed any register, so all four the caller
  // keeps in locals are read again. Otherwise r0, the one the callee writes, is enough.
  EXPECT_THAT(quiet, HasSubstr("if (G_UNLIKELY(p)) { r0 = c.r[0]; r1 = c.r[1]; r13 = c.r[13]; r14 = c.r[14]; } "
                               "else { r0 = c.r[0]; }"));
  const std::string loop = translate("seq_call_loop", stats).text;
  // The callee's loop has a safe point at which an interrupt can be taken during the call. The
  // state at the call therefore says too little, and the reload has no condition.
  EXPECT_THAT(loop, ::testing::Not(HasSubstr("c.pending;")));
  EXPECT_THAT(loop, HasSubstr("r0 = c.r[0]; r1 = c.r[1]; r13 = c.r[13]; r14 = c.r[14];"));
  // A backward branch that closes no cycle is no loop: the callee stays quiet and has no
  // safe point on it.
  const std::string back = translate("seq_call_back_to_exit", stats).text;
  EXPECT_THAT(back, HasSubstr("if (G_UNLIKELY(p)) { r0 = c.r[0]; r1 = c.r[1]; r13 = c.r[13]; r14 = c.r[14]; } "
                              "else { r0 = c.r[0]; }"));
  const emitter_cases::Case& c = emitter_cases::find_case("seq_call_back_to_exit");
  const std::string callee =
      translate_function(program_->program, *find_function_body(program_->program, 0, c.address + 0x10), stats).text;
  EXPECT_THAT(callee, ::testing::Not(HasSubstr("back_edge_barrier")));
  EXPECT_EQ(callee.find("irq_service"), callee.rfind("irq_service")) << callee;  // the entry's only
}

TEST_F(Translation, CountsCallsSwitchesLiteralsAndIoSites) {
  // One stats object runs through all four translations. Most checks look at a counter that only
  // the case just translated raises, and the function count at the end covers them all.
  emit::Stats stats;
  TranslatedFunction call = translate("seq_call", stats);
  EXPECT_EQ(stats.direct_calls, 1u);
  EXPECT_EQ(stats.returns, 1u);
  // The emitter also returns the functions called, apart from the counters.
  EXPECT_EQ(call.callees.size(), 1u);
  translate("seq_switch", stats);
  EXPECT_EQ(stats.jump_table_switches, 1u);
  EXPECT_EQ(stats.jump_table_cases, 3u);
  translate("seq_literal", stats);
  EXPECT_EQ(stats.literal_loads_folded_to_immediates, 1u);
  TranslatedFunction io = translate("seq_io_a7", stats);
  EXPECT_EQ(stats.constant_sites_direct_handler_calls, 1u);
  // The stub needed is reported as a key. The set must have exactly one element before the first
  // is dereferenced.
  ASSERT_EQ(io.io_stubs.size(), 1u);
  EXPECT_EQ(io_stub_name(*io.io_stubs.begin()), "io7_r16_04000130");
  EXPECT_EQ(stats.functions, 4u);
  EXPECT_EQ(stats.disagreements, 0u) << (stats.examples.empty() ? "" : stats.examples[0]);
}

// The effects of one ARM9 word, followed by a NOP so that it does not fall off the body.
InstructionSlot effects_of(const Program& program, u32 word) {
  const u32 address = program.images->images.at(0).base;
  // The word is split low byte first, as it lies in memory. The last four bytes form 0xE1A00000,
  // mov r0, r0.
  const std::array<u8, 8> bytes = {static_cast<u8>(word),
                                   static_cast<u8>(word >> 8),
                                   static_cast<u8>(word >> 16),
                                   static_cast<u8>(word >> 24),
                                   0x00,
                                   0x00,
                                   0xA0,
                                   0xE1};
  // An array of fixed size, since the slots keep pointers to its elements until the analysis is
  // done.
  std::array<DecodedInstruction, 2> decoded;
  FunctionSlots code;
  for (u32 i = 0; i < 2; ++i) {
    decode_instruction(decoded[i], bytes, address, address + 4 * i, false, true);
    InstructionSlot slot;
    slot.address = address + 4 * i;
    slot.decoded = &decoded[i];
    slot.record = lower_instruction(decoded[i], true);
    slot.conditional = slot.record.cond != condition::al;
    slot.falls_through = true;
    // Only the first slot has a successor, the NOP at index 1. Successors are slot indices and not
    // addresses.
    if (i == 0) slot.successors = {1};
    code.index[slot.address] = static_cast<int>(i);
    code.slots.push_back(slot);
  }
  const std::set<u32> resolved;
  compute_effects({program, 0, address, false, resolved}, code, {}, false);
  InstructionSlot first = code.at(0);
  // The decoding lives in this function's local array, so the pointer is cleared before the slot
  // outlives it.
  first.decoded = nullptr;
  return first;
}

TEST_F(Translation, EachInstructionsEffectsComeFromItsRecord) {
  constexpr u8 N = kFlagMaskN, Z = kFlagMaskZ, C = kFlagMaskC, V = kFlagMaskV, Q = kFlagMaskQ;
  // Register columns are masks with bit n for rn, so 0x6 means r1 and r2. The conditional column
  // repeats registers from the written one, as addeq shows with r0 in both. The partial column
  // does the same for flags.
  struct Row {
    const char* what;
    u32 word;
    u16 read, written, conditionally, after_call;
    u8 used, defined, partially;
    bool calls, context;
  };
  // In 0xE21104FF the immediate 0xFF is rotated right by 8 to 0xFF000000, and bit 31 of that
  // becomes the carry; without a rotation C keeps its value. qadd lists Q as used as well as
  // defined, since a sum that doesn't saturate leaves the old Q in place.
  const Row rows[] = {
      {"mov r2, r2 writes nothing", 0xE1A02002, 1u << 2, 0, 0, 0, 0, 0, 0, false, false},
      {"addeq r0, r1, r2", 0x00810002, 0x6, 0x1, 0x1, 0, Z, 0, 0, false, false},
      {"adds r0, r1, r2", 0xE0910002, 0x6, 0x1, 0, 0, 0, N | Z | C | V, 0, false, false},
      {"ands r0, r1, #0xff: no shifter carry", 0xE21100FF, 0x2, 0x1, 0, 0, 0, N | Z, 0, false, false},
      {"ands r0, r1, #0xff000000: the rotation's carry", 0xE21104FF, 0x2, 0x1, 0, 0, 0, N | Z | C, 0, false, false},
      {"qadd r0, r1, r2: Q only where it saturates", 0xE1020051, 0x6, 0x1, 0, 0, Q, Q, Q, false, false},
      {"mrs r0, cpsr", 0xE10F0000, 0, 0x1, 0, 0, N | Z | C | V | Q, 0, 0, false, false},
      {"ldr r0, [r1]: the I/O slow path", 0xE5910000, 0x2, 0x1, 0, 0, 0, 0, 0, false, true},
      {"ldr r0, [sp, #4]: no I/O check", 0xE59D0004, 1u << 13, 0x1, 0, 0, 0, 0, 0, false, false},
      {"stmdb sp!, {r4, lr}", 0xE92D4010, (1u << 13) | (1u << 4) | (1u << 14), 1u << 13, 0, 0, 0, 0, 0, false, false},
      {"mrc p15, 0, r0, c1, c0, 0: written after the call", 0xEE110F10, 0, 0x1, 0, 0x1, 0, 0, 0, true, true},
      {"swi 0x0b", 0xEF00000B, 0, 0, 0, 0, 0, 0, 0, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const InstructionSlot slot = effects_of(program_->program, row.word);
    EXPECT_EQ(slot.registers_read, row.read);
    EXPECT_EQ(slot.registers_written, row.written);
    EXPECT_EQ(slot.registers_written_conditionally, row.conditionally);
    EXPECT_EQ(slot.registers_written_after_call, row.after_call);
    EXPECT_EQ(slot.flags_used, row.used);
    EXPECT_EQ(slot.flags_defined, row.defined);
    EXPECT_EQ(slot.flags_defined_partially, row.partially);
    EXPECT_EQ(slot.calls_out, row.calls);
    EXPECT_EQ(slot.writes_context, row.context);
    // Holds for swi too: it calls out and then continues with the next instruction.
    EXPECT_FALSE(slot.leaves_function);
  }
}

TEST_F(Translation, Arm7MultiplyThatSetsFlagsNotesTheReaderOfC) {
  emit::Stats stats;
  translate("seq_muls_carry_a7", stats);
  EXPECT_EQ(stats.arm7_multiplies_that_set_flags, 1u);
  ASSERT_EQ(stats.consumers.size(), 1u);
  EXPECT_EQ(stats.consumers[0].text, "C after a multiply that sets flags (ARM7TDMI leaves it unpredictable)");
}

TEST_F(Translation, UnsupportedAndTransferRowsForTheSummary) {
  emit::Stats stats;
  translate("mcr_clean_a7", stats);
  translate("undefined_a9", stats);
  // Rows are appended in the order of translation, so index 0 is the ARM7 coprocessor write and
  // index 1 the undefined instruction.
  ASSERT_EQ(stats.unsupported.size(), 2u);
  EXPECT_EQ(stats.unsupported[0].reason, "coprocessor instruction for p15");
  EXPECT_THAT(stats.unsupported[1].reason, ::testing::StartsWith("undefined: "));
  // The cache operation that is unsupported on the ARM7 is valid on the ARM9, where it is counted
  // as a no-op under its register names instead of being listed as unsupported.
  translate("mcr_clean_a9", stats);
  EXPECT_EQ(stats.cp15_cache_maintenance_noops, 1u);
  EXPECT_EQ(stats.cp15_by_operation.at("mcr c7 c5 0 opc1=0"), 1u);
  translate("swi_a9", stats);
  EXPECT_EQ(stats.swi_by_number.size(), 1u);
  // The key begins with CPU and call number; only this prefix is checked, not the text after it.
  EXPECT_THAT(stats.swi_by_number.begin()->first, ::testing::StartsWith("arm9 0x0b "));
}

}  // namespace
}  // namespace mvale

namespace mvale {
namespace {

// The fixture cartridge was translated and compiled with the module recipe at build time.
TEST(FixtureTranslation, EveryFunctionTranslatesAndTheSetCompiles) {
  std::map<std::string, std::string> counts;
  std::vector<std::string> notes;
  std::ifstream in(MVALE_FIXTURE_COUNTS);
  // Each line is a key, a tab and a value. Lines without a tab are skipped, and a value may itself
  // contain tabs, because only the first one splits the line.
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string key = line.substr(0, tab);
    // These two keys can occur on several lines. In the map a later one would overwrite an earlier
    // one, so the whole lines are collected for the report.
    if (key == "example" || key == "unsupported_row") {
      notes.push_back(line);
    } else {
      counts[key] = line.substr(tab + 1);
    }
  }
  // A file that can't be opened gives no lines and no error of its own. Stopping here says so more
  // clearly than the exception at() would throw below.
  ASSERT_FALSE(counts.empty());
  EXPECT_GT(std::stoull(counts.at("functions")), 50u);
  // Both counts are compared as text, which is enough for equality; only the comparisons by size
  // convert to numbers.
  EXPECT_EQ(counts.at("translated"), counts.at("functions"));
  EXPECT_EQ(counts.at("instructions"), counts.at("emitted"));
  EXPECT_EQ(counts.at("disagreements"), "0");
  EXPECT_GT(std::stoull(counts.at("bound")), 0u);  // the binding hints' forms compile too
  // Each collected line becomes a failure of its own, so a single run shows all of them.
  for (const std::string& note : notes) ADD_FAILURE() << note;
  EXPECT_TRUE(fs::exists(MVALE_FIXTURE_MODULE));
}

}  // namespace
}  // namespace mvale
