// The passes over a function's instruction slots that need no emitted text:
// constant propagation, flag liveness and the synchronisation marks.
#include <bit>
#include <deque>

#include "codegen/instruction_slot.h"

namespace mvale {
namespace {

std::optional<u32> known_in(const InstructionRecord& r, const ConstantState& state, u32 n) {
  if (n == 15) return r.pc_value;
  if (state.known & (1u << n)) return state.values[n];
  return std::nullopt;
}

// LDR Rd, [PC, #imm] into a register other than PC.
bool is_literal_word_load(const InstructionRecord& r) {
  return r.instruction_class == InstructionClass::single_transfer && r.load && r.width == 4 && !r.signed_load &&
         r.rn == 15 && !r.register_offset && r.pre_index && !r.writeback && r.rd != 15;
}

// Operand 2 of a data-processing record, when the state makes it one value.
std::optional<u32> operand_value(const InstructionRecord& r, const ConstantState& state) {
  if (r.immediate) return r.imm;
  if (r.rrx) return std::nullopt;
  const std::optional<u32> m = known_in(r, state, r.rm);
  if (!m) return std::nullopt;
  if (r.shift_by_register) {
    const std::optional<u32> s = known_in(r, state, r.rs);
    if (!s) return std::nullopt;
    return shift_constant(*m, r.shift, *s & 255);
  }
  if (r.shift_amount == 0) return m;
  return shift_constant(*m, r.shift, r.shift_amount);
}

// The value a data-processing record other than a compare writes, when known.
std::optional<u32> data_processing_value(const InstructionRecord& r, const ConstantState& state) {
  const std::optional<u32> operand = operand_value(r, state);
  const bool unary = alu::is_move(r.opcode);
  const std::optional<u32> first = unary ? std::nullopt : known_in(r, state, r.rn);
  if (!operand || !(first || unary)) return std::nullopt;
  return fold_value(value_op_of(r.opcode), first.value_or(0), *operand);
}

// The value the slot writes to its destination register, when the state makes it known.
std::optional<u32> written_value(const SlotContext& context, const InstructionSlot& slot, const ConstantState& state) {
  const InstructionRecord& r = slot.record;
  if (is_literal_word_load(r)) {
    const u32 address = r.add_offset ? r.pc_aligned + r.imm : r.pc_aligned - r.imm;
    return read_literal_word(context.program, context.image, address);
  }
  if (r.instruction_class == InstructionClass::data_processing && !alu::is_compare(r.opcode) && r.rd != 15) {
    return data_processing_value(r, state);
  }
  return std::nullopt;
}

// Whether what the slot runs may change every register: calls, SWIs, mode and
// coprocessor writes, breakpoints and the undecodable, user-bank transfers and the
// indirect transfers that come back.
bool forgets_every_register(const SlotContext& context, const InstructionSlot& slot) {
  const InstructionRecord& r = slot.record;
  const FlowKind flow = slot.decoded->flow;
  if (flow == FlowKind::call || flow == FlowKind::indirect_call || flow == FlowKind::swi) return true;
  if (class_traits(r.instruction_class).system) return true;
  if (r.instruction_class == InstructionClass::block_transfer && r.user_bank) return true;
  if (context.resolved_sites.contains(slot.address)) return true;
  // An indirect branch that comes back at an explicit return address is a call:
  // the callee may change every register.
  return context.program.return_points.at(static_cast<size_t>(context.image)).contains(slot.address);
}

void constant_step(const SlotContext& context, const InstructionSlot& slot, ConstantState& state) {
  const InstructionRecord& r = slot.record;
  const std::optional<u32> value = written_value(context, slot, state);
  if (forgets_every_register(context, slot)) {
    state.known &= 0x8000;
  } else {
    state.known &= static_cast<u16>(~slot.decoded->writes);
  }
  state.known &= kLocalRegisters;
  if (value && r.cond == condition::al && r.rd != 15) {
    state.known |= static_cast<u16>(1u << r.rd);
    state.values[r.rd] = *value;
  }
}

// Joins `state` into a successor's; true when the successor's state changed.
bool join_constants(ConstantState& next, const ConstantState& state) {
  if (!next.reached) {
    next = state;
    next.reached = 1;
    return true;
  }
  u16 keep = next.known & state.known;
  for (u32 n = 0; n < 16; ++n) {
    if ((keep & (1u << n)) && next.values[n] != state.values[n]) keep &= static_cast<u16>(~(1u << n));
  }
  if (keep == next.known) return false;
  next.known = keep;
  return true;
}

// What a slot leaves modified and not written back to its successors.
void modified_after(const InstructionSlot& slot, u16& registers, bool& flags) {
  if (!slot.conditional && slot.calls_out && !slot.leaves_function) {
    registers = slot.registers_written_after_call;
    flags = slot.flags_defined_after_call != 0;
  } else {
    registers = slot.modified_registers_at_entry | slot.registers_written | slot.registers_written_after_call;
    flags = slot.modified_flags_at_entry || slot.flags_defined != 0 || slot.flags_defined_after_call != 0;
  }
  registers &= kLocalRegisters;
}

// One backwards liveness solution; `with_exits` counts the flags every exit needs.
template <typename Store>
void solve_flag_liveness(FunctionSlots& code, u8 all, bool with_exits, bool test_mode, Store store) {
  const size_t n = code.slots.size();
  std::vector<u8> in(n, 0);
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t k = n; k-- > 0;) {
      InstructionSlot& slot = code.slots[k];
      u8 out = 0;
      for (int s : slot.successors) out |= in[static_cast<size_t>(s)];
      if (with_exits && (test_mode || code.falls_off(slot))) out |= all;
      store(slot, out);
      const u8 full = slot.flags_defined & static_cast<u8>(~slot.flags_defined_partially);
      u8 value = slot.flags_used | static_cast<u8>(out & ~full);
      if (with_exits && (slot.leaves_function || slot.writes_context)) value |= all;
      if (value != in[k]) {
        in[k] = value;
        changed = true;
      }
    }
  }
}

constexpr u8 kArithmeticFlags = kFlagMaskN | kFlagMaskZ | kFlagMaskC | kFlagMaskV;

// Where the flags are as a slot starts: each in its local, in fa and fb (lazy), or in
// either, depending on the way control came (unsettled).
struct LazyState {
  bool reached = false;
  u8 lazy = 0;
  u8 unsettled = 0;
  bool sum = false;

  bool operator==(const LazyState&) const = default;
};

// SUB, RSB, CMP, ADD and CMN with S, unconditional, writing no PC: their flags follow
// from the two operands alone, and they define N, Z, C and V whole.
bool keeps_flags_as_operands(const InstructionSlot& slot) {
  const InstructionRecord& r = slot.record;
  if (r.instruction_class != InstructionClass::data_processing || !r.sets_flags || r.cond != condition::al ||
      r.rd == 15 || slot.writes_context) {
    return false;
  }
  const u8 op = r.opcode & 15;
  return op == alu::sub || op == alu::rsb || op == alu::cmp || op == alu::add || op == alu::cmn;
}

bool is_sum(const InstructionSlot& slot) {
  const u8 op = slot.record.opcode & 15;
  return op == alu::add || op == alu::cmn;
}

LazyState lazy_step(const InstructionSlot& slot, LazyState state) {
  if (slot.lazy_flags != 0) return {.reached = true, .lazy = slot.lazy_flags, .unsettled = 0, .sum = slot.lazy_sum};
  // A call reloads the locals from the Context, on some ways through the slot at least.
  if (slot.calls_out) {
    state.unsettled |= state.lazy;
    state.lazy = 0;
  }
  const u8 full = slot.flags_defined & static_cast<u8>(~slot.flags_defined_partially);
  const u8 partial = slot.flags_defined & slot.flags_defined_partially;
  state.unsettled |= state.lazy & partial;
  state.lazy &= static_cast<u8>(~(full | partial));
  state.unsettled &= static_cast<u8>(~full);
  if (state.lazy == 0) state.sum = false;
  return state;
}

// Joins `from` into `into`; true when `into` changed.
bool join_lazy(LazyState& into, const LazyState& from) {
  LazyState next = from;
  if (into.reached) {
    const u8 differ = into.sum == from.sum ? static_cast<u8>(into.lazy ^ from.lazy) : into.lazy | from.lazy;
    next.unsettled = into.unsettled | from.unsettled | differ;
    next.lazy = into.lazy & from.lazy & static_cast<u8>(~next.unsettled);
    next.sum = next.lazy != 0 && from.sum;
  }
  if (next == into) return false;
  into = next;
  return true;
}

std::vector<LazyState> solve_lazy_flags(const FunctionSlots& code, int entry) {
  std::vector<LazyState> in(code.slots.size());
  in[static_cast<size_t>(entry)].reached = true;
  std::deque<int> worklist{entry};
  while (!worklist.empty()) {
    const int index = worklist.front();
    worklist.pop_front();
    const LazyState out = lazy_step(code.at(index), in[static_cast<size_t>(index)]);
    for (int s : code.at(index).successors) {
      if (join_lazy(in[static_cast<size_t>(s)], out)) worklist.push_back(s);
    }
  }
  return in;
}

// Computes `flag` in every lazy slot whose operands may reach `start` (from its
// predecessors, or from the slot itself when `from_start`) before the flag is set again.
bool settle_flag(FunctionSlots& code, const std::vector<std::vector<int>>& predecessors, int start, bool from_start,
                 u8 flag) {
  std::vector<bool> seen(code.slots.size(), false);
  std::vector<int> work;
  auto visit = [&](int i) {
    if (!seen[static_cast<size_t>(i)]) {
      seen[static_cast<size_t>(i)] = true;
      work.push_back(i);
    }
  };
  if (from_start) {
    visit(start);
  } else {
    for (int p : predecessors[static_cast<size_t>(start)]) visit(p);
  }
  bool changed = false;
  while (!work.empty()) {
    InstructionSlot& slot = code.at(work.back());
    const int index = work.back();
    work.pop_back();
    if (slot.lazy_flags & flag) {
      slot.lazy_flags &= static_cast<u8>(~flag);
      changed = true;
      continue;
    }
    if (slot.flags_defined & static_cast<u8>(~slot.flags_defined_partially) & flag) continue;
    for (int p : predecessors[static_cast<size_t>(index)]) visit(p);
  }
  return changed;
}

}  // namespace

SlotLoops slot_loops(const FunctionSlots& code) {
  std::vector<std::vector<int>> successors;
  std::vector<u32> addresses;
  successors.reserve(code.slots.size());
  addresses.reserve(code.slots.size());
  for (const InstructionSlot& slot : code.slots) {
    successors.push_back(slot.successors);
    addresses.push_back(slot.address);
  }
  SlotLoops loops{.flow = control_flow(std::move(successors)), .back_edges = {}, .addresses = std::move(addresses)};
  loops.back_edges = back_edges(loops.flow, loops.addresses);
  return loops;
}

std::optional<u32> known_register_value(const InstructionSlot& slot, u32 n) {
  return known_in(slot.record, slot.constants, n);
}

std::optional<u32> constant_address(const InstructionSlot& slot) {
  const InstructionRecord& r = slot.record;
  const std::optional<u32> base = r.rn == 15 ? std::optional<u32>(r.pc_aligned) : known_register_value(slot, r.rn);
  if (!base) return std::nullopt;
  if (!r.pre_index) return base;
  u32 offset = r.imm;
  if (r.register_offset) {
    if (r.rrx || r.shift_by_register) return std::nullopt;
    const std::optional<u32> m = known_register_value(slot, r.rm);
    if (!m) return std::nullopt;
    const u32 n = r.shift_amount;
    offset = n == 0 ? *m : shift_constant(*m, r.shift, n);
  }
  return r.add_offset ? *base + offset : *base - offset;
}

ConstantState constants_after(const SlotContext& context, const InstructionSlot& slot) {
  ConstantState state = slot.constants;
  constant_step(context, slot, state);
  return state;
}

void propagate_constants(const SlotContext& context, FunctionSlots& code) {
  if (code.slots.empty()) return;
  const int entry = code.slot_index(context.entry);
  if (entry < 0) return;
  std::deque<int> worklist;
  code.at(entry).constants = ConstantState{};
  code.at(entry).constants.reached = 1;
  worklist.push_back(entry);
  while (!worklist.empty()) {
    const int index = worklist.front();
    worklist.pop_front();
    const InstructionSlot& slot = code.at(index);
    ConstantState state = slot.constants;
    constant_step(context, slot, state);
    for (int s : slot.successors) {
      if (join_constants(code.at(s).constants, state)) worklist.push_back(s);
    }
  }
}

void flag_liveness(FunctionSlots& code, bool writes_flags, bool test_mode) {
  const u8 all = writes_flags ? kFlagMaskAll : 0;
  solve_flag_liveness(code, all, true, test_mode, [](InstructionSlot& slot, u8 out) { slot.flags_live_after = out; });
  solve_flag_liveness(code, all, false, test_mode, [](InstructionSlot& slot, u8 out) { slot.flags_read_later = out; });
}

u16 registers_modified_after(const InstructionSlot& slot) {
  u16 registers = 0;
  bool flags = false;
  modified_after(slot, registers, flags);
  return registers;
}

void mark_synchronisation(FunctionSlots& code, u32 entry_address) {
  for (InstructionSlot& slot : code.slots) {
    slot.modified_registers_at_entry = 0;
    slot.modified_flags_at_entry = false;
  }
  const int entry = code.slot_index(entry_address);
  if (entry < 0) return;
  std::vector<bool> visited(code.slots.size(), false);
  std::deque<int> worklist;
  visited[static_cast<size_t>(entry)] = true;
  worklist.push_back(entry);
  while (!worklist.empty()) {
    const int index = worklist.front();
    worklist.pop_front();
    u16 registers = 0;
    bool flags = false;
    modified_after(code.at(index), registers, flags);
    const InstructionSlot& from = code.at(index);
    for (int s : from.successors) {
      InstructionSlot& next = code.at(s);
      // Falling through into a loop writes back what the loop never writes.
      const u16 edge = s == index + 1 && from.falls_through ? from.written_back_into_loop : 0;
      const u16 new_registers = next.modified_registers_at_entry | static_cast<u16>(registers & ~edge);
      const bool new_flags = next.modified_flags_at_entry || flags;
      const bool grew = new_registers != next.modified_registers_at_entry || new_flags != next.modified_flags_at_entry;
      if (!visited[static_cast<size_t>(s)] || grew) {
        visited[static_cast<size_t>(s)] = true;
        next.modified_registers_at_entry = new_registers;
        next.modified_flags_at_entry = new_flags;
        worklist.push_back(s);
      }
    }
  }
}

u8 lazy_flags_after(const InstructionSlot& slot, bool& sum) {
  const LazyState out = lazy_step(
      slot, {.reached = true, .lazy = slot.lazy_flags_at_entry, .unsettled = 0, .sum = slot.lazy_sum_at_entry});
  sum = out.sum;
  return out.lazy;
}

void mark_lazy_flags(FunctionSlots& code, u32 entry_address) {
  for (InstructionSlot& slot : code.slots) {
    slot.lazy_flags = 0;
    slot.lazy_sum = false;
    slot.lazy_flags_at_entry = 0;
    slot.lazy_sum_at_entry = false;
  }
  const int entry = code.slot_index(entry_address);
  if (entry < 0) return;
  bool any = false;
  for (InstructionSlot& slot : code.slots) {
    if (!keeps_flags_as_operands(slot)) continue;
    // Live only for the Context: no instruction reads them before they are set again.
    slot.lazy_flags = slot.flags_live_after & static_cast<u8>(~slot.flags_read_later) & kArithmeticFlags;
    slot.lazy_sum = is_sum(slot);
    any = any || slot.lazy_flags != 0;
  }
  if (!any) return;
  std::vector<std::vector<int>> predecessors(code.slots.size());
  for (size_t i = 0; i < code.slots.size(); ++i) {
    for (int s : code.slots[i].successors) predecessors[static_cast<size_t>(s)].push_back(static_cast<int>(i));
  }
  std::vector<LazyState> in;
  for (;;) {
    in = solve_lazy_flags(code, entry);
    bool unsettled = false, changed = false;
    for (size_t i = 0; i < code.slots.size(); ++i) {
      const InstructionSlot& slot = code.slots[i];
      // A spill packs every flag from where the state says it is; one that the slot
      // itself sets may be packed before or after it does.
      const u8 before = slot.writes_context ? in[i].unsettled | (in[i].lazy & slot.flags_defined) : 0;
      const u8 after = code.falls_off(slot) ? lazy_step(slot, in[i]).unsettled : 0;
      for (u8 flag = kFlagMaskV; flag <= kFlagMaskN; flag = static_cast<u8>(flag << 1)) {
        if (before & flag) {
          unsettled = true;
          changed |= settle_flag(code, predecessors, static_cast<int>(i), false, flag);
        }
        if (after & flag) {
          unsettled = true;
          changed |= settle_flag(code, predecessors, static_cast<int>(i), true, flag);
        }
      }
    }
    if (!unsettled) break;
    if (!changed) {
      // Not expected; every flag computed is always right.
      for (InstructionSlot& slot : code.slots) slot.lazy_flags = 0;
      in = solve_lazy_flags(code, entry);
      break;
    }
  }
  for (size_t i = 0; i < code.slots.size(); ++i) {
    code.slots[i].lazy_flags_at_entry = in[i].lazy;
    code.slots[i].lazy_sum_at_entry = in[i].sum;
  }
}

void mark_early_shifts(FunctionSlots& code, u32 entry_address) {
  const size_t n = code.slots.size();
  // Slots entered other than by falling through: where a straight block ends. The
  // entry is one, since the function may start below a loop head that lies above it.
  std::vector<bool> joined(n, false);
  for (size_t j = 0; j < n; ++j) {
    for (int s : code.slots[j].successors) {
      if (!(static_cast<size_t>(s) == j + 1 && code.slots[j].falls_through)) joined[static_cast<size_t>(s)] = true;
    }
  }
  if (const int entry = code.slot_index(entry_address); entry >= 0) joined[static_cast<size_t>(entry)] = true;
  for (const auto& [head_address, edges] : slot_loops(code).back_edges) {
    const int head = code.slot_index(head_address);
    if (head < 0) continue;
    u16 written = 0;
    for (size_t k = static_cast<size_t>(head); k < n; ++k) {
      InstructionSlot& slot = code.slots[k];
      if (k != static_cast<size_t>(head)) {
        const InstructionSlot& before = code.slots[k - 1];
        if (joined[k] || before.successors.size() != 1 || before.calls_out) break;
        const InstructionRecord& r = slot.record;
        if (r.instruction_class == InstructionClass::data_processing && !r.immediate && !r.shift_by_register &&
            !r.rrx && r.shift_amount != 0 && r.rm != 15 && (written & (1u << r.rm)) == 0) {
          slot.early_shift = true;
          code.at(head).early_shifts.push_back(static_cast<int>(k));
        }
      }
      written |= slot.registers_written | slot.registers_written_after_call;
    }
  }
}

}  // namespace mvale
