/*
 * Checks what a stop reports and how it leaves the code that caused it. Report tests call
 * stop_report_json directly and parse the text back, so no stop takes place. Escape tests run
 * guest_stop or one of the stop_ entry points inside stops() and then read stop_info(), which
 * holds the latest stop. Death tests let the stop end a child process and judge its exit code, its
 * stderr and the file it wrote. The pc hint, backtrace provider, hook, report file and installed
 * tables are settings outside the fixture object, so SetUp and TearDown put them back around each
 * test.
 */
#include "cpu/stop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <format>
#include <functional>
#include <thread>

#include "../common/guest_tables.h"
#include "../common/test_support.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "cpu/dispatch.h"
#include "cpu/runtime.h"
#include "stop_catcher.h"

namespace mvale {
namespace {

using testing_support::has_member;
using testing_support::member;
using testing_support::stops;

// The answer ignores the context, so a pc of 0x02001234 in a stop can only have come from the
// hint.
u32 hint_answer(const Context&) { return 0x02001234; }
// This is finished JSON text, not a list of names: the report embeds it as it stands, so it has to
// parse as a value on its own.
std::string fixed_backtrace() { return "[\"a9_02000000\"]"; }

// A file that does not exist reads as empty text, so a stop that wrote nothing shows up as a
// failed comparison or a count of 0.
std::string read_text(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return {};
  Bytes bytes = read_file(path, 1 << 20);
  return std::string(bytes.begin(), bytes.end());
}

// Searches for the key with its quotes, which a report holds once, and resumes one character after
// each hit. Two reports written one after the other give 2.
int count_reports(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("\"guest_stop\""); at != std::string::npos; at = text.find("\"guest_stop\"", at + 1))
    ++count;
  return count;
}

class Stop : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child starts the test program again and runs the test from its beginning
    // up to the death statement, which suits a test that starts threads. Code ahead of EXPECT_EXIT
    // therefore runs in both processes, and fresh_folder() has to give both the same path for the
    // parent to find the child's files.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    context_init(c9, 9);
    context_init(c7, 7);
    // With no tables installed a pc belongs to no image, which is why the exact layout test
    // expects an empty "image".
    tables_install(nullptr);
  }
  // The escape needs no reset here because stops() clears it on both of its ways out. The resident
  // overlay is not reset either: a test that sets it has to put it back.
  void TearDown() override {
    stop_set_pc_hint(nullptr);
    stop_set_backtrace_provider(nullptr);
    stop_set_hook(nullptr);
    stop_set_report_file("");
  }

  // Renders the report, parses it and unwraps its single "guest_stop" member. It bypasses
  // guest_stop, so neither the pc hint nor the hook plays a part. The size check cannot be an
  // ASSERT in a function that returns a value; at(0) throws if the object is empty.
  static JsonValue report_of(const Context& c, StopReason reason, const StopDetail& detail) {
    JsonValue root = parse_json(stop_report_json(c, reason, detail));
    EXPECT_EQ(root.members.size(), 1u);
    return root.members.at(0).value;
  }

  Context c9;
  Context c7;
};

// Compares the whole text, so member order, indentation and the eight-digit lower-case hex are all
// fixed by this test. A reader of the reports may depend on any of them.
TEST_F(Stop, ReportLayoutAndMemberOrder) {
  // Stops at r14 on purpose: the sixteenth value in the report is the stop's pc, 0x037f8010, not
  // what the context holds in r[15].
  for (u32 i = 0; i < 15; ++i) c7.r[i] = 0x100 + i;
  // The condition flags are kept apart from cpsr and merged for the report: N is bit 31 and C is
  // bit 29, so 0x1F becomes 0xa000001f.
  c7.flags = kFlagN | kFlagC;
  c7.cpsr = 0x1F;
  c7.spsr = 0x10;
  c7.thread = 3;
  std::string text =
      stop_report_json(c7, StopReason::UnboundSwi, StopDetail{.pc = 0x037F8010, .value = 0x1A, .extra = 5});
  const char* expected =
      "{\n"
      "  \"guest_stop\": {\n"
      "    \"cpu\": \"arm7\",\n"
      "    \"reason\": \"unbound_swi\",\n"
      "    \"message\": \"the guest executed a SWI that no BIOS routine is bound to yet\",\n"
      "    \"pc\": \"0x037f8010\",\n"
      "    \"address\": \"0x00000000\",\n"
      "    \"value\": \"0x0000001a\",\n"
      "    \"extra\": \"0x00000005\",\n"
      "    \"bios_function\": \"GetSineTable\",\n"
      "    \"image\": \"\",\n"
      "    \"thread\": \"0x00000003\",\n"
      "    \"r\": [\n"
      "      \"0x00000100\",\n      \"0x00000101\",\n      \"0x00000102\",\n      \"0x00000103\",\n"
      "      \"0x00000104\",\n      \"0x00000105\",\n      \"0x00000106\",\n      \"0x00000107\",\n"
      "      \"0x00000108\",\n      \"0x00000109\",\n      \"0x0000010a\",\n      \"0x0000010b\",\n"
      "      \"0x0000010c\",\n      \"0x0000010d\",\n      \"0x0000010e\",\n      \"0x037f8010\"\n"
      "    ],\n"
      "    \"cpsr\": \"0xa000001f\",\n"
      "    \"spsr\": \"0x00000010\",\n"
      "    \"note\": \"registers are as of the last spill before the stop: promoted registers are written back "
      "before a stop, an I/O handler, a call and a helper\"\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(text, expected);
}

TEST_F(Stop, OptionalMembers) {
  // width and extra only when nonzero; width as a number.
  JsonValue r = report_of(c9, StopReason::Internal, StopDetail{.pc = 4});
  EXPECT_FALSE(has_member(r, "width"));
  EXPECT_FALSE(has_member(r, "extra"));
  EXPECT_FALSE(has_member(r, "text"));
  EXPECT_FALSE(has_member(r, "backtrace"));
  // Unlike pc, address and value, which are hex strings, the width is a plain JSON number.
  r = report_of(c9, StopReason::Internal, StopDetail{.width = 4, .text = "why"});
  EXPECT_EQ(member(r, "width").kind, JsonKind::number);
  EXPECT_EQ(member(r, "width").number, 4);
  EXPECT_EQ(member(r, "text").string, "why");

  // The register name only for I/O stops at I/O addresses.
  EXPECT_FALSE(
      has_member(report_of(c9, StopReason::UnimplementedRegisterBit, StopDetail{.address = 0x02000000}), "register"));
  // WRAMCNT is a single byte at an odd address, so the lookup may not round the address down to a
  // halfword or word.
  EXPECT_EQ(
      member(report_of(c9, StopReason::UnimplementedRegisterBit, StopDetail{.address = 0x04000247}), "register").string,
      "WRAMCNT");
  // An address inside a wider register takes that register's name and the distance from its start:
  // 0x04000432 is two bytes into SOUND3CNT at 0x04000430.
  EXPECT_EQ(member(report_of(c7, StopReason::UnimplementedIo, StopDetail{.address = 0x04000432}), "register").string,
            "SOUND3CNT+2");
  // The same address as WRAMCNT above gets no name here, since a dispatch miss is about a jump
  // target and not about I/O.
  EXPECT_FALSE(has_member(report_of(c9, StopReason::DispatchMiss, StopDetail{.address = 0x04000247}), "register"));

  // An unnamed SWI still reports its (empty) function name.
  EXPECT_EQ(member(report_of(c9, StopReason::UnboundSwi, StopDetail{.value = 0x07}), "bios_function").string, "");
  EXPECT_FALSE(has_member(report_of(c9, StopReason::Internal, StopDetail{}), "bios_function"));

  // The resident overlay only on the ARM9, -1 when none.
  EXPECT_FALSE(has_member(report_of(c7, StopReason::Internal, StopDetail{}), "resident_overlay"));
  JsonValue overlay = member(report_of(c9, StopReason::Internal, StopDetail{}), "resident_overlay");
  EXPECT_EQ(overlay.kind, JsonKind::number);
  EXPECT_EQ(overlay.number, -1);
  set_resident_overlay(12);
  EXPECT_EQ(member(report_of(c9, StopReason::Internal, StopDetail{}), "resident_overlay").number, 12);
  // Left at 12, the overlay would show up in the reports of later tests, as TearDown does not
  // touch it.
  set_resident_overlay(kNoOverlay);

  // The provider's backtrace goes in unchanged.
  stop_set_backtrace_provider(&fixed_backtrace);
  JsonValue backtrace = member(report_of(c9, StopReason::Internal, StopDetail{}), "backtrace");
  ASSERT_EQ(backtrace.kind, JsonKind::array);
  EXPECT_EQ(backtrace.array.at(0).string, "a9_02000000");
}

TEST_F(Stop, ImageNamesTheProgramImageOfThePc) {
  // The second number is the CPU and the last two are base and size, so arm9.static covers
  // 0x02000000 to 0x02000FFF and 0x02000FFC is its last word. The same pc on the ARM7 has no
  // image, because the CPU has to match as well as the range.
  static const GuestImageInfo images[] = {{"arm9.static", 9, -1, 0x02000000, 0x1000},
                                          {"arm7.wram", 7, -1, 0x037F8000, 0x1000}};
  const GuestTables tables = testing_support::build_guest_tables({.images = images});
  tables_install(&tables);
  EXPECT_EQ(member(report_of(c9, StopReason::Internal, StopDetail{.pc = 0x02000FFC}), "image").string, "arm9.static");
  EXPECT_EQ(member(report_of(c7, StopReason::Internal, StopDetail{.pc = 0x02000FFC}), "image").string, "");
  EXPECT_EQ(member(report_of(c7, StopReason::Internal, StopDetail{.pc = 0x037F8000}), "image").string, "arm7.wram");
  // The installed address is that of a local, so it has to be withdrawn before the function
  // returns.
  tables_install(nullptr);
}

TEST_F(Stop, ReasonNamesAndTexts) {
  EXPECT_STREQ(stop_reason_name(StopReason::UnboundSwi), "unbound_swi");
  EXPECT_STREQ(stop_reason_name(StopReason::InvalidMsrMode), "invalid_msr_mode");
  EXPECT_STREQ(stop_reason_text(StopReason::InvalidMsrMode), "MSR selects an invalid processor mode");
  EXPECT_STREQ(stop_reason_name(StopReason::GpuFault), "gpu_fault");
  // Numbers without a reason of their own, here 27 and 99, give "?" and an empty text, and a full
  // report can still be made from them.
  EXPECT_STREQ(stop_reason_name(static_cast<StopReason>(27)), "?");
  EXPECT_STREQ(stop_reason_text(static_cast<StopReason>(27)), "");
  JsonValue r = report_of(c9, static_cast<StopReason>(99), StopDetail{});
  EXPECT_EQ(member(r, "reason").string, "?");
  EXPECT_EQ(member(r, "message").string, "");
}

TEST_F(Stop, EscapeFillsStopInfoAndKeepsTheProcess) {
  stop_set_pc_hint(&hint_answer);
  std::string text = "the text of the stop";
  c7.thread = 9;
  // The pc of 0 is what asks for the hint. stops() comes back through a longjmp, which runs no
  // destructors, so the body captures by reference and owns nothing.
  EXPECT_TRUE(stops([&] { guest_stop(c7, StopReason::Hang, 0, 0x44, text.c_str()); }));
  EXPECT_EQ(stop_info().reason, StopReason::Hang);
  EXPECT_EQ(stop_info().detail.pc, 0x02001234u);  // from the hint
  EXPECT_EQ(stop_info().detail.address, 0x44u);
  // After an escape the text is found in stop_info().text, and the pointer in the detail is null.
  EXPECT_EQ(stop_info().detail.text, nullptr);
  EXPECT_EQ(stop_info().text, text);
  EXPECT_EQ(stop_info().cpu, 7u);

  // The hint is still set, yet a nonzero pc wins over it. The empty text shows that nothing is
  // left over from the stop before.
  EXPECT_TRUE(stops([&] { guest_stop(c9, StopReason::Breakpoint, StopDetail{.pc = 8}); }));
  EXPECT_EQ(stop_info().detail.pc, 8u);  // a pc is kept
  EXPECT_EQ(stop_info().text, "");
  EXPECT_FALSE(stops([] {}));
}

TEST_F(Stop, PcHintFillsPcAndTheLastRegister) {
  stop_set_pc_hint(&hint_answer);
  JsonValue r = report_of(c9, StopReason::Internal, StopDetail{});
  // stop_report_json reports the detail as given; the hint applies in guest_stop.
  EXPECT_EQ(member(r, "pc").string, "0x00000000");
  EXPECT_TRUE(stops([&] { guest_stop(c9, StopReason::Internal, StopDetail{}); }));
  // The detail kept in stop_info() already carries the pc from the hint, so a report made from it
  // shows that pc both as "pc" and as the last register.
  r = report_of(c9, StopReason::Internal, stop_info().detail);
  EXPECT_EQ(member(r, "pc").string, "0x02001234");
  EXPECT_EQ(member(r, "r").array.at(15).string, "0x02001234");
}

TEST_F(Stop, EntryPointsMapOntoTheStop) {
  // The expected text stands beside the detail because an escape hands it over separately.
  struct Case {
    std::function<void()> stop;
    StopReason reason;
    StopDetail detail;
    const char* text;
  };
  // The arguments are mostly small and different from each other, so that two swapped ones would
  // be noticed. For example stop_return_mismatch(c9, 1, 2, 3) has to give address 1, extra 2 and
  // pc 3, while stop_flow_off_end(c9, 7) puts its one argument in both pc and address.
  const Case cases[] = {
      {[&] { stop_return_mismatch(c9, 1, 2, 3); },
       StopReason::ReturnMismatch,
       {.pc = 3, .address = 1, .extra = 2},
       "address returned to, then the caller's return address in extra"},
      {[&] { stop_not_entry(c9, 5, 6, "t"); }, StopReason::NotAnEntry, {.pc = 6, .address = 5}, "t"},
      {[&] { stop_flow_off_end(c9, 7); }, StopReason::FlowOffEnd, {.pc = 7, .address = 7}, ""},
      {[&] { stop_jump_table(c9, 9, 4, 10); }, StopReason::JumpTableRange, {.pc = 10, .value = 9, .extra = 4}, ""},
      {[&] { stop_overlay(c9, 0x0215A0C1, 12); },
       StopReason::OverlayNotResident,
       {.pc = 12, .address = 0x0215A0C1, .value = kNoOverlay},
       "the resident overlay (value) defines no function at the target"},
      {[&] { stop_undefined(c9, 13, 0xE7F000F0); },
       StopReason::UndefinedInstruction,
       {.pc = 13, .value = 0xE7F000F0},
       ""},
      {[&] { stop_unsupported(c9, 14, 15, "u"); }, StopReason::UnsupportedInstruction, {.pc = 14, .value = 15}, "u"},
      {[&] { stop_breakpoint(c9, 16); }, StopReason::Breakpoint, {.pc = 16, .address = 16}, ""},
      {[&] { stop_coprocessor(c9, 17, 18); }, StopReason::UnboundCoprocessor, {.pc = 17, .value = 18}, ""},
  };
  for (const Case& k : cases) {
    // Has to be an ASSERT: without a stop, stop_info() would still describe the case before.
    ASSERT_TRUE(stops(k.stop));
    const StopInfo& info = stop_info();
    EXPECT_EQ(info.reason, k.reason);
    EXPECT_EQ(info.detail.pc, k.detail.pc);
    EXPECT_EQ(info.detail.address, k.detail.address);
    EXPECT_EQ(info.detail.width, 0u);
    EXPECT_EQ(info.detail.value, k.detail.value);
    EXPECT_EQ(info.detail.extra, k.detail.extra);
    EXPECT_EQ(info.text, k.text) << stop_reason_name(k.reason);
  }
}

// --- the process ends: death tests ---

std::string g_hook_marker_file;

// Runs in the child, whose memory the parent never sees, so what the hook was given is passed on
// through a file.
void hook_writes_marker(const std::string& report) {
  write_text_file(g_hook_marker_file, std::format("hook saw {} reports", count_reports(report)));
}

// Starts a second stop while the first is still being handled. It builds its own context because a
// hook receives nothing but the report text.
void hook_stops_again(const std::string&) {
  Context c;
  context_init(c, 9);
  guest_stop(c, StopReason::Internal, 0x99);
}

TEST_F(Stop, StopEndsTheProcessWithTheReportOnStderrAndInTheFile) {
  std::filesystem::path folder = testing_support::fresh_folder();
  // The "reports" folder is not made here, so the stop has to create it before it can write.
  std::filesystem::path report_file = folder / "reports" / "run.json";
  g_hook_marker_file = (folder / "hook.txt").string();
  c9.r[0] = 0xCAFE;
  // The block runs in the child alone, so the report file and the hook set in it never reach the
  // parent. Stderr ends with the report's own newline and one more.
  EXPECT_EXIT(
      {
        stop_set_report_file(report_file.string());
        stop_set_hook(&hook_writes_marker);
        guest_stop(c9, StopReason::DispatchMiss, 0x02000010, 0x02345678);
      },
      ::testing::ExitedWithCode(kStopExitCode),
      ::testing::AllOf(::testing::HasSubstr("\"reason\": \"dispatch_miss\""),
                       ::testing::HasSubstr("\"address\": \"0x02345678\""), ::testing::EndsWith("}\n\n")));
  std::string written = read_text(report_file);
  // The file has the bare report without that extra newline. The parent can rebuild it because
  // r[0] was set before the child split off and so is the same in both.
  EXPECT_EQ(written,
            stop_report_json(c9, StopReason::DispatchMiss, StopDetail{.pc = 0x02000010, .address = 0x02345678}));
  EXPECT_EQ(read_text(folder / "hook.txt"), "hook saw 1 reports");
}

// Without a guard the hook would stop, run again and stop again without end. The inner stop still
// has to end the process with the same exit code.
TEST_F(Stop, AStopInsideTheHookDoesNotReportAgain) {
  EXPECT_EXIT(
      {
        stop_set_hook(&hook_stops_again);
        guest_stop(c9, StopReason::Hang, 0x10);
      },
      ::testing::ExitedWithCode(kStopExitCode),
      ::testing::Truly([](const std::string& err) { return count_reports(err) == 1; }));
}

TEST_F(Stop, TwoThreadsStoppingAtOnceReportOnce) {
  std::filesystem::path report_file = testing_support::fresh_folder() / "run.json";
  // Which thread wins, and how closely they meet, changes from run to run, so the race is tried
  // five times.
  for (int round = 0; round < 5; ++round) {
    EXPECT_EXIT(
        {
          stop_set_report_file(report_file.string());
          std::atomic<int> ready{0};
          auto stopper = [&ready](u32 cpu, StopReason reason) {
            Context c;
            context_init(c, cpu);
            ready.fetch_add(1);
            // Each thread spins until both have arrived, which brings the two calls to guest_stop
            // as close together as possible. The pcs are 0x109 and 0x107.
            while (ready.load() < 2) {
            }
            guest_stop(c, reason, 0x100 + cpu);
          };
          std::thread a(stopper, 9, StopReason::Hang);
          std::thread b(stopper, 7, StopReason::Internal);
          a.join();
          b.join();
        },
        ::testing::ExitedWithCode(kStopExitCode),
        ::testing::Truly([](const std::string& err) { return count_reports(err) == 1 && err.ends_with("}\n\n"); }));
    EXPECT_EQ(count_reports(read_text(report_file)), 1);
  }
}

TEST_F(Stop, FaultStopWritesTheSameReportWithoutAllocating) {
  std::filesystem::path report_file = testing_support::fresh_folder() / "deeper" / "run.json";
  c7.r[3] = 0x77;
  // The quotes and the newline in the text need JSON escapes, so the fault path has to escape
  // exactly as stop_report_json does for the comparison to hold.
  StopDetail detail{.pc = 0x03800100, .address = 0x0B000000, .width = 4, .text = "no memory \"here\"\n"};
  EXPECT_EXIT(
      {
        stop_set_report_file(report_file.string());
        stop_set_backtrace_provider(&fixed_backtrace);  // not called inside a signal handler
        stop_from_fault(c7, StopReason::UnmappedAccess, detail);
      },
      ::testing::ExitedWithCode(kStopExitCode), ::testing::HasSubstr("\"reason\": \"unmapped_access\""));
  // The parent has no backtrace provider and the child had one, so equal texts also show that the
  // fault path left the backtrace out.
  EXPECT_EQ(read_text(report_file), stop_report_json(c7, StopReason::UnmappedAccess, detail));
}

}  // namespace
}  // namespace mvale
