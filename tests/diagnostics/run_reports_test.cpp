// The parts of the run reports that do not need a run: the I/O census, the CPU
// record, the profile's orderings and names, the guest function names.
#include <gtest/gtest.h>

#include <format>

#include "../common/json_member.h"
#include "../common/test_support.h"
#include "../system/machine_support.h"
#include "common/json_reader.h"
#include "cpu/dispatch.h"
#include "cpu/runtime.h"
#include "diagnostics/cpu_record.h"
#include "diagnostics/io_census.h"
#include "run/machine_run.h"
#include "run/run_profile.h"
#include "run/run_report.h"
#include "run/run_summary.h"

namespace mvale {
namespace {

using testing_support::has_member;
using testing_support::member;

// Keeps the members in the order they are stored, so a comparison with a literal list checks the
// order of the keys as well as their presence.
std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> keys;
  for (const JsonMember& m : v.members) keys.push_back(m.key);
  return keys;
}

using Census = testing_support::MachineTest;

// The register columns stand in another order here than in the tables below, so columns have to be
// found by their header names. The one VCOUNT read happens before the groups are counted and is
// what makes display.hit_by_the_run 1 while DISPSTAT, implemented but untouched, adds nothing to
// it.
TEST_F(Census, CountsEachGroupByTheRegisterTableAndTheRun) {
  read(arm9(), 0x04000006, 2);  // VCOUNT, once
  // KEYINPUT has no write handler; 0x04800000 on the ARM9 is no row at all.
  const TsvTable table = parse_tsv(
      "register\tstores\tcpu\tloads\taddress\n"
      "VCOUNT\t0\tarm9\t3\t0x04000006\n"
      "DISPSTAT\t1\tARM7\t1\t0x04000004\n"  // another spelling: counts for the ARM9, never accessed
      "KEYINPUT\t0\tarm9\t2\t0x04000130\n"  // read only, as the table serves it
      "KEYINPUT\t4\tarm9\t1\t0x04000130\n"  // stored to: not implemented, 5 sites
      "W_ID\t0\tarm9\t1\t0x04800000\n"      // the wireless rule is the ARM7's
      "W_RAM\t1\tarm7\t1\t0x04804000\n"     // wireless RAM: implemented, never hit
      "IME\t0\tarm7 \t2\t67109384\n");      // decimal, ARM9 again
  const auto groups = census_groups(table, *machine);
  std::vector<std::string> names;
  for (const auto& [name, g] : groups) names.push_back(name);
  // The expected list is alphabetical, not in table order: the groups are iterated sorted by name,
  // although the interrupts row comes last in the table.
  EXPECT_EQ(names, (std::vector<std::string>{"display", "input", "interrupts", "wireless"}));
  const CensusGroup& display = groups.at("display");
  EXPECT_EQ(display.census_registers, 2u);
  EXPECT_EQ(display.implemented, 2u);
  EXPECT_EQ(display.hit_by_the_run, 1u);
  // The two KEYINPUT rows count as two registers although they share an address. The row without
  // stores is implemented; the one with 4 stores and 1 load is not, and its sites add up to 4 + 1
  // = 5.
  const CensusGroup& input = groups.at("input");
  EXPECT_EQ(input.census_registers, 2u);
  EXPECT_EQ(input.implemented, 1u);
  EXPECT_EQ(input.hit_by_the_run, 0u);
  EXPECT_EQ(input.unimplemented_access_sites, 5u);
  // W_ID asked for by the ARM9 is the unimplemented one and brings its single load as the 1 site;
  // W_RAM asked for by the ARM7 is the implemented one. The same group therefore depends on the
  // cpu column, not on the address alone.
  const CensusGroup& wireless = groups.at("wireless");
  EXPECT_EQ(wireless.census_registers, 2u);
  EXPECT_EQ(wireless.implemented, 1u);
  EXPECT_EQ(wireless.hit_by_the_run, 0u);
  EXPECT_EQ(wireless.unimplemented_access_sites, 1u);
  // 67109384 is 0x04000208, so an address without the 0x prefix has to be read as decimal for this
  // row to land in the interrupts group.
  EXPECT_EQ(groups.at("interrupts").implemented, 1u);
}

TEST_F(Census, RefusesATableItCannotRead) {
  struct Case {
    const char* text;
    const char* failure;
  };
  // Each table has one defect: a column missing from the header, a row one cell short, a bad
  // hexadecimal digit, a word for a count. The message quotes a hexadecimal number without its 0x,
  // hence '0400000g'.
  const Case cases[] = {
      {"cpu\taddress\tloads\n", "incomplete I/O census header"},
      {"cpu\taddress\tloads\tstores\narm9\t0x04000006\t1\n", "incomplete I/O census row"},
      {"cpu\taddress\tloads\tstores\narm9\t0x0400000g\t1\t0\n", "invalid number '0400000g'"},
      {"cpu\taddress\tloads\tstores\narm9\t0x04000006\tone\t0\n", "invalid number 'one'"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(testing_support::failure_of([&] { census_groups(parse_tsv(k.text), *machine); }), k.failure) << k.text;
}

// A table with a header and no rows is accepted, and all three members are still written, with
// empty lists and a zero total, so a reader of the report need not test for missing keys. The
// second half uses the same empty table, which shows that the frontier and the access counts come
// from the machine and not from the census.
TEST_F(Census, TheFrontierByHitsAndTheBusiestRegisters) {
  JsonWriter w;
  w.begin_object();
  io_census_json(w, parse_tsv("cpu\taddress\tloads\tstores\n"), *machine);
  w.end_object();
  JsonValue empty = parse_json(w.text());
  EXPECT_EQ(keys_of(empty), (std::vector<std::string>{"hardware", "frontier", "io_accesses"}));
  EXPECT_TRUE(member(empty, "frontier").array.empty());
  EXPECT_EQ(member(member(empty, "io_accesses"), "total_through_the_register_table").number, 0);
  EXPECT_TRUE(member(member(empty, "io_accesses"), "most_accessed").array.empty());

  // Entries differ in address and count alone, so nothing else can decide their order in the
  // frontier.
  auto entry = [](u32 address, u64 count) {
    SurveyEntry e;
    e.address = address;
    e.width = 2;
    e.count = count;
    e.name = "unmodelled";
    e.group = "sound";
    return e;
  };
  // Hits of 2, 7, 2: the middle entry must move to the front, and the two equal ones must stay as
  // they were inserted, which a sort that is not stable would not promise.
  machine->survey = {entry(0x04000400, 2), entry(0x04000402, 7), entry(0x04000404, 2)};
  for (int i = 0; i < 3; ++i) read(arm9(), 0x04000006, 2);
  write(arm7(), 0x04000208, 4, 1);
  JsonWriter w2;
  w2.begin_object();
  io_census_json(w2, parse_tsv("cpu\taddress\tloads\tstores\n"), *machine);
  w2.end_object();
  JsonValue v = parse_json(w2.text());
  const auto& frontier = member(v, "frontier").array;
  ASSERT_EQ(frontier.size(), 3u);
  EXPECT_EQ(member(frontier[0], "address").string, "0x04000402");
  EXPECT_EQ(member(frontier[1], "address").string, "0x04000400");  // equal hits keep their order
  EXPECT_EQ(member(frontier[2], "address").string, "0x04000404");
  EXPECT_EQ(member(frontier[0], "hits").number, 7);
  const JsonValue& accesses = member(v, "io_accesses");
  // Three reads plus one write make 4. The 11 hits in the survey stay out of this total.
  EXPECT_EQ(member(accesses, "total_through_the_register_table").number, 4);
  const auto& busiest = member(accesses, "most_accessed").array;
  ASSERT_EQ(busiest.size(), 2u);
  EXPECT_EQ(member(busiest[0], "register").string, "VCOUNT");
  EXPECT_EQ(member(busiest[0], "reads").number, 3);
  EXPECT_EQ(member(busiest[1], "writes").number, 1);
}

using CpuRecord = testing_support::MachineTest;

TEST_F(CpuRecord, WritesTheSlotContextAndInterruptRegisters) {
  // Writes the record and parses it afresh at each call. The result is a picture of that moment:
  // later changes to the machine do not show in a value returned earlier.
  auto record = [&](u32 cpu) {
    JsonWriter w;
    cpu_state_json(w, *machine, cpu_at_slot(cpu));
    return parse_json(w.text());
  };
  // The condition flags are kept apart from the rest of the status register while the CPU runs.
  // The record joins them: 0xF0000000 and 0x1F are printed as one cpsr, 0xf000001f.
  arm9().flags = 0xF0000000;
  arm9().cpsr = 0x1F;
  arm9().r[14] = 0x02000123;
  // A state value the record has no name for; it must come out as "?" and not fail or index past a
  // table of names.
  machine->slots[Cpu::arm7].state = static_cast<CpuState>(7);
  machine->irq.ie[Cpu::arm7] = 0x10001;
  JsonValue arm9_record = record(0);
  EXPECT_EQ(member(arm9_record, "cpu").string, "arm9");
  EXPECT_EQ(member(arm9_record, "state").string, "running or ready");
  EXPECT_EQ(member(arm9_record, "cpsr").string, "0xf000001f");
  // r0 to r14 are listed, so the last index is 14, the link register; the program counter is not
  // among them.
  EXPECT_EQ(member(arm9_record, "r").array.size(), 15u);
  EXPECT_EQ(member(arm9_record, "r").array[14].string, "0x02000123");
  EXPECT_EQ(member(arm9_record, "parked_threads").number, 0);
  EXPECT_TRUE(member(arm9_record, "parked").array.empty());
  EXPECT_TRUE(member(arm9_record, "calls_that_unwound_to_an_outer_frame").array.empty());
  // The polling member is left out unless the slot is polling. After the state changes below, the
  // same CPU's record has it.
  EXPECT_FALSE(has_member(arm9_record, "polling"));
  // Slot 5 belongs to the ARM7, as slot 0 belongs to the ARM9: the argument is a slot number, not
  // an index of a CPU.
  JsonValue arm7_record = record(5);
  EXPECT_EQ(member(arm7_record, "cpu").string, "arm7");
  EXPECT_EQ(member(arm7_record, "state").string, "?");
  EXPECT_EQ(member(arm7_record, "ie").string, "0x00010001");
  EXPECT_EQ(keys_of(arm7_record).back(), "fibers_created");

  machine->slots[Cpu::arm9].state = CpuState::polling;
  machine->slots[Cpu::arm9].poll_kind = PollKind::vcount;
  machine->slots[Cpu::arm9].poll_address = 0x04000006;
  machine->slots[Cpu::arm9].poll_pc = 0x02000810;
  machine->slots[Cpu::arm9].parked.push_back({.key = 0x02100000, .interrupted = 1});
  // The count of sites and the first entry are set together, since the entries live in an indexed
  // table with a separate count. The third value of the entry is reported as returned_to and the
  // fourth as count.
  arm9().outer_return_sites = 1;
  arm9().outer_returns[0] = {0x02000900, 0x02000904, 0x02000a00, 3};
  // The record has to be taken again, because the earlier one was parsed before the slot began to
  // poll.
  arm9_record = record(0);
  EXPECT_EQ(member(arm9_record, "polling").string, "vcount at 0x04000006 (loop back-edge 0x02000810)");
  EXPECT_EQ(member(arm9_record, "parked").array[0].string, "0x02100000 in an IRQ return");
  const JsonValue& unwound = member(arm9_record, "calls_that_unwound_to_an_outer_frame").array.at(0);
  EXPECT_EQ(member(unwound, "returned_to").string, "0x02000a00");
  EXPECT_EQ(member(unwound, "count").number, 3);
}

// The argument counts checks and the text speaks of frames: 4 checks stand for 64 frames, 16
// frames a check. The strings are compared by content, as the function returns a C string and not
// a std::string.
TEST(RunSummary, TheLivelockVerdictTurnsAtFourUnchangedChecks) {
  EXPECT_STREQ(livelock_verdict(3), "advancing");
  EXPECT_STREQ(livelock_verdict(4),
               "livelock: the guest's RAM has not changed for the last 64 frames while the frames advance");
}

TEST(GuestFunctionName, NamesTheCpuTheOverlayAndTheDistance) {
  struct Case {
    GuestFunctionRecord record;
    u64 ip;
    const char* name;
  };
  // The distance is measured in host code, ip minus host: 0x101c - 0x1000 gives +0x1c, and it is
  // printed even when it is zero. Overlay -1 means no overlay and leaves the word out, while
  // overlay 0 is a real overlay and must be named.
  const Case cases[] = {
      {{.host = 0x1000, .address = 0x02000000, .cpu = Cpu::arm9, .overlay = -1}, 0x101c, "arm9 0x02000000 +0x1c"},
      {{.host = 0x1000, .address = 0x0215a0c0, .cpu = Cpu::arm9, .overlay = 3},
       0x101c,
       "arm9 overlay 3 0x0215a0c0 +0x1c"},
      {{.host = 0x1000, .address = 0x0215a0c0, .cpu = Cpu::arm9, .overlay = 0},
       0x1000,
       "arm9 overlay 0 0x0215a0c0 +0x0"},
      {{.host = 0x1000, .address = 0x037f8000, .cpu = Cpu::arm7, .overlay = -1}, 0x1abc, "arm7 0x037f8000 +0xabc"},
  };
  for (const Case& k : cases) EXPECT_EQ(guest_function_name(k.record, k.ip), k.name);
}

TEST(RunProfile, RanksBySamplesThenKeyAndCutsTheLists) {
  std::unordered_map<u64, u64> table;
  // A key holds the CPU number in its upper 32 bits and the guest address in its lower 32. The
  // counts run from 100 to 112, so the ranking is the reverse of the address order.
  for (u64 i = 0; i < 13; ++i) table[(u64{9} << 32) | (0x02000000 + i * 4)] = 100 + i;
  table[(u64{7} << 32) | 0x037f8000] = 105;  // ties with an ARM9 function: the ARM7's key is lower
  // 14 functions, 12 places. The counts 112 to 106 fill places 0 to 6, the two with 105 take 7 and
  // 8, then come 104, 103 and 102; those with 101 and 100 are cut. The tie needs the key as a
  // second criterion, because an unordered_map gives no order to fall back on.
  const auto top = ranked_samples(table, 12);
  ASSERT_EQ(top.size(), 12u);
  EXPECT_EQ(top[0].second, 112u);
  EXPECT_EQ(top[7].first, (u64{7} << 32) | 0x037f8000);
  EXPECT_EQ(top[8].first, (u64{9} << 32) | (0x02000000 + 5 * 4));
  EXPECT_EQ(top[11].second, 102u);
  EXPECT_TRUE(ranked_samples({}, 12).empty());
}

TEST(RunProfile, NamesRuntimeFunctionsFromTheSymbolTable) {
  const std::vector<ProgramSymbol> symbols = {{0x2000, "alpha"}, {0x3000, "beta"}, {0x3000, "gamma"}};
  // A name covers the addresses from its symbol up to the next one, so an address below the first
  // symbol has no name, just as with an empty table.
  EXPECT_EQ(symbol_name_at(symbols, 0x1fff), "(no link map)");
  EXPECT_EQ(symbol_name_at(symbols, 0x2000), "alpha");
  EXPECT_EQ(symbol_name_at(symbols, 0x2fff), "alpha");
  EXPECT_EQ(symbol_name_at(symbols, 0x3000), "gamma");  // the name that sorts last at one address
  EXPECT_EQ(symbol_name_at({}, 0x3000), "(no link map)");
  // This program's own table, demangled, at the addresses it runs at.
  const std::vector<ProgramSymbol> own = program_symbols();
  ASSERT_FALSE(own.empty());
  // A function of this program serves as the known address. The lookup succeeds only if the
  // table's addresses match where the program was loaded, and the expected text includes the
  // parameter type because the name is demangled.
  const u64 here = reinterpret_cast<std::uintptr_t>(&livelock_verdict);
  EXPECT_EQ(symbol_name_at(own, here), "mvale::livelock_verdict(unsigned long)");
  // A file that cannot be opened gives an empty table and no failure.
  EXPECT_TRUE(elf_function_symbols("/nonexistent", 0).empty());
}

TEST_F(Census, TheProfileOfInjectedTables) {
  // What the slices and events leave of the loop is the scheduler's share: 1000 - 600 - 300 = 100.
  machine->loop_ticks = 1000;
  machine->slice_ticks = 600;
  machine->event_ticks = 300;
  machine->host_seconds = 0;  // ticks per second taken as 1
  SampleTables samples;
  // The total is set by hand and is the divisor of the shares: 3 guest samples of 4 give 0.75.
  samples.total = 4;
  samples.guest[(u64{9} << 32) | 0x02000800] = 3;
  samples.modules["libc.so.6"] = 1;
  JsonWriter w;
  w.begin_object();
  run_profile_json(w, *machine, samples, {});
  w.end_object();
  // Taken by value, since the parsed document is a temporary that ends with this statement.
  const JsonValue profile = member(parse_json(w.text()), "profile");
  EXPECT_EQ(keys_of(profile), (std::vector<std::string>{"timing", "samples"}));
  EXPECT_EQ(member(member(profile, "timing"), "scheduler_other_seconds").number, 100);
  const JsonValue& s = member(profile, "samples");
  EXPECT_EQ(member(s, "in_translated_guest_code").number, 3);
  EXPECT_EQ(member(s, "in_other_modules").number, 1);
  EXPECT_EQ(member(member(s, "top_guest_functions").array.at(0), "share").number, 0.75);
  EXPECT_EQ(member(member(s, "other_modules"), "libc.so.6").number, 1);

  // 13 guest and 15 runtime functions: 12 and 14 are listed, the one below the first symbol unnamed.
  for (u64 i = 0; i < 13; ++i) samples.guest[(u64{9} << 32) | (0x02001000 + 4 * i)] = 1;
  // Runtime samples are keyed by offset from the module base. The counts fall from 20 to 6, all
  // different, so the order is fixed; the last listed, at index 13, has 20 - 13 = 7.
  for (u64 i = 0; i < 15; ++i) samples.runtime[0x100 * i] = 20 - i;
  // Offset plus base is looked up among the symbols: offset 0 becomes 0x10000, below the symbol at
  // 0x10100, and offset 0x100 hits it exactly.
  samples.module_base = 0x10000;
  JsonWriter cut;
  cut.begin_object();
  run_profile_json(cut, *machine, samples, {{0x10100, "second"}});
  cut.end_object();
  const JsonValue cuts = member(member(parse_json(cut.text()), "profile"), "samples");
  EXPECT_EQ(member(cuts, "top_guest_functions").array.size(), 12u);
  const auto& runtime = member(cuts, "top_runtime_functions").array;
  ASSERT_EQ(runtime.size(), 14u);
  EXPECT_EQ(member(runtime[0], "rva").string, "0x00000000");
  EXPECT_EQ(member(runtime[0], "function").string, "(no link map)");
  EXPECT_EQ(member(runtime[1], "function").string, "second");
  EXPECT_EQ(member(runtime[13], "samples").number, 7);
}

}  // namespace
}  // namespace mvale
