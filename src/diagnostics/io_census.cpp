/*
 * Measures how far the emulated I/O covers a census of the registers the guest code uses, and
 * writes the result as JSON. census_groups matches each census row with the machine's register
 * table and tallies it by device group; the other two sections come from the machine's survey
 * entries and its per-register access counts. All of it reads the machine without changing it, so
 * the hit figures reflect the run up to the call.
 */
#include "diagnostics/io_census.h"

#include <algorithm>
#include <format>
#include <vector>

#include "common/failure.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/wifi.h"

namespace mvale {
namespace {

std::string hex32(u32 value) { return std::format("0x{:08x}", value); }

// The last row in table order whose CPU view and byte range hold the address.
const IoRegister* row_for(const Machine& m, Cpu cpu, u32 address) {
  const u8 mask = cpu == Cpu::arm7 ? kIoArm7 : kIoArm9;
  const IoRegister* found = nullptr;
  // The first comparison keeps the subtraction from wrapping, and the subtraction avoids an
  // overflow in address plus width. A row at 0x04000004 of width 2 holds 0x04000005 but not
  // 0x04000006. The loop has no early exit, so a later row overrides an earlier one.
  for (const IoRegister& row : m.io_table)
    if ((row.cpus & mask) != 0 && address >= row.address && address - row.address < row.width) found = &row;
  return found;
}

void write_hardware(JsonWriter& w, const std::map<std::string, CensusGroup>& groups) {
  w.key("hardware").begin_object();
  for (const auto& [name, g] : groups)
    w.key(name)
        .begin_object()
        .field("census_registers", g.census_registers)
        .field("implemented", g.implemented)
        .field("ignored_on_purpose", g.ignored_on_purpose)
        .field("hit_by_the_run", g.hit_by_the_run)
        .field("unimplemented_access_sites", g.unimplemented_access_sites)
        .end_object();
  w.end_object();
}

void write_frontier(JsonWriter& w, const Machine& m) {
  // Pointers are sorted instead of the entries, which leaves the survey in its own order. The
  // stable sort keeps that order among entries with equal hits.
  std::vector<const SurveyEntry*> entries;
  entries.reserve(m.survey.size());
  for (const SurveyEntry& e : m.survey) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SurveyEntry* a, const SurveyEntry* b) { return a->count > b->count; });
  w.key("frontier").begin_array();
  for (const SurveyEntry* e : entries)
    w.begin_object()
        .field("device", e->group.c_str())
        .field("what", e->name.c_str())
        .key("cpu")
        .string(cpu_name(e->cpu))
        .field("address", hex32(e->address).c_str())
        .field("width", e->width)
        .field("access", e->write ? "write" : "read")
        .field("value", hex32(e->value).c_str())
        .field("first_pc", hex32(e->pc).c_str())
        .field("thread", hex32(e->thread).c_str())
        .field("hits", e->count)
        .end_object();
  w.end_array();
}

void write_accesses(JsonWriter& w, const Machine& m) {
  struct Row {
    const IoRegister* row;
    u64 reads;
    u64 writes;
  };
  std::vector<Row> rows;
  u64 total = 0;
  for (const IoRegister& r : m.io_table) {
    // The first two counters are reads and the last two writes, one per CPU in each pair; here
    // both CPUs are added together.
    const u64 reads = r.counts[0] + r.counts[1];
    const u64 writes = r.counts[2] + r.counts[3];
    if (reads + writes == 0) continue;
    rows.push_back({&r, reads, writes});
    // Summed before the list is cut to 16 rows, so the total can exceed what the listed registers
    // add up to.
    total += reads + writes;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.reads + a.writes > b.reads + b.writes; });
  // The io_accesses object stays open across the array and is closed together with it at the end.
  w.key("io_accesses").begin_object().field("total_through_the_register_table", total);
  w.key("most_accessed").begin_array();
  for (std::size_t i = 0; i < rows.size() && i < 16; ++i) {
    const IoRegister& r = *rows[i].row;
    w.begin_object();
    // A null and an empty name are both passed on as null, so the two cases look the same in the
    // output.
    w.field("register", r.name != nullptr && *r.name != 0 ? r.name : nullptr);
    w.field("address", hex32(r.address).c_str());
    w.field("device", r.group != nullptr && *r.group != 0 ? r.group : nullptr);
    w.field("reads", rows[i].reads).field("writes", rows[i].writes);
    w.end_object();
  }
  w.end_array().end_object();
}

}  // namespace

// Columns are found by name, so their order in the file is free and extra ones are ignored, but
// all four must be present.
std::map<std::string, CensusGroup> census_groups(const TsvTable& table, const Machine& m) {
  const int cpu_column = tsv_column(table, "cpu");
  const int address_column = tsv_column(table, "address");
  const int loads_column = tsv_column(table, "loads");
  const int stores_column = tsv_column(table, "stores");
  if (cpu_column < 0 || address_column < 0 || loads_column < 0 || stores_column < 0)
    fail("incomplete I/O census header");
  // The shortest row that still reaches each column: with columns 0, 1, 4 and 5, a row needs 6
  // cells.
  const std::size_t needed =
      static_cast<std::size_t>(std::max({cpu_column, address_column, loads_column, stores_column})) + 1;
  std::map<std::string, CensusGroup> groups;
  for (const std::vector<std::string>& row : table.rows) {
    if (row.size() < needed) fail("incomplete I/O census row");
    // Any text other than "arm7" counts as the ARM9.
    const Cpu cpu = row[static_cast<std::size_t>(cpu_column)] == "arm7" ? Cpu::arm7 : Cpu::arm9;
    const u32 address = static_cast<u32>(parse_number(row[static_cast<std::size_t>(address_column)]));
    const u64 loads = parse_number(row[static_cast<std::size_t>(loads_column)]);
    const u64 stores = parse_number(row[static_cast<std::size_t>(stores_column)]);
    CensusGroup& g = groups[io_group_of(cpu, address)];
    ++g.census_registers;
    // Modelled wifi addresses are settled before the register table is consulted, whatever their
    // loads and stores. An address in this range that is not modelled falls through to the table
    // lookup.
    if (cpu == Cpu::arm7 && address >= 0x04800000 && address <= 0x0480FFFF && wifi_address_modelled(address)) {
      ++g.implemented;
      if (wifi_register_known(m, address)) ++g.hit_by_the_run;
      continue;
    }
    const IoRegister* r = row_for(m, cpu, address);
    // A handler is needed only for the directions the census shows. With 3 loads and no stores a
    // read handler is enough; with 3 loads and 2 stores but no write handler the register is not
    // implemented and all 5 sites are added below.
    if (r != nullptr && (loads == 0 || r->read != nullptr) && (stores == 0 || r->write != nullptr)) {
      ++g.implemented;
      if (r->ignored_on_purpose != 0) ++g.ignored_on_purpose;
      // Only this CPU's read and write counters matter, so use by the other CPU does not make the
      // register count as hit.
      if (r->counts[cpu_slot(cpu)] + r->counts[2 + cpu_slot(cpu)] != 0) ++g.hit_by_the_run;
      continue;
    }
    g.unimplemented_access_sites += loads + stores;
  }
  return groups;
}

// Each section begins with a key, so the writer must already be inside an open object.
void io_census_json(JsonWriter& w, const TsvTable& table, const Machine& m) {
  write_hardware(w, census_groups(table, m));
  write_frontier(w, m);
  write_accesses(w, m);
}

}  // namespace mvale
