#pragma once
// The I/O census of a run: how far the emulated registers cover those the game's
// code is known to touch (knowledge/io_registers.tsv), the unmodelled accesses a
// survey met, and this run's register traffic.
#include <map>
#include <string>

#include "common/json_writer.h"
#include "common/tsv.h"
#include "common/types.h"

namespace mvale {

class Machine;

struct CensusGroup {
  u64 census_registers = 0;
  u64 implemented = 0;
  u64 ignored_on_purpose = 0;
  u64 hit_by_the_run = 0;
  u64 unimplemented_access_sites = 0;
};

// The per-group counts of a census table against the machine's register table.
// Failure "incomplete I/O census header", "incomplete I/O census row", or a bad number.
std::map<std::string, CensusGroup> census_groups(const TsvTable& table, const Machine& m);

// "hardware" (from `table`), "frontier" and "io_accesses", in this order.
void io_census_json(JsonWriter& w, const TsvTable& table, const Machine& m);

}  // namespace mvale
