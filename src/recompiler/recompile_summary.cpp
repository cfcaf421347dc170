/*
 * Writes the members of the recompile summary into a JSON object that the caller has open.
 * write_summary fixes the order of the sections and hands each the analysis, the Program and the
 * emitter's statistics as needed; they share one JsonWriter, so the order of calls is the order of
 * the report. The most involved section takes the overlay targets without a candidate: it looks up
 * each target's caller, notes how every covering overlay holds the bytes, and reduces this to a
 * verdict that is then counted.
 */
#include "recompiler/recompile_summary.h"

#include <algorithm>
#include <format>
#include <memory>
#include <set>

#include "analysis/explorer.h"

namespace mvale {
namespace {

void text_field(JsonWriter& out, std::string_view name, std::string_view value) { out.key(name).string(value); }

std::string_view group_of(const ProgramImage& image) {
  // The ARM7 test comes first, so the overlay number matters for ARM9 images alone.
  if (image.cpu == Cpu::arm7) return "arm7";
  return image.overlay < 0 ? "arm9" : "overlays";
}

// A copy of one entry of the emitter's statistics, put in a vector so that the entries can be
// sorted by their number of calls.
struct TargetRecord {
  u32 target = 0;  // bit 0 Thumb
  emit::OverlayTargetWithoutCandidate record;
};

// The last function record of the image, in the Program's order, whose body holds the address.
const FunctionRecord* last_function_holding(const Program& program, s32 image, u32 address) {
  const FunctionRecord* found = nullptr;
  for (const FunctionRecord& f : program.functions) {
    // The binary search needs each body in ascending order. There is no early exit: several
    // functions can share an instruction, and the last of them in Program order is the one
    // reported.
    if (f.image == image && std::binary_search(f.body.begin(), f.body.end(), address)) found = &f;
  }
  return found;
}

// Counts function records by group and by image. A group without functions has no member at all
// rather than a 0, and the total is summed from the groups, so the two agree.
void write_functions(JsonWriter& out, const CodeAnalysis& analysis, const Program& program) {
  std::map<std::string, u64> groups;
  std::map<std::string, u64> by_image;
  for (const FunctionRecord& f : program.functions) {
    const ProgramImage& image = analysis.images.images[size_t(f.image)];
    ++groups[std::string(group_of(image))];
    ++by_image[image_name(image)];
  }
  out.key("functions").begin_object();
  u64 total = 0;
  for (const auto& [group, count] : groups) {
    out.field(group, count);
    total += count;
  }
  out.field("total", total);
  write_counts(out, "by_image", by_image);
  out.end_object();
}

void write_targets_without_candidate(JsonWriter& out, const ImageSet& images,
                                     const std::vector<TargetRecord>& records) {
  out.key("overlay_targets_without_candidate").begin_array();
  for (const TargetRecord& r : records) {
    // Bit 0 carries the instruction state and is not part of the address: a target of 0x02100001
    // is reported as 0x02100000 with mode "thumb".
    const u32 t = r.target & ~1u;
    std::string overlays;
    for (const ProgramImage& image : images.images) {
      // Lists the overlays by address range alone, as in "3,7"; what the bytes there are is left
      // to the findings.
      if (image.overlay >= 0 && image.holds(t))
        overlays += std::format("{}{}", overlays.empty() ? "" : ",", image.overlay);
    }
    out.begin_object();
    text_field(out, "target", std::format("0x{:08x}", t));
    text_field(out, "mode", (r.target & 1) ? "thumb" : "arm");
    out.field("calls", r.record.calls);
    text_field(out, "first_site", r.record.first_site);
    text_field(out, "overlays_that_contain_the_address", overlays);
    out.end_object();
  }
  out.end_array();
}

// What one overlay-target finding looks at besides its own record.
struct FindingContext {
  const CodeAnalysis& analysis;
  const Program& program;
  EntryPredicate is_entry;
  std::map<u64, u32> direct_calls;  // direct calls to each function entry
};

FindingContext finding_context(const CodeAnalysis& analysis, const Program& program) {
  // The predicate is used after this function has returned, so it shares ownership of the set
  // instead of referring to a local; copies of the predicate share the same set.
  auto entries = std::make_shared<std::set<u64>>();
  for (const FunctionRecord& f : program.functions) entries->insert(image_key(f.image, f.address));
  FindingContext context{analysis,
                         program,
                         [entries](s32 image, u32 address) { return entries->contains(image_key(image, address)); },
                         {}};
  for (size_t i = 0; i < analysis.images.images.size(); ++i) {
    for (const auto& [address, d] : analysis.explored.instructions[i]) {
      // Plain calls with a known target are what is counted; branches and indirect calls are
      // passed over, even where they reach a function entry.
      if (d.flow != FlowKind::call) continue;
      const EntryCheck check = check_function_entry(program, s32(i), d.target, d.target_thumb);
      // The key takes the image in which the target was resolved, not image i that holds the call.
      // write_caller looks up with the image and address of the function, so both sides must build
      // the key this way. A target that does not resolve to an entry adds nothing.
      if (check.status == EntryStatus::entry) ++context.direct_calls[image_key(check.image, d.target)];
    }
  }
  return context;
}

void write_caller(JsonWriter& out, const FindingContext& context, const TargetRecord& r) {
  // A negative image means that the record names no site to look up, which is handled like a site
  // outside every function body.
  const FunctionRecord* caller =
      r.record.image >= 0 ? last_function_holding(context.program, r.record.image, r.record.address) : nullptr;
  if (caller == nullptr) {
    // The three members are written even without a caller, as empty strings and 0, so that every
    // finding has the same shape.
    text_field(out, "caller_function", "");
    text_field(out, "caller_found_by", "");
    out.field("caller_direct_calls", 0u);
    return;
  }
  text_field(
      out, "caller_function",
      std::format("{}:{:08x}", image_name(context.analysis.images.images[size_t(caller->image)]), caller->address));
  text_field(out, "caller_found_by", entry_kind_name(caller->kind));
  const auto it = context.direct_calls.find(image_key(caller->image, caller->address));
  // A function that no direct call reaches has no entry in the map, hence the 0.
  out.field("caller_direct_calls", it == context.direct_calls.end() ? 0u : it->second);
}

// How the overlays that cover a target hold its bytes, as the verdict weighs them.
struct CoverSeen {
  bool inside_function = false;  // ARM or Thumb code inside a function
  bool code = false;
  bool unreached_failing = false;
};

CoverSeen write_covering_overlays(JsonWriter& out, const FindingContext& context, u32 t) {
  const ImageSet& images = context.analysis.images;
  CoverSeen seen;
  out.key("overlays").begin_array();
  for (size_t i = 0; i < images.images.size(); ++i) {
    const ProgramImage& image = images.images[i];
    if (image.overlay < 0 || !image.holds(t)) continue;
    // Claims are kept per halfword, counted from the image's base: a target 0x10 bytes into the
    // image reads claim 8. The holds test above keeps addresses below the base out of the
    // subtraction.
    const Claim claim = context.analysis.explored.claims[i][(t - image.base) / 2];
    const FunctionRecord* inside = last_function_holding(context.program, s32(i), t);
    out.begin_object();
    out.field("overlay", image.overlay);
    text_field(out, "bytes_are", claim_name(claim));
    text_field(out, "inside_function", inside ? std::format("0x{:08x}", inside->address) : std::string());
    std::string rule;
    // The candidate check runs just for bytes that nothing has claimed. An empty "gap_rule_failed"
    // therefore means either that the bytes are claimed already or that they passed.
    if (claim == Claim::none) {
      const CandidateResult result =
          check_candidate(images, context.analysis.explored.claims, context.is_entry, s32(i), t);
      if (!result.ok) {
        rule = std::string(result.reason);
        seen.unreached_failing = true;
      }
    }
    text_field(out, "gap_rule_failed", rule);
    out.end_object();
    const bool is_code = claim == Claim::arm_code || claim == Claim::thumb_code;
    if (is_code) seen.code = true;
    // Both conditions count: an address can lie in a function's body list only as an instruction,
    // yet the claim is what decides that the bytes are code for the verdict.
    if (is_code && inside) seen.inside_function = true;
  }
  out.end_array();
  return seen;
}

// Writes one finding and returns its verdict for the caller to count. The returned view refers to
// a string literal, so it stays valid after the call.
std::string_view write_target_finding(JsonWriter& out, const FindingContext& context, const TargetRecord& r) {
  const u32 t = r.target & ~1u;
  out.begin_object();
  text_field(out, "target", std::format("0x{:08x}", t));
  out.field("calls", r.record.calls);
  text_field(out, "first_site", r.record.first_site);
  write_caller(out, context, r);
  const CoverSeen seen = write_covering_overlays(out, context, t);
  // Thumb code inside a function counts as inside one too; among the rest, a target
  // whose unreached bytes fail the gap rules somewhere is told apart from plain code.
  std::string_view verdict;
  // The order of the tests ranks the evidence. Take a target that is code outside any function in
  // overlay 3 and unclaimed bytes that fail the check in overlay 7: the first two tests do not
  // apply and the third gives the "unreached bytes" verdict. If overlay 3 held it inside a
  // function, the first test would win whatever overlay 7 holds.
  if (seen.inside_function) {
    verdict = "inside an existing function: no overlay has a function entry there";
  } else if (!seen.code) {
    verdict = "data in every overlay that covers it";
  } else if (seen.unreached_failing) {
    verdict = "unreached bytes that do not decode as a function";
  } else {
    verdict = "code without an entry";
  }
  text_field(out, "verdict", verdict);
  out.end_object();
  return verdict;
}

void write_overlay_definitions(JsonWriter& out, const CodeAnalysis& analysis) {
  const ImageSet& images = analysis.images;
  std::map<std::string, u64> by_number;
  for (const auto& [target, overlays] : analysis.explored.overlay_definitions) {
    // Targets with up to three defining overlays are counted under "0" to "3", and larger numbers
    // share one key to keep the report short.
    ++by_number[overlays.size() <= 3 ? std::to_string(overlays.size()) : std::string("more than three")];
  }
  write_counts(out, "overlay_reference_targets_by_number_of_overlays_that_define_them", by_number);

  out.key("overlay_addresses_with_two_candidates").begin_array();
  for (const auto& [target, overlays] : analysis.explored.overlay_definitions) {
    // The comparison below is between a pair, so targets with any other number of overlays are
    // left out; overlays[0] and overlays[1] rely on this.
    if (overlays.size() != 2) continue;
    const u32 t = target & ~1u;
    std::vector<ByteSpan> runs;
    for (s32 number : overlays) {
      for (const ProgramImage& image : images.images) {
        if (image.overlay != number || !image.holds(t)) continue;
        const size_t offset = t - image.base;
        // The run is cut at the end of the image: a target 8 bytes before the end gives a run of 8
        // bytes instead of 32.
        runs.emplace_back(image.bytes.data() + offset, std::min<size_t>(32, image.bytes.size() - offset));
      }
    }
    // The equal-length test keeps std::equal from reading past the shorter run. Runs cut to
    // different lengths count as different, and so does a pair for which two runs were not found.
    const bool identical = runs.size() == 2 && runs[0].size() == runs[1].size() &&
                           std::equal(runs[0].begin(), runs[0].end(), runs[1].begin());
    out.begin_object();
    text_field(out, "target", std::format("0x{:08x}", t));
    text_field(out, "overlays", std::format("{},{}", overlays[0], overlays[1]));
    out.key("first_32_bytes_identical").boolean(identical);
    out.end_object();
  }
  out.end_array();
}

void write_overlay_targets(JsonWriter& out, const CodeAnalysis& analysis, const Program& program,
                           const emit::Stats& stats) {
  std::vector<TargetRecord> records;
  records.reserve(stats.overlay_targets_without_candidate.size());
  for (const auto& [target, record] : stats.overlay_targets_without_candidate) records.push_back({target, record});
  // The targets with the most calls come first. The sort is stable, so targets with equal counts
  // keep the order in which the statistics hold them and the report does not vary.
  std::stable_sort(records.begin(), records.end(),
                   [](const TargetRecord& a, const TargetRecord& b) { return a.record.calls > b.record.calls; });
  write_targets_without_candidate(out, analysis.images, records);

  const FindingContext context = finding_context(analysis, program);
  std::map<std::string, u64> verdicts;
  out.key("overlay_target_findings").begin_array();
  // One pass both writes the finding and counts its verdict. The findings follow the same sorted
  // records as the array before them, so entry n of one array describes the same target as entry n
  // of the other.
  for (const TargetRecord& r : records) ++verdicts[std::string(write_target_finding(out, context, r))];
  out.end_array();
  write_counts(out, "overlay_target_finding_classes", verdicts);
  write_overlay_definitions(out, analysis);
}

}  // namespace

namespace {

void write_instructions(JsonWriter& out, const Program& program, const emit::Stats& s,
                        const std::map<std::string, u64>& explored_by_cpu_and_state) {
  out.key("instructions").begin_object();
  write_counts(out, "explored_by_cpu_and_state", explored_by_cpu_and_state);
  // The total is summed from the counts per CPU and state written above it, so the two cannot
  // drift apart.
  u64 explored = 0;
  for (const auto& [key, count] : explored_by_cpu_and_state) explored += count;
  out.field("explored", explored);
  out.field("covered_by_a_function", program.covered_by_function_bodies);
  out.field("not_covered", program.not_covered);
  out.field("shared_by_several_functions", program.shared_by_several_bodies);
  out.field("held_by_function_bodies", program.body_instruction_total);
  write_counts(out, "emitted_by_cpu_and_state", s.emitted_by_cpu_and_state);
  out.field("emitted", s.emitted);
  write_counts(out, "emitted_by_operation", s.emitted_by_operation);
  out.end_object();
}

void write_sites(JsonWriter& out, const emit::Stats& s) {
  out.key("sites").begin_object();
  out.field("direct_calls", s.direct_calls);
  out.field("tail_calls", s.tail_calls);
  out.field("internal_branches", s.internal_branches);
  out.field("back_edges", s.back_edges);
  out.field("indirect_calls_dispatched", s.indirect_calls_dispatched);
  out.field("indirect_tail_calls_dispatched", s.indirect_tail_calls_dispatched);
  out.field("indirect_transfers_resolved_to_constants", s.indirect_transfers_resolved_to_constants);
  out.field("calls_with_an_explicit_return_address", s.calls_with_an_explicit_return_address);
  out.field("jump_table_switches", s.jump_table_switches);
  out.field("jump_table_cases", s.jump_table_cases);
  out.field("overlay_dispatch_calls", s.overlay_dispatch_calls);
  out.field("overlay_dispatch_tail_calls", s.overlay_dispatch_tail_calls);
  out.field("overlay_dispatch_without_candidate", s.overlay_dispatch_without_candidate);
  out.field("returns", s.returns);
  out.field("exception_returns", s.exception_returns);
  out.field("static_stops_not_an_entry", s.static_stops_not_an_entry);
  out.field("static_stops_outside_every_image", s.static_stops_outside_every_image);
  out.field("static_stops_flow_off_end", s.static_stops_flow_off_end);
  out.field("block_transfers", s.block_transfers);
  out.end_object();
}

void write_io_and_system(JsonWriter& out, const emit::Stats& s, const GenerateSummary* generated) {
  out.key("io").begin_object();
  out.field("constant_sites_direct_handler_calls", s.constant_sites_direct_handler_calls);
  out.field("checked_sites_inline_range_check", s.checked_sites_inline_range_check);
  out.field("constant_sites_ordinary_memory", s.constant_sites_ordinary_memory);
  out.field("literal_loads_folded_to_immediates", s.literal_loads_folded_to_immediates);
  out.field("byte_stores_to_palette_oam_vram_constants", s.byte_stores_to_palette_oam_vram_constants);
  // Left out when nothing was generated, because the number comes from the writing of the stub
  // file and not from the emitter's statistics.
  if (generated != nullptr) out.field("handler_stubs", generated->io_stubs);
  out.end_object();

  out.key("system").begin_object();
  out.field("swi_sites", s.swi_sites);
  out.field("cp15_sites", s.cp15_sites);
  out.field("cp15_cache_maintenance_noops", s.cp15_cache_maintenance_noops);
  out.field("mode_changes_msr", s.mode_changes_msr);
  out.field("psr_transfers", s.psr_transfers);
  out.field("flag_setting_instructions", s.flag_setting_instructions);
  out.field("flag_setting_that_compute_a_flag", s.flag_setting_that_compute_a_flag);
  write_counts(out, "swi_by_number", s.swi_by_number);
  write_counts(out, "cp15_by_operation", s.cp15_by_operation);
  out.end_object();
}

void write_indirect_transfers(JsonWriter& out, const CodeAnalysis& analysis, const emit::Stats& s) {
  std::map<std::string, u64> by_kind;
  // The three maps below count by the text of the kind or finding, so a change of wording where
  // these texts are made changes the keys of the report.
  for (const TransferClassRow& row : s.transfers) ++by_kind[row.kind];
  std::map<std::string, u64> bounds;
  for (const Finding& f : analysis.explored.table_bounds) ++bounds[f.text];
  std::map<std::string, u64> shapes;
  for (const Finding& f : analysis.explored.jump_tables) ++shapes[f.text];
  // BX Rn through a register popped from LR's slot: the interworking returns.
  u64 popped_returns = 0;
  for (const auto& instructions : analysis.explored.instructions) {
    for (const auto& [address, d] : instructions)
      popped_returns += d.flow == FlowKind::return_ && d.target_register != kNoRegister ? 1 : 0;
  }
  out.key("indirect_transfers").begin_object();
  out.field("dispatched_at_run_time", u64(s.transfers.size()));
  write_counts(out, "by_class_of_target", s.by_class_of_target);
  write_counts(out, "by_kind", by_kind);
  // This counter and the next are also written under "sites", from the same statistics, so the
  // values match.
  out.field("proven_constant_targets", s.indirect_transfers_resolved_to_constants);
  out.field("jump_table_switches", s.jump_table_switches);
  write_counts(out, "jump_tables_bounded_by_shape_other_than_a_compare", bounds);
  write_counts(out, "jump_tables_by_shape", shapes);
  out.field("returns_through_a_popped_register", popped_returns);
  out.key("constant_not_a_function").begin_array();
  for (const std::string& site : sites_of_constants_not_a_function(analysis.images, s)) out.string(site);
  out.end_array();
  out.end_object();
}

// The code-looking bytes no function claims and the words that point into them: what a
// run that reaches them cannot translate, each one a reason the verdict is not complete.
void write_unclaimed_code(JsonWriter& out, const CodeAnalysis& analysis) {
  const ImageSet& images = analysis.images;
  const Explored& explored = analysis.explored;
  std::map<std::string, u64> spans;
  std::map<std::string, u64> bytes;
  std::map<std::string, u64> pointers;
  for (const Finding& f : explored.unclaimed_code) {
    // at() checks the range: a negative image number turns into a huge index through the cast and
    // throws instead of reading outside the vector.
    const std::string name = image_name(images.images.at(size_t(f.image)));
    ++spans[name];
    // f.value is the address of the span's last instruction, so the size of that instruction is
    // added to cover it. Thumb code from 0x02000100 to 0x02000106 counts 6 + 2 = 8 bytes, and ARM
    // code from 0x02000100 to 0x0200010c counts 12 + 4 = 16.
    bytes[name] += f.value - f.address + (f.thumb ? 2 : 4);
  }
  // Counted under the image that holds the pointer word, which can differ from the image of the
  // span it points into.
  for (const Finding& f : explored.pointers_into_unclaimed_code)
    ++pointers[image_name(images.images.at(size_t(f.image)))];
  out.key("unclaimed_code").begin_object();
  out.field("spans", u64(explored.unclaimed_code.size()));
  write_counts(out, "spans_by_image", spans);
  write_counts(out, "bytes_by_image", bytes);
  out.field("pointers_into_them", u64(explored.pointers_into_unclaimed_code.size()));
  write_counts(out, "pointers_by_image", pointers);
  out.key("review").begin_array();
  for (const Finding& f : explored.unclaimed_code) {
    out.begin_object();
    text_field(out, "image", image_name(images.images.at(size_t(f.image))));
    text_field(out, "address", std::format("0x{:08x}", f.address));
    text_field(out, "state", f.thumb ? "thumb" : "arm");
    text_field(out, "last_instruction", std::format("0x{:08x}", f.value));
    out.key("pointed_to_by").begin_array();
    // The match is by address alone, so where overlays share an address range one pointer can be
    // listed under several spans. Bit 0 is cleared first, as a pointer to Thumb code has it set,
    // and both ends are included because f.value is itself an instruction's address.
    for (const Finding& p : explored.pointers_into_unclaimed_code) {
      const u32 t = p.value & ~1u;
      if (t >= f.address && t <= f.value)
        out.string(std::format("{}:{:08x}", image_name(images.images.at(size_t(p.image))), p.address));
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

void write_polling_loops(JsonWriter& out, const ImageSet& images, const emit::Stats& s) {
  std::map<std::string, u64> by_cpu_and_kind;
  u64 with_counter = 0;
  for (const PollingLoop& loop : s.polling_loops) {
    // The key joins CPU and kind with a dot. A loop that a counter can also end is counted here as
    // well, so "also_ended_by_a_counter" is a part of "loops" and not an addition to it.
    ++by_cpu_and_kind[std::format("{}.{}", cpu_name(images.images[size_t(loop.image)].cpu), loop.kind_name)];
    if (loop.also_ended_by_a_counter) ++with_counter;
  }
  out.key("polling_loops").begin_object();
  out.field("loops", u64(s.polling_loops.size()));
  out.field("also_ended_by_a_counter", with_counter);
  write_counts(out, "by_cpu_and_kind", by_cpu_and_kind);
  out.end_object();
}

// Writes two separate members, the consumers of unpredictable flags and the decoder disagreements;
// both lists are present, as empty arrays, when there is nothing to report.
void write_flags_and_agreement(JsonWriter& out, const ImageSet& images, const emit::Stats& s) {
  out.key("unpredictable_flags").begin_object();
  out.field("arm7_multiplies_that_set_flags", s.arm7_multiplies_that_set_flags);
  out.key("consumers").begin_array();
  for (const emit::FlagConsumer& c : s.consumers) {
    out.string(std::format("{}:{:08x} {}", image_name(images.images[size_t(c.image)]), c.address, c.text));
  }
  out.end_array();
  out.end_object();

  out.key("decoder_agreement").begin_object();
  out.field("disagreements", s.disagreements);
  out.key("examples").begin_array();
  for (const std::string& example : s.examples) out.string(example);
  out.end_array();
  out.end_object();
}

void write_unsupported(JsonWriter& out, const std::vector<UnsupportedRow>& unsupported) {
  out.key("unsupported").begin_array();
  for (const UnsupportedRow& row : unsupported) {
    out.begin_object();
    text_field(out, "image", row.image);
    text_field(out, "address", std::format("0x{:08x}", row.address));
    text_field(out, "state", row.state);
    text_field(out, "bytes", row.bytes);
    text_field(out, "llvm", row.llvm);
    text_field(out, "why", row.why);
    out.end_object();
  }
  out.end_array();
}

}  // namespace

// Gives each site as image name and address, in the order of the transfer rows. It selects by the
// exact class text, so that string must stay the same as the one the rows are filled with. A row
// with an image number out of range throws.
std::vector<std::string> sites_of_constants_not_a_function(const ImageSet& images, const emit::Stats& s) {
  std::vector<std::string> sites;
  for (const TransferClassRow& row : s.transfers) {
    if (row.class_of_target == "constant_not_a_function")
      sites.push_back(std::format("{}:{:08x}", image_name(images.images.at(row.image)), row.address));
  }
  return sites;
}

// Expects an object open in `out`, since each section begins with a key. Either pointer may be
// null, for a run that emitted or generated nothing.
void write_summary(JsonWriter& out, const CodeAnalysis& analysis, const Program& program, const emit::Stats* stats_in,
                   const GenerateSummary* generated, const std::vector<UnsupportedRow>& unsupported,
                   const std::map<std::string, u64>& explored_by_cpu_and_state) {
  // Stands in when there are no statistics, so that the sections need no null test and their
  // members stay in the report. It is declared at function scope because s may refer to it until
  // the end.
  const emit::Stats empty;
  const emit::Stats& s = stats_in ? *stats_in : empty;
  write_functions(out, analysis, program);
  write_instructions(out, program, s, explored_by_cpu_and_state);
  write_sites(out, s);
  write_overlay_targets(out, analysis, program, s);

  if (generated != nullptr) {
    out.key("generated").begin_object();
    out.field("files", generated->files);
    text_field(out, "sha256", generated->sha256);
    out.end_object();
  }
  write_io_and_system(out, s, generated);
  write_indirect_transfers(out, analysis, s);
  write_unclaimed_code(out, analysis);
  write_polling_loops(out, analysis.images, s);
  write_flags_and_agreement(out, analysis.images, s);
  write_unsupported(out, unsupported);
}

}  // namespace mvale
