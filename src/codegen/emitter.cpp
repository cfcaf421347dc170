/*
 * Turns one guest function into the text of a C++ function that keeps guest registers and flags in
 * locals and talks to the runtime through a Context. The run method drives the work: it lowers the
 * instructions, runs the analyses that fill in each slot, chooses the locals, emits the body and
 * wraps it in a prologue. While an instruction is emitted, the marks of modified registers and
 * flags say which locals are newer than the Context; a spill stores those, and a reload fetches
 * locals again after a call. The helpers check each access against effects computed earlier and
 * stop on a mismatch, so the analyses must come before emission.
 */
#include "codegen/emitter.h"

#include <format>
#include <stdexcept>

#include "codegen/instruction_effects.h"
#include "common/failure.h"

namespace mvale {

namespace {

// The inverse of packed_flags_expression: bits 31..27 of c.flags become the five locals, so the
// two bit layouts must change together.
constexpr std::string_view kFlagReload =
    "nf = (c.flags >> 31) & 1; zf = (c.flags >> 30) & 1; cf = (c.flags >> 29) & 1; vf = (c.flags >> 28) & 1; "
    "qf = (c.flags >> 27) & 1;";

std::string label_name(u32 address) { return std::format("L_{:08x}", address); }

}  // namespace

// With nf and cf set and the others clear, the expression gives 0xA0000000. The casts to u32
// matter because shifting a promoted bool into bit 31 would be a signed shift.
std::string_view packed_flags_expression() {
  return "((u32)nf << 31) | ((u32)zf << 30) | ((u32)cf << 29) | ((u32)vf << 28) | ((u32)qf << 27)";
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// A given name switches on test mode, in which control leaving the function becomes a plain return
// of the guest target address. An image index out of range throws from at().
FunctionEmitter::FunctionEmitter(const Program& program, const FunctionRecord& function, emit::Stats& stats,
                                 std::optional<std::string> name, std::optional<DecodedInstruction> given)
    : program_(program),
      function_(function),
      stats_(&stats),
      name_(std::move(name)),
      given_(given),
      image_index_(function.image) {
  image_ = &program.images->images.at(static_cast<size_t>(function.image));
  arm7_ = image_->cpu == Cpu::arm7;
  memory_class_ = arm7_ ? "M7" : "M9";
  test_mode_ = name_.has_value();
  // Indirect transfers of this image that the analysis resolved: every one that is
  // not among the unresolved ones.
  std::set<u32> unresolved;
  for (const Finding& f : program.exploration->unresolved_transfers) {
    if (f.image == image_index_) unresolved.insert(f.address);
  }
  const auto& decoded = program.exploration->instructions.at(static_cast<size_t>(image_index_));
  for (u32 address : function_.body) {
    auto it = decoded.find(address);
    // An address without a decoding is skipped here, but build_instruction_list ends the stage on
    // it unless a decoding was given.
    if (it == decoded.end()) continue;
    FlowKind flow = it->second.flow;
    if ((flow == FlowKind::indirect_branch || flow == FlowKind::indirect_call) && !unresolved.contains(address)) {
      resolved_sites_.insert(address);
    }
  }
}

// ---------------------------------------------------------------------------
// Shared state operations

std::string FunctionEmitter::hex_literal(u32 value) { return std::format("0x{:x}u", value); }

std::string FunctionEmitter::pc_literal() const { return hex_literal(rec().address); }

// The effects were computed before any text: emitted code beyond them would leave a
// register or the flags unsaved or unloaded, so it stops the stage instead.
void FunctionEmitter::beyond_effects(std::string_view what) const {
  fail("{} 0x{:08x}: the emitted code {}, which the instruction's effects leave out", image_name(*image_),
       rec().address, what);
}

// r15 has no local: a read of it becomes the constant pc_value of the instruction. Other registers
// must be in the slot's registers_read, or the function might never load them.
std::string FunctionEmitter::read_register(u32 n) {
  if (n == 15) return hex_literal(rec().pc_value);
  if ((current().registers_read & (1u << n)) == 0) beyond_effects(std::format("reads r{}", n));
  return std::format("r{}", n);
}

// Checks the write against up to three sets: the written registers, those written conditionally
// when the instruction may be skipped, and those written after a call once mark_call has run.
// Writing a register to itself emits nothing and leaves it unmarked, as with value "r3" for n 3.
void FunctionEmitter::write_register(u32 n, const std::string& value) {
  if (value == std::format("r{}", n)) return;
  const InstructionSlot& slot = current();
  const u16 bit = static_cast<u16>(1u << n);
  const bool conditional =
      slot.record.cond != condition::al && slot.record.instruction_class != InstructionClass::branch;
  if ((slot.registers_written & bit) == 0 || (conditional && (slot.registers_written_conditionally & bit) == 0) ||
      (after_call_ && (slot.registers_written_after_call & bit) == 0)) {
    beyond_effects(std::format("writes r{}", n));
  }
  // From here until the next clearing spill, the local is newer than its copy in the Context.
  modified_registers_ |= bit;
  lines_.push_back(std::format("r{} = {};", n, value));
}

void FunctionEmitter::add_line(std::string text) { lines_.push_back(std::move(text)); }

// depth_ tells declare whether a declaration already sits inside emitted braces, so each
// open_block needs its close_block within the same instruction.
void FunctionEmitter::open_block(std::string head) {
  add_line(std::move(head));
  ++depth_;
}

void FunctionEmitter::close_block() {
  add_line("}");
  --depth_;
}

// A declaration outside a block makes emit_instruction wrap the whole instruction in braces.
// Without them, names such as t and v would clash between instructions, and a goto could not jump
// past the initialised variable.
void FunctionEmitter::declare(std::string text) {
  if (depth_ == 0) declares_at_depth_zero_ = true;
  add_line(std::move(text));
}

// Passing complete as false, or a condition other than al, means some paths keep the old flags, so
// the mask must also be in flags_defined_partially. A check fails on any bit outside the set: mask
// 0xC against defined flags 0x4 leaves 0x8 and stops the stage.
void FunctionEmitter::define_flags(u8 mask, bool complete) {
  const InstructionSlot& slot = current();
  const bool partial = !complete || slot.record.cond != condition::al;
  if ((mask & ~slot.flags_defined) != 0 || (partial && (mask & ~slot.flags_defined_partially) != 0) ||
      (after_call_ && (mask & ~slot.flags_defined_after_call) != 0)) {
    beyond_effects(std::format("defines the flags 0x{:x}", mask));
  }
  modified_flags_ = true;
}

void FunctionEmitter::use_flags(u8 mask) {
  if ((mask & ~current().flags_used) != 0) beyond_effects(std::format("reads the flags 0x{:x}", mask));
}

// Writes emitted after this are checked against the after-call sets, so call it before writing a
// result that the callee or runtime delivers.
void FunctionEmitter::mark_call() {
  after_call_ = true;
  if (!current().calls_out) beyond_effects("calls out");
}

void FunctionEmitter::mark_exit() {
  if (!current().leaves_function) beyond_effects("leaves the function");
}

// Declares locals and Context equal again. Use it just after a spill or reload, since a mark
// dropped too early would lose the local's value at the next call.
void FunctionEmitter::reset_write_back() {
  modified_registers_ = 0;
  modified_flags_ = false;
}

// Returns the stores as text and emits nothing itself; modified registers 0x5 give stores of r0
// and r2. Pass clear as false when the text runs on only one path, because code after the join
// must still store the same locals.
std::string FunctionEmitter::spill_text(bool clear) {
  if (!current().writes_context) beyond_effects("writes the Context");
  std::string out;
  for (u32 n = 0; n < 16; ++n) {
    if (modified_registers_ & (1u << n)) out += std::format("c.r[{}] = r{}; ", n, n);
  }
  if (writes_flags_ && modified_flags_) out += std::format("c.flags = {}; ", packed_flags_text());
  if (clear) reset_write_back();
  return out;
}

// The flags as the Context holds them, each from its local or, when it is lazy here,
// from the operands fa and fb of the instruction that set it.
std::string FunctionEmitter::packed_flags_text() const {
  // Lazy flags are not in their locals, so the text computes them from fa and fb. With N and Z
  // lazy after a subtraction, it masks sub_flags(fa, fb) with 0xc0000000 and takes C and V from cf
  // and vf.
  if (lazy_flags_ == 0) return std::string(packed_flags_expression());
  // Context::flags bits 31..28 are N, Z, C, V: the mask bits 3..0.
  std::string out = std::format("{}(fa, fb)", lazy_sum_ ? "add_flags" : "sub_flags");
  if (lazy_flags_ != (kFlagMaskN | kFlagMaskZ | kFlagMaskC | kFlagMaskV)) {
    out = std::format("({} & {})", out, hex_literal(static_cast<u32>(lazy_flags_) << 28));
  }
  constexpr struct {
    u8 flag;
    const char* term;
  } kTerms[] = {{kFlagMaskN, "((u32)nf << 31)"},
                {kFlagMaskZ, "((u32)zf << 30)"},
                {kFlagMaskC, "((u32)cf << 29)"},
                {kFlagMaskV, "((u32)vf << 28)"}};
  for (const auto& k : kTerms) {
    if (!(lazy_flags_ & k.flag)) out += std::format(" | {}", k.term);
  }
  // Q is never lazy: the lazy mask covers only N, Z, C and V, so qf is always added from its
  // local.
  return out + " | ((u32)qf << 27)";
}

std::string FunctionEmitter::reload_text() const { return reload_text(0x7FFF); }

// Only registers with a local are fetched, narrowed by the given mask. The flags are fetched
// whatever the mask says, provided the function uses them.
std::string FunctionEmitter::reload_text(u16 registers) const {
  std::string out;
  u16 promoted = (promoted_read_ | promoted_written_) & registers;
  for (u32 n = 0; n < 15; ++n) {
    if (promoted & (1u << n)) out += std::format("r{} = c.r[{}]; ", n, n);
  }
  if (uses_flags_) {
    out += kFlagReload;
    out += ' ';
  }
  return out;
}

// Call this with current_ on the instruction that tests the condition, because its flags are
// checked against that slot's flags_used.
std::string FunctionEmitter::condition_expression(u32 cond) {
  const ConditionTest test = condition_test(cond);
  use_flags(test.flags);
  return test.text;
}

// An address inside the function is still not a goto target if its slot runs in the other
// instruction set state.
bool FunctionEmitter::is_slot_in_state(u32 address, bool thumb) const {
  int index = slot_index(address);
  return index >= 0 && code_.slots[static_cast<size_t>(index)].record.thumb == thumb;
}

// Sets bit 0 for a Thumb slot, so 0x02000100 becomes 0x02000101. An address without a slot comes
// back unchanged, as if it were ARM.
std::string FunctionEmitter::address_literal(u32 address) const {
  int index = slot_index(address);
  bool thumb = index >= 0 && code_.slots[static_cast<size_t>(index)].record.thumb;
  return hex_literal(thumb ? address | 1u : address);
}

// Runs produce with an empty line list and returns its lines joined by spaces, then restores the
// caller's lines. The marks of modified registers and flags are not restored, which is why
// direct_transfer_text saves them itself.
std::string FunctionEmitter::capture(const std::function<void()>& produce) {
  std::vector<std::string> saved;
  saved.swap(lines_);
  const int depth = depth_;
  const bool declares = declares_at_depth_zero_;
  produce();
  std::string text = join_words(lines_);
  lines_.swap(saved);
  // The captured lines become part of one line of the caller's, which declares nothing.
  depth_ = depth;
  declares_at_depth_zero_ = declares;
  return text;
}

// ---------------------------------------------------------------------------
// Instruction list and constant propagation

void FunctionEmitter::build_instruction_list() {
  const auto& decoded = program_.exploration->instructions.at(static_cast<size_t>(image_index_));
  code_.slots.reserve(function_.body.size());
  const bool armv5 = !arm7_;
  for (u32 address : function_.body) {
    InstructionSlot slot;
    slot.address = address;
    if (given_) {
      slot.decoded = &*given_;
    } else {
      slot.decoded = &decoded.at(address);  // a body address without a decoding ends the stage
    }
    slot.record = lower_instruction(*slot.decoded, armv5);
    // A difference between the two decoders is counted but does not stop the stage; only the first
    // 20 are kept as examples.
    std::string difference = explain_decode_difference(*slot.decoded, slot.record);
    if (!difference.empty()) {
      ++stats_->disagreements;
      if (stats_->examples.size() < 20) {
        stats_->examples.push_back(std::format("{} 0x{:08x}: {}", image_name(*image_), address, difference));
      }
    }
    // An undefined instruction counts as unconditional, so its runtime stop is not wrapped in a
    // condition test.
    slot.conditional =
        slot.record.cond != condition::al && slot.record.instruction_class != InstructionClass::undefined;
    code_.index[address] = static_cast<int>(code_.slots.size());
    code_.slots.push_back(std::move(slot));
  }
  for (InstructionSlot& slot : code_.slots) {
    Successors successors = instruction_successors(program_, image_index_, *slot.decoded);
    // Targets outside the function have no slot and are dropped here; the branch emitters turn
    // them into transfers or stops. A target inside it gets a label, while a fall-through
    // successor gets none of its own.
    for (u32 target : successors.targets) {
      int index = slot_index(target);
      if (index < 0) continue;
      slot.successors.push_back(index);
      labels_.insert(target);
    }
    slot.falls_through = successors.falls_through;
    if (slot.falls_through) {
      int next = slot_index(slot.address + slot.decoded->size);
      if (next >= 0) slot.successors.push_back(next);
    }
  }
  // The entry needs a label even if no branch reaches it, because function_text jumps there when
  // the entry is not the first slot.
  labels_.insert(function_.address);
}

// ---------------------------------------------------------------------------
// The locals

void FunctionEmitter::choose_locals() {
  // A conditionally written register also counts as read: when the condition fails, its local must
  // still hold the loaded value, or a later spill would store garbage.
  for (const InstructionSlot& slot : code_.slots) {
    promoted_read_ |= slot.registers_read | slot.registers_written_conditionally;
    promoted_written_ |= slot.registers_written;
    if (slot.flags_used || slot.flags_defined) uses_flags_ = true;
    if (slot.flags_defined) writes_flags_ = true;
  }
  // Bit 15 is masked off because r15 is emitted as a constant and gets no local.
  promoted_read_ &= 0x7FFF;
  promoted_written_ &= 0x7FFF;
}

// ---------------------------------------------------------------------------
// Body emission

void FunctionEmitter::emit_body() {
  for (size_t i = 0; i < code_.slots.size(); ++i) {
    InstructionSlot& slot = code_.slots[i];
    // The label is emitted before the plain-copy test and the early shifts, so a jump to this
    // address runs both.
    if (labels_.contains(slot.address) || (plain_ && plain_->exits.contains(slot.address))) {
      body_ += label_name(slot.address) + ":;\n";
    }
    if (plain_ && plain_->heads.contains(slot.address)) {
      body_ += std::format("    if (G_LIKELY({})) goto F_{:08x};\n", plain_condition(0xFFFF, true), slot.address);
    }
    body_ += slot_text(static_cast<int>(i));
  }
  if (plain_) emit_plain_copy();
}

// The shifts the slot computes ahead for the loop it heads, the instruction, control
// running off the end, and what goes back to the Context before the loop it falls into.
std::string FunctionEmitter::slot_text(int index) {
  InstructionSlot& slot = code_.at(index);
  std::string text;
  for (int k : slot.early_shifts) {
    // current_ moves to the slot that owns the shift, so register reads are checked against that
    // slot's effects; emit_instruction then sets it back to this one.
    current_ = k;
    const InstructionRecord& r = rec();
    text += std::format("    s_{:08x} = {};\n", r.address,
                        shifter_immediate(r.rm, r.shift, r.shift_amount, false, nullptr));
  }
  emit_instruction(index);
  text += slot.text;
  // Needed only where the next address has no slot; otherwise control simply runs into the text of
  // the following slot.
  if (slot.falls_through && slot_index(slot.address + slot.decoded->size) < 0) text += emit_fall_through(index);
  const u16 back = slot.written_back_into_loop & registers_modified_after(slot);
  if (back != 0 && slot.falls_through) {
    std::string line = "    ";
    for (u32 n = 0; n < 15; ++n) {
      if (back & (1u << n)) line += std::format("c.r[{}] = r{}; ", n, n);
    }
    text += line + "\n";
  }
  return text;
}

// Starts from the state the analyses computed for this slot's entry, not from what the previous
// slot left behind, since control may also arrive by a branch. The emitters collect bare lines,
// and the condition and braces are added afterwards.
void FunctionEmitter::emit_instruction(int index) {
  current_ = index;
  InstructionSlot& slot = current();
  lines_.clear();
  depth_ = 0;
  declares_at_depth_zero_ = false;
  modified_registers_ = slot.modified_registers_at_entry;
  modified_flags_ = slot.modified_flags_at_entry;
  lazy_flags_ = slot.lazy_flags_at_entry;
  lazy_sum_ = slot.lazy_sum_at_entry;
  after_call_ = false;
  const InstructionRecord& r = slot.record;
  ++stats_->emitted;
  std::string_view group = arm7_ ? "arm7" : image_->overlay >= 0 ? "overlays" : "arm9";
  ++stats_->emitted_by_cpu_and_state[std::format("{}.{}", group, r.thumb ? "thumb" : "arm")];
  switch (r.instruction_class) {
    case InstructionClass::data_processing: emit_data_processing(); break;
    case InstructionClass::multiply: emit_multiply(); break;
    case InstructionClass::long_multiply: emit_long_multiply(); break;
    case InstructionClass::halfword_multiply:
    case InstructionClass::word_halfword_multiply:
    case InstructionClass::long_halfword_multiply: emit_halfword_multiply(); break;
    case InstructionClass::saturating: emit_saturating(); break;
    case InstructionClass::count_leading_zeros:
      write_register(r.rd, std::format("clz({})", read_register(r.rm)));
      break;
    case InstructionClass::single_transfer: emit_load_store(); break;
    case InstructionClass::block_transfer: emit_block_transfer(); break;
    case InstructionClass::swap: emit_swap(); break;
    case InstructionClass::branch: emit_branch(); break;
    case InstructionClass::branch_link: emit_branch_link(); break;
    case InstructionClass::branch_exchange: emit_branch_exchange(); break;
    case InstructionClass::branch_link_exchange: emit_branch_link_exchange(); break;
    case InstructionClass::status_read:
    case InstructionClass::status_write: emit_status_register(); break;
    case InstructionClass::software_interrupt: emit_swi(); break;
    case InstructionClass::breakpoint:
      mark_exit();
      note_runtime_call(RuntimeCall::stop_breakpoint);
      add_line(std::format("{}stop_breakpoint(c, {});", spill_text(true), site()));
      break;
    case InstructionClass::coprocessor: emit_coprocessor(); break;
    // A preload changes no guest state, so it emits no text but still counts as an emitted
    // instruction.
    case InstructionClass::preload: break;
    case InstructionClass::lone_thumb_half: emit_unsupported("a Thumb BL/BLX half without its other half"); break;
    case InstructionClass::undefined:
      mark_exit();
      note_runtime_call(RuntimeCall::stop_undefined);
      add_line(std::format("{}stop_undefined(c, {}, 0x{:x}u);", spill_text(true), site(), r.raw));
      stats_->unsupported.push_back({image_index_, r.address, r.thumb, std::format("undefined: {}", r.reason), r.raw});
      break;
  }
  ++stats_->emitted_by_operation[operation_name(r)];
  std::string text;
  // The braces of the condition also enclose declarations, so the separate block is needed only
  // for unconditional instructions that declare something.
  if (slot.conditional) {
    text = std::format("    if ({}) {{\n", condition_expression(r.cond));
    for (const std::string& line : lines_) text += "        " + line + "\n";
    text += "    }\n";
  } else if (declares_at_depth_zero_) {
    text = "    {\n";
    for (const std::string& line : lines_) text += "        " + line + "\n";
    text += "    }\n";
  } else {
    for (const std::string& line : lines_) text += "    " + line + "\n";
  }
  slot.text = std::move(text);
}

// Emits what happens when control runs past the last address of a stretch: a transfer if a
// function starts there, a runtime stop if not. It rebuilds the marks itself because the
// instruction's own marks describe one emitted path.
std::string FunctionEmitter::emit_fall_through(int index) {
  current_ = index;
  InstructionSlot& slot = current();
  lines_.clear();
  // An unconditional call that returns has already spilled everything before it, so only writes
  // after the call are still due. In the other case the instruction may have been skipped, so the
  // writes before and after it are joined with those due at entry.
  if (!slot.conditional && slot.calls_out && !slot.leaves_function) {
    modified_registers_ = slot.registers_written_after_call;
    modified_flags_ = slot.flags_defined_after_call != 0;
  } else {
    modified_registers_ = slot.modified_registers_at_entry | slot.registers_written | slot.registers_written_after_call;
    modified_flags_ = slot.modified_flags_at_entry || slot.flags_defined != 0 || slot.flags_defined_after_call != 0;
  }
  modified_registers_ &= 0x7FFF;
  lazy_flags_ = lazy_flags_after(slot, lazy_sum_);
  after_call_ = false;
  u32 next = slot.address + slot.decoded->size;
  bool thumb = slot.record.thumb;
  if (test_mode_) {
    // In test mode the return value is the next address with the state in bit 0: a two-byte Thumb
    // instruction at 0x100 gives 0x103.
    mark_exit();
    add_line(std::format("{}return {};", spill_text(true), hex_literal(thumb ? next | 1u : next)));
  } else {
    EntryCheck check = check_function_entry(program_, image_index_, next, thumb);
    if (check.status == EntryStatus::entry) {
      emit_direct_transfer(check, next, thumb);
    } else {
      ++stats_->static_stops_flow_off_end;
      mark_exit();
      note_runtime_call(RuntimeCall::stop_flow_off_end);
      add_line(std::format("{}stop_flow_off_end(c, {});", spill_text(true), hex_literal(next)));
    }
  }
  std::string text;
  for (const std::string& line : lines_) text += "    " + line + "\n";
  return text;
}

// ---------------------------------------------------------------------------
// Control transfers

void FunctionEmitter::emit_internal_branch(u32 target) {
  // A branch to itself counts as a back edge too. Back edges poll for interrupts unless the
  // analysis marked this one as not needing it; without a poll, a loop that makes no calls could
  // keep an interrupt waiting.
  if (rec().address >= target) {
    ++stats_->back_edges;
    if (!current().unpolled_back_edge) emit_safe_point(target);
  }
  ++stats_->internal_branches;
  int loop = current().polling_loop;
  // The wait is emitted only on the branch back to the loop's head, not on other branches from the
  // same slot.
  if (loop >= 0 && polling_loops_[static_cast<size_t>(loop)].head == target) {
    const PollingLoop& p = polling_loops_[static_cast<size_t>(loop)];
    note_runtime_call(RuntimeCall::poll_wait);
    add_line(std::format("{}poll_wait(c, {}, {}, {});", spill_text(false), static_cast<u32>(p.kind),
                         hex_literal(p.polled_address), site()));
    // The wait ends with what changed, often the interrupt itself: taken at the head.
    add_line(safe_point_check_text(target));
  }
  add_line(std::format("goto {};", label_name(target)));
}

void FunctionEmitter::emit_safe_point(u32 target) {
  add_line("back_edge_barrier();");
  add_line(safe_point_check_text(target));
}

// The marks are kept because the stores sit inside the if: when no interrupt is pending nothing is
// stored, and later code still has to do it.
std::string FunctionEmitter::safe_point_check_text(u32 target) {
  return std::format("if (G_UNLIKELY(c.pending)) {{ {}irq_service_keeping(c, {}, 0x{:x}u); }}", spill_text(false),
                     address_literal(target), kept_state());
}

// After an interrupt a loop goes on with its own values, as an interrupt return
// restores them, so its constants stay known to the host compiler: the promoted
// registers (bits 0-14) and the flags (bit 15) that the runtime checks are kept.
u32 FunctionEmitter::kept_state() const {
  return (static_cast<u32>(promoted_read_ | promoted_written_) & 0x7FFFu) | (uses_flags_ ? 0x8000u : 0u);
}

// Bit 0 of the target selects the state: 0x02000101 means Thumb code at 0x02000100. A goto is
// possible only if the function holds that address in that state.
void FunctionEmitter::emit_constant_transfer(u32 target) {
  u32 address = target & ~1u;
  bool thumb = (target & 1) != 0;
  if (is_slot_in_state(address, thumb)) {
    emit_internal_branch(address);
    return;
  }
  EntryCheck check = check_function_entry(program_, image_index_, address, thumb);
  emit_direct_transfer(check, address, thumb);
}

// Handles a target that is neither an entry nor in another overlay. The counter depends on the
// reason, but the emitted stop is the same.
void FunctionEmitter::emit_static_stop(const EntryCheck& check, u32 target_value) {
  if (check.status == EntryStatus::not_an_entry) {
    ++stats_->static_stops_not_an_entry;
  } else {
    ++stats_->static_stops_outside_every_image;
  }
  note_runtime_call(RuntimeCall::stop_not_entry);
  add_line(std::format("{}stop_not_entry(c, {}, {}, \"{}\");", spill_text(true), hex_literal(target_value), site(),
                       check.message));
}

// Emits a transfer that does not come back. The tail call is mandatory, so guest functions that
// branch to one another in a cycle do not grow the host stack; the spill must stand before it
// because locals vanish with the frame.
void FunctionEmitter::emit_direct_transfer(const EntryCheck& check, u32 target, bool thumb) {
  u32 value = thumb ? target | 1u : target;
  mark_exit();
  if (test_mode_) {
    add_line(std::format("{}return {};", spill_text(true), hex_literal(value)));
    return;
  }
  if (check.status == EntryStatus::entry) {
    std::string symbol = function_symbol(program_, check.image, target);
    callees_.insert(symbol);
    callee_functions_.insert(image_key(check.image, target));
    ++stats_->tail_calls;
    add_line(std::format("{}[[clang::musttail]] return {}(c);", spill_text(true), symbol));
  } else if (check.status == EntryStatus::other_overlay) {
    std::string stub = overlay_stub_name(target, thumb);
    overlay_stubs_.insert({target, thumb});
    // The stub takes just the Context, so the calling site has to travel in c.jump_site.
    add_line(std::format("c.jump_site = {};", site()));
    callees_.insert(stub);
    ++stats_->tail_calls;
    ++stats_->overlay_dispatch_tail_calls;
    if (check.overlays.empty()) note_overlay_call(value);
    add_line(std::format("{}[[clang::musttail]] return {}(c);", spill_text(true), stub));
  } else {
    emit_static_stop(check, value);
  }
}

// Returns the transfer as text for use on one path of the caller's code. The marks are put back
// because the spill inside clears them, while the other path has stored nothing.
std::string FunctionEmitter::direct_transfer_text(const EntryCheck& check, u32 target, bool thumb) {
  u16 registers = modified_registers_;
  bool flags = modified_flags_;
  std::string text = capture([&] { emit_direct_transfer(check, target, thumb); });
  modified_registers_ = registers;
  modified_flags_ = flags;
  return text;
}

// The emitted order is fixed: link register, spill, call, return check, reload. A callee reads
// registers from the Context, and the check needs the value the callee returned before execution
// goes on here.
void FunctionEmitter::emit_direct_call(const EntryCheck& check, u32 target, bool thumb, u32 return_address,
                                       bool link_written) {
  u32 value = thumb ? target | 1u : target;
  // Written before the spill so that c.r[14] holds the return address when the callee starts.
  if (!link_written) write_register(14, hex_literal(return_address));
  if (test_mode_) {
    mark_exit();
    add_line(std::format("{}return {};", spill_text(true), hex_literal(value)));
    return;
  }
  std::string callee;
  if (check.status == EntryStatus::other_overlay) {
    callee = overlay_stub_name(target, thumb);
    overlay_stubs_.insert({target, thumb});
    add_line(std::format("c.jump_site = {};", site()));
    callees_.insert(callee);
    ++stats_->overlay_dispatch_calls;
    if (check.overlays.empty()) note_overlay_call(value);
  } else if (check.status == EntryStatus::entry) {
    callee = function_symbol(program_, check.image, target);
    callees_.insert(callee);
    callee_functions_.insert(image_key(check.image, target));
    ++stats_->direct_calls;
  } else {
    mark_exit();
    emit_static_stop(check, value);
    return;
  }
  mark_call();
  add_line(spill_text(true));
  // A quiet callee entered with no interrupt pending changes only what its returns write
  // back: the rest of the locals still hold what the Context holds.
  std::optional<QuietCallee> quiet;
  if (check.status == EntryStatus::entry) quiet = quiet_callee(check.image, target);
  // Sampled before the call because a translated callee services a pending interrupt at its start,
  // after which c.pending may no longer show that one was taken. If p was set, the full reload is
  // used.
  if (quiet) declare("u32 p = c.pending;");
  declare(std::format("u32 t = {}(c);", callee));
  add_line(return_check(return_address, hex_literal(value)));
  if (quiet) {
    add_line(std::format("if (G_UNLIKELY(p)) {{ {}}} else {{ {}}}", reload_text(), reload_text(quiet->written)));
  } else {
    add_line(reload_text());
  }
  reset_write_back();
}

// The target is copied into tg before r14 is overwritten, since its expression may read r14
// itself, as in a call through the link register.
void FunctionEmitter::emit_dispatch_call(const std::string& target, u32 return_address) {
  ++stats_->indirect_calls_dispatched;
  declare(std::format("u32 tg = {};", target));
  write_register(14, hex_literal(return_address));
  mark_call();
  add_line(spill_text(true));
  note_runtime_call(RuntimeCall::dispatch_call);
  declare(std::format("u32 t = dispatch_call(c, tg, {});", site()));
  add_line(return_check(return_address, "tg"));
  add_line(reload_text());
  reset_write_back();
}

// A callee returns the guest address it goes back to, and here that must equal the expected one.
// Sites listed in outer_returns pass a different address on to unwind_return and leave this
// function; at other sites a mismatch is a runtime stop. The check precedes the reload, so the
// Context already holds the state when it fires.
std::string FunctionEmitter::return_check(u32 expected, const std::string& callee) {
  auto it = program_.outer_returns.find({image_->cpu, rec().address});
  std::string e = hex_literal(expected);
  if (it != program_.outer_returns.end()) {
    return std::format("if (G_UNLIKELY(t != {})) return unwind_return(c, t, {}, {}, {}, {});", e, e, site(), callee,
                       hex_literal(it->second));
  }
  return std::format("if (G_UNLIKELY(t != {})) stop_return_mismatch(c, t, {}, {});", e, e, site());
}

// The value is the guest address being returned to, which the caller's return check compares. The
// spill comes first in the same line, so the value expression must not depend on state the spill
// changes.
void FunctionEmitter::emit_return(const std::string& value) {
  mark_exit();
  ++stats_->returns;
  add_line(std::format("{}return {};", spill_text(true), value));
}

void FunctionEmitter::note_overlay_call(u32 target) {
  ++stats_->overlay_dispatch_without_candidate;
  emit::OverlayTargetWithoutCandidate& entry = stats_->overlay_targets_without_candidate[target];
  // Keeps the first call site for each target and only counts later ones.
  if (entry.calls++ == 0) {
    entry.first_site = std::format("{}:{:08x}", image_name(*image_), rec().address);
    entry.image = image_index_;
    entry.address = rec().address;
  }
}

// ---------------------------------------------------------------------------
// The function's text

std::string FunctionEmitter::function_text() const {
  std::string symbol = name_ ? *name_ : function_symbol(program_, image_index_, function_.address);
  std::string text;
  std::string body_name = symbol;
  bool bound = false;
  if (!test_mode_) {
    auto it = program_.bindings.find({image_->cpu, function_.address});
    if (it != program_.bindings.end()) {
      bound = true;
      // A wrapping binding receives the translated function and can call it; other bindings get
      // just the Context. Either way the translation is emitted under the _translated name and the
      // plain symbol goes to the binding, so callers need not know about it.
      if (it->second == BindingKind::wrap) {
        text += std::format(
            "u32 {0}_translated(Context& c);\nu32 bind_{0}(Context& c, GuestFn translated);\n"
            "u32 {0}(Context& c) {{ return bind_{0}(c, {0}_translated); }}\n\n",
            symbol);
      } else {
        text += std::format("u32 bind_{0}(Context& c);\nu32 {0}(Context& c) {{ return bind_{0}(c); }}\n\n", symbol);
      }
      body_name = symbol + "_translated";
    }
  }
  text +=
      std::format("// {} 0x{:08x} {}{}{}\n", image_name(*image_), function_.address, function_.thumb ? "thumb" : "arm",
                  function_.kind == EntryKind::irq_handler ? " irq handler" : "", bound ? " (bound natively)" : "");
  text += std::format("{}u32 {}(Context& c) {{\n", inlined_ ? "[[gnu::always_inline]] " : "", body_name);
  // Interrupts are serviced before the locals are loaded, so the loads below pick up whatever the
  // handler left in the Context.
  text += std::format("    if (G_UNLIKELY(c.pending)) irq_service(c, {});\n", address_literal(function_.address));
  std::vector<std::string> items;
  u16 promoted = promoted_read_ | promoted_written_;
  for (u32 n = 0; n < 15; ++n) {
    if (promoted & (1u << n)) items.push_back(std::format("r{} = c.r[{}]", n, n));
  }
  // Eight declarations go on each line: ten promoted registers give one line of eight and one of
  // two.
  for (size_t i = 0; i < items.size(); i += 8) {
    text += "    u32 ";
    for (size_t k = i; k < items.size() && k < i + 8; ++k) {
      if (k > i) text += ", ";
      text += items[k];
    }
    text += ";\n";
  }
  // These declarations stand ahead of the first label, so a goto in the body cannot jump past an
  // initialised variable.
  if (keeps_lazy_flags_) text += "    u32 fa = 0, fb = 0;\n";
  for (const InstructionSlot& slot : code_.slots) {
    if (slot.early_shift) text += std::format("    u32 s_{:08x};\n", slot.address);
  }
  if (uses_flags_) {
    text += "    bool nf, zf, cf, vf, qf;\n    ";
    text += kFlagReload;
    text += "\n";
  }

  // Slots follow the order of the function's body, which may begin below the entry address; the
  // jump then skips the earlier code.
  if (!code_.slots.empty() && code_.slots.front().address != function_.address) {
    text += std::format("    goto {};\n", label_name(function_.address));
  }
  text += body_;
  text += "}\n\n";
  return text;
}

// The order of steps is a chain of dependencies: compute_effects takes the polling loops,
// choose_locals reads the effects, flag_liveness needs writes_flags_ from choose_locals, and
// emission relies on all of them. function_text comes last because it includes body_ and the
// declarations the analyses asked for.
TranslatedFunction FunctionEmitter::run() {
  build_instruction_list();
  propagate_constants(slot_context(), code_);
  if (!test_mode_) {
    polling_loops_ = classify_polling_loops(slot_context(), code_);
    mark_unpolled_loops(slot_context(), code_);
    mark_loop_write_backs(code_);
  }
  compute_effects(slot_context(), code_, polling_loops_, test_mode_);
  choose_locals();
  flag_liveness(code_, writes_flags_, test_mode_);
  mark_synchronisation(code_, function_.address);
  if (!test_mode_) {
    mark_lazy_flags(code_, function_.address);
    mark_early_shifts(code_, function_.address);
  }
  // One slot with lazy flags is enough to make the function declare fa and fb.
  for (const InstructionSlot& slot : code_.slots) keeps_lazy_flags_ = keeps_lazy_flags_ || slot.lazy_flags != 0;
  plan_plain_copy();
  inlined_ = inlined_helper();
  emit_body();
  TranslatedFunction result;
  result.text = function_text();
  result.callees = callees_;
  result.io_stubs = io_stubs_;
  result.overlay_stubs = overlay_stubs_;
  result.callee_functions = callee_functions_;
  result.runtime_calls = runtime_calls_;
  result.instructions = code_.slots.size();
  ++stats_->functions;
  for (const PollingLoop& loop : polling_loops_) stats_->polling_loops.push_back(loop);
  for (const InstructionSlot& slot : code_.slots) {
    if (!slot.arm7_multiply_sets_flags) continue;
    ++stats_->arm7_multiplies_that_set_flags;
    if (slot.flags_read_later & kFlagMaskC) {
      stats_->consumers.push_back(
          {image_index_, slot.address, "C after a multiply that sets flags (ARM7TDMI leaves it unpredictable)"});
    }
  }
  return result;
}

TranslatedFunction translate_function(const Program& program, const FunctionRecord& function, emit::Stats& stats) {
  FunctionEmitter emitter(program, function, stats, std::nullopt, std::nullopt);
  return emitter.run();
}

// Translates a single instruction as a function of its own, so control that leaves it returns the
// guest target. Without a given decoding, the explored one is used, and at() throws if the address
// was never explored.
TranslatedFunction translate_test_function(const Program& program, s32 image, u32 address,
                                           std::optional<DecodedInstruction> given, const std::string& name,
                                           emit::Stats& stats) {
  if (!given) {
    const DecodedInstruction& explored = program.exploration->instructions.at(static_cast<size_t>(image)).at(address);
    given = explored;
    // An indirect call is decoded afresh from the image bytes, so the test uses a plain decoding
    // in place of the record that exploration holds.
    if (explored.flow == FlowKind::indirect_call) {
      const ProgramImage& img = program.images->images.at(static_cast<size_t>(image));
      DecodedInstruction fresh;
      decode_instruction(fresh, img.bytes, img.base, address, explored.thumb, img.cpu == Cpu::arm9);
      given = fresh;
    }
  }
  FunctionRecord record;
  record.image = image;
  record.address = address;
  record.thumb = given->thumb;
  record.kind = static_cast<EntryKind>(0);
  // With one address in the body, the next instruction has no slot, so falling through becomes a
  // return of its address.
  record.body = {address};
  FunctionEmitter emitter(program, record, stats, name, given);
  return emitter.run();
}

}  // namespace mvale
