// Shapes of ordinary compiler output that only the instructions before a transfer
// reveal: the interworking return through a popped register, the Thumb switch
// through a loaded table, and the switch through a support-library case helper.
#include <algorithm>
#include <map>
#include <string>

#include "analysis/case_helpers.h"
#include "analysis/explorer_state.h"

namespace mvale {
namespace {

constexpr u32 kMaxEntries = 1024;
constexpr int kFrameWindow = 8;
constexpr int kSwitchWindow = 24;

u32 list_rank(u16 list, u8 reg) { return u32(__builtin_popcount(list & ((1u << reg) - 1))); }

bool is_pop(const DecodedInstruction& p) {
  return p.block && p.load && p.base == 13 && p.writeback && p.add_offset && !p.pre_index;
}

bool is_push(const DecodedInstruction& p) {
  return p.block && !p.load && p.base == 13 && p.writeback && !p.add_offset && p.pre_index;
}

bool is_sp_adjustment(const DecodedInstruction& p) {
  return (p.value_op == ValueOp::add || p.value_op == ValueOp::sub) && p.value_rd == 13 && p.value_rn == 13 &&
         p.value_rm == kNoRegister && !p.access;
}

// MOV Rd, Rm (Thumb MOVS Rd, Rm or a high-register MOV): a copy, no memory.
bool is_register_copy(const DecodedInstruction& p) {
  return p.value_op == ValueOp::move && p.value_rm != kNoRegister && p.value_rm != 15 && p.value_shift == 0 &&
         p.value_shift_amount == 0 && !p.access && p.flow == FlowKind::normal;
}

// How a prologue or epilogue instruction moves SP, or nothing for any other write of SP.
std::optional<s32> stack_delta(const DecodedInstruction& p) {
  if (is_pop(p)) return 4 * __builtin_popcount(p.register_list);
  if (is_push(p)) return -4 * __builtin_popcount(p.register_list);
  if (p.access && !p.block && p.base == 13 && p.writeback && p.offset_register == kNoRegister) return p.offset;
  if (is_sp_adjustment(p)) return p.value_op == ValueOp::add ? p.value_imm : -p.value_imm;
  if (p.writes & (1u << 13)) return std::nullopt;
  return 0;
}

bool breaks_straight_line(const DecodedInstruction& p) {
  return p.ends_flow() || p.flow == FlowKind::trap || p.flow == FlowKind::undefined;
}

}  // namespace

// Where the function being decoded stored LR, relative to SP at its entry: the push of
// LR in its straight-line prologue, before anything else writes LR.
std::optional<s32> Explorer::entry_link_slot(s32 i) const {
  u32 a = current_function_.address;
  s32 sp = 0;
  for (int k = 0; k < kFrameWindow; ++k) {
    const DecodedInstruction* p = decoded_at(i, a);
    if (!p || p->thumb != current_function_.thumb || p->conditional() || p->flow != FlowKind::normal)
      return std::nullopt;
    if (is_push(*p) && (p->register_list & (1u << 14))) {
      const s32 n = __builtin_popcount(p->register_list);
      return sp - 4 * n + 4 * s32(list_rank(p->register_list, 14));
    }
    if (p->access && !p->load && !p->block && p->base == 13 && p->writeback && p->pre_index &&
        p->offset_register == kNoRegister && p->data_register == 14)
      return sp + p->offset;
    if (p->writes & (1u << 14)) return std::nullopt;
    const auto delta = stack_delta(*p);
    if (!delta) return std::nullopt;
    sp += *delta;
    a += p->size;
  }
  return std::nullopt;
}

// BX Rn right after an epilogue (pops, SP additions, register copies) that loaded Rn
// from the slot where the entry pushed LR: the function returns. SP is back at its
// entry value at the BX; the caller's return check holds the rest.
bool Explorer::is_interworking_return(s32 i, const DecodedInstruction& d) const {
  if (d.flow != FlowKind::indirect_branch || d.literal || d.table_shape != TableShape::none || d.conditional() ||
      d.target_register >= 13)
    return false;
  const ProgramImage& img = images.images[size_t(i)];
  const u8 n = d.target_register;
  s32 sp = 0;
  u32 a = d.address;
  for (int k = 0; k < kFrameWindow; ++k) {
    if (a - img.base < d.size) return false;
    const DecodedInstruction* p = decoded_at(i, a - d.size);
    if (!p || p->thumb != d.thumb || p->size != d.size || p->conditional() || p->flow != FlowKind::normal) return false;
    if (is_pop(*p) && (p->register_list & (1u << n))) {
      const s32 before = sp - 4 * __builtin_popcount(p->register_list);
      const auto slot = entry_link_slot(i);
      return slot && *slot == before + 4 * s32(list_rank(p->register_list, n));
    }
    if (p->access && p->load && !p->block && p->base == 13 && p->writeback && !p->pre_index &&
        p->offset_register == kNoRegister && p->data_register == n) {
      const auto slot = entry_link_slot(i);
      return slot && *slot == sp - p->offset;
    }
    if (p->writes & (1u << n)) return false;
    if (is_pop(*p)) {
      sp -= 4 * __builtin_popcount(p->register_list);
    } else if (is_sp_adjustment(*p)) {
      sp -= p->value_op == ValueOp::add ? p->value_imm : -p->value_imm;
    } else if (!is_register_copy(*p) || p->value_rd == 13 || p->value_rd == 15) {
      return false;
    }
    a -= d.size;
  }
  return false;
}

// The flow kind and table shape that the code before a transfer settles.
void Explorer::refine_flow(s32 i, DecodedInstruction& d) const {
  const ProgramImage& img = images.images[size_t(i)];
  if (is_interworking_return(i, d)) {
    d.flow = FlowKind::return_;
    return;
  }
  if (d.thumb && d.flow == FlowKind::call && d.target_thumb && !d.conditional()) {
    if (find_case_helper(images, img.cpu, i, d.target) != CaseHelper::none) {
      d.flow = FlowKind::indirect_branch;
      d.table_shape = TableShape::case_helper;
      d.target_register = 0;
    }
    return;
  }
  // MOV PC, Rx after LDR Rx, [Rb, Ri]: Ri indexes a table of case addresses at Rb.
  if (d.thumb && d.flow == FlowKind::indirect_branch && d.value_op == ValueOp::move && d.value_rd == 15 &&
      d.value_rm < 15 && d.address - img.base >= 2) {
    const DecodedInstruction* p = decoded_at(i, d.address - 2);
    if (p && p->thumb && p->access && p->load && !p->block && p->width == 4 && p->pre_index && !p->writeback &&
        p->offset_register != kNoRegister && p->add_offset && p->offset_shift_amount == 0 &&
        p->data_register == d.value_rm && p->base != p->offset_register) {
      d.table_shape = TableShape::thumb_loaded;
      d.target_register = p->offset_register;
    }
  }
}

// The conditional branch (LS or CC) to `at` right before an unconditional branch (or a
// Thumb BL that jumps) that ends right before `at`; 0 when there is none.
u32 Explorer::guard_around(s32 i, u32 at, u32 step_size) const {
  const ProgramImage& img = images.images[size_t(i)];
  if (at - img.base < 2 * step_size) return 0;
  const DecodedInstruction* away = decoded_at(i, at - step_size);
  if (!away && step_size == 2 && at - img.base >= 6) {
    away = decoded_at(i, at - 4);
    if (away && (away->size != 4 || !away->thumb || (away->flow != FlowKind::branch && !is_far_jump(i, *away))))
      away = nullptr;
  }
  if (!away || away->flow == FlowKind::undefined || (away->size == step_size && away->flow != FlowKind::branch) ||
      away->conditional())
    return 0;
  const DecodedInstruction* guard = decoded_at(i, away->address - step_size);
  if (!guard || guard->flow != FlowKind::branch || guard->size != step_size || guard->target != at ||
      (guard->cond != condition::ls && guard->cond != condition::cc))
    return 0;
  return guard->address;
}

namespace {

enum class TraceStep : u8 { next, done, fail };

// One instruction before the switch, walking backwards: what it settles of the trace.
struct SwitchTrace {
  TableTrace& trace;
  const ImageSet& images;
  s32 image;
  bool guarded = false;
  bool inclusive = false;

  TraceStep table_literal(const DecodedInstruction& p) {
    trace.table = images.read_word(image, p.literal_address);
    trace.table_base = kNoRegister;
    if (!trace.table) return TraceStep::fail;
    return trace.entries != 0 ? TraceStep::done : TraceStep::next;
  }

  TraceStep compare(const DecodedInstruction& p) {
    const u32 n = inclusive ? p.compare_value + 1 : p.compare_value;
    if (p.compare_value > kMaxEntries || n == 0) return TraceStep::fail;
    trace.entries = n;
    return trace.table_base == kNoRegister ? TraceStep::done : TraceStep::next;
  }

  // The index's own history after the guard: a shift by 2 and register copies.
  bool index_step(const DecodedInstruction& p) {
    if (trace.scaled && p.value_op == ValueOp::move && p.value_rd == trace.index && p.value_rm < 15 &&
        p.value_shift == 0 && p.value_shift_amount == 2 && !p.access) {
      trace.index = p.value_rm;
      trace.scaled = false;
      return true;
    }
    if (!trace.scaled && is_register_copy(p) && p.value_rd == trace.index) {
      trace.index = p.value_rm;
      return true;
    }
    if (!trace.scaled && p.flow == FlowKind::branch && (p.cond == condition::hi || p.cond == condition::cs)) {
      guarded = true;
      inclusive = p.cond == condition::hi;
      return true;
    }
    return false;
  }

  // A constant case number (a switch inlined with its argument known): one case, bound exactly.
  TraceStep known_case(const DecodedInstruction& p) {
    if (p.value_imm < 0 || u32(p.value_imm) >= kMaxEntries) return TraceStep::fail;
    trace.first = u32(p.value_imm);
    trace.entries = trace.first + 1;
    trace.constant = true;
    return trace.table_base == kNoRegister ? TraceStep::done : TraceStep::next;
  }

  // ADR Rb, table (ADD Rb, PC, #imm): the table's address itself.
  TraceStep table_address(const DecodedInstruction& p) {
    trace.table = u32(p.value_imm);
    trace.table_base = kNoRegister;
    return trace.entries != 0 ? TraceStep::done : TraceStep::next;
  }

  TraceStep step(const DecodedInstruction& p) {
    if (trace.table_base != kNoRegister && p.literal && p.load && p.literal_width == 4 &&
        p.data_register == trace.table_base && !p.writeback)
      return table_literal(p);
    if (trace.table_base != kNoRegister && p.thumb && (p.raw & 0xF800) == 0xA000 && p.value_rd == trace.table_base)
      return table_address(p);
    if (trace.entries != 0) return (p.writes & (1u << trace.table_base)) ? TraceStep::fail : TraceStep::next;
    if (!guarded && !trace.scaled && p.value_op == ValueOp::move && p.value_rd == trace.index &&
        p.value_rm == kNoRegister && !p.conditional() && !p.access)
      return known_case(p);
    if (!guarded && index_step(p)) return TraceStep::next;
    if (guarded && p.compare_register == trace.index && !p.conditional()) return compare(p);
    if (p.flow != FlowKind::normal || (guarded && p.sets_flags) || (p.writes & (1u << trace.index)) ||
        (trace.table_base != kNoRegister && (p.writes & (1u << trace.table_base))))
      return TraceStep::fail;
    return TraceStep::next;
  }
};

}  // namespace

// The number of cases of a switch whose case number is in `trace.index` before the
// instruction at `site`: a compare with N and a conditional branch away for the values
// above it (HI: N + 1 cases) or from it on (CS: N cases), with register copies of the
// number after the branch. Also finds, when asked, the shift of the number by 2 and the
// literal (or the ADR) that gives the table's address.
TableTrace Explorer::trace_switch(s32 i, u32 site, bool thumb, TableTrace trace) const {
  const ProgramImage& img = images.images[size_t(i)];
  const u32 step_size = thumb ? 2 : 4;
  trace.entries = 0;
  SwitchTrace walk{trace, images, i};
  u32 at = site;
  for (int step = 0; step < kSwitchWindow; ++step) {
    if (at - img.base < step_size) break;
    if (block_starts[size_t(i)].contains(at)) {
      // BLS/BCC over a branch to the default, when that is too far for the condition.
      const u32 g = guard_around(i, at, step_size);
      if (walk.guarded || trace.scaled || g == 0) break;
      walk.guarded = true;
      walk.inclusive = decoded_at(i, g)->cond == condition::ls;
      at = g;
      continue;
    }
    const DecodedInstruction* p = decoded_at(i, at - step_size);
    if (!p || p->thumb != thumb || p->size != step_size || breaks_straight_line(*p)) break;
    at = p->address;
    const TraceStep next = walk.step(*p);
    if (next == TraceStep::done) return trace;
    if (next == TraceStep::fail) break;
  }
  trace.entries = 0;
  return trace;
}

// clang's Thumb switch: ADD Rk, PC; LDRB Rj, [Rk, #o]; LSLS Ri, Rj, #1; ADD PC, Ri, with the
// table of bytes right after the ADD PC (halfwords: LSLS Rk, Rx, #1 first and LDRH); a case
// is at the ADD PC's address + 4 + 2 x its entry. The case number is Rk before the ADD
// (Rx for halfwords).
std::optional<Explorer::InlineTable> Explorer::inline_table(s32 i, const DecodedInstruction& b) const {
  const ProgramImage& img = images.images[size_t(i)];
  if (!b.thumb || b.table_shape != TableShape::thumb_add_pc || b.conditional() || b.address - img.base < 8)
    return std::nullopt;
  const auto shift_by_one = [](const DecodedInstruction* p, u8 rd) {
    return p && p->thumb && p->value_op == ValueOp::move && p->value_rd == rd && p->value_rm < 8 &&
           p->value_shift == 0 && p->value_shift_amount == 1 && !p->access && !p->conditional();
  };
  const DecodedInstruction* scale = decoded_at(i, b.address - 2);
  if (!shift_by_one(scale, b.target_register)) return std::nullopt;
  const DecodedInstruction* load = decoded_at(i, b.address - 4);
  if (!load || !load->thumb || !load->access || !load->load || load->block || load->signed_load ||
      (load->width != 1 && load->width != 2) || load->offset_register != kNoRegister || !load->pre_index ||
      load->writeback || load->data_register != scale->value_rm || load->conditional())
    return std::nullopt;
  const DecodedInstruction* add = decoded_at(i, b.address - 6);
  if (!add || !add->thumb || add->value_op != ValueOp::add || add->value_rd != load->base ||
      add->value_rn != load->base || add->value_rm != 15 || add->conditional())
    return std::nullopt;
  InlineTable t{.number_at = add->address, .index = load->base, .width = load->width};
  t.table = add->address + 4 + u32(load->offset);
  if (t.table != b.address + 2) return std::nullopt;
  if (t.width == 2) {
    // The case number doubled, with a NOP between that aligns the table.
    const DecodedInstruction* pre = decoded_at(i, add->address - 2);
    if (pre && pre->thumb && (pre->raw & 0xFFFF) == 0x46C0) pre = decoded_at(i, add->address - 4);
    if (!shift_by_one(pre, load->base)) return std::nullopt;
    t.number_at = pre->address;
    t.index = pre->value_rm;
  }
  return t;
}

namespace {

// The entries of an inline table that end where its lowest case begins, when its cases
// all lie past it and its end meets that case (a byte table's last byte may pad); 0 when not.
u32 inline_table_extent(const ProgramImage& img, const DecodedInstruction& b, const Explorer::InlineTable& t) {
  u64 end = u64(img.base) + img.size;
  u32 k = 0;
  for (; k < kMaxEntries && t.table + u64(t.width) * (k + 1) <= end; ++k) {
    const u8* at = img.bytes.data() + (t.table - img.base) + size_t(t.width) * k;
    const u32 entry = t.width == 1 ? at[0] : u32(at[0] | at[1] << 8);
    const u64 target = u64(b.address) + 4 + 2 * u64(entry);
    if (target < t.table + u64(t.width) * (k + 1)) return 0;
    end = std::min(end, target);
  }
  const u64 covered = t.table + u64(t.width) * k;
  return k > 0 && end >= covered && end - covered < 2 ? k : 0;
}

}  // namespace

// A Thumb switch of the shapes above, bound by the straight line before it.
void Explorer::decode_thumb_table(s32 i, const DecodedInstruction& b, std::vector<FlowPoint>& stack) {
  TableTrace trace;
  if (b.table_shape == TableShape::thumb_add_pc) {
    const auto inline_shape = inline_table(i, b);
    if (!inline_shape) return;
    trace = trace_switch(i, inline_shape->number_at, true, {.index = inline_shape->index});
    trace.table = inline_shape->table;
    if (trace.entries == 0) {
      // A number the compiler knows small without a compare (a mask, a byte) leaves the
      // table's own extent: it ends where the first case begins.
      trace.entries = inline_table_extent(images.images[size_t(i)], b, *inline_shape);
      if (trace.entries == 0 || !claim_thumb_table(i, b, trace, stack)) return;
      result.table_bounds.push_back({i, b.address, true, std::string(kTableExtentBound), trace.entries});
      return;
    }
  } else if (b.table_shape == TableShape::case_helper) {
    add_reference(i, b.address, true, b.target, true, EntryKind::call);
    trace = trace_switch(i, b.address, true, {.index = 0});
  } else {
    const DecodedInstruction* load = decoded_at(i, b.address - 2);
    trace = trace_switch(i, load->address, true,
                         {.index = load->offset_register, .scaled = true, .table_base = load->base});
    if (!trace.table) return;
  }
  if (trace.entries == 0 || !claim_thumb_table(i, b, trace, stack)) return;
  if (trace.constant) result.table_bounds.push_back({i, b.address, true, std::string(kConstantCaseBound), trace.first});
}

// The cases `first` to `entries` - 1 of a Thumb switch join the function, its table words
// are claimed, and the site counts as resolved; false when the table is not all in an image.
bool Explorer::claim_thumb_table(s32 i, const DecodedInstruction& b, const TableTrace& trace,
                                 std::vector<FlowPoint>& stack) {
  const ProgramImage& img = images.images[size_t(i)];
  std::string shape;
  u32 start = 0;
  std::vector<u32> targets;
  if (b.table_shape == TableShape::case_helper) {
    const CaseHelper helper = find_case_helper(images, img.cpu, i, b.target);
    for (u32 k = trace.first; k < trace.entries; ++k) {
      const auto step = case_helper_step(img, helper, b.address, k);
      if (!step) return false;
      targets.push_back(step->target);
    }
    shape = "case helper";
    start = case_table_start(helper, b.address);
    mark(i, b.address + 4, case_table_extent(helper, b.address, trace.entries), Claim::table, b.address, true);
  } else if (b.table_shape == TableShape::thumb_add_pc) {
    const auto inline_shape = inline_table(i, b);
    if (!inline_shape) return false;
    start = inline_shape->table;
    const u32 bytes = (inline_shape->width * trace.entries + 1) & ~1u;
    if (start - img.base + u64(bytes) > img.size) return false;
    for (u32 k = trace.first; k < trace.entries; ++k) {
      const u8* at = img.bytes.data() + (start - img.base) + size_t(inline_shape->width) * k;
      const u32 entry = inline_shape->width == 1 ? at[0] : u32(at[0] | at[1] << 8);
      targets.push_back(b.address + 4 + 2 * entry);
    }
    shape = inline_shape->width == 1 ? "inline byte table" : "inline halfword table";
    mark(i, start, bytes, Claim::table, b.address, true);
  } else {
    start = *trace.table;
    const s32 table_image = images.find_image(img.cpu, start, i);
    if (table_image < 0 || (start & 3)) return false;
    const ProgramImage& t = images.images[size_t(table_image)];
    if (start - t.base + 4 * u64(trace.entries) > t.size) return false;
    for (u32 k = trace.first; k < trace.entries; ++k)
      targets.push_back(*images.read_word(table_image, start + 4 * k) & ~1u);
    shape = "loaded table";
    mark(table_image, start + 4 * trace.first, 4 * (trace.entries - trace.first), Claim::table, b.address, true);
  }
  std::vector<u32>& cases = case_targets[image_key(i, b.address)];
  cases.clear();
  for (const u32 target : targets) {
    add_target(i, b.address, true, target, true, stack, EntryKind::jump_table);
    if (img.holds(target)) cases.push_back(target);
  }
  resolved_sites.insert(image_key(i, b.address));
  result.jump_tables.push_back({i, b.address, true, shape, trace.entries});
  result.table_starts.push_back({i, b.address, true, shape, start});
  return true;
}

// A Thumb switch's trace holds for the straight line it walked when the switch was
// decoded; a branch into that line found later enters with another case number. Traced
// again on the final code, a switch whose bound changed loses it (the cases found stay
// code), so the transfer is reported as an unbounded table.
void Explorer::recheck_thumb_tables() {
  std::map<u64, u32> constant_cases;
  for (const Finding& f : result.table_bounds)
    if (f.text == kConstantCaseBound) constant_cases[image_key(f.image, f.address)] = f.value;
  std::unordered_set<u64> unbound;
  for (const Finding& f : result.jump_tables) {
    if (value_bounds.contains(image_key(f.image, f.address))) continue;  // confirmed by their own rule
    const DecodedInstruction* b = f.thumb ? decoded_at(f.image, f.address) : nullptr;
    if (!b || (b->table_shape != TableShape::case_helper && b->table_shape != TableShape::thumb_loaded &&
               b->table_shape != TableShape::thumb_add_pc))
      continue;
    TableTrace trace;
    if (b->table_shape == TableShape::thumb_add_pc) {
      const auto inline_shape = inline_table(f.image, *b);
      if (inline_shape) trace = trace_switch(f.image, inline_shape->number_at, true, {.index = inline_shape->index});
      if (inline_shape && trace.entries == 0)
        trace.entries = inline_table_extent(images.images[size_t(f.image)], *b, *inline_shape);
    } else if (b->table_shape == TableShape::case_helper) {
      trace = trace_switch(f.image, b->address, true, {.index = 0});
    } else {
      const DecodedInstruction* load = decoded_at(f.image, b->address - 2);
      trace = trace_switch(f.image, load->address, true,
                           {.index = load->offset_register, .scaled = true, .table_base = load->base});
    }
    const u64 key = image_key(f.image, f.address);
    const auto constant = constant_cases.find(key);
    const bool same = trace.entries == f.value && trace.constant == (constant != constant_cases.end()) &&
                      (!trace.constant || trace.first == constant->second);
    if (!same) unbound.insert(key);
  }
  for (const u64 key : unbound) drop_table(key);
}

// A table's bound given up: its findings go and the site is unresolved again (the cases
// found stay code).
void Explorer::drop_table(u64 key) {
  const auto listed = [&](const Finding& f) { return image_key(f.image, f.address) == key; };
  std::erase_if(result.jump_tables, listed);
  std::erase_if(result.table_starts, listed);
  std::erase_if(result.table_bounds, listed);
  std::erase_if(result.first_cases, listed);
  resolved_sites.erase(key);
  case_targets.erase(key);
  value_bounds.erase(key);
}

}  // namespace mvale
