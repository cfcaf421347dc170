#pragma once
// The counts of one analysis that `marrowvale-tool analyse` prints: functions per
// image, entries by kind, findings, undefined reasons, jump tables, indirect
// transfers, the function bodies' coverage, and the lists a developer looks into.
#include <map>
#include <string>
#include <string_view>

#include "analysis/code_analysis.h"
#include "analysis/program.h"
#include "common/json_writer.h"

namespace mvale {

// A member `name` holding each count under its key.
void write_counts(JsonWriter& out, std::string_view name, const std::map<std::string, u64>& counts);

// Writes the report's members into the object open in `out`.
void write_analysis_report(JsonWriter& out, const CodeAnalysis& analysis, const Program& program);

}  // namespace mvale
