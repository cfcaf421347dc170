#include "run/machine_run.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <format>
#include <optional>
#include <span>
#include <tuple>

#include "audio/sound_log.h"
#include "audio/wav.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/frame_list.h"
#include "common/option_texts.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "cpu/layout.h"
#include "cpu/stop.h"
#include "diagnostics/reference_scenes.h"
#include "gpu/gpu_fault.h"
#include "host/clock.h"
#include "host/code_index.h"
#include "host/fault.h"
#include "host/signal_safe.h"
#include "host/sleep.h"
#include "host/thread_sample.h"
#include "run/run_profile.h"
#include "run/run_report.h"
#include "run/run_summary.h"
#include "system/cpu_fibers.h"
#include "system/frame_pacer.h"
#include "system/run_observer.h"
#include "system/save_file.h"
#include "system/scheduler.h"
#include "system/sound.h"
#include "system/video_stats.h"
#include "system/wifi.h"

namespace mvale {
namespace {

constexpr s64 kWatchdogSleepNs = 5'000'000;
constexpr int kSleepsPerCheck = 20;
constexpr s64 kHoldTimeoutNs = 1'000'000'000;
constexpr s64 kSampleIntervalNs = 200'000;
constexpr s64 kProfileSampleTimeoutNs = 100'000'000;
// However the hang report goes, the process ends by then: the held thread may own
// the heap's or stdio's lock, and then the report never comes.
constexpr s64 kHangDeadlineNs = 5'000'000'000;
// How long a run that ends the process waits for the save writer.
constexpr u32 kSaveStopLimitMs = 5000;

thread_local RunContext* t_run = nullptr;
int g_fault_owners[2] = {-1, -1};
u64 g_published_generation = 0;
std::atomic<HangReportProbe> g_hang_report_probe{nullptr};

// The host fault being reported: the handler leaves the signal context for the
// stop routine, which takes every stop's road (the stop hook, run.json).
struct FaultStop {
  std::atomic<int> taken{0};
  const Context* context = nullptr;
  StopDetail detail;
};
FaultStop g_fault_stop;
constexpr const char* kHostFaultText =
    "the host faulted outside the guest address spaces (a bug in the runtime); value is the low half of the host "
    "instruction pointer";
constexpr const char* kHostInstructionFaultText =
    "the host ran an instruction the processor refuses (a damaged game module or a bug in the runtime); value is "
    "the low half of the host instruction pointer";

[[noreturn]] void host_fault_stop() {
  guest_stop(*const_cast<Context*>(g_fault_stop.context), StopReason::Internal, g_fault_stop.detail);
}

// A host fault outside both guest spaces during a run: a bug of the runtime, reported
// as a stop instead of a bare crash. Runs inside the signal handler.
// What a run was asked to record of its sound: the log, the collected frames.
struct RunSound {
  SoundLog log;
  WavSink wav;
};

void start_sound_files(Machine& m, const RunConfig& config, RunSound& sound) {
  if (!config.sound_log_path.empty()) {
    sound.log.reserve(4'194'304);
    set_sound_log(m, &sound.log);
  }
  if (!config.audio_wav_path.empty()) {
    sound.wav.samples.reserve(config.frames != 0 ? config.frames * 1096 : 1'972'800);
    set_audio_sink(m, &sound.wav);
  }
  m.microphone.trace_enabled = !config.mic_trace_path.empty();
}

void finish_sound_files(Machine& m, const RunConfig& config, RunSound& sound) {
  if (!config.audio_wav_path.empty()) {
    flush_audio_sink(m);
    set_audio_sink(m, nullptr);
    write_wav(path_from_utf8(config.audio_wav_path), sound.wav.samples, 2, 32728);
  }
  if (!config.sound_log_path.empty()) {
    set_sound_log(m, nullptr);
    write_sound_log(path_from_utf8(config.sound_log_path), sound.log, 0);
  }
  if (!config.mic_trace_path.empty())
    write_wav(path_from_utf8(config.mic_trace_path), mic_trace_samples(m.microphone.trace), 1, 8000);
}

bool host_fault_handler(const host::Fault& fault, void*) {
  Machine* m = current_machine();
  if (m == nullptr) return false;
  // The DS memory's own pages (display capture protection) stay with their owner.
  if (m->ds_memory->protected_offset_at(fault.address) != kDsMemorySize) return m->ds_memory->handle_fault(fault);
  const Context& c = m->contexts[cpu_running(*m, Cpu::arm7) ? Cpu::arm7 : Cpu::arm9];
  const bool memory = fault.signal == SIGSEGV || fault.signal == SIGBUS;
  const StopDetail detail{.address = static_cast<u32>(fault.address),
                          .value = static_cast<u32>(fault.pc),
                          .text = memory ? kHostFaultText : kHostInstructionFaultText};
  // A fault while that stop is reported: only what is safe in a handler, and exit 1.
  if (g_fault_stop.taken.exchange(1) != 0) {
    host::write_all_to_stderr("run: the host faulted again while the stop of a host fault was reported\n");
    host::exit_now(kStopExitCode);
  }
  if (fault.resume_pc == nullptr) stop_from_fault(c, StopReason::Internal, detail);
  g_fault_stop.context = &c;
  g_fault_stop.detail = detail;
  host::resume_in_call(fault.resume_pc, fault.resume_sp, &host_fault_stop);
  return true;
}

// The run's recorder, and after it at each VBlank the front end's own look at the machine.
class PlayObserver final : public RunObserver {
 public:
  PlayObserver(RunObserver& recorder, const PlayLink& link) : recorder_(recorder), link_(link) {}
  void on_vblank(Machine& m) override {
    recorder_.on_vblank(m);
    link_.on_vblank(m, link_.user);
  }
  void on_dma_transfer(Machine& m, Cpu cpu, u32 channel, const DmaChannel& state, u32 units) override {
    recorder_.on_dma_transfer(m, cpu, channel, state, units);
  }
  void on_geometry_command(Machine& m, u32 command, std::span<const u32> parameters) override {
    recorder_.on_geometry_command(m, command, parameters);
  }
  void on_timer_write(Machine& m, Cpu cpu, u32 timer, u16 reload, u16 control, bool is_reload) override {
    recorder_.on_timer_write(m, cpu, timer, reload, control, is_reload);
  }
  void on_card_read(Machine& m) override { recorder_.on_card_read(m); }

 private:
  RunObserver& recorder_;
  const PlayLink& link_;
};

u64 progress_mark(const RunContext& run) {
  const Machine& m = *run.machine;
  return m.published_rounds.load(std::memory_order_relaxed) +
         (m.pacer != nullptr ? m.pacer->activity.load(std::memory_order_relaxed) : 0);
}

std::atomic<bool> g_hang_deadline_lifted{false};

void hang_deadline() {
  constexpr s64 kLookNs = 20'000'000;
  const s64 until = host::monotonic_ns() + kHangDeadlineNs;
  for (s64 now = host::monotonic_ns(); now < until; now = host::monotonic_ns()) {
    host::sleep_until_ns(std::min(now + kLookNs, until));
    if (g_hang_deadline_lifted.load()) return;
  }
  if (!g_hang_deadline_lifted.load()) _exit(kStopExitCode);
}

// The guest function names of host addresses, neighbours in the same function once.
std::vector<std::string> guest_function_names(const u64* addresses, int count) {
  std::vector<std::string> names;
  const GuestFunctionRecord* previous = nullptr;
  for (int i = 0; i < count; ++i) {
    const GuestFunctionRecord* record = guest_function_at(addresses[i]);
    if (record == nullptr || record == previous) continue;
    previous = record;
    names.push_back(guest_function_name(*record, addresses[i]));
  }
  return names;
}

[[noreturn]] void declare_hang(RunContext& run) {
  std::thread(&hang_deadline).detach();
  // Held as a suspension that is never resumed: the machine stands still while it is read.
  host::ThreadSample sample;
  const bool held = host::hold_emulation_thread(sample, kHoldTimeoutNs);
  if (HangReportProbe probe = g_hang_report_probe.load()) probe();
  const std::string report = hang_report_text(
      run, held ? guest_function_names(sample.frames, sample.frame_count) : std::vector<std::string>{});
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  write_run_report(run, "hang", report);
  PlayLink* link = run.config.play_link;
  // Everything the player keeps is on disk before the front end hears of it (and may
  // wait for the player): the emulation thread is held, so the flash is not read
  // here, only what the writer holds is written.
  if (link != nullptr && link->save_writer != nullptr) link->save_writer->stop_within(kSaveStopLimitMs);
  std::fflush(stdout);
  if (link != nullptr && link->on_run_stopped != nullptr) link->on_run_stopped(report, link->user);
  _exit(kStopExitCode);
}

// A boot that failed once the machine existed (a broken hint table) ends the run as a
// stop does: its report on stderr, the run report on stdout and in run.json, exit 1.
[[noreturn]] void end_with_boot_report(RunContext& run, const char* message) {
  run.stopped.store(1);
  const std::string report = boot_failure_report_text(message);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  write_run_report(run, "stopped", report);
  PlayLink* link = run.config.play_link;
  if (link != nullptr && link->on_run_stopped != nullptr) link->on_run_stopped(report, link->user);
  if (link != nullptr && link->save_writer != nullptr) link->save_writer->stop_within(kSaveStopLimitMs);
  std::fflush(stdout);
  host::exit_now(kStopExitCode);
}

// `has_link`: the run had a PlayLink (the helper threads' stop detaches it).
bool run_ok(const RunContext& run, bool has_link, bool stop_requested) {
  const Machine& m = *run.machine;
  if (stop_requested && (!has_link || run.config.frames != 0)) return false;
  if (run.config.survey || !m.survey.empty()) return false;
  for (const OverlayLoad& load : m.overlays.loads)
    if (!load.checked) return false;
  if (count_canary_violations(m) != 0) return false;
  return m.video->stats.frames_with_problems == 0 && m.video->stats.mismatches_between_gpu_and_reference == 0;
}

const char* run_outcome(const RunContext& run, bool has_link, bool stop_requested) {
  if (run.config.frames != 0 && !stop_requested) return "frames_completed";
  return has_link ? "player_exit" : "virtual_time_limit";
}

void install_diagnostics(RunContext& run) {
  t_run = &run;
  stop_set_backtrace_provider(&stop_backtrace);
  stop_set_hook(&run_stop_hook);
  // Host faults in the guest spaces are taken by the DS memory's fault owner; the rest here.
  host::install_fault_handler();
  g_fault_owners[0] = host::add_fault_owner(0, layout::kArm9Base, &host_fault_handler, nullptr);
  g_fault_owners[1] =
      host::add_fault_owner(layout::kArm9Base + 2 * layout::kSpace, ~u64{0}, &host_fault_handler, nullptr);
  if (g_fault_owners[0] < 0 || g_fault_owners[1] < 0)
    fail("cannot install the emulation thread diagnostics (the table of fault owners is full)");
  g_published_generation = host::publish_emulation_thread();
}

}  // namespace

void set_hang_report_probe(HangReportProbe probe) { g_hang_report_probe.store(probe); }

void lift_hang_deadline() { g_hang_deadline_lifted.store(true); }

u32 watchdog_checks(u32 watchdog_ms) { return std::max<u32>((watchdog_ms + 99) / 100, 1); }

std::string guest_functions_json(const u64* addresses, int count) {
  JsonWriter w;
  w.begin_array();
  for (const std::string& name : guest_function_names(addresses, count)) w.string(name);
  w.end_array();
  return w.text();
}

std::string stop_backtrace() {
  u64 addresses[64];
  int count = host::capture_own_stack(addresses, 64);
  return guest_functions_json(addresses, count);
}

void run_stop_hook(const std::string& report) {
  RunContext* run = t_run;
  if (run == nullptr || run->stopped.exchange(1) != 0) return;
  // The per-frame tables matter most for the runs that stop.
  if (run->machine) write_video_tables_on_stop(*run->machine);
  write_run_report(*run, "stopped", report);
  PlayLink* link = run->config.play_link;
  // The process ends after this: what the game saved since the last VBlank, and an
  // image held for a retry, are written before the front end hears of the stop (it
  // may wait for the player).
  if (link != nullptr && link->save_writer != nullptr) {
    if (run->machine) queue_backup_save(*link->save_writer, *run->machine, true);
    link->save_writer->stop_within(kSaveStopLimitMs);
  }
  if (link != nullptr && link->on_run_stopped != nullptr) link->on_run_stopped(report, link->user);
}

void watchdog_thread(RunContext& run) {
  u64 mark = progress_mark(run);
  u32 allowed = watchdog_checks(run.config.watchdog_ms);
  u32 unchanged = 0;
  for (;;) {
    s64 deadline = host::monotonic_ns();
    for (int i = 0; i < kSleepsPerCheck; ++i) {
      deadline += kWatchdogSleepNs;
      host::sleep_until_ns(deadline);
      if (run.stopped.load(std::memory_order_acquire) != 0) return;
    }
    u64 now = progress_mark(run);
    // A bounded GPU wait of the emulation thread is progress: it ends in a fault of its own.
    if (now != mark || hooked_gpu_waits() != 0) {
      mark = now;
      unchanged = 0;
      continue;
    }
    if (++unchanged < allowed) continue;
    if (run.stopped.exchange(1) != 0) return;
    declare_hang(run);
  }
}

void sampling_thread(RunContext& run) {
  SampleTables& tables = run.samples;
  tables.module_base = program_load_address();
  const u64 generation = g_published_generation;
  while (run.stopped.load(std::memory_order_acquire) == 0) {
    s64 until = host::monotonic_ns() + kSampleIntervalNs;
    while (host::monotonic_ns() < until) std::this_thread::yield();
    u64 rip = 0;
    if (!host::sample_emulation_rip(generation, rip, kProfileSampleTimeoutNs)) continue;
    // The thread runs on: the attribution is the sampler's own work.
    attribute_sample(tables, rip);
  }
}

void stop_helper_threads(RunContext& run) {
  run.stopped.exchange(1);
  if (run.watchdog.joinable()) run.watchdog.join();
  if (run.sampler.joinable()) run.sampler.join();
  PlayLink* link = run.config.play_link;
  if (link != nullptr) {
    run.config.play_link = nullptr;
    if (link->on_machine_detached != nullptr && run.machine) link->on_machine_detached(*run.machine, link->user);
    // The last offer, also while a flash command is unfinished.
    if (link->save_writer != nullptr && run.machine) queue_backup_save(*link->save_writer, *run.machine, true);
  }
}

void remove_run_diagnostics(RunContext& run) {
  stop_helper_threads(run);
  host::unpublish_emulation_thread(g_published_generation);
  g_published_generation = 0;
  for (int& owner : g_fault_owners) {
    if (owner >= 0) host::remove_fault_owner(owner);
    owner = -1;
  }
  stop_set_hook(nullptr);
  stop_set_backtrace_provider(nullptr);
  t_run = nullptr;
}

int run_machine(const InstallPaths& paths, const RunConfig& config, JsonWriter& out) {
  RunContext run;
  run.paths = paths;
  run.config = config;
  run.host_start_ns = static_cast<u64>(host::monotonic_ns());
  if (tables_installed() != nullptr) build_host_pc_index();
  dispatch_trace_enable();

  MachineConfig machine_config;
  machine_config.frame_limit = config.frames;
  machine_config.survey = config.survey;
  machine_config.profile = config.profile;
  machine_config.video = config.video;
  if (machine_config.video.png_folder.empty())
    machine_config.video.png_folder = paths.local_data_folder / "screenshots";
  machine_config.memory_limit = std::min<u64>(config.memory_limit, 1024) << 20;
  machine_config.rtc_start = rtc_start_seconds(config.rtc);
  std::tie(machine_config.touch_trace_first, machine_config.touch_trace_last) =
      touch_trace_frame_range(config.touch_trace_frames);
  machine_config.script_path = config.script_path;
  machine_config.state_hash_switch = config.state_hashes;
  machine_config.snapshot_list = config.snapshot_list;
  machine_config.video.snapshot_list = config.snapshot_list;
  machine_config.report_folder = paths.local_data_folder / "reports";
  machine_config.snapshot_folder = paths.local_data_folder / "snapshots";
  machine_config.watch_file = paths.knowledge_folder / "hints" / "watch.tsv";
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

  run.recorder.configure(machine_config);
  try {
    boot_machine(run.machine, paths, machine_config, run.boot);
  } catch (const BootFailure& failure) {
    run.machine = std::move(*failure.machine);
    end_with_boot_report(run, failure.what());
  }
  Machine& m = *run.machine;
  m.observer = &run.recorder;
  std::optional<PlayObserver> play_observer;
  if (link != nullptr && link->on_vblank != nullptr) m.observer = &play_observer.emplace(run.recorder, *link);
  RunSound sound;
  start_sound_files(m, config, sound);
  if (link != nullptr) {
    m.input_queue = link->input_queue;
    m.pacer = link->pacer;
    m.save_writer = link->save_writer;
  }
  std::fprintf(stderr, "run: booted; %llu view mappings in %.2f s\n",
               static_cast<unsigned long long>(m.ds_memory->view_map_calls()),
               static_cast<double>(static_cast<u64>(host::monotonic_ns()) - run.host_start_ns) / 1e9);

  try {
    install_diagnostics(run);
    if (link != nullptr && link->on_machine_attached != nullptr) link->on_machine_attached(m, link->user);
    run.watchdog = std::thread(&watchdog_thread, std::ref(run));
    if (config.profile) run.sampler = std::thread(&sampling_thread, std::ref(run));
  } catch (...) {
    remove_run_diagnostics(run);
    throw;
  }
  // Every road out of here undoes the diagnostics first: no joinable thread is left
  // behind a Failure of the loop or of the summary.
  bool ok = false;
  try {
    const bool stop_requested = run_emulation(m);
    stop_helper_threads(run);
    if (!m.config.touch_trace_path.empty()) write_text_file(m.config.touch_trace_path, touch_trace_text(m.touch_trace));
    finish_sound_files(m, config, sound);
    ok = run_ok(run, link != nullptr, stop_requested);
    run_summary_json(out, run, run_outcome(run, link != nullptr, stop_requested), nullptr);
    if (!config.audio_wav_path.empty()) {
      out.key("audio").begin_object().field("file", config.audio_wav_path.c_str()).key("analysis");
      analyse_audio(sound.wav.samples, out, static_cast<double>(kClockRate) / 1024, true);
      out.end_object();
    }
    out.key("ok").boolean(ok);
  } catch (...) {
    remove_run_diagnostics(run);
    delete_machine(run.machine);
    throw;
  }
  std::fprintf(stderr, "run: %llu frames, %.3f virtual s, %.2f host s\n", static_cast<unsigned long long>(m.frames),
               clock_seconds(m.clock), m.host_seconds);
  remove_run_diagnostics(run);
  delete_machine(run.machine);
  return ok ? 0 : 1;
}

}  // namespace mvale
