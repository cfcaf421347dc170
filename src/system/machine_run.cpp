/*
 * Runs one machine from boot to its JSON summary and reports how the run ended. run_machine boots
 * it, installs the fault and stop hooks, starts the watchdog and an optional sampler, calls
 * run_emulation, and joins the helpers before it reads the results. The atomic RunContext::stopped
 * ties the threads together: it ends the helpers, and it lets either a stop or a hang write the
 * report, whichever sets it first. remove_run_diagnostics undoes the hooks after success and after
 * an exception, and has to come before the machine is deleted because they refer to it.
 */
#include "system/machine_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <format>
#include <tuple>

#include "common/failure.h"
#include "common/file.h"
#include "common/frame_list.h"
#include "common/sha256.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "cpu/layout.h"
#include "cpu/report_names.h"
#include "cpu/stop.h"
#include "diagnostics/recorder_summary.h"
#include "diagnostics/reference_scenes.h"
#include "diagnostics/state_hash.h"
#include "host/clock.h"
#include "host/code_index.h"
#include "host/fault.h"
#include "host/sleep.h"
#include "host/thread_sample.h"
#include "system/cpu_fibers.h"
#include "system/frame_pacer.h"
#include "system/save_file.h"
#include "system/scheduler.h"
#include "system/wifi.h"
#include "video/video_stats.h"

namespace mvale {
namespace {

// Twenty sleeps of 5 ms make one progress check every 100 ms. watchdog_checks has that 100 ms
// written into its rounding, so a change to either constant has to be matched there.
constexpr s64 kWatchdogSleepNs = 5'000'000;
constexpr int kSleepsPerCheck = 20;
constexpr s64 kSampleTimeoutNs = 1'000'000'000;
constexpr s64 kSampleIntervalNs = 200'000;
constexpr s64 kProfileSampleTimeoutNs = 100'000'000;
// However the hang report goes, the process ends by then.
constexpr s64 kHangDeadlineNs = 10'000'000'000;
// How long a run that ends the process waits for the save writer.
constexpr u32 kSaveStopLimitMs = 5000;

// Set on the thread that calls run_machine and null on the others, so a stop raised on another
// thread passes through run_stop_hook without a report. Installing and removing the diagnostics
// therefore belong on the same thread.
thread_local RunContext* t_run = nullptr;
int g_fault_owners[2] = {-1, -1};

// A host fault outside both guest spaces during a run: a bug of the runtime, reported
// as a stop instead of a bare crash. Runs inside the signal handler.
bool host_fault_handler(const host::Fault& fault, void*) {
  Machine* m = current_machine();
  if (m == nullptr) return false;
  // The DS memory's own pages (display capture protection) stay with their owner.
  if (m->ds_memory->protected_offset_at(fault.address) != kDsMemorySize)
    return m->ds_memory->handle_fault(fault.address, fault.write);
  // running_cpu starts at -1, and a value other than 1 picks the ARM9's context, so there is a
  // context to report even when no CPU slice is in progress.
  const Context& c = m->contexts[m->running_cpu == 1 ? 1 : 0];
  stop_from_fault(c, StopReason::Internal,
                  StopDetail{.address = static_cast<u32>(fault.address),
                             .value = static_cast<u32>(fault.pc),
                             .text = "the host faulted outside the guest address spaces (a bug in the runtime); value "
                                     "is the low half of the host instruction pointer"});
}

// The watchdog looks for a change in this sum and nothing else, so relaxed loads are enough. The
// pacer's activity is added so that a run waiting in the pacer, with no new rounds, does not count
// as hung while that counter moves.
u64 progress_mark(const RunContext& run) {
  const Machine& m = *run.machine;
  return m.published_rounds.load(std::memory_order_relaxed) +
         (m.pacer != nullptr ? m.pacer->activity.load(std::memory_order_relaxed) : 0);
}

std::filesystem::path reports_folder(const InstallPaths& paths) { return paths.local_data_folder / "reports"; }

void cpu_state_json(JsonWriter& w, const Context& c, const char* name) {
  w.begin_object();
  w.field("cpu", name);
  w.key("r").begin_array();
  for (u32 i = 0; i < 15; ++i) w.string(std::format("0x{:08x}", c.r[i]));
  w.end_array();
  // The context keeps the condition flags apart from cpsr; the report joins them into one word.
  w.field("cpsr", std::format("0x{:08x}", c.flags | c.cpsr).c_str());
  w.field("pending", c.pending);
  w.field("thread", std::format("0x{:08x}", c.thread).c_str());
  w.end_object();
}

// Runs detached beside declare_hang, so that a callback, a file write or a save that blocks cannot
// keep the hung process alive.
[[noreturn]] void hang_deadline() {
  host::sleep_until_ns(host::monotonic_ns() + kHangDeadlineNs);
  _exit(kStopExitCode);
}

// Runs on the watchdog thread once it has set `stopped`, and ends the process. It leaves through
// _exit because the emulation thread is still running and a normal exit would destroy static
// objects under it. _exit does not flush the C streams, which is why they are flushed by hand.
[[noreturn]] void declare_hang(RunContext& run) {
  std::thread(&hang_deadline).detach();
  // Capture first: the emulation thread is held only inside the signal handler.
  host::ThreadSample sample;
  bool sampled = host::sample_thread(sample, kSampleTimeoutNs);
  Context contexts[2];
  // install_diagnostics registered both contexts as the extra data of the sampled thread, so a
  // successful sample brings them along with the stack.
  if (sampled)
    std::memcpy(static_cast<void*>(contexts), sample.extra, sizeof(contexts));
  else
    std::memcpy(static_cast<void*>(contexts), run.machine->contexts, sizeof(contexts));
  JsonWriter w;
  w.begin_object().key("hang").begin_object();
  w.field("message",
          "no progress: the guest spins in code that never waits (a polling loop the analysis missed?) or the "
          "scheduler cannot go on");
  w.field("no_progress_ms", run.config.watchdog_ms);
  w.key("cpus").begin_array();
  cpu_state_json(w, contexts[0], "arm9");
  cpu_state_json(w, contexts[1], "arm7");
  w.end_array();
  w.key("host_stack_guest_functions").raw(sampled ? guest_functions_json(sample.frames, sample.frame_count) : "[]");
  w.end_object().end_object();
  // One line: each line break goes with the indentation after it.
  std::string one_line;
  // True from a line break until the first character that is not a space. Indentation is dropped
  // that way, while spaces inside a line, such as those in the message, stay.
  bool line_start = false;
  for (char ch : w.text()) {
    if (ch == '\n') {
      line_start = true;
      continue;
    }
    if (line_start && ch == ' ') continue;
    line_start = false;
    one_line += ch;
  }
  std::fprintf(stderr, "%s\n", one_line.c_str());
  write_run_report(run, "hang", w.text());
  std::fflush(stderr);
  PlayLink* link = run.config.play_link;
  if (link != nullptr && link->on_run_stopped != nullptr) link->on_run_stopped(w.text(), link->user);
  // The emulation thread still runs: the flash is not read here, only what the
  // writer holds is written.
  if (link != nullptr && link->save_writer != nullptr) link->save_writer->stop_within(kSaveStopLimitMs);
  std::fflush(stdout);
  _exit(kStopExitCode);
}

void profile_json(JsonWriter& w, const HostProfile& profile);

// Needs a loaded script, which run_summary_json checks before the call. A mark is reached once the
// frame count is at least its frame: after 600 frames a mark at 600 is reached and one at 601 is
// not.
void script_summary_json(JsonWriter& w, const Machine& m) {
  const InputScript& script = *m.script.script;
  w.key("script").begin_object();
  w.field("file", script.source.c_str());
  w.field("events", static_cast<u64>(script.events.size()));
  w.field("events_applied", m.script.events_applied);
  w.field("last_event_frame", script.last_event_frame);
  w.key("marks").begin_array();
  for (const ScriptMark& mark : script.marks) {
    w.begin_object().field("frame", mark.frame).field("name", mark.name.c_str());
    w.key("reached").boolean(m.frames >= mark.frame);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Writes its fields into an object the caller has already opened and leaves it open for what
// run_machine adds next. The emulation and the sampler have to be finished, since counters,
// profile and memory are read here without a lock.
void run_summary_json(JsonWriter& w, const RunContext& run, const char* outcome) {
  const Machine& m = *run.machine;
  w.field("outcome", outcome);
  w.field("frames", m.frames);
  w.field("clock", m.clock);
  w.key("host_seconds").number(m.host_seconds);
  w.key("checks").begin_array();
  for (const ImageCheck& check : m.image_checks) {
    w.begin_object().field("what", check.what.c_str());
    w.key("ok").boolean(check.ok);
    w.field("bytes", check.bytes).field("detail", check.detail.c_str()).end_object();
  }
  w.end_array();
  w.key("overlays").begin_array();
  // An overlay listed as "missing" here also makes run_ok fail the run.
  for (const OverlayLoad& load : m.overlays.loads)
    w.begin_object()
        .field("overlay", load.overlay)
        .field("frame", load.frame)
        .field("image_check", load.checked ? "passed" : "missing")
        .end_object();
  w.end_array();
  w.key("bindings").begin_array();
  for (const BindingRow& row : m.bindings)
    w.begin_object()
        .field("cpu", row.cpu == 1 ? "arm7" : "arm9")
        .field("name", row.name.c_str())
        .field("address", std::format("0x{:08x}", row.address).c_str())
        .field("calls", row.calls)
        .field("condition_matched", row.condition_matched)
        .end_object();
  w.end_array();
  w.key("cpus").begin_array();
  for (int cpu = 0; cpu < 2; ++cpu) {
    const CpuSlot& slot = m.slots[cpu];
    w.begin_object()
        .field("cpu", cpu == 1 ? "arm7" : "arm9")
        .field("slices", slot.slices)
        .field("irqs_taken", slot.irqs_taken)
        .field("vblank_irqs", m.display.vblank_irqs[cpu])
        .field("thread_switches", slot.thread_switches)
        .field("fibers_created", slot.fibers_created)
        .end_object();
  }
  w.end_array();
  w.key("swi_hits").begin_object();
  for (int cpu = 0; cpu < 2; ++cpu) {
    Cpu which = cpu == 1 ? Cpu::arm7 : Cpu::arm9;
    w.key(cpu_name(which)).begin_object();
    // Numbers that were not called are left out, so a CPU without software interrupts gets an
    // empty object.
    for (u32 n = 0; n < 256; ++n)
      if (m.bios.swi_hits[cpu][n] != 0)
        w.field(std::format("0x{:02x} {}", n, swi_name(which, n)), m.bios.swi_hits[cpu][n]);
    w.end_object();
  }
  w.end_object();
  w.key("devices")
      .begin_object()
      .field("dma_transfers", m.dma.transfers)
      .field("dma_units", m.dma.units)
      .field("timer_overflows", m.timers.overflows)
      .field("spi_bytes", m.spi.bytes)
      .field("rtc_commands", m.rtc.commands)
      .field("wifi_baseband_transfers", wifi_baseband_transfers(m))
      .field("wifi_rf_transfers", wifi_rf_transfers(m))
      .end_object();
  w.key("card")
      .begin_object()
      .field("rom_blocks", m.card.rom_blocks)
      .field("rom_bytes", m.card.rom_bytes)
      .field("backup_spi_bytes", m.card.backup_spi_bytes)
      .field("backup_programs", m.card.backup_programs)
      .field("backup_erases", m.card.backup_erases)
      .end_object();
  w.field("canary_violations", count_canary_violations(m));
  w.key("microphone")
      .begin_object()
      .field("aux_conversions", m.microphone.conversions)
      .field("first_conversion_cycle", m.microphone.first_conversion_cycle)
      .field("last_conversion_cycle", m.microphone.last_conversion_cycle)
      .field("conversions_with_the_amplifier_off", m.microphone.conversions_amplifier_off)
      .field("conversions_clipped", m.microphone.conversions_clipped)
      .field("amplifier_register_2", m.spi.power_registers[2])
      .field("amplifier_gain_register_3", m.spi.power_registers[3])
      .end_object();
  if (m.script.script != nullptr) script_summary_json(w, m);
  if (run.config.profile != 0) profile_json(w, run.profile);
  // Two runs of the same game and input end in the same state.
  Sha256 state;
  state.update(ByteSpan(m.ds_memory->host(), kDsMemorySize));
  // The contexts are hashed as raw bytes after the whole DS memory. A change to this order or to
  // the layout of Context therefore changes the digest even when the game behaves the same.
  state.update(ByteSpan(reinterpret_cast<const u8*>(m.contexts), sizeof(m.contexts)));
  w.field("final_state_sha256", to_hex(state.finish()).c_str());
}

void profile_json(JsonWriter& w, const HostProfile& profile) {
  w.key("profile").begin_object().field("samples", profile.samples);
  w.key("guest_functions").begin_object();
  for (const auto& [name, count] : profile.guest_functions) w.field(name, count);
  w.end_object();
  w.key("program_functions").begin_object();
  for (const auto& [offset, count] : profile.program_functions) w.field(std::format("0x{:x}", offset), count);
  w.end_object();
  w.key("modules").begin_object();
  for (const auto& [name, count] : profile.modules) w.field(name, count);
  w.end_object();
  w.end_object();
}

// The file name after the last separator, characters above 127 as "?".
std::string module_file_name(const char* path) {
  if (path == nullptr) return "?";
  std::string_view text(path);
  std::size_t slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  std::string name;
  // Works on bytes, not characters: a letter that takes two bytes in UTF-8 becomes two question
  // marks.
  for (char ch : text) name += static_cast<unsigned char>(ch) > 127 ? '?' : ch;
  return name.empty() ? "?" : name;
}

// A run with a frame limit has to reach it, while one without a limit may end early and still
// pass. Beyond that, a single unchecked overlay, frame with problems, GPU mismatch or changed
// canary byte fails the run.
bool run_ok(const Machine& m, bool ended_early) {
  if (ended_early && m.config.frame_limit != 0) return false;
  for (const OverlayLoad& load : m.overlays.loads)
    if (!load.checked) return false;
  if (m.video->stats.frames_with_problems != 0 || m.video->stats.mismatches_between_gpu_and_reference != 0)
    return false;
  return count_canary_violations(m) == 0;
}

// Has to run on the emulation thread, because t_run is per thread. It can throw with part of the
// setup done; remove_run_diagnostics copes with that, since it skips fault owners that are still
// negative.
void install_diagnostics(RunContext& run) {
  t_run = &run;
  stop_set_backtrace_provider(&stop_backtrace);
  stop_set_hook(&run_stop_hook);
  stop_set_report_file((reports_folder(run.paths) / "stop.json").string());
  // Host faults in the guest spaces are taken by the DS memory's fault owner; the rest here.
  host::install_fault_handler();
  // The guest spaces lie side by side from kArm9Base over twice kSpace. One owner takes the
  // addresses below them and the other those above.
  g_fault_owners[0] = host::add_fault_owner(0, layout::kArm9Base, &host_fault_handler, nullptr);
  g_fault_owners[1] =
      host::add_fault_owner(layout::kArm9Base + 2 * layout::kSpace, ~u64{0}, &host_fault_handler, nullptr);
  if (g_fault_owners[0] < 0 || g_fault_owners[1] < 0)
    fail("cannot install the emulation thread diagnostics (the table of fault owners is full)");
  host::set_sampled_thread(run.machine->contexts, sizeof(run.machine->contexts));
}

}  // namespace

// Converts the text to seconds since 2000-01-01 00:00:00. Its length picks the form: 10 characters
// for a date, meaning midnight, or 19 for a date with a time. For 2000-03-01 the two months before
// give 31 + 29 days and the day itself adds 0, so the result is 60 * 86400 = 5184000.
s64 rtc_start_seconds(std::string_view text) {
  const bool long_form = text.size() == 19;
  if ((text.size() != 10 && !long_form) || !text.starts_with("20") || text[4] != '-' || text[7] != '-' ||
      (long_form && (text[10] != 'T' || text[13] != ':' || text[16] != ':')))
    fail("--rtc wants YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS between 2000 and 2099");
  auto field = [&](std::size_t at, std::size_t length) {
    u64 value = 0;
    if (!parse_digits(text.substr(at, length), 10, 9999, value))
      fail("--rtc wants YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS between 2000 and 2099");
    return static_cast<s64>(value);
  };
  s64 year = field(0, 4), month = field(5, 2), day = field(8, 2);
  s64 hour = long_form ? field(11, 2) : 0, minute = long_form ? field(14, 2) : 0, second = long_form ? field(17, 2) : 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int kDays[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before the day, because kDays[month - 1] would otherwise read outside the
  // array for month 0 or 13.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 59)
    fail("--rtc invalid date or time '{}'", text);
  s64 days = 0;
  for (s64 y = 2000; y < year; ++y) days += ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365;
  for (s64 mo = 1; mo < month; ++mo) days += kDays[mo - 1];
  days += day - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

// An empty text gives the same range as the defaults in MachineConfig. Otherwise the first dash
// splits it: "5-20" gives {5, 20}, "7-7" is a single frame, and "20-5" fails.
std::pair<u64, u64> touch_trace_frame_range(std::string_view text) {
  if (text.empty()) return {1, 1'000'000};
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) fail("--touch-trace-frames wants A-B");
  auto number_of = [](std::string_view part) {
    u64 value = 0;
    if (!parse_digits(part, 10, ~u64{0}, value)) fail("invalid number '{}'", part);
    return value;
  };
  u64 first = number_of(text.substr(0, dash));
  u64 last = number_of(text.substr(dash + 1));
  if (last < first) fail("--touch-trace-frames range is reversed");
  return {first, last};
}

// Rounds up to whole checks of 100 ms, with a minimum of one: 250 ms gives (250 + 99) / 100 = 3,
// and 0 ms gives 1.
u32 watchdog_checks(u32 watchdog_ms) { return std::max<u32>((watchdog_ms + 99) / 100, 1); }

// An address outside guest code gives an empty string. Code in an overlay is named after it, as in
// "arm9.overlay_03" before the address, because different overlays can occupy the same guest
// addresses.
std::string guest_function_name(u64 host_address) {
  const GuestFunctionRecord* record = guest_function_at(host_address);
  if (record == nullptr) return {};
  std::string where = record->overlay >= 0 ? std::format("arm9.overlay_{:02}", record->overlay)
                                           : std::string(record->cpu == 7 ? "arm7" : "arm9");
  return std::format("{} 0x{:08x}", where, record->address);
}

std::string guest_functions_json(const u64* addresses, int count) {
  JsonWriter w;
  w.begin_array();
  const GuestFunctionRecord* previous = nullptr;
  for (int i = 0; i < count; ++i) {
    const GuestFunctionRecord* record = guest_function_at(addresses[i]);
    // Several host frames can belong to one guest function, so repeats in a row are written once.
    // Host frames without a record do not reset `previous`: A, a host function, A still gives one
    // A.
    if (record == nullptr || record == previous) continue;
    previous = record;
    w.string(guest_function_name(addresses[i]));
  }
  w.end_array();
  return w.text();
}

std::string stop_backtrace() {
  u64 addresses[64];
  int count = host::capture_own_stack(addresses, 64);
  return guest_functions_json(addresses, count);
}

// The report is inserted raw, so it has to be JSON already. Standard output comes first and is
// flushed, so the result is out even when run.json cannot be written. That failure is printed and
// goes no further, because the callers still have to notify the front end and write the save.
void write_run_report(const RunContext& run, const char* outcome, const std::string& report) {
  JsonWriter w;
  w.begin_object().field("outcome", outcome).key("report").raw(report).end_object();
  std::fputs(w.text().c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  try {
    replace_text_file(reports_folder(run.paths) / "run.json", w.text());
  } catch (const Failure& failure) {
    std::fprintf(stderr, "run: %s\n", failure.what());
  }
}

void run_stop_hook(const std::string& report) {
  RunContext* run = t_run;
  // The exchange lets one side report: when the watchdog has already declared a hang, or the
  // helpers have been told to stop, the hook does nothing.
  if (run == nullptr || run->stopped.exchange(1) != 0) return;
  // The per-frame tables matter most for the runs that stop.
  if (run->machine) write_video_tables_on_stop(*run->machine);
  write_run_report(*run, "stopped", report);
  PlayLink* link = run->config.play_link;
  if (link != nullptr && link->on_run_stopped != nullptr) link->on_run_stopped(report, link->user);
  // The process ends after this: what the game saved since the last VBlank, and an
  // image held for a retry, are written first.
  if (link != nullptr && link->save_writer != nullptr) {
    if (run->machine) queue_backup_save(*link->save_writer, *run->machine, true);
    link->save_writer->stop_within(kSaveStopLimitMs);
  }
}

// Declares a hang when the mark stays the same for `allowed` checks in a row; one change starts
// the count again. With watchdog_ms at 2000 that is 20 checks, about two seconds.
void watchdog_thread(RunContext& run) {
  u64 mark = progress_mark(run);
  u32 allowed = watchdog_checks(run.config.watchdog_ms);
  u32 unchanged = 0;
  for (;;) {
    s64 deadline = host::monotonic_ns();
    for (int i = 0; i < kSleepsPerCheck; ++i) {
      // Each deadline builds on the one before and not on the time of waking, so late wake-ups do
      // not add up within a check. `stopped` is read after each short sleep, which keeps the join
      // in stop_helper_threads brief.
      deadline += kWatchdogSleepNs;
      host::sleep_until_ns(deadline);
      if (run.stopped.load(std::memory_order_acquire) != 0) return;
    }
    u64 now = progress_mark(run);
    if (now != mark) {
      mark = now;
      unchanged = 0;
      continue;
    }
    if (++unchanged < allowed) continue;
    // The run may have ended or stopped since the last sleep; whoever set the flag first then owns
    // the outcome, and no hang is reported.
    if (run.stopped.exchange(1) != 0) return;
    declare_hang(run);
  }
}

// Puts each sample in exactly one of three tables: guest function, program function or module, so
// their counts add up to `samples`. No lock guards the profile, because it is read after
// stop_helper_threads has joined this thread.
void sampling_thread(RunContext& run) {
  HostProfile& profile = run.profile;
  while (run.stopped.load(std::memory_order_acquire) == 0) {
    s64 until = host::monotonic_ns() + kSampleIntervalNs;
    while (host::monotonic_ns() < until) std::this_thread::yield();
    host::ThreadSample sample;
    // A sample that fails or times out is left out of the total, and the loop looks at `stopped`
    // again before the next one.
    if (!host::sample_thread(sample, kProfileSampleTimeoutNs)) continue;
    ++profile.samples;
    if (guest_function_at(sample.rip) != nullptr) {
      ++profile.guest_functions[guest_function_name(sample.rip)];
      continue;
    }
    host::CodeObject object = host::code_object_at(sample.rip);
    // A start of 0 means that no function is known for the address, and the sample then counts for
    // its module. Known functions are keyed by their offset from the module's base, which does not
    // depend on where the module was loaded.
    u64 start = object.executable ? host::function_start(sample.rip) : 0;
    if (start != 0)
      ++profile.program_functions[start - object.base];
    else
      ++profile.modules[object.found ? module_file_name(object.path) : "?"];
  }
}

// Sets the flag before joining, since both helpers loop until they see it. run_machine calls this
// as soon as the emulation returns, and remove_run_diagnostics calls it again; the second call
// finds no thread to join.
void stop_helper_threads(RunContext& run) {
  run.stopped.exchange(1);
  if (run.watchdog.joinable()) run.watchdog.join();
  if (run.sampler.joinable()) run.sampler.join();
  PlayLink* link = run.config.play_link;
  if (link != nullptr) {
    // Cleared before the callback, so a second call neither detaches the machine again nor offers
    // the save twice, even if the callback throws.
    run.config.play_link = nullptr;
    if (link->on_machine_detached != nullptr && run.machine) link->on_machine_detached(*run.machine, link->user);
    // The last offer, also while a flash command is unfinished.
    if (link->save_writer != nullptr && run.machine) queue_backup_save(*link->save_writer, *run.machine, true);
  }
}

// Ends the helpers first, because both may still sample the emulation thread through the
// registration cleared next. Owners go back to -1 so that none is removed twice. Call it on the
// thread that installed the diagnostics, or that thread's t_run stays set.
void remove_run_diagnostics(RunContext& run) {
  stop_helper_threads(run);
  host::clear_sampled_thread();
  for (int& owner : g_fault_owners) {
    if (owner >= 0) host::remove_fault_owner(owner);
    owner = -1;
  }
  stop_set_hook(nullptr);
  stop_set_backtrace_provider(nullptr);
  stop_set_report_file({});
  t_run = nullptr;
}

// Returns 0 when run_ok accepts the run and 1 when it does not; exceptions pass on to the caller.
// `out` needs an open object, which receives the summary and `ok`.
int run_machine(const InstallPaths& paths, const RunConfig& config, JsonWriter& out) {
  RunContext run;
  run.paths = paths;
  run.config = config;
  run.host_start_ns = static_cast<u64>(host::monotonic_ns());
  if (tables_installed() != nullptr) build_host_pc_index();
  dispatch_trace_enable();

  MachineConfig machine_config;
  machine_config.frame_limit = config.frames;
  machine_config.video = config.video;
  if (machine_config.video.png_folder.empty())
    machine_config.video.png_folder = paths.local_data_folder / "screenshots";
  // The option counts MiB: values above 1024 are capped, then the shift gives bytes, so 512
  // becomes 536870912.
  machine_config.memory_limit = std::min<u64>(config.memory_limit, 1024) << 20;
  machine_config.rtc_start = rtc_start_seconds(config.rtc);
  std::tie(machine_config.touch_trace_first, machine_config.touch_trace_last) =
      touch_trace_frame_range(config.touch_trace_frames);
  machine_config.script_path = config.script_path;
  machine_config.state_hash_switch = config.state_hashes;
  machine_config.snapshot_list = config.snapshot_list;
  machine_config.video.snapshot_list = config.snapshot_list;
  machine_config.report_folder = reports_folder(paths);
  machine_config.snapshot_folder = paths.local_data_folder / "snapshots";
  machine_config.watch_file = paths.knowledge_folder / "hints" / "watch.tsv";
  // The word "refs" takes the frames from the reference scenes for this script. Other text is read
  // as a frame list, and an empty one adds no frames.
  if (config.screenshot_at == "refs") {
    for (u64 frame : load_reference_scenes(paths.knowledge_folder / "references.json", config.script_path))
      machine_config.video.png_frames.insert(frame);
  } else if (!config.screenshot_at.empty()) {
    machine_config.video.png_frames.merge(parse_frame_list("--screenshot-at", config.screenshot_at));
  }
  if (!config.touch_trace_path.empty()) machine_config.touch_trace_path = path_from_utf8(config.touch_trace_path);
  PlayLink* link = config.play_link;
  if (link != nullptr && link->owner != nullptr) machine_config.owner = *link->owner;
  if (link != nullptr) {
    machine_config.live = link->live;
    machine_config.clock_offset = link->clock_offset;
    machine_config.shared_clock_offset = link->current_clock_offset;
    machine_config.capture_request = link->capture_request;
    machine_config.pixel_pick = link->pixel_pick;
    machine_config.capture_folder = link->capture_folder;
  }
  // The front end read the save; a run without one (tests, benchmarks) starts erased.
  if (link != nullptr)
    machine_config.backup_image = link->first_save_image;
  else
    machine_config.backup_image.assign(kBackupFlashSize, 0xFF);

  boot_machine(run.machine, paths, machine_config, run.boot);
  Machine& m = *run.machine;
  // The machine borrows these pointers and does not free them, so the objects behind the link have
  // to outlive it.
  if (link != nullptr) {
    m.input_queue = link->input_queue;
    m.pacer = link->pacer;
    m.save_writer = link->save_writer;
  }
  std::fprintf(stderr, "run: booted; %llu view mappings in %.2f s\n",
               static_cast<unsigned long long>(m.ds_memory->view_map_calls()),
               static_cast<double>(static_cast<u64>(host::monotonic_ns()) - run.host_start_ns) / 1e9);

  // Destroying a std::thread that is still joinable terminates the process. A throw after the
  // watchdog has started must therefore join it before `run` goes out of scope.
  try {
    install_diagnostics(run);
    if (link != nullptr && link->on_machine_attached != nullptr) link->on_machine_attached(m, link->user);
    // Starts after the contexts are registered, which the sample of a hang needs, and after the
    // attach callback, whose time is thus not taken for a hang.
    run.watchdog = std::thread(&watchdog_thread, std::ref(run));
    if (config.profile != 0) run.sampler = std::thread(&sampling_thread, std::ref(run));
  } catch (...) {
    remove_run_diagnostics(run);
    throw;
  }
  // A failure of the run (a snapshot that cannot be written) leaves with the helper threads joined.
  bool ok = false;
  try {
    bool ended_early = run_emulation(m);
    // The work below publishes no rounds, so a watchdog still running could take it for a hang.
    // Joining the sampler here also leaves the profile complete for the summary.
    stop_helper_threads(run);
    if (!m.config.touch_trace_path.empty()) write_text_file(m.config.touch_trace_path, touch_trace_text(m.touch_trace));

    ok = run_ok(m, ended_early);
    run_summary_json(out, run, ended_early ? "player_exit" : "frames_completed");
    write_state_hashes(m);
    recorder_summary_json(m, out);
    write_video_stats(m, out);
  } catch (...) {
    remove_run_diagnostics(run);
    throw;
  }
  out.key("ok").boolean(ok);
  std::fprintf(stderr, "run: %llu frames, %.3f virtual s, %.2f host s\n", static_cast<unsigned long long>(m.frames),
               static_cast<double>(m.clock) / static_cast<double>(kClockRate), m.host_seconds);
  // The stop hook and the sampled thread still refer to this run and its contexts, so they are
  // removed before the machine is deleted.
  remove_run_diagnostics(run);
  delete_machine(run.machine);
  return ok ? 0 : 1;
}

}  // namespace mvale
