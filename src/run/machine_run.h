#pragma once
// One whole run of the emulated DS on the emulation thread: boot, diagnostics (the
// stop hook, the guest backtrace, the watchdog), the run loop, the summary.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/json_writer.h"
#include "diagnostics/run_recorder.h"
#include "install/install_paths.h"
#include "system/boot.h"
#include "system/machine.h"

namespace mvale {

struct RunConfig {
  u64 frames = 0;           // frame limit; 0: none
  u32 watchdog_ms = 30000;  // time without progress after which the run is hung
  u64 memory_limit = 1024;  // MiB of private bytes, at most 1024
  PlayLink* play_link = nullptr;
  std::string rtc = "2000-01-01T00:00:00";  // start of the RTC in a run that is not live
  std::string touch_trace_frames;           // "A-B", empty: 1 to 1,000,000
  std::string script_path;                  // UTF-8; an input script drives the run
  std::string touch_trace_path;             // UTF-8; where the touch trace goes
  std::string sound_log_path;               // UTF-8; the sound log ("NSLG") of the run
  std::string audio_wav_path;               // UTF-8; the run's sound as a WAV, analysed in the summary
  std::string mic_trace_path;               // UTF-8; the microphone conversions as an 8000 Hz WAV
  bool profile = false;                     // a profiled run: the sampling thread attributes host pcs every 200 us
  bool survey = false;                      // unmodelled I/O is listed and the run goes on
  VideoOptions video;                       // a tool run tracks and renders nothing unless asked
  bool state_hashes = false;                // a state-hash row at every VBlank, reports/state_hashes.tsv
  std::string snapshot_list;                // video snapshots: frames, first-display, first-swap
  std::string screenshot_at;                // more frames to picture, or "refs": the reference scenes' frames
};

// The sampling thread's counts, read only after it was joined.
struct SampleTables {
  u64 total = 0;
  std::unordered_map<u64, u64> guest;    // (cpu 9 or 7) << 32 | guest address
  std::unordered_map<u64, u64> runtime;  // start of the program's own function, relative to its load address
  std::map<std::string, u64> modules;    // by the file name of the object holding the pc
  u64 module_base = 0;                   // the program's load address when the sampler started
};

struct RunContext {
  RunRecorder recorder;  // the machine's observer: it outlives the machine
  std::unique_ptr<Machine> machine;
  BootRecord boot;
  InstallPaths paths;
  RunConfig config;
  std::atomic<u8> stopped{0};  // exactly one of the stop hook, the watchdog and the normal end reports
  std::thread watchdog;
  std::thread sampler;
  SampleTables samples;
  u64 host_start_ns = 0;
};

// The run; 0 when its summary says "ok", else 1. Throws Failure for a boot that cannot be done.
int run_machine(const InstallPaths& paths, const RunConfig& config, JsonWriter& out);

// The JSON array of the guest functions on the calling thread's host stack.
std::string stop_backtrace();
void run_stop_hook(const std::string& report);

void watchdog_thread(RunContext& run);
void sampling_thread(RunContext& run);
void stop_helper_threads(RunContext& run);
void remove_run_diagnostics(RunContext& run);

// The guest function names of host return addresses, neighbours with the same function once.
std::string guest_functions_json(const u64* addresses, int count);

// Called by the watchdog while it builds the hang report; tests make it block, as a held
// thread that owns the heap's lock would, to see the deadline end the process. Null: none.
using HangReportProbe = void (*)();
void set_hang_report_probe(HangReportProbe probe);

// Called by the front end's on_run_stopped once the hang report, run.json and the save
// are written (so the heap and stdio were free): the process no longer ends by the
// deadline, and a message box may wait for the player. The process still ends after it.
void lift_hang_deadline();

// The watchdog's check count for a watchdog time: one check per 100 ms, at least one.
u32 watchdog_checks(u32 watchdog_ms);

}  // namespace mvale
