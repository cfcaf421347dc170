#pragma once
// The run summary: how one run of the emulated machine went, as members of a JSON
// object its caller has opened (the caller adds its own behind them).
#include <string>

#include "common/json_writer.h"
#include "common/types.h"

namespace mvale {

struct RunContext;

// Writes the members in their fixed order. `outcome` may be null; `stop_report` is
// the stop or hang report of a run report, else null (then "profile" may follow).
// Throws Failure only from the I/O census and the writer.
void run_summary_json(JsonWriter& w, const RunContext& run, const char* outcome, const std::string* stop_report);

// The RAM check's verdict for a count of unchanged checks in a row.
const char* livelock_verdict(u64 unchanged_checks_now);

}  // namespace mvale
