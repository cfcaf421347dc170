#pragma once
// The report of a run that stopped or hung: the run summary of that moment around
// the report that ended the run, on stdout and in data/local/reports/run.json.
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

struct RunContext;
struct GuestFunctionRecord;

// The run report's text: {"command": "run", the summary, "ok": false}. When the
// summary fails, the reduced report {"command", "outcome", "stop",
// "summary_failure", "ok": false} instead.
std::string run_report_text(const RunContext& run, const char* outcome, const std::string& report);

// Prints the run report on stdout and writes reports/run.json (a failure to write
// the file is ignored).
void write_run_report(const RunContext& run, const char* outcome, const std::string& report);

// "arm9 overlay 3 0x0215a0c0 +0x1c": the CPU, the overlay when there is one, the
// guest address and the distance of `host_ip` from the host function's start.
std::string guest_function_name(const GuestFunctionRecord& record, u64 host_ip);

// The hang report: {"hang": {message, no_progress_ms, both CPU records, the guest
// functions of the held thread's host stack}}.
std::string hang_report_text(const RunContext& run, const std::vector<std::string>& host_stack);

// The report of a boot that failed after the machine was made: {"boot_failure":
// {"message": the failure's sentence}}.
std::string boot_failure_report_text(const std::string& message);

}  // namespace mvale
