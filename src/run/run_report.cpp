/*
 * Builds the JSON texts for runs that end badly and delivers the final one.
 * boot_failure_report_text and hang_report_text each return a complete object, which can be passed
 * as `report` to write_run_report; that wraps it with the run's summary through run_report_text,
 * then prints and saves it.
 */
#include "run/run_report.h"

#include <cstdio>
#include <format>

#include "common/failure.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "cpu/dispatch.h"
#include "diagnostics/cpu_record.h"
#include "run/machine_run.h"
#include "run/run_summary.h"

namespace mvale {

std::string run_report_text(const RunContext& run, const char* outcome, const std::string& report) {
  try {
    JsonWriter w;
    w.begin_object().field("command", "run");
    run_summary_json(w, run, outcome, &report);
    w.key("ok").boolean(false).end_object();
    // The summary is built whole before anything is returned, so a failure halfway leaves no
    // broken JSON: the handler starts again with a fresh writer.
    return w.text();
  } catch (const std::exception& e) {
    // The census table is missing or bad: the report that ended the run still reaches the file.
    JsonWriter w;
    w.begin_object().field("command", "run").field("outcome", outcome);
    // Inserted without quoting or checking, so `report` has to be valid JSON itself.
    w.key("stop").raw(report);
    w.field("summary_failure", e.what());
    w.key("ok").boolean(false).end_object();
    return w.text();
  }
}

void write_run_report(const RunContext& run, const char* outcome, const std::string& report) {
  const std::string text = run_report_text(run, outcome, report);
  // Printed and flushed before the file is tried, so a failed write to disk cannot cost the
  // report.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  try {
    replace_text_file(run.paths.local_data_folder / "reports" / "run.json", text);
  } catch (const std::exception& e) {
    // The report is on stdout, and the stop or hang report on stderr: the run still ends as it must.
    std::fprintf(stderr, "run: %s\n", e.what());
  }
}

// The offset counts host code bytes from the function's start, not guest bytes, and host_ip must
// not lie below record.host. Overlay 3 at 0x02012340 gives "overlay 3 0x02012340 +0x1c" after the
// CPU's name; a negative overlay leaves that part out.
std::string guest_function_name(const GuestFunctionRecord& record, u64 host_ip) {
  return std::format("{} {}0x{:08x} +0x{:x}", cpu_name(record.cpu),
                     record.overlay >= 0 ? std::format("overlay {} ", record.overlay) : std::string(), record.address,
                     host_ip - record.host);
}

std::string boot_failure_report_text(const std::string& message) {
  JsonWriter w;
  w.begin_object().key("boot_failure").begin_object().field("message", message.c_str());
  w.end_object().end_object();
  return w.text();
}

// Reads both CPUs' state from run.machine, which therefore has to exist.
std::string hang_report_text(const RunContext& run, const std::vector<std::string>& host_stack) {
  JsonWriter w;
  w.begin_object().key("hang").begin_object();
  w.field("message",
          "no progress: the guest spins in code that never waits (a polling loop the analysis missed?) or the "
          "scheduler cannot go on");
  w.field("no_progress_ms", run.config.watchdog_ms);
  w.key("cpus").begin_array();
  cpu_state_json(w, *run.machine, Cpu::arm9);
  cpu_state_json(w, *run.machine, Cpu::arm7);
  w.end_array();
  w.key("host_stack_guest_functions").begin_array();
  for (const std::string& name : host_stack) w.string(name);
  w.end_array();
  w.end_object().end_object();
  return w.text();
}

}  // namespace mvale
