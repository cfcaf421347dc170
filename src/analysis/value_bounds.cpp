// Thumb switches the straight line before them does not bound: the values followed over
// the functions that reach them. The tables' cases make more code, which can bring other
// values, so the explorer runs this after each convergence until no table grows; only
// the final code confirms a bound (confirm_value_bounds).
#include <algorithm>
#include <map>
#include <unordered_map>

#include "analysis/value_flow.h"

namespace mvale {
namespace {

constexpr u32 kMaxCases = 1024;

bool is_thumb_switch(const DecodedInstruction& d) {
  return d.thumb && (d.table_shape == TableShape::thumb_loaded || d.table_shape == TableShape::case_helper ||
                     d.table_shape == TableShape::thumb_add_pc);
}

// The flow of one image as edges into each instruction, and where code is entered from
// outside any function's flow (the returns to an explicit LR).
struct ImageEdges {
  std::unordered_map<u32, std::vector<u32>> predecessors;
  std::unordered_set<u32> outside_entries;
};

ImageEdges image_edges(const Explorer& e, s32 i) {
  ImageEdges edges;
  std::vector<u32> out;
  for (const auto& [a, d] : e.decoded[size_t(i)]) {
    decoded_successors(e, i, d, out);
    for (const u32 t : out) edges.predecessors[t].push_back(a);
  }
  for (const Finding& f : e.result.return_points)
    if (f.image == i) edges.outside_entries.insert(f.value & ~1u);
  return edges;
}

// The entries whose functions reach `at`, found backwards to the entries; nothing when a
// path comes from elsewhere.
std::optional<std::vector<u32>> reaching_entries(const Explorer& e, s32 i, const ImageEdges& edges, u32 at) {
  std::vector<u32> entries;
  std::unordered_set<u32> seen{at};
  std::vector<u32> stack{at};
  while (!stack.empty()) {
    const u32 a = stack.back();
    stack.pop_back();
    if (e.is_entry(i, a)) {
      entries.push_back(a);
      continue;
    }
    const auto it = edges.predecessors.find(a);
    if (edges.outside_entries.contains(a) || it == edges.predecessors.end()) return std::nullopt;
    for (const u32 p : it->second)
      if (seen.insert(p).second) stack.push_back(p);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct SwitchBound {
  u32 first = 0;
  u32 entries = 0;
  std::optional<u32> table;
};

// What the registers before the switch's own instructions bound: the case helper's R0,
// or the loaded table's base (a constant) and word offset (a range).
std::optional<SwitchBound> bound_of(const DecodedInstruction& b, const DecodedInstruction& load, u8 number,
                                    const SiteValues& v) {
  SwitchBound out;
  FlowValue index;
  if (b.table_shape == TableShape::case_helper || b.table_shape == TableShape::thumb_add_pc) {
    index = v.registers[number];
  } else {
    const FlowValue& base = v.registers[load.base];
    const FlowValue& offset = v.registers[load.offset_register];
    const bool swap = !base.is_constant() && offset.is_constant();
    if (!(swap ? offset : base).is_constant()) return std::nullopt;
    out.table = u32((swap ? offset : base).lo);
    index = swap ? base : offset;
  }
  const auto range = index.unsigned_range();
  if (!range) return std::nullopt;
  auto [lo, hi] = *range;
  if (b.table_shape == TableShape::thumb_loaded) {
    if (index.zeros < 2 && lo != hi) return std::nullopt;
    if ((lo & 3) != 0) return std::nullopt;
    lo /= 4;
    hi /= 4;
  }
  if (hi >= kMaxCases) return std::nullopt;
  out.first = lo;
  out.entries = hi + 1;
  return out;
}

// A Thumb switch the followed values may bound, and what they gave for it.
struct PendingSwitch {
  u32 site = 0;
  const DecodedInstruction* branch = nullptr;
  const DecodedInstruction* load = nullptr;  // the loaded table's LDR, the case helper's BL, the inline table's start
  u8 number = 0;                             // the case number's register there (inline tables, case helpers)
  std::optional<std::vector<u32>> entries;
  std::optional<SwitchBound> bound;
  bool known = false;
  u32 context = 0;
};

// The values found at each (function entry, site), and the walks that found them.
struct FollowedValues {
  std::map<u32, FunctionWalk> walks;
  std::map<std::pair<u32, u32>, SiteValues> values;
};

// The image's Thumb switches not bound yet, and those bound by followed values before
// (more code can grow them), by address.
std::vector<PendingSwitch> pending_switches(const Explorer& e, s32 i) {
  std::vector<PendingSwitch> pending;
  for (const auto& [a, d] : e.decoded[size_t(i)]) {
    const u64 key = image_key(i, a);
    if (!is_thumb_switch(d) || e.value_unbound.contains(key)) continue;
    if (!e.resolved_sites.contains(key) || e.value_bounds.contains(key)) pending.push_back({.site = a, .branch = &d});
  }
  std::sort(pending.begin(), pending.end(),
            [](const PendingSwitch& a, const PendingSwitch& b) { return a.site < b.site; });
  return pending;
}

// Whether the code from `from` reaches `to` (a few instructions on) only on its straight line.
bool straight_from(const ImageEdges& edges, u32 from, u32 to) {
  for (u32 a = from + 2; a <= to; a += 2) {
    const auto preds = edges.predecessors.find(a);
    if (preds == edges.predecessors.end() || preds->second.size() != 1 || preds->second[0] != a - 2) return false;
  }
  return true;
}

// The functions reaching each switch; for each of them, the sites to follow its values to.
std::map<u32, std::vector<u32>> reaching_functions(const Explorer& e, s32 i, std::vector<PendingSwitch>& pending) {
  const ImageEdges edges = image_edges(e, i);
  std::map<u32, std::vector<u32>> queries;
  for (PendingSwitch& p : pending) {
    p.load = p.branch->table_shape == TableShape::thumb_loaded ? e.decoded_at(i, p.site - 2) : p.branch;
    if (p.branch->table_shape == TableShape::thumb_add_pc) {
      const auto inline_shape = e.inline_table(i, *p.branch);
      p.load = inline_shape ? e.decoded_at(i, inline_shape->number_at) : nullptr;
      if (inline_shape) p.number = inline_shape->index;
    }
    const bool one_block = p.load == p.branch || (p.load && straight_from(edges, p.load->address, p.site));
    if (one_block) p.entries = reaching_entries(e, i, edges, p.load->address);
    p.known = p.entries && !p.entries->empty();
    for (const u32 entry : p.entries.value_or(std::vector<u32>{})) {
      queries[entry].push_back(p.load->address);
      if (entry <= p.site) p.context = entry;
    }
    if (p.context == 0 && p.entries && !p.entries->empty()) p.context = p.entries->front();
  }
  return queries;
}

// Each reaching function followed once for all its switches.
FollowedValues follow_values(const Explorer& e, s32 i, std::map<u32, std::vector<u32>>& queries) {
  FollowedValues followed;
  for (auto& [entry, sites] : queries) {
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    followed.walks[entry] = walk_function(e, i, entry);
    const std::vector<SiteValues> found = values_at(e, i, entry, followed.walks[entry], sites);
    for (size_t k = 0; k < sites.size(); ++k) followed.values[{entry, sites[k]}] = found[k];
  }
  return followed;
}

// One bound per switch over every function reaching it: the widest, all on one table;
// none known when a function that reaches it gives none.
void join_bounds(std::vector<PendingSwitch>& pending, FollowedValues& followed) {
  for (PendingSwitch& p : pending) {
    for (const u32 entry : p.entries.value_or(std::vector<u32>{})) {
      const SiteValues& v = followed.values[{entry, p.load->address}];
      if (!v.reached) continue;
      const auto one = bound_of(*p.branch, *p.load, p.number, v);
      if (!one || (p.bound && one->table != p.bound->table)) {
        p.known = false;
        break;
      }
      if (!p.bound) {
        p.bound = one;
      } else {
        p.bound->first = std::min(p.bound->first, one->first);
        p.bound->entries = std::max(p.bound->entries, one->entries);
      }
    }
  }
}

}  // namespace

bool Explorer::bound_tables_by_value_flow() {
  bool claimed = false;
  for (size_t ii = 0; ii < decoded.size(); ++ii) {
    const s32 i = s32(ii);
    std::vector<PendingSwitch> pending = pending_switches(*this, i);
    if (pending.empty()) continue;
    std::map<u32, std::vector<u32>> queries = reaching_functions(*this, i, pending);
    FollowedValues followed = follow_values(*this, i, queries);
    join_bounds(pending, followed);
    // Then the bounds found are claimed, or grown where more code brought more numbers.
    for (PendingSwitch& p : pending) {
      const u64 key = image_key(i, p.site);
      const auto before = value_bounds.find(key);
      if (!p.known || !p.bound) {
        if (before != value_bounds.end()) {
          drop_table(key);
          value_unbound.insert(key);
        }
        continue;
      }
      SwitchBound bound = *p.bound;
      if (before != value_bounds.end()) {
        const ValueBound old = before->second;
        if (bound.first >= old.first && bound.entries <= old.entries) continue;
        bound.first = std::min(bound.first, old.first);
        bound.entries = std::max(bound.entries, old.entries);
        drop_table(key);
      }
      TableTrace trace{.entries = bound.entries, .first = bound.first};
      trace.table = bound.table;
      if (p.branch->table_shape == TableShape::thumb_add_pc) {
        const auto inline_shape = inline_table(i, *p.branch);
        if (inline_shape) trace.table = inline_shape->table;
      }
      std::vector<FlowPoint> stack;
      if (!claim_thumb_table(i, *p.branch, trace, stack)) {
        value_unbound.insert(key);
        continue;
      }
      value_bounds[key] = {bound.first, bound.entries};
      result.table_bounds.push_back({i, p.site, true, std::string(kFollowedValuesBound), bound.entries});
      if (bound.first > 0) result.first_cases.push_back({i, p.site, true, "first case", bound.first});
      decode_function({i, p.context, entry_index.at(image_key(i, p.context))}, std::move(stack),
                      followed.walks[p.context].reached);
      claimed = true;
    }
  }
  return claimed;
}

namespace {

// The one constant register `reg` holds at `site` on every path of the functions entered at
// `entries` that reaches it; nothing when a path brings another value or none is known.
std::optional<u32> one_constant(FollowedValues& followed, const std::vector<u32>& entries, u32 site, u8 reg) {
  std::optional<u32> value;
  for (const u32 entry : entries) {
    const SiteValues& v = followed.values[{entry, site}];
    if (!v.reached) continue;
    const FlowValue& r = v.registers[reg];
    if (!r.is_constant() || (value && *value != u32(r.lo))) return std::nullopt;
    value = u32(r.lo);
  }
  return value;
}

}  // namespace

// Calls through a call-via stub whose register the straight line before them does not
// know (an address loaded before a loop, or on several paths): the values followed over
// the functions that reach them. One constant on every path makes its target an entry.
bool Explorer::bound_calls_by_value_flow() {
  const size_t known = result.entries.size();
  for (size_t ii = 0; ii < decoded.size(); ++ii) {
    const s32 i = s32(ii);
    std::vector<std::pair<u32, u8>> sites;
    for (const auto& [a, d] : decoded[ii]) {
      if (call_via_sites.contains(image_key(i, a))) continue;
      if (const std::optional<u8> reg = call_via_register(i, d)) sites.emplace_back(a, *reg);
    }
    if (sites.empty()) continue;
    std::sort(sites.begin(), sites.end());
    const ImageEdges edges = image_edges(*this, i);
    std::map<u32, std::vector<u32>> queries;
    std::map<u32, std::vector<u32>> reaching;
    for (const auto& [site, reg] : sites) {
      const auto entries = reaching_entries(*this, i, edges, site);
      if (!entries || entries->empty()) continue;
      reaching[site] = *entries;
      for (const u32 entry : *entries) queries[entry].push_back(site);
    }
    FollowedValues followed = follow_values(*this, i, queries);
    for (const auto& [site, reg] : sites) {
      const auto it = reaching.find(site);
      if (it == reaching.end()) continue;
      const std::optional<u32> value = one_constant(followed, it->second, site, reg);
      if (!value) continue;
      const bool thumb = (*value & 1) != 0;
      call_via_sites.insert(image_key(i, site));
      add_reference(i, site, true, thumb ? *value & ~1u : *value & ~3u, thumb, EntryKind::register_target);
    }
  }
  return result.entries.size() != known || !worklist.empty();
}

// A bound from followed values holds only where every switch of the functions reaching it
// is bound too: a case of one that is not could bring any number. Dropping one can undo
// another, so this runs until none drops.
void Explorer::confirm_value_bounds() {
  for (bool dropped = true; dropped;) {
    dropped = false;
    std::vector<u64> keys;
    keys.reserve(value_bounds.size());
    for (const auto& [key, bound] : value_bounds) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    for (const u64 key : keys) {
      const s32 i = s32(key >> 32);
      const u32 site = u32(key);
      const DecodedInstruction& b = *decoded_at(i, site);
      const ImageEdges edges = image_edges(*this, i);
      u32 at = b.table_shape == TableShape::thumb_loaded ? site - 2 : site;
      if (const auto inline_shape = inline_table(i, b)) at = inline_shape->number_at;
      const auto entries = reaching_entries(*this, i, edges, at);
      bool holds = entries && !entries->empty();
      for (const u32 entry : entries.value_or(std::vector<u32>{})) {
        const FunctionWalk walk = walk_function(*this, i, entry);
        for (const u32 a : walk.addresses) {
          const DecodedInstruction& d = *decoded_at(i, a);
          if (d.flow == FlowKind::indirect_branch && d.table_shape != TableShape::none &&
              !resolved_sites.contains(image_key(i, a)))
            holds = false;
        }
      }
      if (holds) continue;
      drop_table(key);
      value_unbound.insert(key);
      dropped = true;
    }
  }
}

}  // namespace mvale
