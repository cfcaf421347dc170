#pragma once
// The profile of a profiled run: the run loop's time-stamp counter phases and the
// sampler's attribution of the emulation thread's instruction pointer to guest
// functions, the program's own functions (named from its symbol table) and other
// modules.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_writer.h"
#include "common/types.h"

namespace mvale {

class Machine;
struct SampleTables;

struct ProgramSymbol {
  u64 address = 0;  // as loaded in this process
  std::string name;
};

// The FUNC symbols of an ELF file's symbol table, demangled, placed at `load_bias`
// and sorted by address, then by name; empty when the file has no symbol table.
std::vector<ProgramSymbol> elf_function_symbols(const char* path, u64 load_bias);
// The running program's own, from /proc/self/exe.
std::vector<ProgramSymbol> program_symbols();

// The last symbol at or below the address; "(no link map)" when there is none.
std::string symbol_name_at(const std::vector<ProgramSymbol>& symbols, u64 address);

// The entries with most samples first, equal counts by rising key; at most `top`.
std::vector<std::pair<u64, u64>> ranked_samples(const std::unordered_map<u64, u64>& table, u64 top);

// The array of the guest table's busiest functions under `key`: cpu, function, samples
// and share of `total`.
void guest_samples_json(JsonWriter& w, const char* key, const std::unordered_map<u64, u64>& guest, u64 top, u64 total);

// The program's lowest load address (the base of its RVAs) and its load bias.
u64 program_load_address();
u64 program_load_bias();

// The file name after the last separator, characters above 127 as "?"; "?" for none.
std::string module_file_name(const char* path);

// Counts one sample of the emulation thread's instruction pointer: a translated guest
// function, else a function of the program's own (by its start relative to
// `tables.module_base`), else the module that holds it.
void attribute_sample(SampleTables& tables, u64 rip);

// The "profile" member.
void run_profile_json(JsonWriter& w, const Machine& m, const SampleTables& samples);

// The same with the program's symbols given (tests).
void run_profile_json(JsonWriter& w, const Machine& m, const SampleTables& samples,
                      const std::vector<ProgramSymbol>& symbols);

}  // namespace mvale
