/*
 * Turns a finished code analysis and the program built from it into JSON fields, without changing
 * either. Sizes and totals come first, then tallies grouped by a finding's text, then the entries
 * and findings one by one. The tallies are gathered in ordered maps, so their keys come out sorted
 * and two reports can be compared line by line.
 */
#include "analysis/analysis_report.h"

#include <format>
#include <vector>

namespace mvale {
namespace {

// Each finding as "image:address text (value)", so a fault can be found at once.
void write_findings(JsonWriter& out, std::string_view name, const ImageSet& images,
                    const std::vector<Finding>& findings) {
  out.key(name).begin_array();
  // The image number indexes the set unchecked, so a finding must name a real image. A "t" after
  // the address marks Thumb code: 02001234t.
  for (const Finding& f : findings)
    out.string(std::format("{}:{:08x}{} {} (0x{:x})", image_name(images.images[size_t(f.image)]), f.address,
                           f.thumb ? "t" : "", f.text, f.value));
  out.end_array();
}

}  // namespace

void write_counts(JsonWriter& out, std::string_view name, const std::map<std::string, u64>& counts) {
  out.key(name).begin_object();
  for (const auto& [key, count] : counts) out.field(key, count);
  out.end_object();
}

// Fields are written straight away, so the caller must already have an object open in the writer,
// and must close it afterwards.
void write_analysis_report(JsonWriter& out, const CodeAnalysis& analysis, const Program& program) {
  const Explored& x = analysis.explored;
  out.field("iterations", x.iterations);
  out.key("images").begin_array();
  // Counted in one pass over the functions; an image without any keeps its 0 and is still listed.
  std::vector<u64> functions(analysis.images.images.size());
  for (const FunctionRecord& f : program.functions) ++functions[size_t(f.image)];
  for (size_t i = 0; i < analysis.images.images.size(); ++i) {
    out.begin_object();
    out.field("image", image_name(analysis.images.images[i]).c_str());
    out.field("functions", functions[i]);
    // The instruction maps run parallel to the images: the same index serves both.
    out.field("instructions", u64(x.instructions[i].size()));
    out.end_object();
  }
  out.end_array();
  out.field("functions", u64(program.functions.size()));
  std::map<std::string, u64> kinds;
  // Only kinds that occur get a key; a missing one means zero.
  for (const ExploredEntry& e : x.entries) ++kinds[std::string(entry_kind_name(e.kind))];
  write_counts(out, "entries_by_kind", kinds);
  out.key("findings").begin_object();
  out.field("conflicts", u64(x.conflicts.size()));
  out.field("outside_targets", u64(x.outside_targets.size()));
  out.field("undefined_instructions", u64(x.undefined_instructions.size()));
  out.field("unresolved_transfers", u64(x.unresolved_transfers.size()));
  out.field("overlay_references", u64(x.overlay_references.size()));
  out.field("irq_handlers", u64(x.irq_handlers.size()));
  out.field("return_points", u64(x.return_points.size()));
  out.field("push_lr_rejects", u64(x.push_lr_rejects.size()));
  out.field("io_sites", u64(x.io_sites.size()));
  out.end_object();
  std::map<std::string, u64> reasons;
  for (const Finding& f : x.undefined_instructions) ++reasons[f.text];
  write_counts(out, "undefined_reasons", reasons);
  // This tally mixes two units: tables per text, and under "entries" the sum of their values. Two
  // tables with the same text and values 8 and 5 give that text 2 and "entries" 13.
  std::map<std::string, u64> tables;
  for (const Finding& f : x.jump_tables) {
    ++tables[f.text];
    tables["entries"] += f.value;
  }
  write_counts(out, "jump_tables", tables);
  std::map<std::string, u64> bounds;
  for (const Finding& f : x.table_bounds) ++bounds[f.text];
  write_counts(out, "table_bounds", bounds);
  std::map<std::string, u64> transfers;
  for (const Finding& f : x.unresolved_transfers) ++transfers[f.text];
  // "all" counts every indirect branch and call decoded, resolved or not, as the total to read the
  // unresolved counts against.
  u64 indirect = 0;
  for (const auto& per_image : x.instructions) {
    for (const auto& [address, d] : per_image)
      indirect += d.flow == FlowKind::indirect_branch || d.flow == FlowKind::indirect_call;
  }
  transfers["all"] = indirect;
  write_counts(out, "indirect_transfers", transfers);
  out.key("bodies").begin_object();
  out.field("body_instruction_total", program.body_instruction_total);
  out.field("covered_by_function_bodies", program.covered_by_function_bodies);
  out.field("shared_by_several_bodies", program.shared_by_several_bodies);
  out.field("not_covered", program.not_covered);
  out.end_object();
  out.key("entry_list").begin_array();
  // A negative origin image means the entry has no origin and prints "-". The test must come
  // before the lookup, as -1 cast to size_t would index far outside the images.
  for (const ExploredEntry& e : x.entries)
    out.string(std::format(
        "{}:{:08x}{} {} from {}", image_name(analysis.images.images[size_t(e.image)]), e.address, e.thumb ? "t" : "",
        entry_kind_name(e.kind),
        e.from_image < 0
            ? std::string("-")
            : std::format("{}:{:08x}", image_name(analysis.images.images[size_t(e.from_image)]), e.from_address)));
  out.end_array();
  // Only these five kinds are listed in full; the others, such as I/O sites and table bounds,
  // appear above as counts alone.
  write_findings(out, "conflict_list", analysis.images, x.conflicts);
  write_findings(out, "outside_target_list", analysis.images, x.outside_targets);
  write_findings(out, "undefined_list", analysis.images, x.undefined_instructions);
  write_findings(out, "unresolved_transfer_list", analysis.images, x.unresolved_transfers);
  write_findings(out, "jump_table_list", analysis.images, x.jump_tables);
}

}  // namespace mvale
