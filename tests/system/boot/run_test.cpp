// Whole runs of the fixture's boot with hand-written guest code at its entry points:
// the console lines and summary, the stop hook's report, the watchdog's hang report.
#include "run/machine_run.h"

#include <gtest/gtest.h>

#include <format>
#include <thread>

#include "../../common/json_member.h"
#include "../../common/test_support.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/option_texts.h"
#include "cpu/runtime.h"
#include "gpu/gpu_fault.h"
#include "guest_table.h"
#include "host/clock.h"
#include "install/extract.h"
#include "install/rom_verify.h"
#include "run/performance_capture.h"
#include "system/cpu_fibers.h"
#include "system/frame_pacer.h"
#include "system/save_file.h"

namespace mvale {
namespace {

using testing_support::has_member;
using testing_support::member;

const std::filesystem::path kRom = std::filesystem::path(MVALE_BINARY_DIR) / "tests/cartridge/out/fixture.nds";
// Copied into a test's own folder by SetUp, so a test may break a table without touching the
// source tree.
const std::filesystem::path kHints = std::filesystem::path(MVALE_SOURCE_DIR) / "knowledge/hints";

// What the ARM9's guest code does in a run; arm9_entry has one case per value.
enum class Arm9Program {
  poll,
  spin,
  unbound_swi,
  host_fault,
  busy_frames,
  save_then_stop,
  unblock_save_then_spin,
  request_stop,
  long_gpu_wait
};
// Set before run_machine. A death test's child process starts with the value its parent had set.
Arm9Program g_program = Arm9Program::poll;
// Read from the ROM header in SetUp; it is also the address the programs give for their accesses
// and loop back-edges.
u32 g_arm9_entry = 0;
// Volatile, so the compiler cannot see that a constant bad address is written and drop the store.
volatile std::uintptr_t g_host_fault_address = 0x10;  // below every mapping: a bug of the host side
std::filesystem::path g_blocking_folder;              // squats on a save's .tmp name until the guest removes it

// Runs as the guest function at the ARM9's entry point. A looping case never returns: its run ends
// from outside, by the frame limit, the stop flag or the watchdog.
u32 arm9_entry(Context& c) {
  switch (g_program) {
    case Arm9Program::poll:
      // Reads VCOUNT, the ARM9 register in kCensus, then parks on it; g_arm9_entry is the
      // back-edge the summary names.
      io_read(c, 0x04000006, 2, g_arm9_entry);
      for (;;) poll_wait(c, static_cast<u32>(PollKind::vcount), 0x04000006, g_arm9_entry);
    case Arm9Program::spin: {
      // Each step writes a volatile, which keeps the compiler from dropping the endless loop.
      // Without a wait inside, the scheduler never gets control back and the watchdog has to end
      // the run.
      volatile u32 spins = 0;
      for (;;) spins = spins + 1;  // translated code that never parks
    }
    // SWI 2Ah has no binding, so the call ends the run with an unbound_swi stop.
    case Arm9Program::unbound_swi: guest_swi(c, 0x2A, 0x2A, g_arm9_entry + 8, g_arm9_entry + 12); return 0;
    case Arm9Program::request_stop:
      // As the App asks a run to end: the loop returns at its next look.
      current_machine()->stop.store(1);
      for (;;) poll_wait(c, static_cast<u32>(PollKind::vcount), 0x04000006, g_arm9_entry);
    case Arm9Program::busy_frames:
      // Host work in each frame for the sampler to find, done in this function's own
      // code: time spent in the clock's vDSO would leave no frame to attribute.
      for (u64 frame = ~u64{0};;) {
        // Works once per frame; the other wake-ups of the wait go straight back to waiting.
        if (current_machine()->frames != frame) {
          frame = current_machine()->frames;
          volatile u64 work = 0;
          for (u64 i = 0; i < 3'000'000; ++i) work = work + i;
        }
        io_read(c, 0x04000006, 2, g_arm9_entry);
        poll_wait(c, static_cast<u32>(PollKind::vcount), 0x04000006, g_arm9_entry);
      }
    case Arm9Program::host_fault: *reinterpret_cast<volatile u32*>(g_host_fault_address) = 1; return 0;
    case Arm9Program::long_gpu_wait: {
      // As the composer waits for a slot the presenter holds: a bounded wait of the
      // thread that has a GPU fault hook, longer than the watchdog's time.
      set_gpu_fault_hook([](const std::string&) {});
      {
        // The scope closes before the hook is taken away, so it covers the whole sleep and nothing
        // after it.
        const GpuWaitScope waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      set_gpu_fault_hook(nullptr);
      current_machine()->stop.store(1);
      for (;;) poll_wait(c, static_cast<u32>(PollKind::vcount), 0x04000006, g_arm9_entry);
    }
    case Arm9Program::unblock_save_then_spin: {
      // Removed from inside the guest, so the writer's first attempt has already failed and its
      // next is 60 seconds away.
      std::filesystem::remove(g_blocking_folder);
      volatile u32 spins = 0;
      for (;;) spins = spins + 1;
    }
    case Arm9Program::save_then_stop:
      // As a page program that finished after the last VBlank.
      current_machine()->card.flash[5] = 0x42;
      // The byte is stored directly, not through SPI, so the flag that marks a changed image must
      // be set by hand.
      current_machine()->card.flash_changed = true;
      guest_swi(c, 0x2A, 0x2A, g_arm9_entry + 8, g_arm9_entry + 12);
      return 0;
  }
  return 0;
}

// Halts again whenever an interrupt wakes it, so the ARM7 does no work of its own in a run.
u32 arm7_entry(Context& c) {
  for (;;) cpu_halt(*current_machine(), Cpu::arm7);
}

// Two registers the hand-written programs touch (VCOUNT) or not (the ARM7's IME).
constexpr const char* kCensus = "cpu\taddress\tloads\tstores\narm9\t0x04000006\t1\t0\narm7\t0x04000208\t1\t1\n";

// Keeps the order of the text, so comparing the result also checks where a member stands.
std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> keys;
  for (const JsonMember& m : v.members) keys.push_back(m.key);
  return keys;
}

// The run summary's members in their order, with the stop report and the profile where they stand.
std::vector<std::string> summary_keys(bool stop, bool profile) {
  // With a stop, "progress" is at index 3 and "host" goes in at 4; without one they are at 2 and
  // 3. Callers add "ok" at the end and, for a report read from disk, "command" at the front.
  std::vector<std::string> keys = {"outcome", "survey"};
  if (stop) keys.push_back("stop");
  for (const char* key : {"progress",
                          "cpus",
                          "checks",
                          "overlays_loaded",
                          "overlays",
                          "overlays_without_a_passing_check",
                          "bindings",
                          "events_by_source",
                          "swi_hits",
                          "devices",
                          "microphone",
                          "hardware",
                          "frontier",
                          "io_accesses",
                          "first_frame",
                          "watch",
                          "timer_writes",
                          "snapshots",
                          "marks_every_100_frames",
                          "frame_cost",
                          "video"})
    keys.insert(keys.end(), key);
  // "host" follows "progress".
  keys.insert(keys.begin() + (stop ? 4 : 3), "host");
  if (profile) keys.push_back("profile");
  keys.insert(keys.end(), {"dispatch_targets_dropped", "dispatch_targets_taken"});
  return keys;
}

// Sets up an installed game in a fresh folder from the fixture ROM, with the shipped hints and a
// two-row census, and binds the guest functions to the ROM's entry points. A test picks g_program,
// then calls run_machine.
class Run : public ::testing::Test {
 protected:
  // Each test its own game folder: ctest runs the tests of this binary in parallel.
  void SetUp() override {
    game = testing_support::fresh_folder() / "game";
    JsonWriter summary;
    summary.begin_object();
    // Swallows what the extraction prints; the capture must be closed again here, as gtest allows
    // one at a time.
    testing::internal::CaptureStderr();
    extract_rom(paths(), summary);
    testing::internal::GetCapturedStderr();
    summary.end_object();
    std::filesystem::create_directories(game / "knowledge/hints");
    std::filesystem::copy(kHints, game / "knowledge/hints",
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    write_text_file(game / "knowledge/io_registers.tsv", kCensus);
    const SupportedRom rom = find_supported_rom(paths());
    g_arm9_entry = rom.header.binary(Cpu::arm9).entry;
    // Static locals register and install once per process, though SetUp runs for each test:
    // registering again would put a second entry for the same address in the list. This holds
    // because each test uses the same ROM and so the same entry addresses.
    static const testing_support::GuestFunction arm9(9, g_arm9_entry, &arm9_entry);
    static const testing_support::GuestFunction arm7(7, rom.header.binary(Cpu::arm7).entry, &arm7_entry);
    static const bool installed = (testing_support::install_test_tables(), true);
    (void)installed;
  }
  static InstallPaths paths() { return install_paths(game, kRom); }
  static std::string file_text(const std::filesystem::path& path) {
    Bytes bytes = read_file(path, 1 << 24);
    return std::string(bytes.begin(), bytes.end());
  }
  static std::filesystem::path game;
};
std::filesystem::path Run::game;

TEST_F(Run, AFrameLimitedRunEndsOkWithItsConsoleLines) {
  g_program = Arm9Program::poll;
  RunConfig config;
  config.frames = 10;
  JsonWriter out;
  // run_machine adds members to an object that the caller opens and, after it returns, closes.
  out.begin_object();
  testing::internal::CaptureStderr();
  int result = run_machine(paths(), config, out);
  std::string console = testing::internal::GetCapturedStderr();
  out.end_object();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(console.starts_with("run: booted; ")) << console;
  EXPECT_NE(console.find("\nrun: 10 frames, 0.163 virtual s, "), std::string::npos) << console;
  JsonValue summary = parse_json(out.text());
  std::vector<std::string> keys = summary_keys(false, false);
  keys.push_back("ok");
  EXPECT_EQ(keys_of(summary), keys);
  EXPECT_EQ(member(summary, "outcome").string, "frames_completed");
  EXPECT_TRUE(member(summary, "ok").boolean);
  const JsonValue& progress = member(summary, "progress");
  EXPECT_EQ(member(progress, "frames").number, 10);
  EXPECT_EQ(member(progress, "frames_requested").number, 10);
  EXPECT_EQ(member(member(progress, "livelock"), "verdict").string, "advancing");
  // No frame has RAM standing still for 16 frames yet: the check ran at most once.
  EXPECT_LE(member(member(progress, "livelock"), "checks").number, 1);
  const JsonValue& cpus = member(summary, "cpus");
  ASSERT_EQ(cpus.array.size(), 2u);
  EXPECT_EQ(member(cpus.array[0], "state").string, "polling a loop");
  // The address is the back-edge argument the program gives to poll_wait.
  EXPECT_EQ(member(cpus.array[0], "polling").string,
            std::format("vcount at 0x04000006 (loop back-edge 0x{:08x})", g_arm9_entry));
  EXPECT_EQ(member(cpus.array[1], "state").string, "halted until an interrupt");
  EXPECT_FALSE(has_member(cpus.array[1], "polling"));
  // VCOUNT is implemented and polled; the ARM7's IME is implemented and never touched.
  const JsonValue& hardware = member(summary, "hardware");
  // One group per census row: VCOUNT falls under display, IME under interrupts.
  EXPECT_EQ(keys_of(hardware), (std::vector<std::string>{"display", "interrupts"}));
  EXPECT_EQ(member(member(hardware, "display"), "hit_by_the_run").number, 1);
  EXPECT_EQ(member(member(hardware, "interrupts"), "implemented").number, 1);
  EXPECT_EQ(member(member(hardware, "interrupts"), "hit_by_the_run").number, 0);
  EXPECT_EQ(current_machine(), nullptr);
}

// With no frame limit set, the guest's stop flag ends the run. Without a play link that is
// reported as virtual_time_limit with result 1; ABoundedGpuWaitOfTheEmulationThreadIsNoHang sets
// the same flag with a link and gets player_exit and 0.
TEST_F(Run, AStopRequestWithoutAPlayLinkEndsAtTheVirtualTimeLimitAndIsNotOk) {
  g_program = Arm9Program::request_stop;
  RunConfig config;
  JsonWriter out;
  out.begin_object();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_machine(paths(), config, out), 1);
  testing::internal::GetCapturedStderr();
  out.end_object();
  JsonValue summary = parse_json(out.text());
  EXPECT_EQ(member(summary, "outcome").string, "virtual_time_limit");
  EXPECT_FALSE(member(summary, "ok").boolean);
  EXPECT_EQ(member(member(summary, "events_by_source"), "per_frame_line").number, 0);
}

TEST_F(Run, ASummaryFailureReachesTheCallerWithTheDiagnosticsUndone) {
  g_program = Arm9Program::poll;
  // The header lacks the stores column. The table is read for the summary, after the frames have
  // run, so the failure comes out of run_machine to the caller with the object still open.
  write_text_file(game / "knowledge/io_registers.tsv", "cpu\taddress\tloads\n");
  RunConfig config;
  config.frames = 2;
  JsonWriter out;
  out.begin_object();
  testing::internal::CaptureStderr();
  EXPECT_EQ(testing_support::failure_of([&] { run_machine(paths(), config, out); }), "incomplete I/O census header");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(current_machine(), nullptr);
  write_text_file(game / "knowledge/io_registers.tsv", kCensus);
}

TEST_F(Run, AProfiledRunAttributesHostSamplesToTheGuestFunction) {
  g_program = Arm9Program::busy_frames;
  RunConfig config;
  // Samples come on the host's clock: enough frames that a machine busy with other work still yields some.
  config.frames = 120;
  config.profile = true;
  JsonWriter out;
  out.begin_object();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_machine(paths(), config, out), 0);
  testing::internal::GetCapturedStderr();
  out.end_object();
  JsonValue summary = parse_json(out.text());
  std::vector<std::string> keys = summary_keys(false, true);
  keys.push_back("ok");
  EXPECT_EQ(keys_of(summary), keys);
  const JsonValue& samples = member(member(summary, "profile"), "samples");
  EXPECT_GT(member(samples, "total").number, 10);
  const JsonValue& guest = member(samples, "top_guest_functions");
  ASSERT_GE(guest.array.size(), 1u);
  // The first entry is the one with the most samples: the ARM9 works in each frame while the ARM7
  // halts.
  EXPECT_EQ(member(guest.array[0], "cpu").string, "arm9");
  EXPECT_EQ(member(guest.array[0], "function").string, std::format("0x{:08x}", g_arm9_entry));
  const JsonValue& timing = member(member(summary, "profile"), "timing");
  EXPECT_GT(member(timing, "guest_slices_seconds").number, 0);
  EXPECT_LE(member(timing, "guest_slices_seconds").number, member(timing, "loop_seconds").number * 1.5);
  // The test program keeps its symbol table: its own functions are named.
  for (const JsonValue& f : member(samples, "top_runtime_functions").array)
    EXPECT_NE(member(f, "function").string, "(no link map)") << member(f, "rva").string;
}

// Connects a capture thread to a paced run: run_machine attaches the machine, the callback starts
// the thread, and the thread is joined after the run before its results are read.
TEST_F(Run, APerformanceCaptureOfAPacedRunWritesItsReport) {
  g_program = Arm9Program::poll;
  const std::filesystem::path debug = game / "data/local/debug";
  std::filesystem::remove_all(debug);
  FramePacer pacer;
  pacer_start(pacer, true);
  // The App and presenter as the capture sees them: a fake presenter that passes once a look.
  struct Capture {
    PerformanceCaptureLink link;
    std::thread thread;
    u64 looks = 0;
  } capture;
  capture.link.pacer = &pacer;
  // Totals grow with each call, by 10 passes and 20 ms a look. The report takes the difference of
  // two looks, so it must show 10 passes with a mean of 20 / 10 = 2 ms.
  capture.link.presenter_stats = [&capture] {
    ++capture.looks;
    return PresenterPassStats{capture.looks * 10, capture.looks * 5, static_cast<double>(capture.looks) * 20.0};
  };
  capture.link.has_emulation_thread = true;
  // run_machine runs the guest on the calling thread, so this is the thread to sample.
  capture.link.emulation_thread = pthread_self();
  capture.link.debug_folder = debug;
  PlayLink link;
  link.pacer = &pacer;
  link.first_save_image = Bytes(kBackupFlashSize, 0xFF);
  link.user = &capture;
  // Captures nothing and gets its state through link.user. It starts the thread once a machine is
  // there to look at.
  link.on_machine_attached = [](Machine&, void* user) {
    auto& c = *static_cast<Capture*>(user);
    // Set before the thread starts, so the thread cannot find the flag still clear.
    c.link.running = true;
    c.thread = std::thread([&c] { performance_capture_thread(c.link); });
  };
  RunConfig config;
  config.frames = 30;
  config.play_link = &link;
  JsonWriter out;
  out.begin_object();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_machine(paths(), config, out), 0);
  testing::internal::GetCapturedStderr();
  out.end_object();
  // The run is over: the sampling ends by itself.
  capture.thread.join();
  // The join comes first: the capture thread writes its outcome into the link, and that is final
  // once the thread has ended.
  EXPECT_FALSE(capture.link.running.load());
  EXPECT_EQ(capture.link.error, "");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(debug)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // Compares the shape, as the digits come from the clock: after "perf_" (5 characters) and eight
  // date digits, index 13 is the underscore before the time.
  EXPECT_TRUE(name.size() == std::string("perf_20260314_150926.json").size() && name.starts_with("perf_2") &&
              name.ends_with(".json") && name[13] == '_')
      << name;
  EXPECT_EQ(capture.link.result, display_path(files[0]));
  const JsonValue report = parse_json(file_text(files[0]));
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"command", "taken_at", "seconds", "vblanks", "vblanks_expected",
                                                       "vblank_lateness_us", "hitches", "threads", "presenter",
                                                       "emulation_thread_samples", "not_measured"}));
  EXPECT_GT(member(report, "vblanks").number, 0);
  EXPECT_GT(member(member(report, "threads"), "emulation_cpu_seconds").number, 0);
  EXPECT_EQ(member(member(report, "presenter"), "passes").number, 10);
  EXPECT_EQ(member(member(report, "presenter"), "pass_ms_mean").number, 2);
  EXPECT_GT(member(member(report, "emulation_thread_samples"), "samples").number, 0);
}

TEST(RunOptions, TheRtcStartAndTheTouchTraceFrames) {
  EXPECT_EQ(rtc_start_seconds("2000-01-01T00:00:00"), 0);
  EXPECT_EQ(rtc_start_seconds("2000-01-02"), 86400);
  // 2000 is a leap year, so 366 days lie before 2001.
  EXPECT_EQ(rtc_start_seconds("2001-01-01T00:00:01"), 366 * 86400 + 1);
  // The last second of 29 February touches 1 March, so the leap day is counted.
  EXPECT_EQ(rtc_start_seconds("2024-02-29T23:59:59"), rtc_start_seconds("2024-03-01") - 1);
  // A text of the wrong shape or a year outside 2000 to 2099 gets this sentence; a well-formed
  // date or time that does not exist gets the other, with the text in it. 2100-02-29 is both, and
  // the year is judged first.
  const char* kFormat = "--rtc wants YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS between 2000 and 2099";
  struct Case {
    const char* text;
    std::string failure;
  };
  const Case cases[] = {
      {"1999-12-31", kFormat},
      {"2024-02-29 10:00:00", kFormat},
      {"2024-2-29", kFormat},
      {"20a4-02-01", kFormat},
      {"2023-02-29", "--rtc invalid date or time '2023-02-29'"},
      {"2100-02-29", kFormat},
      {"2000-13-01", "--rtc invalid date or time '2000-13-01'"},
      {"2000-04-31", "--rtc invalid date or time '2000-04-31'"},
      {"2000-01-01T24:00:00", "--rtc invalid date or time '2000-01-01T24:00:00'"},
      {"2000-01-01T00:60:00", "--rtc invalid date or time '2000-01-01T00:60:00'"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(testing_support::failure_of([&] { rtc_start_seconds(k.text); }), k.failure) << k.text;
  // 31 days of January and 28 of February lie before it.
  EXPECT_EQ(rtc_start_seconds("2000-02-29"), 59 * 86400);  // 2000 is divisible by 400

  EXPECT_EQ(touch_trace_frame_range(""), (std::pair<u64, u64>{1, 1'000'000}));
  EXPECT_EQ(touch_trace_frame_range("10-20"), (std::pair<u64, u64>{10, 20}));
  EXPECT_EQ(testing_support::failure_of([] { touch_trace_frame_range("10"); }), "--touch-trace-frames wants A-B");
  EXPECT_EQ(testing_support::failure_of([] { touch_trace_frame_range("20-10"); }),
            "--touch-trace-frames range is reversed");
  EXPECT_EQ(testing_support::failure_of([] { touch_trace_frame_range("1-x"); }), "invalid number 'x'");
}

// Rounds up and never falls below one: 101 ms gives 2 checks, 50 ms gives 1, and 0 ms still gives
// 1.
TEST_F(Run, TheWatchdogAllowsOneCheckPer100Milliseconds) {
  EXPECT_EQ(watchdog_checks(5000), 50u);
  EXPECT_EQ(watchdog_checks(50), 1u);
  EXPECT_EQ(watchdog_checks(0), 1u);
  EXPECT_EQ(watchdog_checks(101), 2u);
}

using RunDeath = Run;

// EXPECT_EXIT runs the statement in a child process, so what the run changes in memory is lost to
// the test. The child's exit code, its stderr and the files it writes are what can be checked.
TEST_F(RunDeath, CodeThatNeverWaitsEndsInTheHangReportNamingItsFunction) {
  // Removed first, so the report read below is the one this run's child wrote.
  std::filesystem::remove(game / "data/local/reports/run.json");
  g_program = Arm9Program::spin;
  RunConfig config;
  config.watchdog_ms = 300;
  JsonWriter out;
  out.begin_object();
  // The stack line must name the guest function and an offset in it, though spin never returns to
  // the scheduler: the name comes from the host stack.
  EXPECT_EXIT(run_machine(paths(), config, out), testing::ExitedWithCode(kStopExitCode),
              std::format("\n\\{{\n  \"hang\": \\{{\n    \"message\": \"no progress: .*\"no_progress_ms\": 300,.*"
                          "\"host_stack_guest_functions\": \\[\n      \"arm9 0x{:08x} \\+0x[0-9a-f]+\"",
                          g_arm9_entry));
  const JsonValue report = parse_json(file_text(game / "data/local/reports/run.json"));
  std::vector<std::string> keys = summary_keys(true, false);
  // The report on disk opens with "command", which the summary written into out does not have.
  keys.insert(keys.begin(), "command");
  keys.push_back("ok");
  EXPECT_EQ(keys_of(report), keys);
  EXPECT_EQ(member(report, "outcome").string, "hang");
  const JsonValue& hang = member(member(report, "stop"), "hang");
  EXPECT_EQ(member(hang, "no_progress_ms").number, 300);
  EXPECT_EQ(member(hang, "cpus").array.size(), 2u);
  EXPECT_EQ(member(member(hang, "cpus").array[0], "state").string, "running or ready");
  EXPECT_FALSE(member(report, "ok").boolean);
}

// The probe hangs the hang report itself. The process must still end with the stop's exit code, so
// something other than the reporting path has to end it; the pattern asks just for the boot line.
TEST_F(RunDeath, AHangReportThatNeverComesEndsTheProcessByTheDeadline) {
  g_program = Arm9Program::spin;
  JsonWriter out;
  out.begin_object();
  EXPECT_EXIT(
      {
        set_hang_report_probe([] {
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        RunConfig config;
        config.watchdog_ms = 300;
        run_machine(paths(), config, out);
      },
      testing::ExitedWithCode(kStopExitCode), "run: booted");
}

// The guest's bad write is reported as a stop, and the stop hook then makes a bad write of its
// own. The second fault must not start a second report: one line says so and, as the closing $
// demands, nothing follows it.
TEST_F(RunDeath, AFaultWhileAHostFaultIsReportedEndsWithWhatIsSafe) {
  g_program = Arm9Program::host_fault;
  JsonWriter out;
  out.begin_object();
  EXPECT_EXIT(
      {
        PlayLink link;
        link.first_save_image = Bytes(kBackupFlashSize, 0xFF);
        link.on_run_stopped = [](const std::string&, void*) {
          *reinterpret_cast<volatile u32*>(g_host_fault_address) = 2;
        };
        RunConfig config;
        config.play_link = &link;
        run_machine(paths(), config, out);
      },
      testing::ExitedWithCode(kStopExitCode),
      "the host faulted outside the guest address spaces.*\nrun: the host faulted again while the stop of a host "
      "fault was reported\n$");
}

TEST_F(RunDeath, AStopIsReportedOnceThroughTheHook) {
  std::filesystem::remove(game / "data/local/reports/run.json");
  g_program = Arm9Program::unbound_swi;
  RunConfig config;
  JsonWriter out;
  out.begin_object();
  EXPECT_EXIT(run_machine(paths(), config, out), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"unbound_swi\".*\"value\": \"0x0000002a\"");
  const std::string text = file_text(game / "data/local/reports/run.json");
  const JsonValue report = parse_json(text);
  EXPECT_EQ(member(report, "command").string, "run");
  EXPECT_EQ(member(report, "outcome").string, "stopped");
  EXPECT_EQ(member(member(member(report, "stop"), "guest_stop"), "reason").string, "unbound_swi");
  EXPECT_EQ(report.members.back().key, "ok");
  EXPECT_FALSE(member(report, "ok").boolean);
  EXPECT_FALSE(has_member(report, "profile"));
  EXPECT_FALSE(std::filesystem::exists(game / "data/local/reports/stop.json"));
}

// Each broken table fails the boot after the machine exists: the run ends as a stop does.
TEST_F(RunDeath, ABootThatFailsOnABrokenHintTableEndsInTheRunReport) {
  struct Case {
    const char* table;
    const char* text;
    const char* message_end;
  };
  // One row breaks one table: a header without the name column, a table without the thread_current
  // row, and a kind of entry that does not exist.
  const Case cases[] = {
      {"bindings.tsv", "cpu\taddress\tkind\n", "bindings.tsv: needs the columns cpu, address, kind and name"},
      {"system_state.tsv", "key\tcpu\tvalue\tevidence\nirq_handler_pointer\tarm9\t0x3ffc\t-\n",
       "system_state.tsv has no row 'thread_current' for the ARM9"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\tevidence\nnibble\tarm9\t0x02000000\t1\t-\n",
       "boot_state.tsv: unknown kind 'nibble'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::filesystem::path table = game / "knowledge/hints" / c.table;
    // Kept to be put back after the row, so the next one fails on its own table and not on this
    // one.
    const std::string shipped = file_text(table);
    write_text_file(table, c.text);
    std::filesystem::remove(game / "data/local/reports/run.json");
    JsonWriter out;
    out.begin_object();
    // The pattern is anchored at both ends: the failure object comes first, then the front end's
    // line, with no "run: booted" line before them.
    EXPECT_EXIT(
        {
          PlayLink link;
          link.first_save_image = Bytes(kBackupFlashSize, 0xFF);
          link.on_run_stopped = [](const std::string& report, void*) {
            std::fprintf(stderr, "the App was told: %s\n",
                         report.find("boot_failure") != std::string::npos ? "boot" : "?");
          };
          RunConfig config;
          config.play_link = &link;
          run_machine(paths(), config, out);
        },
        testing::ExitedWithCode(kStopExitCode),
        std::format("^\\{{\n  \"boot_failure\": \\{{\n    \"message\": \".*{}\"\n  \\}}\n\\}}\n\n"
                    "the App was told: boot\n$",
                    c.message_end));
    write_text_file(table, shipped);
    const JsonValue report = parse_json(file_text(game / "data/local/reports/run.json"));
    std::vector<std::string> keys = summary_keys(true, false);
    keys.insert(keys.begin(), "command");
    keys.push_back("ok");
    EXPECT_EQ(keys_of(report), keys);
    EXPECT_EQ(member(report, "outcome").string, "stopped");
    EXPECT_TRUE(member(member(member(report, "stop"), "boot_failure"), "message").string.ends_with(c.message_end));
    // The boot failed before a frame was run, yet the summary has its full set of members, as the
    // machine already existed.
    EXPECT_EQ(member(member(report, "progress"), "frames").number, 0);
    EXPECT_FALSE(member(report, "ok").boolean);
  }
}

// Before the machine exists there is nothing to report on: the caller gets the sentence.
TEST_F(Run, ABootWithoutItsRomIsAFailureOfTheCaller) {
  RunConfig config;
  JsonWriter out;
  out.begin_object();
  const std::string message =
      testing_support::failure_of([&] { run_machine(install_paths(game, game / "missing.nds"), config, out); });
  EXPECT_NE(message.find("missing.nds"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(game / "data/local/reports/run.json"));
  EXPECT_EQ(current_machine(), nullptr);
}

// The summary needs the census; without it the report shrinks to the stop and the reason there is
// no summary.
TEST_F(RunDeath, AStopWithoutTheCensusTableWritesTheReducedReport) {
  std::filesystem::remove(game / "data/local/reports/run.json");
  std::filesystem::remove(game / "knowledge/io_registers.tsv");
  g_program = Arm9Program::unbound_swi;
  RunConfig config;
  JsonWriter out;
  out.begin_object();
  EXPECT_EXIT(run_machine(paths(), config, out), testing::ExitedWithCode(kStopExitCode), "unbound_swi");
  write_text_file(game / "knowledge/io_registers.tsv", kCensus);
  const JsonValue report = parse_json(file_text(game / "data/local/reports/run.json"));
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"command", "outcome", "stop", "summary_failure", "ok"}));
  EXPECT_EQ(member(member(member(report, "stop"), "guest_stop"), "reason").string, "unbound_swi");
  EXPECT_NE(member(report, "summary_failure").string.find("io_registers.tsv"), std::string::npos);
  EXPECT_FALSE(member(report, "ok").boolean);
}

// The guest stores the byte and stops at once, so no VBlank comes between to pass the change to
// the writer: the stop's own path must do it.
TEST_F(RunDeath, AStopWritesWhatTheGameSavedSinceTheLastVblankBeforeTheProcessEnds) {
  const std::filesystem::path save = game / "data/user/save/marrowvale.sav";
  std::filesystem::remove(save);
  g_program = Arm9Program::save_then_stop;
  JsonWriter out;
  out.begin_object();
  EXPECT_EXIT(
      {
        SaveWriter writer(save, 500, 10'000);  // in the child: a thread does not survive the fork
        PlayLink link;
        link.save_writer = &writer;
        link.first_save_image = read_save_file(save, false);
        RunConfig config;
        config.play_link = &link;
        run_machine(paths(), config, out);
      },
      testing::ExitedWithCode(kStopExitCode), "unbound_swi");
  Bytes image = read_save_file(save, true);
  EXPECT_EQ(image[5], 0x42);
  // With no file on disk, read_save_file(save, false) gave an image of FFh bytes to start from, so
  // a byte the guest did not touch is still 0xFF.
  EXPECT_EQ(image[4], 0xFF);
  // The image is written under the .tmp name first; none may remain after a finished save.
  EXPECT_FALSE(std::filesystem::exists(game / "data/user/save/marrowvale.sav.tmp"));
}

TEST_F(RunDeath, AHangGivesTheImageTheWriterHoldsItsFinalAttempt) {
  const std::filesystem::path save = game / "data/user/save/marrowvale.sav";
  std::filesystem::remove(save);
  // A folder with the .tmp name makes the writer's attempts fail until the guest removes it.
  g_blocking_folder = game / "data/user/save/marrowvale.sav.tmp";
  std::filesystem::create_directories(g_blocking_folder);
  g_program = Arm9Program::unblock_save_then_spin;
  JsonWriter out;
  out.begin_object();
  // The order matters: the image is requested, the first attempt fails on the folder, and the run
  // starts after that. The guest then removes the folder and spins, and with retries 60 s apart
  // the hang at 300 ms has to make the last attempt.
  EXPECT_EXIT(
      {
        SaveWriter writer(save, 60'000, 60'000);  // no retry before the hang
        writer.request(Bytes(kSaveFileSize, 0x33));
        while (writer.stats().failures == 0) std::this_thread::yield();
        PlayLink link;
        link.save_writer = &writer;
        link.first_save_image = Bytes(kSaveFileSize, 0xFF);
        RunConfig config;
        config.watchdog_ms = 300;
        config.play_link = &link;
        run_machine(paths(), config, out);
      },
      testing::ExitedWithCode(kStopExitCode), "\"hang\"");
  // 0x33 is the writer's pending image; 0xFF would be the one the machine started with.
  EXPECT_EQ(read_save_file(save, true), Bytes(kSaveFileSize, 0x33));
}

// The front end may wait for the player once it hears of the end: by then the save and
// run.json are on disk. After a hang it lifts the deadline, and the process lives on
// until the front end returns.
TEST_F(RunDeath, TheFrontEndHearsOfAStopOnlyOnceTheSaveAndTheReportAreWritten) {
  const std::filesystem::path save = game / "data/user/save/marrowvale.sav";
  std::filesystem::remove(save);
  std::filesystem::remove(game / "data/local/reports/run.json");
  g_program = Arm9Program::save_then_stop;
  JsonWriter out;
  out.begin_object();
  // The hook checks the disk from inside the child, while the process is still alive, and prints
  // what it found; the $ makes its line the last output.
  EXPECT_EXIT(
      {
        SaveWriter writer(save, 500, 10'000);
        PlayLink link;
        link.save_writer = &writer;
        link.first_save_image = read_save_file(save, false);
        link.user = &game;
        link.on_run_stopped = [](const std::string& report, void* user) {
          const std::filesystem::path& folder = *static_cast<std::filesystem::path*>(user);
          const bool saved = read_save_file(folder / "data/user/save/marrowvale.sav", false)[5] == 0x42;
          const bool reported = std::filesystem::exists(folder / "data/local/reports/run.json");
          std::fprintf(stderr, "front end: saved %d, reported %d, %s\n", saved, reported,
                       report.find("unbound_swi") != std::string::npos ? "the stop" : "?");
        };
        RunConfig config;
        config.play_link = &link;
        run_machine(paths(), config, out);
      },
      testing::ExitedWithCode(kStopExitCode), "front end: saved 1, reported 1, the stop\n$");
}

TEST_F(RunDeath, AfterAHangTheFrontEndMayOutliveTheDeadlineOnceTheSaveIsWritten) {
  const std::filesystem::path save = game / "data/user/save/marrowvale.sav";
  std::filesystem::remove(save);
  std::filesystem::remove(game / "data/local/reports/run.json");
  g_blocking_folder = game / "data/user/save/marrowvale.sav.tmp";
  std::filesystem::create_directories(g_blocking_folder);
  g_program = Arm9Program::unblock_save_then_spin;
  JsonWriter out;
  out.begin_object();
  // The save fails until the guest removes the folder, as in
  // AHangGivesTheImageTheWriterHoldsItsFinalAttempt, so the hook's line also shows that the final
  // attempt came before the hook.
  EXPECT_EXIT(
      {
        SaveWriter writer(save, 60'000, 60'000);
        writer.request(Bytes(kSaveFileSize, 0x33));
        while (writer.stats().failures == 0) std::this_thread::yield();
        PlayLink link;
        link.save_writer = &writer;
        link.first_save_image = Bytes(kSaveFileSize, 0xFF);
        link.user = &game;
        link.on_run_stopped = [](const std::string& report, void* user) {
          const std::filesystem::path& folder = *static_cast<std::filesystem::path*>(user);
          const bool saved = read_save_file(folder / "data/user/save/marrowvale.sav", false)[0] == 0x33;
          const bool reported = std::filesystem::exists(folder / "data/local/reports/run.json");
          // Called before the sleep: with the deadline still running, the process would end before
          // the line below is printed.
          lift_hang_deadline();
          // As a message box the player leaves open past the deadline.
          std::this_thread::sleep_for(std::chrono::milliseconds(5500));
          std::fprintf(stderr, "front end: saved %d, reported %d, %s, past the deadline\n", saved, reported,
                       report.find("\"no_progress_ms\"") != std::string::npos ? "the hang" : "?");
        };
        RunConfig config;
        config.watchdog_ms = 300;
        config.play_link = &link;
        run_machine(paths(), config, out);
      },
      testing::ExitedWithCode(kStopExitCode), "front end: saved 1, reported 1, the hang, past the deadline\n$");
}

TEST_F(Run, TheFrontEndSeesEachVblank) {
  g_program = Arm9Program::poll;
  struct Seen {
    std::vector<u64> frames;
  } seen;
  PlayLink link;
  link.first_save_image = Bytes(kSaveFileSize, 0xFF);
  link.user = &seen;
  // The frame is already counted when the hook runs, so the first call sees 1 and the last of four
  // sees 4.
  link.on_vblank = [](Machine& m, void* user) { static_cast<Seen*>(user)->frames.push_back(m.frames); };
  RunConfig config;
  config.frames = 4;
  config.play_link = &link;
  JsonWriter out;
  out.begin_object();
  testing::internal::CaptureStderr();
  const int code = run_machine(paths(), config, out);
  testing::internal::GetCapturedStderr();
  out.end_object();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen.frames, (std::vector<u64>{1, 2, 3, 4}));
  EXPECT_TRUE(member(parse_json(out.text()), "ok").boolean);
}

// The guest blocks the thread for 1500 ms, five times the watchdog's 300 ms, inside a
// GpuWaitScope. The watchdog must let that pass, and the stop flag set afterwards ends the run
// normally.
TEST_F(Run, ABoundedGpuWaitOfTheEmulationThreadIsNoHang) {
  g_program = Arm9Program::long_gpu_wait;
  PlayLink link;
  link.first_save_image = Bytes(kSaveFileSize, 0xFF);
  RunConfig config;
  config.watchdog_ms = 300;
  config.play_link = &link;
  JsonWriter out;
  out.begin_object();
  testing::internal::CaptureStderr();
  const int code = run_machine(paths(), config, out);
  const std::string err = testing::internal::GetCapturedStderr();
  out.end_object();
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err.find("\"hang\""), std::string::npos) << err;
  // With a play link, a raised stop flag counts as the player leaving.
  EXPECT_EQ(member(parse_json(out.text()), "outcome").string, "player_exit");
}

// The pattern's address 0x00000010 is g_host_fault_address. The fault must be told apart from a
// guest access: its address lies outside the guest spaces, hence the reason internal.
TEST_F(RunDeath, AHostFaultOutsideTheGuestSpacesIsAnInternalStop) {
  g_program = Arm9Program::host_fault;
  RunConfig config;
  JsonWriter out;
  out.begin_object();
  EXPECT_EXIT(run_machine(paths(), config, out), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"internal\".*\"address\": \"0x00000010\".*the host faulted outside the guest address "
              "spaces");
  // Out of the signal's context, the stop took every stop's road.
  const JsonValue report = parse_json(file_text(game / "data/local/reports/run.json"));
  EXPECT_EQ(member(report, "outcome").string, "stopped");
  EXPECT_EQ(member(member(member(report, "stop"), "guest_stop"), "reason").string, "internal");
}

}  // namespace
}  // namespace mvale
