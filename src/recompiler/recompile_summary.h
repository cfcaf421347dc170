#pragma once
// recompile_summary.json: the record of one translation of the whole ROM, with the
// digest of the generated source set that the installer compares.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_report.h"
#include "analysis/code_analysis.h"
#include "analysis/program.h"
#include "codegen/generated_files.h"
#include "codegen/translation_stats.h"
#include "common/json_writer.h"
#include "common/types.h"

namespace mvale {

// One instruction the code generator could not translate.
struct UnsupportedRow {
  std::string image;
  std::string state;
  std::string bytes;
  std::string llvm;
  std::string why;
  u32 address = 0;
};

// The transfers whose only target is a proven constant that is no function entry, as
// "image:address": each can only miss at run time.
std::vector<std::string> sites_of_constants_not_a_function(const ImageSet& images, const emit::Stats& stats);

// Writes the members from "functions" to "unsupported" into the open object.
void write_summary(JsonWriter& out, const CodeAnalysis& analysis, const Program& program, const emit::Stats* stats,
                   const GenerateSummary* generated, const std::vector<UnsupportedRow>& unsupported,
                   const std::map<std::string, u64>& explored_by_cpu_and_state);

}  // namespace mvale
