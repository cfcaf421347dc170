// Short counted loops inside a loop that polls: their back edges need no safe point.
// Their members neither call nor touch a constant I/O address, and a computed access
// that reaches I/O checks for the interrupt it may raise at once, so none becomes
// pending inside such a loop unseen. Without the safe point the host compiler can
// unroll them and drop the flags that only its spill would read. And the registers a
// polled loop never writes go back to the Context before it, so that its spills skip them.
#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "analysis/control_flow.h"
#include "codegen/instruction_slot.h"
#include "cpu/layout.h"

namespace mvale {

namespace {

struct Flags {
  bool n = false, z = false, c = false, v = false;
};

Flags subtract_flags(u32 a, u32 b) {
  const u32 t = a - b;
  return {static_cast<s32>(t) < 0, t == 0, a >= b, static_cast<s32>((a ^ b) & (a ^ t)) < 0};
}

Flags add_flags(u32 a, u32 b) {
  const u32 t = a + b;
  return {static_cast<s32>(t) < 0, t == 0, t < a, static_cast<s32>((a ^ t) & (b ^ t)) < 0};
}

bool condition_holds(u32 cond, const Flags& f) {
  switch (cond & 15) {
    case 0: return f.z;
    case 1: return !f.z;
    case 2: return f.c;
    case 3: return !f.c;
    case 4: return f.n;
    case 5: return !f.n;
    case 6: return f.v;
    case 7: return !f.v;
    case 8: return f.c && !f.z;
    case 9: return !f.c || f.z;
    case 10: return f.n == f.v;
    case 11: return f.n != f.v;
    case 12: return !f.z && f.n == f.v;
    case 13: return f.z || f.n != f.v;
    default: return true;
  }
}

// ADD or SUB of an immediate to the counter, in place and unconditional.
bool is_counter_step(const InstructionRecord& r, u32 counter) {
  return r.instruction_class == InstructionClass::data_processing && r.cond == condition::al && r.immediate &&
         (r.opcode == alu::add || r.opcode == alu::sub) && r.rd == counter && r.rn == counter;
}

// What a member of an unpolled loop may be: nothing that leaves, calls, changes the
// mode or touches a constant I/O address (those may raise an interrupt at once).
bool plain_member(const InstructionSlot& slot) {
  if (slot.decoded->flow != FlowKind::normal) return false;
  const InstructionClass k = slot.record.instruction_class;
  if (class_traits(k).arithmetic || k == InstructionClass::preload)
    return slot.record.rd != 15 || alu::is_compare(slot.record.opcode);
  if (k != InstructionClass::single_transfer) return false;
  const std::optional<u32> address = constant_address(slot);
  return !(address && is_io(*address)) && slot.record.rd != 15;
}

class CountedLoop {
 public:
  CountedLoop(const SlotContext& context, const FunctionSlots& code, const ControlFlow& flow, int head, int edge)
      : context_(context), code_(code), flow_(flow), head_(head), edge_(edge) {}

  // The guest instructions the loop runs from its entry to its exit, when its shape
  // and its counter make that a known number.
  std::optional<u32> length() const;

 private:
  bool straight() const;
  std::optional<u32> entry_value(u32 counter) const;

  const SlotContext& context_;
  const FunctionSlots& code_;
  const ControlFlow& flow_;
  int head_;
  int edge_;
};

// One block from the head to the back edge: each member goes on to the next, only
// the head is entered from elsewhere (the function's entry included), and only the
// back edge branches.
bool CountedLoop::straight() const {
  const InstructionSlot& edge = code_.at(edge_);
  if (edge.record.instruction_class != InstructionClass::branch || edge.record.cond == condition::al ||
      edge.record.target != code_.at(head_).address || edge.polling_loop >= 0) {
    return false;
  }
  for (int k = head_; k < edge_; ++k) {
    const InstructionSlot& slot = code_.at(k);
    if (!plain_member(slot) || slot.successors != std::vector<int>{k + 1}) return false;
    if (code_.at(k + 1).address != slot.address + slot.decoded->size) return false;
    if (k > head_ &&
        (flow_.predecessors[static_cast<size_t>(k)] != std::vector<int>{k - 1} || slot.address == context_.entry)) {
      return false;
    }
  }
  const std::vector<int>& into_edge = flow_.predecessors[static_cast<size_t>(edge_)];
  return edge_ == head_ || (into_edge == std::vector<int>{edge_ - 1} && code_.at(edge_).address != context_.entry);
}

// The counter's value on every way into the loop from outside it.
std::optional<u32> CountedLoop::entry_value(u32 counter) const {
  if (code_.at(head_).address == context_.entry) return std::nullopt;
  std::optional<u32> value;
  for (int p : flow_.predecessors[static_cast<size_t>(head_)]) {
    if (p >= head_ && p <= edge_) continue;
    const InstructionSlot& from = code_.at(p);
    if (!from.constants.reached) return std::nullopt;
    const ConstantState after = constants_after(context_, from);
    if ((after.known & (1u << counter)) == 0) return std::nullopt;
    if (value && *value != after.values[counter]) return std::nullopt;
    value = after.values[counter];
  }
  return value;
}

std::optional<u32> CountedLoop::length() const {
  if (!straight()) return std::nullopt;
  // The exit test: the last flag setter, a compare of the counter with an immediate
  // or a step of it that sets the flags.
  int setter = -1;
  for (int k = edge_; k-- > head_;) {
    if (code_.at(k).decoded->sets_flags) {
      setter = k;
      break;
    }
  }
  if (setter < 0) return std::nullopt;
  const InstructionRecord& test = code_.at(setter).record;
  if (test.instruction_class != InstructionClass::data_processing || test.cond != condition::al || !test.immediate) {
    return std::nullopt;
  }
  const u32 counter = test.rn;
  const bool compare = test.opcode == alu::cmp || test.opcode == alu::cmn;
  if (counter > 14 || (!compare && !is_counter_step(test, counter))) return std::nullopt;
  bool stepped = false;
  for (int k = head_; k < edge_; ++k) {
    const InstructionSlot& slot = code_.at(k);
    if (is_counter_step(slot.record, counter)) {
      stepped = true;
    } else if (slot.decoded->writes & (1u << counter)) {
      return std::nullopt;
    }
  }
  std::optional<u32> value = entry_value(counter);
  if (!stepped || !value) return std::nullopt;

  const u32 members = static_cast<u32>(edge_ - head_ + 1);
  for (u32 trips = 1; trips * members <= kUnpolledLoopInstructions; ++trips) {
    Flags flags;
    for (int k = head_; k < edge_; ++k) {
      const InstructionRecord& r = code_.at(k).record;
      const bool adds = r.opcode == alu::add || r.opcode == alu::cmn;
      if (k == setter) flags = adds ? add_flags(*value, r.imm) : subtract_flags(*value, r.imm);
      if (is_counter_step(r, counter)) *value = adds ? *value + r.imm : *value - r.imm;
    }
    if (!condition_holds(code_.at(edge_).record.cond, flags)) return trips * members;
  }
  return std::nullopt;
}

}  // namespace

void mark_unpolled_loops(const SlotContext& context, FunctionSlots& code) {
  const SlotLoops loops_of_body = slot_loops(code);
  const ControlFlow& flow = loops_of_body.flow;
  struct Loop {
    int head;
    int edge;
    std::vector<bool> body;
  };
  // A backward branch that closes no loop needs no safe point: one back to code that
  // never comes here again (a shared exit placed above), or one that joins a tail the
  // loop's cases share, whose cycle keeps its safe point on the loop's own back edge.
  const std::set<std::pair<int, int>> closing =
      loop_closing_edges(flow, loops_of_body.addresses, code.slot_index(context.entry));
  std::vector<Loop> loops;
  std::vector<bool> closes_loop(code.slots.size(), false);
  for (const auto& [head_address, sources] : loops_of_body.back_edges) {
    const int head = code.slot_index(head_address);
    for (int s : sources) {
      if (closing.contains({s, head})) closes_loop[static_cast<size_t>(s)] = true;
      std::vector<bool> body = natural_loop(flow, head, {s});
      if (s == head || body[static_cast<size_t>(s)]) loops.push_back({head, s, std::move(body)});
    }
  }
  // A slot's safe point serves all of its backward branches (a switch may have several),
  // and a polling loop's wait is left as it is.
  for (const auto& [head_address, sources] : loops_of_body.back_edges) {
    for (int s : sources) {
      InstructionSlot& slot = code.at(s);
      if (closes_loop[static_cast<size_t>(s)] || slot.polling_loop >= 0) continue;
      slot.closes_no_loop = true;
      slot.unpolled_back_edge = true;
    }
  }
  for (const Loop& inner : loops) {
    if (!CountedLoop(context, code, flow, inner.head, inner.edge).length()) continue;
    // Some other loop around it polls: the enclosing ones are never straight.
    const bool enclosed = std::any_of(loops.begin(), loops.end(), [&](const Loop& outer) {
      return outer.edge != inner.edge && outer.body[static_cast<size_t>(inner.head)] &&
             outer.body[static_cast<size_t>(inner.edge)];
    });
    if (enclosed) code.at(inner.edge).unpolled_back_edge = true;
  }
}

void mark_loop_write_backs(FunctionSlots& code) {
  const SlotLoops loops_of_body = slot_loops(code);
  const ControlFlow& flow = loops_of_body.flow;
  for (const auto& [head_address, sources] : loops_of_body.back_edges) {
    const int head = code.slot_index(head_address);
    // Only loops that keep a safe point gain: an unpolled one would pay the stores on
    // every entry and has no spill to spare.
    if (head < 1 || std::all_of(sources.begin(), sources.end(), [&](int s) { return code.at(s).unpolled_back_edge; })) {
      continue;
    }
    const std::vector<bool> body = natural_loop(flow, head, sources);
    InstructionSlot& before = code.at(head - 1);
    // The stores sit on the fall-through edge only: no branch of the slot may reach the head.
    if (body[static_cast<size_t>(head - 1)] || !before.falls_through ||
        code.slot_index(before.address + before.decoded->size) != head ||
        std::count(before.successors.begin(), before.successors.end(), head) != 1) {
      continue;
    }
    u16 written = 0;
    for (size_t k = 0; k < body.size(); ++k) {
      if (body[k]) written |= code.slots[k].decoded->writes;
    }
    before.written_back_into_loop = static_cast<u16>(kLocalRegisters & ~written);
  }
}

}  // namespace mvale
