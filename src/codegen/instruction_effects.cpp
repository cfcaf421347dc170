// Each instruction's effects from its record: the operands the instruction set names,
// and what the translation adds to them (the link register a call writes, the Context
// that a slow path, a call or an exit writes, the flags a condition reads).
#include "codegen/instruction_effects.h"

#include <bit>

#include "analysis/case_helpers.h"
#include "codegen/emitter.h"
#include "cpu/layout.h"

namespace mvale {

// Pairs each condition's C++ test over the flag locals with the mask of every flag that test
// names. The two must agree, because EffectsPass::run adds the mask to the slot's used flags.
// Condition 12 gives "!zf && nf == vf" and the mask N, Z and V.
ConditionTest condition_test(u32 cond) {
  constexpr u8 N = kFlagMaskN, Z = kFlagMaskZ, C = kFlagMaskC, V = kFlagMaskV;
  static constexpr ConditionTest kTests[16] = {
      {"zf", Z},
      {"!zf", Z},
      {"cf", C},
      {"!cf", C},
      {"nf", N},
      {"!nf", N},
      {"vf", V},
      {"!vf", V},
      {"cf && !zf", C | Z},
      {"!cf || zf", C | Z},
      {"nf == vf", N | V},
      {"nf != vf", N | V},
      {"!zf && nf == vf", N | Z | V},
      {"zf || nf != vf", N | Z | V},
      {"true", 0},
      {"true", 0},
  };
  // The mask keeps the index inside the 16 entries.
  return kTests[cond & 15];
}

// Works out the addresses, the register order and the base write-back of an LDM or STM once, so
// that the effects can follow the same plan for every form.
BlockTransfer plan_block_transfer(const InstructionSlot& slot, bool arm7) {
  const InstructionRecord& r = slot.record;
  const u16 list = r.register_list;
  const s32 n = std::popcount(list);
  const bool up = r.add_offset;
  const bool before = r.pre_index;
  BlockTransfer block;
  // The offset from the base to the lowest word, since the lowest register goes to the lowest
  // address in either direction. With three registers it is 4 or 0 going up, and -12 (before) or
  // -8 (after) going down.
  block.start_offset = up ? (before ? 4 : 0) : (before ? -4 * n : 4 - 4 * n);
  // The cast lets a negative offset wrap modulo 2^32, which subtracts it from the base.
  if (std::optional<u32> k = known_register_value(slot, r.rn)) block.start = *k + static_cast<u32>(block.start_offset);
  // Ascending order matters: the base rules below take front() as the first register transferred
  // and back() as the last.
  for (u32 i = 0; i < 16; ++i) {
    if (list & (1u << i)) block.registers.push_back(i);
  }
  block.has_pc = (list & 0x8000) != 0;
  // The user-bank bit has two meanings: on a load that includes the PC it asks for an exception
  // return, otherwise for the user bank's registers.
  block.exception_return = r.user_bank && r.load && block.has_pc;
  block.user = r.user_bank && !block.exception_return;
  const bool base_in_list = (list & (1u << r.rn)) != 0;
  if (r.load) {
    block.write_base = r.writeback;
    if (r.writeback && base_in_list) {
      const u32 highest = block.registers.empty() ? 0 : block.registers.back();
      // On the ARM7 a loaded base beats the write-back. Otherwise the write-back wins if the base
      // is the sole register or not the highest: with base r1, the list {r1, r2} writes the base
      // back and {r0, r1} keeps the loaded value.
      block.write_base = !arm7 && (n == 1 || r.rn != highest);
    }
  } else if (r.writeback && base_in_list && arm7) {
    // The ARM7 stores the old base if it is the first register in the list and the updated one if
    // it comes later: with base r1, {r0, r1} stores the new base and {r1, r2} the old.
    block.store_new_base = !block.registers.empty() && r.rn != block.registers.front();
  }
  return block;
}

std::optional<u32> folded_literal_word(const SlotContext& context, const InstructionSlot& slot) {
  const InstructionRecord& r = slot.record;
  // Accepts just a plain word load at the PC plus an immediate. A signed or narrower load, a
  // register offset or a write-back is handled as an ordinary memory access.
  if (!(r.load && r.width == 4 && !r.signed_load && r.rn == 15 && !r.register_offset && r.pre_index && !r.writeback)) {
    return std::nullopt;
  }
  const std::optional<u32> constant = constant_address(slot);
  if (!constant) return std::nullopt;
  return read_literal_word(context.program, context.image, *constant);
}

// Turns a value written to the PC into an address whose bit 0 says Thumb. With interworking the
// value's own bit 0 chooses the state, so 0x102 becomes 0x100 in ARM state; without it the current
// state stays, so 0x100 written from Thumb becomes 0x101.
u32 written_pc_target(u32 value, bool interworking, bool thumb) {
  if (interworking) return (value & 1) ? value | 1u : value & ~3u;
  return thumb ? (value & ~1u) | 1u : value & ~3u;
}

namespace {

// One function's slots, each given the effects the emitter's translation of it has.
class EffectsPass {
 public:
  // The context, the slots and the polling loops are held by reference and must outlive the pass.
  // An image index out of range, a negative one included, throws here.
  EffectsPass(const SlotContext& context, FunctionSlots& code, const std::vector<PollingLoop>& polling_loops,
              bool test_mode)
      : context_(context),
        code_(code),
        polling_loops_(polling_loops),
        image_(context.program.images->images.at(static_cast<size_t>(context.image))),
        test_mode_(test_mode) {}

  void run(int index);

 private:
  // The effects in the order the translated code has them: a write after a call is
  // also one the call's return leaves unsaved.
  void read(u32 n) {
    // The PC is left out because its value follows from the instruction's address and needs no
    // register local.
    if (n != 15) slot().registers_read |= static_cast<u16>(1u << n);
  }
  void write(u32 n) {
    const u16 bit = static_cast<u16>(1u << n);
    slot().registers_written |= bit;
    // A write under a condition may not happen, so the old value can survive it and the slot must
    // not pass for a full definition.
    if (rec().cond != condition::al && rec().instruction_class != InstructionClass::branch) {
      slot().registers_written_conditionally |= bit;
    }
    if (after_call_) slot().registers_written_after_call |= bit;
  }
  void use(u8 mask) { slot().flags_used |= mask; }
  // Pass `complete` as false when the old flag can survive even though the instruction runs, as
  // with the sticky Q flag.
  void define(u8 mask, bool complete) {
    slot().flags_defined |= mask;
    if (!complete || rec().cond != condition::al) slot().flags_defined_partially |= mask;
    if (after_call_) slot().flags_defined_after_call |= mask;
  }
  void call() {
    // From here to the end of this slot, writes and flag definitions are also recorded as coming
    // after the call, so the order of calls to these helpers is part of the result.
    after_call_ = true;
    slot().calls_out = true;
    slot().writes_context = true;
  }
  void leave() {
    slot().leaves_function = true;
    slot().writes_context = true;
  }
  // For code that may write the Context on a slow path without being counted as a call or an exit.
  void spill() { slot().writes_context = true; }

  InstructionSlot& slot() { return code_.at(current_); }
  const InstructionRecord& rec() const { return code_.at(current_).record; }
  bool in_state(u32 address, bool thumb) const {
    const int index = code_.slot_index(address);
    // Being in the function is not enough: a slot decoded in the other instruction set is no valid
    // target for a branch in this state.
    return index >= 0 && code_.at(index).record.thumb == thumb;
  }
  EntryCheck entry_check(u32 address, bool thumb) const {
    return check_function_entry(context_.program, context_.image, address, thumb);
  }
  bool stack_relative() const {
    const InstructionClass k = rec().instruction_class;
    // Accesses through SP are taken not to reach I/O, so they need no slow path and no spill. A
    // swap through SP does not get this exemption.
    return rec().rn == 13 && (k == InstructionClass::single_transfer || k == InstructionClass::block_transfer);
  }

  void instruction();
  bool shifter_operand(bool carry_wanted);
  void shifter_immediate();
  void data_processing();
  void flag_setting_data_processing(u8 op, bool carry);
  void multiply();
  void long_multiply();
  void halfword_multiply();
  void load(std::optional<u32> destination, std::optional<u32> constant);
  void store(std::optional<u32> constant);
  void load_store();
  void block_transfer();
  void block_load(const BlockTransfer& block);
  void block_store(const BlockTransfer& block);
  void status_write();
  void coprocessor();
  void internal_branch(u32 target);
  void branch_to(u32 target, bool thumb);
  void branch_link();
  void case_helper();
  void constant_transfer(u32 target);
  void direct_call(const EntryCheck& check, bool link_written);
  void pc_write(bool interworking, std::optional<u32> known);
  void register_transfer(std::optional<u32> known, bool call, u32 return_address);
  void register_branch(std::optional<u32> known);

  const SlotContext& context_;
  FunctionSlots& code_;
  const std::vector<PollingLoop>& polling_loops_;
  const ProgramImage& image_;
  bool test_mode_ = false;
  int current_ = 0;
  bool after_call_ = false;
};

void EffectsPass::run(int index) {
  current_ = index;
  // Without this reset, a call in one slot would mark the next slot's writes as made after a call.
  after_call_ = false;
  instruction();
  InstructionSlot& s = slot();
  // The condition reads its flags even when the operation itself uses none: an ADD under condition
  // 0 still needs Z.
  if (s.conditional) use(condition_test(s.record.cond).flags);
  if (code_.falls_off(s)) leave();
}

void EffectsPass::instruction() {
  const InstructionRecord& r = rec();
  switch (r.instruction_class) {
    case InstructionClass::data_processing: data_processing(); break;
    case InstructionClass::multiply: multiply(); break;
    case InstructionClass::long_multiply: long_multiply(); break;
    case InstructionClass::halfword_multiply:
    case InstructionClass::word_halfword_multiply:
    case InstructionClass::long_halfword_multiply: halfword_multiply(); break;
    case InstructionClass::saturating:
      // Saturation can set Q but not clear it, so the old value is an input and the definition is
      // partial.
      use(kFlagMaskQ);
      define(kFlagMaskQ, false);
      read(r.rm);
      read(r.rn);
      write(r.rd);
      break;
    case InstructionClass::count_leading_zeros:
      read(r.rm);
      write(r.rd);
      break;
    case InstructionClass::single_transfer: load_store(); break;
    case InstructionClass::block_transfer: block_transfer(); break;
    case InstructionClass::swap: {
      const std::optional<u32> constant = known_register_value(slot(), r.rn);
      read(r.rn);
      read(r.rm);
      // An unknown address may turn out to be I/O, so it spills just as a known I/O address does.
      if (!constant || is_io(*constant)) spill();
      write(r.rd);
      break;
    }
    case InstructionClass::branch: branch_to(r.target, r.target_thumb); break;
    case InstructionClass::branch_link: branch_link(); break;
    case InstructionClass::branch_exchange:
      if (slot().decoded->flow == FlowKind::branch) {
        // The target is the PC's own value, word-aligned and in ARM state: a PC value of 0x106
        // gives 0x104.
        branch_to(r.pc_value & ~3u, false);
        break;
      }
      // The remaining exchanges share the path of the linking form; pc_write tells call, return
      // and jump apart by the decoded flow.
      [[fallthrough]];
    case InstructionClass::branch_link_exchange:
      read(r.rm);
      pc_write(true, known_register_value(slot(), r.rm));
      break;
    case InstructionClass::status_read:
      // The CPSR value contains all the flags, whereas the SPSR does not depend on the current
      // ones.
      if (!r.spsr) use(kFlagMaskAll);
      write(r.rd);
      break;
    case InstructionClass::status_write: status_write(); break;
    case InstructionClass::software_interrupt: call(); break;
    case InstructionClass::coprocessor: coprocessor(); break;
    case InstructionClass::preload: break;
    case InstructionClass::breakpoint:
    case InstructionClass::lone_thumb_half:
    case InstructionClass::undefined: leave(); break;
  }
}

// Whether the shifter gives a carry.
bool EffectsPass::shifter_operand(bool carry_wanted) {
  const InstructionRecord& r = rec();
  // An immediate yields a carry only if it was rotated; an unrotated one leaves C as it was.
  if (r.immediate) return r.imm_rotated;
  if (r.shift_by_register) {
    read(r.rm);
    read(r.rs);
    // The shift amount is known only at run time, and an amount of zero passes the old C through,
    // so C is an input here.
    if (carry_wanted) use(kFlagMaskC);
    return carry_wanted;
  }
  shifter_immediate();
  // An immediate amount of zero without RRX leaves the operand and C unchanged, so there is no
  // carry to define.
  return carry_wanted && (r.rrx || r.shift_amount != 0);
}

void EffectsPass::shifter_immediate() {
  read(rec().rm);
  // RRX moves the old C into bit 31 of the result, whether or not the instruction sets flags.
  if (rec().rrx) use(kFlagMaskC);
}

void EffectsPass::data_processing() {
  const InstructionRecord& r = rec();
  const u8 op = r.opcode & 15;
  // Every flag is live here: these are the effects with every flag wanted.
  const bool carry = shifter_operand(alu::is_logical(op) && r.sets_flags);
  if (!alu::is_move(op)) read(r.rn);
  if (op == alu::adc || op == alu::sbc || op == alu::rsc) use(kFlagMaskC);
  if (r.sets_flags) {
    flag_setting_data_processing(op, carry);
    return;
  }
  // A compare that sets no flags has no result to record beyond the operands read above.
  if (alu::is_compare(op)) return;
  if (r.rd != 15) {
    // MOV Rd, Rd writes nothing.
    if (!(is_plain_move(r) && r.rm == r.rd)) write(r.rd);
    return;
  }
  const TableShape shape = slot().decoded->table_shape;
  if (shape == TableShape::add_pc) {
    read(r.rm);
    leave();  // a bounded switch, or the dispatch
    return;
  }
  // Without a resolved table at this address, or in test mode, the instruction falls through to
  // the ordinary PC write below.
  if ((shape == TableShape::thumb_loaded || shape == TableShape::thumb_add_pc) && !test_mode_ &&
      context_.program.jump_tables.at(static_cast<size_t>(context_.image)).contains(r.address)) {
    leave();
    return;
  }
  // A data-processing write to the PC keeps the current instruction set, hence no interworking,
  // and its value is passed on as unknown.
  pc_write(false, std::nullopt);
}

void EffectsPass::flag_setting_data_processing(u8 op, bool carry) {
  const InstructionRecord& r = rec();
  const bool compare = alu::is_compare(op);
  if (r.rd == 15 && !compare) {
    leave();  // the exception return
    return;
  }
  // Logical operations leave V alone and define C only from the shifter: MOVS with no shift
  // defines N and Z, while ADDS defines all four.
  u8 mask = kFlagMaskN | kFlagMaskZ;
  if (!alu::is_logical(op)) {
    mask |= kFlagMaskC | kFlagMaskV;
  } else if (carry) {
    mask |= kFlagMaskC;
  }
  define(mask, true);
  if (!compare) write(r.rd);
}

void EffectsPass::multiply() {
  const InstructionRecord& r = rec();
  read(r.rm);
  read(r.rs);
  if (r.accumulate) read(r.rn);
  if (r.sets_flags) {
    // C and V stay out of the mask, so their earlier values remain live across the multiply.
    define(kFlagMaskN | kFlagMaskZ, true);
    if (context_.arm7) slot().arm7_multiply_sets_flags = true;
  }
  write(r.rd);
}

void EffectsPass::long_multiply() {
  const InstructionRecord& r = rec();
  read(r.rm);
  read(r.rs);
  // The accumulating form takes its 64-bit addend from the two registers it then overwrites, so
  // both are inputs as well as outputs.
  if (r.accumulate) {
    read(r.rd_hi);
    read(r.rd_lo);
  }
  write(r.rd_lo);
  write(r.rd_hi);
  if (r.sets_flags) {
    define(kFlagMaskN | kFlagMaskZ, true);
    if (context_.arm7) slot().arm7_multiply_sets_flags = true;
  }
}

void EffectsPass::halfword_multiply() {
  const InstructionRecord& r = rec();
  if (r.instruction_class == InstructionClass::long_halfword_multiply) {
    read(r.rd_hi);
    read(r.rd_lo);
    read(r.rm);
    read(r.rs);
    write(r.rd_lo);
    write(r.rd_hi);
    return;
  }
  read(r.rm);
  read(r.rs);
  // Without an accumulate, Q cannot change: even 0x8000 times 0x8000, as signed halfwords, is
  // 0x40000000 and fits in 32 bits.
  if (!r.accumulate) {
    write(r.rd);
    return;
  }
  use(kFlagMaskQ);
  define(kFlagMaskQ, false);
  read(r.rn);
  write(r.rd);
}

// A load into a guest register, or into a local when `destination` is empty.
void EffectsPass::load(std::optional<u32> destination, std::optional<u32> constant) {
  // A known I/O address calls its handler, a known address elsewhere needs nothing, and an unknown
  // one spills unless it is relative to SP.
  if (constant && is_io(*constant)) {
    call();  // the register's handler
  } else if (!constant && !stack_relative()) {
    spill();  // the I/O slow path
  }
  // Recorded last, so that a value loaded from a known I/O address counts as written after the
  // call and is not lost among the registers saved before it.
  if (destination) write(*destination);
}

void EffectsPass::store(std::optional<u32> constant) {
  if (constant && is_io(*constant)) {
    call();
  } else if (!constant && !stack_relative()) {
    spill();
  }
}

void EffectsPass::load_store() {
  const InstructionRecord& r = rec();
  if (r.load && r.rd == 15 && slot().decoded->table_shape == TableShape::ldr_pc) {
    read(r.rm);
    leave();
    return;
  }
  const std::optional<u32> constant = constant_address(slot());
  // A folded literal is a constant in the translated code: there is no memory access to record,
  // just the destination or a jump to a known target.
  if (const std::optional<u32> word = folded_literal_word(context_, slot())) {
    if (r.rd == 15) {
      // Loading the PC can switch between ARM and Thumb on the ARM9 but not on the ARM7.
      pc_write(!context_.arm7, word);
    } else {
      write(r.rd);
    }
    return;
  }
  if (r.register_offset) shifter_immediate();
  read(r.rn);
  const bool write_back = r.writeback && r.rn != 15;
  if (r.load) {
    // The write-back precedes the access, so a handler called by the load sees the new base among
    // the saved registers.
    if (write_back) write(r.rn);
    // A doubleword is two word loads into rd and rd + 1. Both pass their address as unknown, so
    // even a constant address is recorded as a spill, not as a call.
    if (r.width == 8) {
      load(r.rd, std::nullopt);
      load(r.rd + 1u, std::nullopt);
    } else if (r.rd == 15) {
      // The loaded word goes to a local, not to a guest register, and pc_write then treats it as
      // an unknown target.
      load(std::nullopt, constant);
      pc_write(!context_.arm7, std::nullopt);
    } else {
      load(r.rd, constant);
    }
    return;
  }
  if (r.width == 8) {
    read(r.rd);
    read(r.rd + 1u);
    if (write_back) write(r.rn);
    store(std::nullopt);
    store(std::nullopt);
    return;
  }
  // The stored value is read before the base is written, which matters when both are the same
  // register.
  read(r.rd);
  if (write_back) write(r.rn);
  store(constant);
}

void EffectsPass::block_transfer() {
  const InstructionRecord& r = rec();
  read(r.rn);
  const BlockTransfer block = plan_block_transfer(slot(), context_.arm7);
  // The user bank is reached through the runtime, so this comes first and every register written
  // afterwards counts as written after a call.
  if (block.user) call();
  if (r.load) {
    block_load(block);
  } else {
    block_store(block);
  }
}

void EffectsPass::block_load(const BlockTransfer& block) {
  const InstructionRecord& r = rec();
  // One check covers the whole block when its address is unknown; a known start is judged word by
  // word instead.
  const bool checked = !block.start && !stack_relative();
  if (checked) spill();
  for (size_t i = 0; i < block.registers.size(); ++i) {
    const u32 reg = block.registers[i];
    // The PC and user-bank registers do not land in the current register locals, so they record no
    // write here.
    const std::optional<u32> destination = reg == 15 || block.user ? std::nullopt : std::optional<u32>(reg);
    if (block.start) {
      // The start is aligned to a word before stepping: a start of 0x1002 gives 0x1000, 0x1004 and
      // so on. Judging each address separately matters when the block has I/O words.
      load(destination, (*block.start & ~3u) + 4 * static_cast<u32>(i));
    } else if (destination) {
      write(*destination);
    }
  }
  if (block.write_base) write(r.rn);
  if (!block.has_pc) return;
  if (block.exception_return) {
    leave();
  } else {
    pc_write(!context_.arm7, std::nullopt);
  }
}

void EffectsPass::block_store(const BlockTransfer& block) {
  const InstructionRecord& r = rec();
  for (const u32 reg : block.registers) {
    // A base stored with its new value needs no read here, because block_transfer has already
    // recorded the read of the old base.
    if (reg != 15 && !block.user && !(reg == r.rn && block.store_new_base)) read(reg);
  }
  const bool write_back = r.writeback && r.rn != 15;
  if (write_back && !block.user) write(r.rn);
  if (block.start) {
    for (size_t i = 0; i < block.registers.size(); ++i) store((*block.start & ~3u) + 4 * static_cast<u32>(i));
  } else if (!stack_relative()) {
    spill();
  }
  if (block.user && write_back) write(r.rn);
}

void EffectsPass::status_write() {
  const InstructionRecord& r = rec();
  if (!r.immediate) read(r.rm);
  // Writing the SPSR leaves the current flags and mode untouched.
  if (r.spsr) return;
  if (r.field_mask & 1) {
    // Defined before the call, so the flags are not marked as changed after it.
    define(kFlagMaskAll, true);
    call();  // the mode change
  } else if (r.field_mask & 8) {
    define(kFlagMaskAll, true);
  }
}

void EffectsPass::coprocessor() {
  const InstructionRecord& r = rec();
  // Register transfers with coprocessor 15 on the ARM9 are the one form translated as a call;
  // everything else ends the function.
  if (context_.arm7 || r.cp_number != 15 || !r.cp_register_transfer) {
    leave();
    return;
  }
  if (!r.cp_to_arm) {
    const bool c7 = r.cp_crn == 7 && r.cp_opcode1 == 0;
    const bool wait = c7 && ((r.cp_crm == 0 && r.cp_opcode2 == 4) || (r.cp_crm == 8 && r.cp_opcode2 == 2));
    // The two wait-for-interrupt operations ignore the value in Rd, so it is not an input.
    if (!wait) read(r.rd);
    call();
    return;
  }
  // The call precedes the write because the value read is the call's result.
  call();
  if (r.rd != 15) {
    write(r.rd);
  } else {
    // With the PC as destination, the transfer puts the top four bits of the value into N, Z, C
    // and V and writes no register.
    define(kFlagMaskN | kFlagMaskZ | kFlagMaskC | kFlagMaskV, true);
  }
}

void EffectsPass::internal_branch(u32 target) {
  // A branch to its own address counts as backward too, since such a loop could otherwise run
  // without reaching a safe point.
  if (rec().address >= target && !slot().unpolled_back_edge) spill();  // the safe point
  const int loop = slot().polling_loop;
  // Returning to the head of the slot's own polling loop can hand control to the runtime's wait,
  // which needs the state in the Context.
  if (loop >= 0 && polling_loops_[static_cast<size_t>(loop)].head == target) spill();
}

void EffectsPass::branch_to(u32 target, bool thumb) {
  // In test mode the instruction stands alone, so even a target inside the function is an exit.
  if (!test_mode_ && in_state(target, thumb)) {
    internal_branch(target);
  } else {
    leave();
  }
}

void EffectsPass::branch_link() {
  const InstructionRecord& r = rec();
  if (slot().decoded->table_shape == TableShape::case_helper && !test_mode_) {
    case_helper();
    return;
  }
  if (slot().decoded->flow == FlowKind::branch && !test_mode_) {  // a Thumb far jump: LR is written
    write(14);
    branch_to(r.target, r.target_thumb);
    return;
  }
  direct_call(entry_check(r.target, r.target_thumb), false);
}

void EffectsPass::case_helper() {
  const InstructionRecord& r = rec();
  const auto& tables = context_.program.jump_tables.at(static_cast<size_t>(context_.image));
  const auto table = tables.find(r.address);
  const CaseHelper helper = find_case_helper(*context_.program.images, image_.cpu, context_.image, r.target);
  // The exit is recorded even when no table or helper is found; in that case it is the only
  // effect.
  leave();
  if (table == tables.end() || helper == CaseHelper::none) return;
  read(0);
  read(1);
  read(13);
  spill();  // the words the helper pushes, through the I/O check
  u8 mask = kFlagMaskN | kFlagMaskZ | kFlagMaskC;
  // Only the `si` form defines V; for the other helpers V keeps its earlier value.
  if (helper == CaseHelper::si) mask |= kFlagMaskV;
  define(mask, true);
  if (case_helper_veneer_word(*context_.program.images, image_.cpu, context_.image, r.target)) write(12);
  // `entries` is an exclusive end, not a count from `first`: first 1 and entries 4 visit 1, 2 and
  // 3. One case with a step is enough to record the LR write.
  for (u32 k = table->second.first; k < table->second.entries; ++k) {
    if (case_helper_step(image_, helper, r.address, k)) write(14);
  }
}

void EffectsPass::constant_transfer(u32 target) {
  // Bit 0 carries the instruction set, so 0x101 means Thumb code at 0x100. Test mode needs no
  // check here, as register_transfer has already returned for it.
  const u32 address = target & ~1u;
  if (in_state(address, (target & 1) != 0)) {
    internal_branch(address);
  } else {
    leave();
  }
}

void EffectsPass::direct_call(const EntryCheck& check, bool link_written) {
  // LR is recorded before the call, so the callee receives it with the saved state. `link_written`
  // is true when an earlier instruction has set it.
  if (!link_written) write(14);
  if (!test_mode_ && check.reachable()) {
    call();
  } else {
    leave();  // the test's return, or the stop for a target that is no entry
  }
}

void EffectsPass::pc_write(bool interworking, std::optional<u32> known) {
  const InstructionRecord& r = rec();
  // Normalised first, so that the code below can split any known target into an address and a
  // state bit.
  if (known) known = written_pc_target(*known, interworking, r.thumb);
  const FlowKind flow = slot().decoded->flow;
  if (flow == FlowKind::indirect_call) {
    // The return address is the next instruction, with bit 0 set for Thumb: a two-byte instruction
    // at 0x100 returns to 0x103.
    register_transfer(known, true, r.address + r.size + (r.thumb ? 1u : 0u));
  } else if (flow == FlowKind::return_) {
    leave();
  } else {
    register_transfer(known, false, 0);
  }
}

void EffectsPass::register_transfer(std::optional<u32> known, bool call, u32 return_address) {
  if (test_mode_) {
    if (call) write(14);
    leave();
    return;
  }
  const auto& returns = context_.program.return_points.at(static_cast<size_t>(context_.image));
  const auto listed = returns.find(rec().address);
  // A listed jump acts as a call whose return address was set up beforehand, so it must continue
  // at that address and not be treated as a tail call.
  const bool explicit_return = !call && listed != returns.end();
  if (!call && !explicit_return) {
    register_branch(known);
    return;
  }
  if (explicit_return) return_address = listed->second;
  if (known) {
    const EntryCheck check = entry_check(*known & ~1u, (*known & 1) != 0);
    if (check.reachable()) {
      direct_call(check, explicit_return);
      // After the callee returns, execution goes on at the listed address, which may lie inside
      // this function or leave it.
      if (explicit_return) constant_transfer(return_address);
      return;
    }
  }
  if (!explicit_return) write(14);
  this->call();  // the dispatch
  if (explicit_return) constant_transfer(return_address);
}

void EffectsPass::register_branch(std::optional<u32> known) {
  if (known) {
    const u32 g = *known & ~1u;
    const int index = code_.slot_index(g);
    bool successor = false;
    if (index >= 0 && in_state(g, (*known & 1) != 0)) {
      // A slot at the target is not sufficient: the flow graph must also list it as a successor,
      // otherwise the branch is recorded as an exit.
      for (int s : slot().successors) successor |= s == index;
    }
    if (successor) {
      internal_branch(g);
      return;
    }
  }
  leave();  // a tail call, or the dispatch
}

}  // namespace

// Runs the pass over the slots in order. Effects are only added to a slot, never cleared, so marks
// already present stay in the result.
void compute_effects(const SlotContext& context, FunctionSlots& code, const std::vector<PollingLoop>& polling_loops,
                     bool test_mode) {
  EffectsPass pass(context, code, polling_loops, test_mode);
  for (size_t i = 0; i < code.slots.size(); ++i) pass.run(static_cast<int>(i));
}

}  // namespace mvale
