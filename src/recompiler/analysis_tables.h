#pragma once
// The tables the generate stage writes for review, one site per row: the indirect
// transfers left to run-time dispatch, the polling loops and the constant accesses
// to the palette and OAM mirrors.
#include <filesystem>
#include <string>
#include <string_view>

#include "analysis/code_analysis.h"
#include "arm/llvm_disassembler.h"
#include "codegen/translation_stats.h"
#include "common/types.h"

namespace mvale {

// A disassembly line with its tabs and line feeds turned into single blanks.
std::string one_line(std::string_view text);

// LLVM's line as one table cell: one_line, and where a target other than the CPU's own
// answered, its name after the assembler's comment character ("mul r0, r1, r2 @ armv6").
std::string llvm_table_text(std::string_view text, LlvmSource source);

// The reference disassembler's text of the explored instruction at the address, as
// llvm_table_text gives it, or "" (no instruction there, address 0, or no disassembler
// on this host).
std::string llvm_instruction_text(const CodeAnalysis& analysis, s32 image, u32 address);

std::string transfer_classes_text(const CodeAnalysis& analysis, const emit::Stats& stats);
std::string polling_loops_text(const CodeAnalysis& analysis, const emit::Stats& stats);
std::string video_mirror_sites_text(const CodeAnalysis& analysis, const emit::Stats& stats);

// transfer_classes.tsv, polling_loops.tsv and video_mirror_sites.tsv in the knowledge folder.
void write_analysis_tables(const CodeAnalysis& analysis, const emit::Stats& stats,
                           const std::filesystem::path& knowledge_folder);

}  // namespace mvale
