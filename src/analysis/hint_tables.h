#pragma once
// The recompiler's hint tables: the functions the game program binds natively and
// the indirect calls that may return to an outer native frame, checked against
// the analysis and stored in the Program.
#include <filesystem>
#include <string_view>

#include "analysis/code_analysis.h"
#include "analysis/program.h"
#include "common/types.h"

namespace mvale {

// An address field: optional "0x"/"0X", then hexadecimal digits, at most 32 bits.
u32 parse_hint_address(const std::filesystem::path& path, std::string_view field);

// Fills program.bindings from hints/bindings.tsv and program.outer_returns from
// hints/outer_frame_returns.tsv below the knowledge folder; the first bad row fails.
void load_hint_tables(const std::filesystem::path& knowledge_folder, const CodeAnalysis& analysis, Program& program);

}  // namespace mvale
