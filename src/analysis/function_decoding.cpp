// Decoding one function: local flow, claims, literals, references and jump tables.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "analysis/explorer_state.h"
#include "common/failure.h"

namespace mvale {
namespace {

constexpr u32 kMaxTableEntries = 1024;
constexpr int kCompareWindow = 24;
constexpr int kRangeWindow = 10;

bool sets_lr_to_return_address(const DecodedInstruction& p) {
  const bool mov = p.value_op == ValueOp::move && p.value_rd == 14 && p.value_rm == 15 && p.value_shift == 0 &&
                   p.value_shift_amount == 0;
  const bool add = p.value_op == ValueOp::add && p.value_rd == 14 && p.value_rn == 15 && p.value_rm == kNoRegister &&
                   p.value_imm == 0;
  return mov || add;
}

// A case or literal target: the state bits a load into PC drops, by CPU.
void split_loaded_target(bool arm9, u32 word, bool site_thumb, u32& target, bool& thumb) {
  thumb = arm9 ? (word & 1) != 0 : site_thumb;
  target = thumb ? word & ~1u : word & ~3u;
}

}  // namespace

void Explorer::add_target(s32 image, u32 site, bool site_thumb, u32 target, bool thumb, std::vector<FlowPoint>& stack,
                          EntryKind kind) {
  if (!images.images[size_t(image)].holds(target)) {
    add_reference(image, site, site_thumb, target, thumb, kind);
    return;
  }
  if (!thumb && (target & 3)) {
    result.outside_targets.push_back({image, site, site_thumb, "misaligned ARM target", target});
    return;
  }
  block_starts[size_t(image)].insert(target);
  stack.push_back({target, thumb});
}

std::optional<u32> Explorer::register_source(s32 image, u32 address, u8 reg) const {
  for (u32 k = 1; k <= 3; ++k) {
    const DecodedInstruction* p = decoded_at(image, address - 4 * k);
    if (!p || p->thumb || p->flow != FlowKind::normal || p->conditional()) return std::nullopt;
    if (p->literal && p->literal_width == 4 && p->data_register == reg && !p->writeback)
      return images.read_word(image, p->literal_address);
    if (p->writes & (1u << reg)) return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// A BX through a register right after LR was set to the return address: a call.
bool is_call_through_register(const Explorer& e, s32 i, const DecodedInstruction& d) {
  const ProgramImage& img = e.images.images[size_t(i)];
  if (d.thumb || d.flow != FlowKind::indirect_branch || d.literal || d.table_shape != TableShape::none ||
      d.address - img.base < 4)
    return false;
  const DecodedInstruction* p = e.decoded_at(i, d.address - 4);
  return p && !p->thumb && sets_lr_to_return_address(*p) &&
         (!p->conditional() || (p->cond == d.cond && !p->sets_flags));
}

// A Thumb switch through a table the compiler placed: loaded entries, or an offset added to PC.
bool is_thumb_switch(const DecodedInstruction& d) {
  return d.table_shape == TableShape::thumb_loaded || d.table_shape == TableShape::thumb_add_pc;
}

}  // namespace

bool Explorer::can_decode_at(s32 i, u32 a, bool t) {
  if (!images.images[size_t(i)].holds(a)) {
    result.outside_targets.push_back({i, a, t, "flow runs past the image", a});
    return false;
  }
  if (const DecodedInstruction* known = decoded_at(i, a)) {
    if (known->thumb != t) result.conflicts.push_back({i, a, t, "reached as ARM and as Thumb", a});
    return false;
  }
  if (claim_at(i, a) != Claim::none) {
    result.conflicts.push_back({i, a, t, "control reaches data or the middle of an instruction", a});
    return false;
  }
  return true;
}

void Explorer::follow(s32 i, const DecodedInstruction& d, std::vector<FlowPoint>& stack) {
  const ProgramImage& img = images.images[size_t(i)];
  const u32 a = d.address;
  const bool t = d.thumb;
  if (d.literal) {
    const s32 r = images.find_image(img.cpu, d.literal_address, i);
    if (r >= 0) {
      const u32 aligned = d.literal_width < 4 ? d.literal_address & ~1u : d.literal_address & ~3u;
      const u32 length = d.literal_width < 3 ? 2 : d.literal_width;
      mark(r, aligned, length, Claim::literal, a, t);
    }
  }
  switch (d.flow) {
    case FlowKind::indirect_branch:
      if (d.literal && d.literal_width == 4) {
        if (const auto word = images.read_word(i, d.literal_address)) {
          resolved_sites.insert(image_key(i, a));
          u32 target = 0;
          bool thumb = false;
          split_loaded_target(armv5(i), *word, t, target, thumb);
          // A load of PC that changes state is a veneer: its target is a function of its own.
          if (thumb != t) {
            add_reference(i, a, t, target, thumb, EntryKind::literal_branch);
          } else {
            add_target(i, a, t, target, thumb, stack, EntryKind::literal_branch);
            case_targets[image_key(i, a)] = {target};
          }
        }
      } else if (d.table_shape == TableShape::add_pc || d.table_shape == TableShape::ldr_pc) {
        decode_jump_table(i, d, stack);
      } else if (d.table_shape == TableShape::thumb_loaded || d.table_shape == TableShape::case_helper ||
                 d.table_shape == TableShape::thumb_add_pc) {
        decode_thumb_table(i, d, stack);
      }
      break;
    case FlowKind::call:
      // A Thumb BL inside the image: a call, or a jump beyond a B's reach (see settle_links).
      if (t && d.target_thumb && !d.conditional() && img.holds(d.target)) {
        pending_links_.push_back(a);
        return;
      }
      add_reference(i, a, t, d.target, d.target_thumb, EntryKind::call);
      break;
    case FlowKind::branch: add_target(i, a, t, d.target, d.target_thumb, stack, EntryKind::tail); break;
    default: break;
  }
  if (d.falls_through()) stack.push_back({a + d.size, t});
}

namespace {

u16 halfword_at(const ProgramImage& img, u32 a) {
  const u8* p = img.bytes.data() + (a - img.base);
  return u16(p[0] | (p[1] << 8));
}

}  // namespace

// Whether a Thumb BL's target looks like where a function starts: a known entry, a push
// of LR, or code right after a return, padding or data.
bool Explorer::looks_like_thumb_function(s32 i, u32 target) const {
  const ProgramImage& img = images.images[size_t(i)];
  if (is_entry(i, target) || is_push_of_lr(img, target, true) || target - img.base < 2) return true;
  const Claim before = claim_at(i, target - 2);
  if (before == Claim::literal || before == Claim::table) return true;
  const u16 first = halfword_at(img, target);
  // BX PC (a veneer into ARM code), a PUSH, or room made on the stack.
  if (first == 0x4778 || (first & 0xFE00) == 0xB400 || (first & 0xFF80) == 0xB080) return true;
  const u16 h = halfword_at(img, target - 2);
  if (h == 0x4770 || h == 0x46C0 || h == 0 || (h & 0xFF00) == 0xBD00 || (h & 0xFF87) == 0x4700) return true;
  if ((target & 3) || target - img.base < 4 || claim_at(i, target - 4) == Claim::arm_code) return (target & 3) == 0;
  // After ARM code: B, BX LR or a load of PC.
  const u32 w = u32(halfword_at(img, target - 4)) | (u32(h) << 16);
  return (w >> 24) == 0xEA || w == 0xE12FFF1E || (w & 0xFFFFF000) == 0xE51FF000 || (w & 0xFFFF8000) == 0xE8BD8000;
}

namespace {

// Whether a Thumb instruction reads LR: a high-register ADD, CMP, MOV, BX or BLX from it,
// or a push of it.
bool reads_link(const DecodedInstruction& d) {
  if (d.size != 2) return false;
  const u32 h = d.raw & 0xFFFF;
  if ((h & 0xFF00) == 0xB500) return true;
  if ((h & 0xFC00) != 0x4400) return false;
  const u32 rm = (h >> 3) & 15;
  const u32 rd = (h & 7) | ((h >> 4) & 8);
  return rm == 14 || (((h >> 8) & 3) < 2 && rd == 14);
}

// POP {.., Rn} then BX Rn: a return through what the stack held (the ARMv4T return).
bool pops_a_return(const ProgramImage& img, const DecodedInstruction& d, u32 a) {
  if (d.size != 2 || (d.raw & 0xFF00) != 0xBC00 || !img.holds(a + 2)) return false;
  const u16 next = halfword_at(img, a + 2);
  const u32 rn = (next >> 3) & 15;
  return (next & 0xFF87) == 0x4700 && rn < 8 && (d.raw & (1u << rn));
}

}  // namespace

// The Thumb instruction at `a` as the link's walk follows it: none where no code is
// known or can be decoded, or the code there is ARM.
std::optional<DecodedInstruction> Explorer::thumb_to_follow(s32 i, u32 a) const {
  const ProgramImage& img = images.images[size_t(i)];
  DecodedInstruction d;
  if (const DecodedInstruction* known = img.holds(a) ? decoded_at(i, a) : nullptr) {
    d = *known;
  } else {
    try {
      if (!img.holds(a) || claim_at(i, a) != Claim::none) fail("no code to follow");
      decode_instruction(d, img.bytes, img.base, a, true, armv5(i));
    } catch (const Failure&) {
      return std::nullopt;
    }
    refine_flow(i, d);
  }
  if (!d.thumb) return std::nullopt;
  return d;
}

// What the Thumb code at `target` does with the link a BL to it writes: `read` when a path
// from there reads LR before writing it, `ignored` when every path writes LR, ends, or
// joins the code this function's own flow reached first. A called function returns
// through its link, so code that ignores it is no function the BL calls (one that never
// returns runs the same joined to its caller). Paths the walk cannot follow (data, ARM
// code, a transfer through a register) leave it `unknown` unless another reads. A bound
// Thumb switch goes on into its cases; one not bound yet ends its path, unless `strict`
// (then it is `unknown`), and an `ignored` that counted on it is noted, to be walked again
// strictly once the switches are bound (confirm_far_jumps).
Explorer::LinkUse Explorer::link_use(s32 i, u32 target, bool strict) const {
  constexpr size_t kWalkLimit = 16384;
  const ProgramImage& img = images.images[size_t(i)];
  std::vector<u32> todo{target};
  std::unordered_set<u32> seen;
  bool unknown = false;
  bool assumed = false;
  while (!todo.empty()) {
    const u32 a = todo.back();
    todo.pop_back();
    if (local_.contains(a) || !seen.insert(a).second) continue;
    if (seen.size() > kWalkLimit) return LinkUse::unknown;
    const std::optional<DecodedInstruction> thumb = thumb_to_follow(i, a);
    if (!thumb) {
      unknown = true;
      continue;
    }
    const DecodedInstruction& d = *thumb;
    if (reads_link(d)) return LinkUse::read;
    if (d.writes & (1u << 14)) continue;  // a BL, or LR written: the link is gone on this path
    if (pops_a_return(img, d, a)) continue;
    switch (d.flow) {
      case FlowKind::normal:
      case FlowKind::swi:
      case FlowKind::return_: break;
      case FlowKind::branch:
        if (d.target_thumb) {
          todo.push_back(d.target);
        } else {
          unknown = true;
        }
        break;
      case FlowKind::indirect_branch:
        if (is_thumb_switch(d) && resolved_sites.contains(image_key(i, a))) {
          const auto cases = case_targets.find(image_key(i, a));
          if (cases != case_targets.end()) todo.insert(todo.end(), cases->second.begin(), cases->second.end());
          continue;
        }
        if (is_thumb_switch(d) && !strict) {
          assumed = true;
          continue;
        }
        // Through a register with the link intact (the compiler's BX Rn call stub): what
        // it reaches returns through the link.
        if (d.table_shape == TableShape::none) return LinkUse::read;
        unknown = true;
        continue;
      default: unknown = true; continue;
    }
    if (d.falls_through()) todo.push_back(a + d.size);
  }
  if (unknown) return LinkUse::unknown;
  if (assumed) assumed_link_targets_.insert(image_key(i, target));
  return LinkUse::ignored;
}

// Thumb code jumps farther than a B reaches with a BL (the function saved LR). A BL to
// code this function's own flow reaches is such a jump. So is one into the span of its
// decoded code, or to code between its entry and the next entry that follows its data,
// when the code there ignores the link (a function's code is contiguous, and a function
// the BL calls would return through the link); and one to code between the entry and the
// next entry that looks like no function start, unless that code reads the link.
bool Explorer::jumps_within_function(s32 i, u32 target) const {
  if (is_entry(i, target)) return false;
  if (local_.contains(target)) return true;
  const std::set<u32>& entries = entry_addresses[size_t(i)];
  const auto next = entries.upper_bound(current_function_.address);
  const u32 end = next == entries.end() ? ~0u : *next;
  const bool before_next = current_function_.thumb && target > current_function_.address && target < end;
  const Claim before = before_next ? claim_at(i, target - 2) : Claim::none;
  if ((target > local_low_ && target < local_high_) || before == Claim::literal || before == Claim::table)
    return link_use(i, target) == LinkUse::ignored;
  return before_next && !looks_like_thumb_function(i, target) && link_use(i, target) != LinkUse::read;
}

// A Thumb BL that is a jump beyond a B's reach inside the function being decoded. The
// function's BLs are settled once its other flow is decoded; the others are calls, taken
// one at a time (the code after one may reach the target of another): first those within
// a B's reach or to what looks like a function start.
bool Explorer::is_far_jump(s32 i, const DecodedInstruction& d) const {
  const s64 distance = s64(d.target) - s64(d.address + 4);
  if (distance >= -2048 && distance <= 2046) return false;
  return jumps_within_function(i, d.target);
}

bool Explorer::settle_links(s32 i, std::vector<FlowPoint>& stack) {
  auto& map = decoded[size_t(i)];
  auto far_jump = [&](DecodedInstruction& d) {
    d.flow = FlowKind::branch;
    block_starts[size_t(i)].insert(d.target);
    stack.push_back({d.target, true});
  };
  const ProgramImage& img = images.images[size_t(i)];
  for (size_t k = 0; k < pending_links_.size();) {
    DecodedInstruction& d = map.at(pending_links_[k]);
    const u32 after = d.address + d.size;
    const Claim next = img.holds(after) ? claim_at(i, after) : Claim::none;
    if (next == Claim::literal || next == Claim::table) {
      // Data after the BL: it does not return there, a jump or a call that never returns.
      d.flow = FlowKind::branch;
      if (!jumps_within_function(i, d.target) && (is_entry(i, d.target) || looks_like_thumb_function(i, d.target))) {
        add_reference(i, d.address, true, d.target, true, EntryKind::call);
      } else {
        block_starts[size_t(i)].insert(d.target);
        stack.push_back({d.target, true});
      }
      pending_links_.erase(pending_links_.begin() + std::ptrdiff_t(k));
    } else if (is_far_jump(i, d)) {
      far_jump(d);
      pending_links_.erase(pending_links_.begin() + std::ptrdiff_t(k));
    } else {
      ++k;
    }
  }
  // Jumps settled above leave their targets to decode.
  if (!stack.empty() || pending_links_.empty()) return !stack.empty();
  size_t pick = 0;
  while (pick < pending_links_.size()) {
    const DecodedInstruction& d = map.at(pending_links_[pick]);
    const s64 distance = s64(d.target) - s64(d.address + 4);
    if ((distance >= -2048 && distance <= 2046) || looks_like_thumb_function(i, d.target)) break;
    ++pick;
  }
  if (pick == pending_links_.size()) pick = 0;
  const DecodedInstruction& d = map.at(pending_links_[pick]);
  pending_links_.erase(pending_links_.begin() + std::ptrdiff_t(pick));
  add_reference(i, d.address, true, d.target, true, EntryKind::call);
  stack.push_back({d.address + d.size, true});
  return true;
}

void Explorer::decode_function(const WorkItem& start, std::vector<FlowPoint> stack, std::unordered_set<u32> body) {
  const s32 i = start.image;
  const ProgramImage& img = images.images[size_t(i)];
  if (stack.empty()) stack.push_back({start.address, start.thumb});
  current_function_ = start;
  local_ = std::move(body);
  local_low_ = ~0u;
  local_high_ = 0;
  for (const u32 a : local_) {
    local_low_ = std::min(local_low_, a);
    local_high_ = std::max(local_high_, a + decoded_at(i, a)->size);
  }
  pending_links_.clear();
  while (!stack.empty() || settle_links(i, stack)) {
    const FlowPoint point = stack.back();
    stack.pop_back();
    const u32 a = point.address;
    const bool t = point.thumb;
    if (!can_decode_at(i, a, t)) continue;
    DecodedInstruction d;
    try {
      decode_instruction(d, img.bytes, img.base, a, t, armv5(i));
    } catch (const Failure& failure) {
      result.outside_targets.push_back({i, a, t, failure.what(), a});
      continue;
    }
    if (is_call_through_register(*this, i, d)) d.flow = FlowKind::indirect_call;
    refine_flow(i, d);
    if (!mark(i, a, d.size, t ? Claim::thumb_code : Claim::arm_code, a, t)) continue;
    decoded[size_t(i)].emplace(a, d);
    local_.insert(a);
    local_low_ = std::min(local_low_, a);
    local_high_ = std::max(local_high_, a + d.size);
    if (d.flow == FlowKind::undefined) {
      result.undefined_instructions.push_back({i, a, t, std::string(d.reason), d.raw});
      continue;
    }
    follow(i, d, stack);
  }
}

namespace {

constexpr std::string_view kCompareBound = "compare";
constexpr std::string_view kRangeBound = "range";
constexpr std::string_view kUnrolledBound = "unrolled run";

// The number of entries a bound shape gives a table, with the shape's name. A shape
// that `decided` settles the count, possibly as no table (no entries).
struct TableBound {
  u32 entries = 0;
  std::string_view shape;
  bool decided = false;
};

bool breaks_straight_line(const DecodedInstruction& p) {
  return p.ends_flow() || p.flow == FlowKind::trap || p.flow == FlowKind::undefined;
}

// A. A compare of the index register before the table, guarded by the table's own
// condition (LS, CC) or by a conditional branch around it (HI, CS).
TableBound bound_by_compare(const Explorer& e, s32 i, const DecodedInstruction& b) {
  const ProgramImage& img = e.images.images[size_t(i)];
  const u8 index = b.target_register;
  const u8 c = b.cond;
  TableBound out;
  if (c != condition::cc && c != condition::ls && c != condition::al) return out;
  bool inclusive = c != condition::cc;
  bool guarded = c < condition::al;
  u32 current = b.address;
  for (int step = 1; step <= kCompareWindow; ++step) {
    if (current - img.base < b.size) break;
    const u32 pa = current - b.size;
    const DecodedInstruction* p = e.decoded_at(i, pa);
    if (!p || p->thumb != b.thumb || breaks_straight_line(*p) || e.block_starts[size_t(i)].contains(pa + p->size))
      break;
    if (guarded && !p->conditional() && p->compare_register == index) {
      out.decided = true;
      if (p->compare_value <= kMaxTableEntries) {
        out.entries = inclusive ? p->compare_value + 1 : p->compare_value;
        out.shape = kCompareBound;
      }
      break;
    }
    if (!guarded && p->flow == FlowKind::branch && (p->cond == condition::hi || p->cond == condition::cs) &&
        p->target > b.address) {
      inclusive = p->cond == condition::hi;
      guarded = true;
      current = pa;
      continue;
    }
    if ((p->writes & (1u << index)) || p->flow != FlowKind::normal || p->sets_flags) break;
    current = pa;
  }
  return out;
}

// The start of a range check right before the table: a subtraction of the lower
// bound from the index (SUBS), or a compare of the index with zero.
struct RangeStart {
  const DecodedInstruction* subtraction = nullptr;
  u8 checked = kNoRegister;  // the register the upper bound is compared with
  u32 low = 0;
};

std::optional<RangeStart> range_start(const Explorer& e, s32 i, const DecodedInstruction& b) {
  const ProgramImage& img = e.images.images[size_t(i)];
  const u8 index = b.target_register;
  if (b.address - img.base < b.size) return std::nullopt;
  const DecodedInstruction* s = e.decoded_at(i, b.address - b.size);
  if (!s || s->thumb != b.thumb || breaks_straight_line(*s)) return std::nullopt;
  RangeStart start{s, kNoRegister, 0};
  if (s->compare_register == index && s->compare_value == 0) {
    start.checked = index;
  } else {
    if (!s->sets_flags || s->value_op != ValueOp::sub || s->value_rd != index || s->value_rn == kNoRegister)
      return std::nullopt;
    start.checked = s->value_rn;
    if (s->value_rm == kNoRegister) {
      start.low = u32(s->value_imm);
    } else if (s->value_shift_amount == 0 && (s->raw & 0x0FF00FF0) == 0x00500000) {
      const auto source = e.register_source(i, s->address, s->value_rm);
      if (!source) return std::nullopt;
      start.low = *source;
    } else {
      return std::nullopt;
    }
  }
  if (s->conditional()) return std::nullopt;
  return start;
}

// The compare of the checked register with the upper bound, within a few ARM
// instructions before the range's start; `high` is the bound.
const DecodedInstruction* range_compare(const Explorer& e, s32 i, const RangeStart& start, u32& high) {
  const ProgramImage& img = e.images.images[size_t(i)];
  const DecodedInstruction& s = *start.subtraction;
  const u8 q = start.checked;
  for (int step = 1; step <= kRangeWindow; ++step) {
    const u32 ka = s.address - 4 * u32(step);
    if (ka < img.base || s.address - img.base < 4 * u32(step)) return nullptr;
    const DecodedInstruction* k = e.decoded_at(i, ka);
    if (!k || k->thumb) return nullptr;
    std::optional<u32> hi;
    if (k->compare_register == q) {
      hi = k->compare_value;
    } else if ((k->raw & 0x0FFFFFF0) == ((u32(q) << 16) | 0x01500000)) {
      if (const auto source = e.register_source(i, k->address, u8(k->raw & 15))) hi = source;
    }
    if (hi) {
      high = *hi;
      return k->conditional() ? nullptr : k;
    }
    if ((k->writes & (1u << q)) || (k->flow != FlowKind::normal && k->flow != FlowKind::branch)) return nullptr;
  }
  return nullptr;
}

// B. A range: a subtraction of the lower bound and a compare with the upper, whose
// branch leaves for values outside it.
TableBound bound_by_range(const Explorer& e, s32 i, const DecodedInstruction& b) {
  TableBound out;
  const std::optional<RangeStart> start = range_start(e, i, b);
  if (!start) return out;
  u32 high = 0;
  const DecodedInstruction* k = range_compare(e, i, *start, high);
  if (k == nullptr) return out;
  const DecodedInstruction* g = nullptr;
  for (u32 off = 4; off <= 12; off += 4) {
    const DecodedInstruction* x = e.decoded_at(i, k->address + off);
    if (!x) break;
    if (x->flow == FlowKind::branch || x->sets_flags) {
      g = x;
      break;
    }
  }
  if (!g || g->address >= start->subtraction->address || g->flow != FlowKind::branch) return out;
  out.decided = true;
  if (high < start->low || high - start->low > kMaxTableEntries) return out;
  u32 count = high - start->low;
  if (g->cond == condition::hi || g->cond == condition::gt) {
    count += 1;
  } else if (g->cond != condition::cs && g->cond != condition::ge) {
    return out;
  }
  out.entries = count;
  out.shape = kRangeBound;
  return out;
}

// C. An unrolled run: MOV Rd, Rd after the branch, then straight code to a flow end.
TableBound bound_by_unrolled_run(const Explorer& e, s32 i, const DecodedInstruction& b) {
  const ProgramImage& img = e.images.images[size_t(i)];
  const bool v5 = e.armv5(i);
  TableBound out;
  DecodedInstruction x;
  try {
    decode_instruction(x, img.bytes, img.base, b.address + 4, false, v5);
  } catch (const Failure&) {
    return out;
  }
  if (x.conditional() || x.value_op != ValueOp::move || x.value_rm == kNoRegister || x.value_rm != x.value_rd ||
      x.value_shift_amount != 0)
    return out;
  if (!img.holds(b.address + 8)) return out;
  for (u32 k = 0; k < kMaxTableEntries; ++k) {
    const u32 at = b.address + 8 + 4 * k;
    try {
      decode_instruction(x, img.bytes, img.base, at, false, v5);
    } catch (const Failure&) {
      return out;
    }
    if (x.flow == FlowKind::undefined || x.irregular) return out;
    if (x.ends_flow() || x.flow == FlowKind::trap) {
      out.entries = k + 1;
      out.shape = kUnrolledBound;
      return out;
    }
    if (!img.holds(at + 4)) return out;
  }
  return out;
}

// The unconditional branches that lead an ADD PC table bounded by a range.
u32 leading_branches(const Explorer& e, s32 i, const DecodedInstruction& b, u32 entries) {
  const ProgramImage& img = e.images.images[size_t(i)];
  u32 leading = 0;
  for (; leading < entries; ++leading) {
    DecodedInstruction x;
    try {
      decode_instruction(x, img.bytes, img.base, b.address + 8 + 4 * leading, false, e.armv5(i));
    } catch (const Failure&) {
      break;
    }
    if (x.flow != FlowKind::branch || x.conditional()) break;
  }
  return leading;
}

TableBound table_bound(const Explorer& e, s32 i, const DecodedInstruction& b) {
  TableBound bound = bound_by_compare(e, i, b);
  if (!bound.decided && b.table_shape == TableShape::add_pc && (b.cond == condition::ge || b.cond == condition::pl)) {
    bound = bound_by_range(e, i, b);
  }
  if (!bound.decided && b.table_shape == TableShape::add_pc && !b.thumb && b.cond == condition::al) {
    bound = bound_by_unrolled_run(e, i, b);
  }
  if (bound.entries != 0 && bound.shape == kRangeBound) bound.entries = leading_branches(e, i, b, bound.entries);
  return bound;
}

}  // namespace

void Explorer::decode_jump_table(s32 i, const DecodedInstruction& b, std::vector<FlowPoint>& stack) {
  const ProgramImage& img = images.images[size_t(i)];
  const TableBound bound = table_bound(*this, i, b);
  const u32 n = bound.entries;
  if (n == 0) return;
  std::vector<u32>& cases = case_targets[image_key(i, b.address)];
  if (b.table_shape == TableShape::add_pc) {
    for (u32 k = 0; k < n; ++k) {
      const u32 slot = b.address + 8 + 4 * k;
      block_starts[size_t(i)].insert(slot);
      stack.push_back({slot, false});
      cases.push_back(slot);
    }
  } else {
    for (u32 k = 0; k < n; ++k) {
      const u32 at = b.address + 8 + 4 * k;
      if (!img.holds(at) || at - img.base + 4 > img.size) return;
      mark(i, at, 4, Claim::table, b.address, b.thumb);
      const auto word = images.read_word(i, at);
      if (!word) return;
      u32 target = 0;
      bool thumb = false;
      split_loaded_target(armv5(i), *word, b.thumb, target, thumb);
      add_target(i, b.address, b.thumb, target, thumb, stack, EntryKind::jump_table);
      cases.push_back(target);
    }
  }
  resolved_sites.insert(image_key(i, b.address));
  const std::string shape = b.table_shape == TableShape::add_pc ? "add pc" : "ldr pc";
  result.jump_tables.push_back({i, b.address, b.thumb, shape, n});
  if (bound.shape != kCompareBound) result.table_bounds.push_back({i, b.address, b.thumb, std::string(bound.shape), n});
}

// A Thumb BL taken as a jump because its target ignored the link on every path known
// then, a path ending at a switch not bound yet: walked again on the final code, into the
// switches' cases. Where the code may read the link after all, the BL may be a call: a
// conflict, reported.
void Explorer::confirm_far_jumps() {
  if (assumed_link_targets_.empty()) return;
  local_.clear();  // no function's code is known to the walk here: it follows every path
  for (size_t ii = 0; ii < decoded.size(); ++ii) {
    const s32 i = s32(ii);
    for (const auto& [a, d] : decoded[ii]) {
      if (!d.thumb || d.size != 4 || d.flow != FlowKind::branch || !(d.writes & (1u << 14)) ||
          !assumed_link_targets_.contains(image_key(i, d.target)))
        continue;
      if (link_use(i, d.target, true) != LinkUse::ignored)
        result.conflicts.push_back({i, a, true, "a far jump to code that may read the link", d.target});
    }
  }
}

}  // namespace mvale
