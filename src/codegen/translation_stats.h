/*
 * Holds plain rows and tallies with no logic of their own: Stats gathers the counters, the counts
 * by name and the lists of rows that tell where something was found. Counters start at zero and
 * lists empty, so a total over several functions needs one Stats carried through them. Nothing
 * here keeps related fields in step; the code that fills them must.
 */
#pragma once
// The counters and lists the code generator fills while it translates; each
// field's name is the key the recompile summary reports it under.
#include <map>
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/runtime.h"

namespace mvale {

// One classified polling loop.
struct PollingLoop {
  s32 image = -1;
  u32 function = 0;
  u32 head = 0;
  // One head can have several back edges, so they share a row.
  std::vector<u32> back_edges;
  std::string kind_name;
  // Starts as a real kind, so the default does not mark an unclassified loop; kind_name is set
  // apart from it.
  PollKind kind = PollKind::memory;
  u32 polled_address = 0;
  u32 reading_site = 0;
  u32 compare_site = 0;
  u32 exit_site = 0;
  bool also_ended_by_a_counter = false;
};

// One indirect transfer left to run-time dispatch.
struct TransferClassRow {
  // Unsigned, unlike the image of the other rows: a -1 stored here would read as 4294967295.
  u32 image = 0;
  u32 address = 0;
  bool thumb = false;
  std::string kind;
  std::string class_of_target;
  std::string detail;
};

namespace emit {

struct OverlayTargetWithoutCandidate {
  u64 calls = 0;
  // Holds a single site, however high calls goes.
  std::string first_site;
  s32 image = -1;
  u32 address = 0;
};

struct VideoMirrorSite {
  s32 image = -1;
  u32 address = 0;
  u32 accessed = 0;
  bool store = false;
};

struct UnsupportedInstruction {
  s32 image = -1;
  u32 address = 0;
  bool thumb = false;
  std::string reason;
  u32 raw = 0;  // the instruction word, for the disassembly text of the summary
};

struct FlagConsumer {
  s32 image = -1;
  u32 address = 0;
  std::string text;
};

struct Stats {
  u64 functions = 0;
  u64 emitted = 0;
  // Indexing a map of counts with a new key inserts a zero, so ++ needs no setup; a lookup by []
  // adds the key too.
  std::map<std::string, u64> emitted_by_cpu_and_state;
  std::map<std::string, u64> emitted_by_operation;

  u64 direct_calls = 0;
  u64 tail_calls = 0;
  u64 internal_branches = 0;
  u64 back_edges = 0;
  u64 indirect_calls_dispatched = 0;
  u64 indirect_tail_calls_dispatched = 0;
  u64 indirect_transfers_resolved_to_constants = 0;
  u64 calls_with_an_explicit_return_address = 0;
  u64 jump_table_switches = 0;
  u64 jump_table_cases = 0;
  u64 overlay_dispatch_calls = 0;
  u64 overlay_dispatch_tail_calls = 0;
  u64 overlay_dispatch_without_candidate = 0;
  // Ordered by key, so a walk goes up numerically whatever the order of insertion.
  std::map<u32, OverlayTargetWithoutCandidate> overlay_targets_without_candidate;

  u64 returns = 0;
  u64 exception_returns = 0;

  u64 static_stops_not_an_entry = 0;
  u64 static_stops_outside_every_image = 0;
  u64 static_stops_flow_off_end = 0;

  u64 constant_sites_direct_handler_calls = 0;
  u64 checked_sites_inline_range_check = 0;
  u64 constant_sites_ordinary_memory = 0;
  u64 literal_loads_folded_to_immediates = 0;

  u64 block_transfers = 0;
  // A list among counters: its size is the count, and a site added twice counts twice.
  std::vector<VideoMirrorSite> video_mirror_sites;
  u64 byte_stores_to_palette_oam_vram_constants = 0;

  u64 swi_sites = 0;
  u64 cp15_sites = 0;
  u64 cp15_cache_maintenance_noops = 0;
  u64 mode_changes_msr = 0;
  u64 psr_transfers = 0;
  u64 flag_setting_instructions = 0;
  u64 flag_setting_that_compute_a_flag = 0;
  std::map<std::string, u64> swi_by_number;
  std::map<std::string, u64> cp15_by_operation;

  std::vector<UnsupportedInstruction> unsupported;
  std::vector<FlagConsumer> consumers;
  u64 arm7_multiplies_that_set_flags = 0;
  std::vector<TransferClassRow> transfers;
  // Counted apart from the class_of_target strings in transfers, so adding a row there does not
  // change it.
  std::map<std::string, u64> by_class_of_target;
  std::vector<PollingLoop> polling_loops;
  u64 disagreements = 0;
  std::vector<std::string> examples;
};

}  // namespace emit
}  // namespace mvale
