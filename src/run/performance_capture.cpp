/*
 * Cumulative counters are read before and after a blocking sampling loop, and the report is built
 * from their differences. performance_capture_thread takes the marks, runs write_sampling_report
 * between them and hands a filled CaptureMeasurements to performance_capture_report, which works
 * out the statistics without touching the live game. The sampling loop sorts each instruction
 * pointer into the tables of run_profile and returns finished JSON, which the outer report embeds
 * as it is. The link is shared with other threads: its mutex covers result and error, and the
 * running flag is cleared last.
 */
#include "run/performance_capture.h"

#include <algorithm>
#include <format>
#include <thread>

#include "common/file.h"
#include "common/json_writer.h"
#include "common/system_info.h"
#include "host/clock.h"
#include "host/thread_sample.h"
#include "run/machine_run.h"
#include "run/run_profile.h"
#include "system/frame_pacer.h"

namespace mvale {
namespace {

// write_sampling_report prints this interval as the literal 200 in interval_us, so the two have to
// change together. At 200 us a five-second capture holds at most 25,000 samples.
constexpr s64 kSampleIntervalNs = 200'000;
constexpr s64 kSampleTimeoutNs = 100'000'000;
constexpr double kVblanksPerSecond = 59.8261;
constexpr float kHitchUs = 2000;
constexpr std::size_t kMaxHitches = 64;

// CPU time the thread has used so far, not wall time, so a capture needs the difference of two
// calls. Without `has` the handle is a default pthread_t that names no thread and must not reach
// pthread_getcpuclockid; that case and a failed clock read give 0.
double thread_cpu_seconds(bool has, pthread_t thread) {
  if (!has) return 0;
  clockid_t clock{};
  timespec t{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The test comes first because calling an empty std::function throws std::bad_function_call, which
// would end the capture with an error.
PresenterPassStats presenter_stats(const PerformanceCaptureLink& link) {
  return link.presenter_stats ? link.presenter_stats() : PresenterPassStats{};
}

LatenessMark lateness_mark(const PerformanceCaptureLink& link) {
  return link.pacer != nullptr ? pacer_lateness_mark(*link.pacer) : LatenessMark{};
}

}  // namespace

std::string write_sampling_report(double seconds, u64 top, const std::atomic<bool>* stop) {
  JsonWriter w;
  w.begin_object();
  // Read once before the loop, so that a later mismatch shows that the sampled thread is gone or
  // replaced. With 0 the report holds nothing but the error member.
  const u64 generation = host::published_emulation_thread();
  if (generation == 0) {
    w.field("error", "the game is not running").end_object();
    return w.text();
  }
  SampleTables tables;
  // attribute_sample subtracts this base from function starts, so it has to be set before the
  // first sample.
  tables.module_base = program_load_address();
  const s64 deadline = host::monotonic_ns() + static_cast<s64>(seconds * 1e9);
  while (host::monotonic_ns() < deadline) {
    if (stop != nullptr && stop->load(std::memory_order_acquire)) break;
    // The wait starts afresh each round and the sampling comes on top, so 200 us is the shortest
    // gap, not an exact period. It yields instead of sleeping because a sleep can overshoot so
    // short an interval by a large part.
    const s64 until = host::monotonic_ns() + kSampleIntervalNs;
    while (host::monotonic_ns() < until) std::this_thread::yield();
    u64 rip = 0;
    if (!host::sample_emulation_rip(generation, rip, kSampleTimeoutNs)) {
      // The run ended (another generation, or none): sampling stops. An answer that did not come is not counted.
      if (host::published_emulation_thread() != generation) break;
      continue;
    }
    attribute_sample(tables, rip);
  }
  auto share = [&](u64 count) {
    return tables.total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(tables.total);
  };
  w.field("samples", tables.total);
  w.field("interval_us", u64{200});
  guest_samples_json(w, "guest_functions", tables.guest, top, tables.total);
  w.key("runtime_functions").begin_array();
  for (const auto& [key, count] : ranked_samples(tables.runtime, top)) {
    w.begin_object().field("rva", std::format("0x{:x}", key).c_str()).field("samples", count);
    w.key("share").number(share(count)).end_object();
  }
  w.end_array();
  w.key("other_modules").begin_object();
  for (const auto& [name, count] : tables.modules) w.field(name, count);
  w.end_object();
  w.field("note", "runtime_functions are relative to the executable: its symbol table (.symtab) names them");
  w.end_object();
  return w.text();
}

std::string performance_capture_report(const CaptureMeasurements& m) {
  JsonWriter w;
  w.begin_object();
  w.field("command", "marrowvale F10");
  w.field("taken_at", m.taken_at.c_str());
  w.key("seconds").number(m.seconds);
  const u64 vblanks = m.lateness.size();
  w.field("vblanks", vblanks);
  w.key("vblanks_expected").number(m.seconds * kVblanksPerSecond);
  w.key("vblank_lateness_us").begin_object();
  if (vblanks > 0) {
    // Sorted as a copy: the hitch list below needs m.lateness in VBlank order, since the index
    // gives the VBlank's number.
    std::vector<float> sorted = m.lateness;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (float v : m.lateness) sum += static_cast<double>(v);
    w.key("mean").number(sum / static_cast<double>(vblanks));
    // Percentiles are picked by index without interpolation: 300 VBlanks give sorted[150] and
    // sorted[297], a single one gives sorted[0] for both.
    w.key("p50").number(static_cast<double>(sorted[vblanks / 2]));
    w.key("p99").number(static_cast<double>(sorted[vblanks * 99 / 100]));
    w.key("max").number(static_cast<double>(sorted.back()));
  }
  w.field("note",
          "how long after its due host time each VBlank was handled: the game's own frame times are the 16.715 ms "
          "period plus the change in this");
  w.end_object();
  w.key("hitches").begin_array();
  std::size_t hitches = 0;
  for (std::size_t i = 0; i < m.lateness.size() && hitches < kMaxHitches; ++i) {
    if (!(m.lateness[i] > kHitchUs)) continue;
    ++hitches;
    // first_vblank counts from 0 and the reported number from 1: with first_vblank 1000,
    // lateness[4] is VBlank 1005.
    w.begin_object().field("vblank", m.first_vblank + i + 1);
    w.key("late_us").number(static_cast<double>(m.lateness[i])).end_object();
  }
  w.end_array();
  // The share of one core: 2.5 CPU seconds in a 5 second capture is a load of 0.5.
  auto load = [&](double cpu) { return m.seconds > 0 ? cpu / m.seconds : 0.0; };
  w.key("threads").begin_object();
  w.key("emulation_cpu_seconds").number(m.emulation_cpu_seconds);
  w.key("emulation_load").number(load(m.emulation_cpu_seconds));
  w.key("presenter_cpu_seconds").number(m.presenter_cpu_seconds);
  w.key("presenter_load").number(load(m.presenter_cpu_seconds));
  w.end_object();
  // The presenter's totals run on across captures, so only end minus start belongs to this one;
  // 300 passes taking 450 ms together give a mean of 1.5 ms.
  const u64 passes = m.presenter_end.passes - m.presenter_start.passes;
  w.key("presenter").begin_object();
  w.field("presents", m.presenter_end.frames_presented - m.presenter_start.frames_presented);
  w.field("passes", passes);
  w.key("pass_ms_mean")
      .number(passes == 0
                  ? 0.0
                  : (m.presenter_end.total_pass_ms - m.presenter_start.total_pass_ms) / static_cast<double>(passes));
  w.end_object();
  w.key("emulation_thread_samples").raw(m.sampling_report);
  w.field("not_measured",
          "GPU time and per-zone timings are not measured in play (run --profile times the scheduler, events and I/O "
          "handlers headless); step 6 adds them");
  w.end_object();
  return w.text();
}

void performance_capture_thread(PerformanceCaptureLink& link) {
  // An exception that left a thread's body would end the whole process, so a failed file write,
  // for example, becomes link.error instead.
  try {
    const LatenessMark start = lateness_mark(link);
    const double emulation_start = thread_cpu_seconds(link.has_emulation_thread, link.emulation_thread);
    const double presenter_start = thread_cpu_seconds(link.has_presenter_thread, link.presenter_thread);
    CaptureMeasurements m;
    m.presenter_start = presenter_stats(link);
    const s64 begin = host::monotonic_ns();
    m.sampling_report = write_sampling_report(5.0, 40, &link.stop);
    // Measured rather than taken as 5.0, because the stop flag or the end of the run can cut the
    // sampling short; the loads and the expected VBlanks are based on it.
    m.seconds = static_cast<double>(host::monotonic_ns() - begin) / 1e9;
    m.emulation_cpu_seconds = thread_cpu_seconds(link.has_emulation_thread, link.emulation_thread) - emulation_start;
    m.presenter_cpu_seconds = thread_cpu_seconds(link.has_presenter_thread, link.presenter_thread) - presenter_start;
    m.presenter_end = presenter_stats(link);
    const LatenessMark end = lateness_mark(link);
    if (link.pacer != nullptr) m.lateness = pacer_lateness_window(*link.pacer, start, end);
    m.first_vblank = start.count;
    m.taken_at = capture_timestamp();
    const std::string text = performance_capture_report(m);
    const std::filesystem::path file = link.debug_folder / std::format("perf_{}.json", capture_timestamp());
    write_text_file(file, text);
    // Locked only after the file is written, so a reader of the result does not wait for the disk.
    std::lock_guard lock(link.mutex);
    link.result = display_path(file);
  } catch (const std::exception& e) {
    std::lock_guard lock(link.mutex);
    link.error = e.what();
  }
  // Cleared on success and failure alike, after the lock is released. The release order lets a
  // thread that loads false with acquire see the result or error already stored.
  link.running.store(false, std::memory_order_release);
}

}  // namespace mvale
