/*
 * Decodes one ARM or Thumb instruction from a byte image into a DecodedInstruction: its flow, the
 * registers it writes, its memory access and, where it can be followed, the value it computes.
 * decode_instruction checks the address, fills in address, size and raw word, and passes the
 * record to decode_thumb or decode_arm, which choose a helper by the encoding's bits. The helpers
 * read the raw word and address back from that record and add their fields to it. An encoding that
 * is refused becomes an undefined record with a reason through set_undefined, which wipes the
 * other fields, so whatever must survive is set after that call. Only a bad address or a read
 * outside the image fails.
 */
#include "arm/decoder.h"

#include <algorithm>
#include <bit>

#include "common/bytes.h"
#include "common/failure.h"

namespace mvale {

std::string_view flow_kind_name(FlowKind kind) {
  switch (kind) {
    case FlowKind::normal: return "normal";
    case FlowKind::branch: return "branch";
    case FlowKind::call: return "call";
    case FlowKind::indirect_branch: return "indirect_branch";
    case FlowKind::indirect_call: return "indirect_call";
    case FlowKind::return_: return "return";
    case FlowKind::exception_return: return "exception_return";
    case FlowKind::swi: return "swi";
    case FlowKind::trap: return "trap";
    case FlowKind::undefined: return "undefined";
  }
  return "undefined";
}

// The operations that need the carry flag, and the compares, which have no result, give none, so
// no value is computed for them.
ValueOp value_op_of(u32 alu_opcode) {
  switch (alu_opcode) {
    case alu::and_: return ValueOp::and_;
    case alu::eor: return ValueOp::xor_;
    case alu::sub: return ValueOp::sub;
    case alu::rsb: return ValueOp::reverse_sub;
    case alu::add: return ValueOp::add;
    case alu::orr: return ValueOp::or_;
    case alu::mov: return ValueOp::move;
    case alu::bic: return ValueOp::bic;
    case alu::mvn: return ValueOp::not_;
    default: return ValueOp::none;
  }
}

// The first operand is the one held in value_rn, the second the immediate or shifted register.
// Unsigned arithmetic wraps at 32 bits as the registers do: 0 minus 1 gives 0xFFFFFFFF.
std::optional<u32> fold_value(ValueOp op, u32 first, u32 second) {
  switch (op) {
    case ValueOp::move: return second;
    case ValueOp::not_: return ~second;
    case ValueOp::add: return first + second;
    case ValueOp::sub: return first - second;
    case ValueOp::reverse_sub: return second - first;
    case ValueOp::and_: return first & second;
    case ValueOp::or_: return first | second;
    case ValueOp::xor_: return first ^ second;
    case ValueOp::bic: return first & ~second;
    case ValueOp::none: break;
  }
  return std::nullopt;
}

// Amounts of 32 do occur, from the LSR and ASR encodings of 0, and a C++ shift by 32 is undefined,
// so they are handled apart. An arithmetic shift stops at 31, which already fills the word with
// the sign: 0x80000000 by 32 gives 0xFFFFFFFF.
u32 shift_constant(u32 value, u32 shift, u32 amount) {
  switch (shift & 3) {
    case 0: return amount > 31 ? 0 : value << amount;
    case 1: return amount > 31 ? 0 : value >> amount;
    case 2: return u32(s32(value) >> std::min<u32>(amount, 31));
    default: return std::rotr(value, int(amount % 32));
  }
}

bool DecodedInstruction::ends_flow() const {
  // A conditional instruction may be skipped, so the code after it can still be reached.
  if (cond < condition::al) return false;
  return flow == FlowKind::branch || flow == FlowKind::indirect_branch || flow == FlowKind::return_ ||
         flow == FlowKind::exception_return;
}

// Relies on the numeric order of FlowKind: a kind numbered after swi does not fall through. A new
// enumerator has to be placed with this comparison in mind.
bool DecodedInstruction::falls_through() const { return u8(flow) <= u8(FlowKind::swi) && !ends_flow(); }

}  // namespace mvale

namespace mvale {
namespace {

// Both ends are included, so bits(w, 27, 25) is three bits wide. The width must stay below 32, as
// the mask shifts 1 by it.
constexpr u32 bits(u32 word, int high, int low) { return (word >> low) & ((1u << (high - low + 1)) - 1); }
constexpr bool bit(u32 word, int n) { return (word >> n) & 1; }
// Flipping the sign bit and subtracting it again carries the sign upward: for width 8, 0xFE
// becomes 0x7E, less 0x80 is -2. The value must have no bits above the width.
constexpr s32 sign_extend(u32 value, int width) {
  const u32 m = 1u << (width - 1);
  return s32((value ^ m) - m);
}
constexpr u16 reg_bit(u32 r) { return u16(1u << r); }

int popcount16(u16 v) { return __builtin_popcount(v); }

// Back to the neutral record, keeping what identifies the instruction, flow undefined.
void set_undefined(DecodedInstruction& d, std::string_view reason) {
  // Building a new record drops whatever a helper had already filled in, so a refusal may come at
  // a late point. Size and raw must be right before the call; a refused Thumb pair keeps its size
  // of 4.
  DecodedInstruction neutral;
  neutral.address = d.address;
  neutral.thumb = d.thumb;
  neutral.size = d.size;
  neutral.raw = d.raw;
  neutral.cond = d.cond;
  neutral.flow = FlowKind::undefined;
  neutral.reason = reason;
  d = neutral;
}

// A refused PC-relative load into PC keeps where its literal would be.
void set_undefined_pc_load(DecodedInstruction& d, std::string_view reason, bool pc_relative, u32 literal_address,
                           u8 width) {
  set_undefined(d, reason);
  // Set after set_undefined, which would otherwise clear them.
  if (pc_relative) {
    d.literal_address = literal_address;
    d.literal_width = width;
  }
}

void decode_thumb_pair_or_prefix(DecodedInstruction& d, ByteSpan bytes, u64 offset, bool armv5) {
  const u32 h = d.raw;
  const u32 pc = d.address + 4;
  // The first half carries the upper 11 bits of the offset, signed, in units of 4096 bytes.
  const s32 high = sign_extend(bits(h, 10, 0), 11) * 4096;
  // When the image ends after this halfword there is no second half to look at, and it is decoded
  // as a prefix on its own.
  if (offset + 4 <= bytes.size()) {
    const u32 next = le16(bytes.data() + offset + 2);
    const u32 top = next >> 11;
    // The upper five bits of the next halfword tell the pair: 0x1F completes a BL, 0x1D a BLX to
    // ARM code.
    if (top == 0x1F || top == 0x1D) {
      d.size = 4;
      d.raw = (next << 16) | h;
      // The second half adds its 11 bits in units of 2. For F000 F802 at 0x1000 the sum is 0x1004
      // + 0 + 4 = 0x1008.
      const u32 sum = pc + u32(high) + (bits(next, 10, 0) << 1);
      if (top == 0x1F) {
        d.flow = FlowKind::call;
        d.target = sum;
        d.target_thumb = true;
        d.writes = reg_bit(14);
        return;
      }
      if (!armv5) return set_undefined(d, "BLX immediate on ARMv4T");
      if (bit(next, 0)) return set_undefined(d, "BLX immediate with an odd offset");
      d.flow = FlowKind::call;
      // ARM code is word aligned, while a Thumb PC may be only halfword aligned. From 0x1002 with
      // an offset of 4 the sum is 0x100A and the target 0x1008.
      d.target = sum & ~3u;
      d.target_thumb = false;
      d.writes = reg_bit(14);
      return;
    }
  }
  // A prefix without its suffix only loads LR with PC plus the high part. That is a known
  // constant, so it is recorded as a move into register 14.
  d.value_op = ValueOp::move;
  d.value_rd = 14;
  d.value_imm = s32(pc + u32(high));
  d.writes = reg_bit(14);
  d.irregular = true;
}

void write_rd(DecodedInstruction& d, u8 r) {
  d.writes |= reg_bit(r);
  d.value_rd = r;
}

// Fills the fields that the Thumb single transfers share and leaves the offset to the caller. A
// store writes no register, so only a load adds to writes.
void thumb_single(DecodedInstruction& d, bool load, u8 width, bool signed_load, u8 base, u8 reg) {
  d.access = true;
  d.load = load;
  d.width = width;
  d.signed_load = signed_load;
  d.base = base;
  d.data_register = reg;
  if (load) d.writes |= reg_bit(reg);
}

// LSL, LSR, ASR by an immediate.
void thumb_shift_immediate(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u8 rd = u8(h & 7);
  const u8 rs = u8(bits(h, 5, 3));
  write_rd(d, rd);
  d.sets_flags = true;
  d.value_op = ValueOp::move;
  d.value_rm = rs;
  d.value_shift = u8(bits(h, 12, 11));
  u8 amount = u8(bits(h, 10, 6));
  // An encoded amount of 0 means 32 for LSR and ASR. For LSL it is a real 0, a plain register
  // move.
  if (amount == 0 && d.value_shift != 0) amount = 32;
  d.value_shift_amount = amount;
}

// ADD and SUB of a register or a 3-bit immediate.
void thumb_add_subtract(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u8 rd = u8(h & 7);
  const u8 rs = u8(bits(h, 5, 3));
  write_rd(d, rd);
  d.sets_flags = true;
  d.value_op = bit(h, 9) ? ValueOp::sub : ValueOp::add;
  d.value_rn = rs;
  // Bit 10 says whether the three-bit field is a number or a register, so just one of value_imm
  // and value_rm is set.
  if (bit(h, 10)) {
    d.value_imm = s32(bits(h, 8, 6));
  } else {
    d.value_rm = u8(bits(h, 8, 6));
  }
}

// MOV, CMP, ADD and SUB of an 8-bit immediate.
void thumb_immediate(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u8 r = u8(bits(h, 10, 8));
  const u32 imm = h & 0xFF;
  const u32 op = bits(h, 12, 11);
  d.sets_flags = true;
  // CMP changes no register, so it leaves before write_rd and keeps the register and the number
  // compared instead.
  if (op == 1) {
    d.compare_register = r;
    d.compare_value = imm;
    return;
  }
  write_rd(d, r);
  d.value_imm = s32(imm);
  if (op == 0) {
    d.value_op = ValueOp::move;
  } else {
    d.value_op = op == 2 ? ValueOp::add : ValueOp::sub;
    d.value_rn = r;
  }
}

// The ALU operations on low registers.
void thumb_alu(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u8 rd = u8(h & 7);
  const u8 rs = u8(bits(h, 5, 3));
  const u32 op = bits(h, 9, 6);
  d.sets_flags = true;
  // The compares set flags only and must leave before write_rd would report a written register.
  switch (op) {
    case 8:
    case 10:
    case 11: return;  // TST, CMP, CMN
    default: break;
  }
  write_rd(d, rd);
  switch (op) {
    case 0: d.value_op = ValueOp::and_; break;
    case 1: d.value_op = ValueOp::xor_; break;
    case 12: d.value_op = ValueOp::or_; break;
    case 14: d.value_op = ValueOp::bic; break;
    case 15:
      d.value_op = ValueOp::not_;
      d.value_rm = rs;
      return;
    // NEG is 0 - Rs. With Rs as the first operand and 0 as the second, fold_value's reverse
    // subtraction gives exactly that.
    case 9:
      d.value_op = ValueOp::reverse_sub;
      d.value_rn = rs;
      d.value_imm = 0;
      return;
    default: break;  // shifts by register, ADC, SBC, MUL: no value followed
  }
  // In the two-operand forms Rd is also the first source. The operations without a value operation
  // reach this point too and record just their registers.
  d.value_rn = rd;
  d.value_rm = rs;
}

// ADD, CMP and MOV on high registers, BX and BLX.
void thumb_high_register(DecodedInstruction& d, bool armv5) {
  const u32 h = d.raw;
  const u32 aligned_pc = (d.address + 4) & ~3u;
  const u32 op = bits(h, 9, 8);
  // Bit 7 is the fourth bit of the destination number. In 0x4687 the low bits are 7 and bit 7 is
  // set, which gives register 15: MOV PC, R0.
  const u8 hd = u8((h & 7) | (u32{bit(h, 7)} << 3));
  const u8 hm = u8(bits(h, 6, 3));
  if (op == 1) {
    d.sets_flags = true;
    return;
  }
  if (op == 3) {
    // With this opcode, bit 7 no longer extends a register number but tells BLX from BX.
    if (bit(h, 7)) {
      if (!armv5) return set_undefined(d, "BLX register on ARMv4T");
      d.flow = FlowKind::indirect_call;
      d.target_register = hm;
      d.writes = reg_bit(14);
      return;
    }
    // The PC is known here, so the branch has a fixed target. Its bit 0 is clear, which switches
    // to ARM state: at 0x1000 it goes to ARM code at 0x1004.
    if (hm == 15) {
      d.flow = FlowKind::branch;
      d.target = aligned_pc;
      d.target_thumb = false;
      return;
    }
    // A jump through LR is taken as a return, by calling convention.
    if (hm == 14) {
      d.flow = FlowKind::return_;
      return;
    }
    d.flow = FlowKind::indirect_branch;
    d.target_register = hm;
    return;
  }
  write_rd(d, hd);
  d.value_rm = hm;
  if (op == 0) {
    d.value_op = ValueOp::add;
    d.value_rn = hd;
  } else {
    d.value_op = ValueOp::move;
  }
  if (hd == 15) {
    if (op == 2 && hm == 14) {
      d.flow = FlowKind::return_;
    } else {
      d.flow = FlowKind::indirect_branch;
      // Adding a register to PC is the shape of a computed jump, so the index register is kept
      // along with the shape. Adding PC to itself has no index and is left out.
      if (op == 0 && hm != 15) {
        d.table_shape = TableShape::thumb_add_pc;
        d.target_register = hm;
      }
    }
  }
}

// LDR Rd, [PC, #imm].
void thumb_literal_load(DecodedInstruction& d) {
  const u32 h = d.raw;
  // The PC is rounded down to a word before the offset is added. At 0x1002 with an encoded 1, the
  // address is 0x1004 + 4 = 0x1008.
  const u32 aligned_pc = (d.address + 4) & ~3u;
  const u8 r = u8(bits(h, 10, 8));
  const u32 imm = (h & 0xFF) * 4;
  thumb_single(d, true, 4, false, 15, r);
  d.offset = s32(imm);
  d.literal = true;
  d.literal_address = aligned_pc + imm;
  d.literal_width = 4;
}

// Loads and stores with a register offset.
void thumb_register_offset(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u8 rd = u8(h & 7);
  const u8 rs = u8(bits(h, 5, 3));
  static constexpr u8 kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
  const u32 op = bits(h, 11, 9);
  // From opcode 3 upward these are loads; 3 and 7 are the ones that extend the sign.
  thumb_single(d, op >= 3, kWidth[op], op == 3 || op == 7, rs, rd);
  d.offset_register = u8(bits(h, 8, 6));
}

// Word and byte loads and stores with an immediate offset.
void thumb_immediate_offset(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u8 rd = u8(h & 7);
  const u8 rs = u8(bits(h, 5, 3));
  const bool byte = bit(h, 12);
  const u32 imm = bits(h, 10, 6);
  thumb_single(d, bit(h, 11), byte ? 1 : 4, false, rs, rd);
  // The offset counts in units of the access size: an encoded 31 means 31 bytes for a byte access
  // and 124 for a word.
  d.offset = s32(byte ? imm : imm * 4);
}

// Halfword loads and stores with an immediate offset.
void thumb_halfword_offset(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u8 rd = u8(h & 7);
  const u8 rs = u8(bits(h, 5, 3));
  thumb_single(d, bit(h, 11), 2, false, rs, rd);
  d.offset = s32(bits(h, 10, 6) * 2);
}

// Loads and stores relative to SP.
void thumb_sp_relative(DecodedInstruction& d) {
  const u32 h = d.raw;
  thumb_single(d, bit(h, 11), 4, false, 13, u8(bits(h, 10, 8)));
  d.offset = s32((h & 0xFF) * 4);
}

// ADD Rd, PC or SP, #imm.
void thumb_address(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u32 aligned_pc = (d.address + 4) & ~3u;
  const u8 r = u8(bits(h, 10, 8));
  const u32 imm = (h & 0xFF) * 4;
  write_rd(d, r);
  // SP is not known at decode time, so that form stays an addition to register 13. The PC form is
  // a constant and is recorded as a move.
  if (bit(h, 11)) {
    d.value_op = ValueOp::add;
    d.value_rn = 13;
    d.value_imm = s32(imm);
  } else {
    d.value_op = ValueOp::move;
    d.value_imm = s32(aligned_pc + imm);
  }
}

// SP adjustment, PUSH, POP and BKPT.
void thumb_miscellaneous(DecodedInstruction& d, bool armv5) {
  const u32 h = d.raw;
  const u32 top = h >> 8;
  if (top == 0xB0) {
    write_rd(d, 13);
    d.value_rn = 13;
    d.value_op = bit(h, 7) ? ValueOp::sub : ValueOp::add;
    // Seven bits in units of 4 reach up to 508 bytes, and bit 7 gives the direction.
    d.value_imm = s32(bits(h, 6, 0) * 4);
    return;
  }
  if (top == 0xB4 || top == 0xB5) {
    // Bit 8 adds LR, register 14, to the eight low registers; in POP below the same bit adds PC,
    // register 15.
    const u16 list = u16((h & 0xFF) | (u32{bit(h, 8)} << 14));
    if (list == 0) return set_undefined(d, "empty PUSH");
    d.access = true;
    d.block = true;
    d.base = 13;
    d.pre_index = true;
    d.writeback = true;
    d.add_offset = false;
    d.register_list = list;
    // The offset leads from the old SP to the lowest slot: pushing R4, R5 and LR gives -12.
    d.offset = -4 * popcount16(list);
    d.writes = reg_bit(13);
    return;
  }
  if (top == 0xBC || top == 0xBD) {
    const u16 list = u16((h & 0xFF) | (u32{bit(h, 8)} << 15));
    if (list == 0) return set_undefined(d, "empty POP");
    d.access = true;
    d.load = true;
    d.block = true;
    d.base = 13;
    d.pre_index = false;
    d.writeback = true;
    d.register_list = list;
    // SP counts as written beside the loaded registers because of the writeback.
    d.writes = u16(list | reg_bit(13));
    // Popping into PC is how a function that pushed LR goes back to its caller.
    if (list & reg_bit(15)) d.flow = FlowKind::return_;
    return;
  }
  if (top == 0xBE) {
    if (!armv5) return set_undefined(d, "BKPT on ARMv4T");
    d.flow = FlowKind::trap;
    return;
  }
  set_undefined(d, "Thumb miscellaneous space");
}

// LDMIA and STMIA.
void thumb_block(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u8 rb = u8(bits(h, 10, 8));
  const u16 list = u16(h & 0xFF);
  if (list == 0) return set_undefined(d, "empty LDMIA/STMIA");
  d.access = true;
  d.load = bit(h, 11);
  d.block = true;
  d.base = rb;
  d.pre_index = false;
  d.writeback = true;
  d.register_list = list;
  // The base is written by the writeback in both directions; a load adds its list to it.
  d.writes = reg_bit(rb);
  if (d.load) d.writes |= list;
}

// The conditional branch and SWI.
void thumb_conditional_branch(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u32 pc = d.address + 4;
  const u32 c = bits(h, 11, 8);
  // Two of the sixteen condition values are not conditions here: 15 encodes SWI and 14 is
  // undefined.
  if (c == 15) {
    d.flow = FlowKind::swi;
    d.swi_number = h & 0xFF;
    return;
  }
  if (c == condition::al) return set_undefined(d, "Thumb condition 0xE");
  d.cond = u8(c);
  d.flow = FlowKind::branch;
  // The offset is signed and counts halfwords from the address plus 4. An offset byte of 0xFE at
  // 0x1000 gives 0x1004 - 4, a branch to itself.
  d.target = pc + u32(sign_extend(h & 0xFF, 8) * 2);
  d.target_thumb = true;
}

// The unconditional branch.
void thumb_branch(DecodedInstruction& d) {
  const u32 h = d.raw;
  const u32 pc = d.address + 4;
  d.flow = FlowKind::branch;
  d.target = pc + u32(sign_extend(bits(h, 10, 0), 11) * 2);
  d.target_thumb = true;
}

// A BLX suffix on its own.
void thumb_blx_suffix(DecodedInstruction& d, bool armv5) {
  // Its target depends on what an earlier prefix left in LR, so it is recorded as an indirect call
  // through register 14, which it also overwrites.
  if (!armv5) return set_undefined(d, "BLX suffix on ARMv4T");
  d.flow = FlowKind::indirect_call;
  d.target_register = 14;
  d.writes = reg_bit(14);
  d.irregular = true;
}

void decode_thumb(DecodedInstruction& d, ByteSpan bytes, u64 offset, bool armv5) {
  const u32 top = d.raw >> 8;
  // The bounds rise, and each test relies on the ones before it having returned, so their order
  // must stay. The tests look at the upper byte of the halfword alone.
  if (top < 0x18) return thumb_shift_immediate(d);
  if (top < 0x20) return thumb_add_subtract(d);
  if (top < 0x40) return thumb_immediate(d);
  if (top < 0x44) return thumb_alu(d);
  if (top < 0x48) return thumb_high_register(d, armv5);
  if (top < 0x50) return thumb_literal_load(d);
  if (top < 0x60) return thumb_register_offset(d);
  if (top < 0x80) return thumb_immediate_offset(d);
  if (top < 0x90) return thumb_halfword_offset(d);
  if (top < 0xA0) return thumb_sp_relative(d);
  if (top < 0xB0) return thumb_address(d);
  if (top < 0xC0) return thumb_miscellaneous(d, armv5);
  if (top < 0xD0) return thumb_block(d);
  if (top < 0xE0) return thumb_conditional_branch(d);
  if (top < 0xE8) return thumb_branch(d);
  if (top < 0xF0) return thumb_blx_suffix(d, armv5);
  if (top < 0xF8) return decode_thumb_pair_or_prefix(d, bytes, offset, armv5);
  // What is left, 0xF8 and above, is a BL suffix without its prefix: a call through LR that also
  // replaces LR.
  d.flow = FlowKind::indirect_call;
  d.target_register = 14;
  d.writes = reg_bit(14);
  d.irregular = true;
}

// The operand 2 and value fields of a data-processing word.
void decode_data_processing(DecodedInstruction& d) {
  const u32 w = d.raw;
  const u32 opcode = bits(w, 24, 21);
  const bool s = bit(w, 20);
  const u8 rn = u8(bits(w, 19, 16));
  const u8 rd = u8(bits(w, 15, 12));
  ShifterOperand operand;
  bool unfollowed = false;
  decode_shifter_operand(w, operand, unfollowed);

  // The compares have no destination, so they leave before the Rd field could be taken as written.
  // Just CMP with an immediate has a fixed number to keep.
  if (alu::is_compare(opcode)) {
    d.sets_flags = true;
    if (opcode == alu::cmp && operand.immediate) {
      d.compare_register = rn;
      d.compare_value = operand.value;
    }
    return;
  }
  d.writes = reg_bit(rd);
  d.sets_flags = s;
  d.value_rd = rd;
  const bool move_like = alu::is_move(opcode);
  // MOV and MVN have no first operand; their Rn field must not be read as a source.
  d.value_rn = move_like ? kNoRegister : rn;
  const ValueOp op = value_op_of(opcode);
  // Where the value cannot be followed, value_op stays unset and only the operand's register and
  // shift type are noted.
  if (op == ValueOp::none || unfollowed) {
    d.value_rm = operand.rm;
    d.value_shift = operand.immediate ? 0 : operand.shift;
  } else {
    d.value_op = op;
    if (operand.immediate) {
      d.value_imm = s32(operand.value);
    } else {
      d.value_rm = operand.rm;
      d.value_shift = operand.shift;
      d.value_shift_amount = operand.amount;
    }
  }

  if (rd != 15) return;
  // With the S bit, a write to PC also restores the status register from its saved copy, which is
  // the way out of an exception.
  if (s) {
    d.flow = FlowKind::exception_return;
  } else if (opcode == alu::mov && !operand.immediate && (w & 0xFFF) == 0x00E) {
    d.flow = FlowKind::return_;
  } else {
    d.flow = FlowKind::indirect_branch;
    // Matches ADD PC, PC, Rm, LSL #2. The 0x10 in bits 11 to 4 is a shift amount of 2 with type
    // LSL, so Rm counts words, the size of one ARM instruction.
    if (opcode == alu::add && rn == 15 && !bit(w, 25) && bits(w, 11, 4) == 0x10 && operand.rm != 15) {
      d.table_shape = TableShape::add_pc;
      d.target_register = operand.rm;
    }
  }
  if (opcode != alu::mov && opcode != alu::add && opcode != alu::sub) d.irregular = true;
}

void decode_extra_transfer(DecodedInstruction& d, bool armv5) {
  const u32 w = d.raw;
  const bool p = bit(w, 24), u = bit(w, 23), imm_form = bit(w, 22), wb = bit(w, 21), l = bit(w, 20);
  const u8 rn = u8(bits(w, 19, 16)), rd = u8(bits(w, 15, 12));
  const u32 sh = bits(w, 6, 5);
  // The doubleword forms sit in the space where the load bit is clear: type 2 is LDRD and type 3
  // is STRD, so the direction comes from the type and not from that bit.
  const bool doubleword = !l && sh >= 2;
  // Post-indexed forms update the base whatever the writeback bit says.
  const bool writes_back = !p || wb;
  u8 width = 2;
  bool signed_load = false, load = l;
  if (l) {
    width = sh == 2 ? 1 : 2;
    signed_load = sh >= 2;
  } else if (doubleword) {
    width = 8;
    load = sh == 2;
  }
  // The eight-bit offset is split around the type bits: a high part of 1 and a low part of 4 make
  // 0x14.
  const u32 imm = (bits(w, 11, 8) << 4) | bits(w, 3, 0);
  const bool pc_relative = rn == 15 && p && !wb && imm_form;
  // The PC reads as the instruction's address plus 8. The sum is unsigned, so a negative offset
  // works by wrapping.
  const u32 literal_address = d.address + 8 + (u ? imm : u32(-s32(imm)));

  if (writes_back && rn == 15) return set_undefined(d, "writeback to PC");
  // In the register form the high offset field must be zero, and PC cannot be the offset register.
  if (!imm_form && (bits(w, 11, 8) != 0 || bits(w, 3, 0) == 15))
    return set_undefined(d, "invalid extra transfer offset");
  if (doubleword && !armv5) return set_undefined(d, "LDRD/STRD on ARMv4T");
  // A doubleword uses Rd and the register after it, so Rd must be even. It cannot be 14 either, as
  // the second register would then be PC.
  if (doubleword && (rd & 1)) return set_undefined(d, "LDRD/STRD with an odd register");
  if (doubleword && rd == 14) return set_undefined(d, "LDRD/STRD with PC");
  if (load && rd == 15)
    return set_undefined_pc_load(d, "a halfword, signed or doubleword load into PC", pc_relative, literal_address,
                                 width);

  d.access = true;
  d.load = load;
  d.width = width;
  d.signed_load = signed_load;
  d.pre_index = p;
  d.writeback = writes_back;
  d.add_offset = u;
  d.base = rn;
  d.data_register = rd;
  if (imm_form) {
    d.offset = u ? s32(imm) : -s32(imm);
  } else {
    d.offset_register = u8(bits(w, 3, 0));
  }
  if (load) {
    d.writes |= reg_bit(rd);
    // The second register of the pair is written as well: LDRD into R4 also changes R5.
    if (width == 8) d.writes |= reg_bit(rd + 1);
  }
  if (writes_back) d.writes |= reg_bit(rn);
  if (load && pc_relative) {
    d.literal = true;
    d.literal_address = literal_address;
    d.literal_width = width;
  }
}

void decode_single_transfer(DecodedInstruction& d) {
  const u32 w = d.raw;
  const bool reg_form = bit(w, 25);
  const bool p = bit(w, 24), u = bit(w, 23), byte = bit(w, 22), wb = bit(w, 21), l = bit(w, 20);
  const u8 rn = u8(bits(w, 19, 16)), rd = u8(bits(w, 15, 12));
  const bool writes_back = !p || wb;
  const u8 width = byte ? 1 : 4;
  const u32 imm = bits(w, 11, 0);
  const bool pc_relative = rn == 15 && p && !wb && !reg_form;
  const u32 literal_address = d.address + 8 + (u ? imm : u32(-s32(imm)));

  if (writes_back && rn == 15) return set_undefined(d, "writeback to PC");
  // Post-indexed with the writeback bit set is the user-mode form, which like a byte load cannot
  // target PC.
  if (l && rd == 15 && (byte || (!p && wb)))
    return set_undefined_pc_load(d, "a byte or user-mode load into PC", pc_relative, literal_address, width);

  d.access = true;
  d.load = l;
  d.width = width;
  d.pre_index = p;
  d.writeback = writes_back;
  d.add_offset = u;
  d.base = rn;
  d.data_register = rd;
  if (reg_form) {
    d.offset_register = u8(bits(w, 3, 0));
    d.offset_shift = u8(bits(w, 6, 5));
    u8 amount = u8(bits(w, 11, 7));
    // As in the data-processing operands, an encoded 0 means 32 for LSR and ASR. Type 3 with 0 is
    // RRX and keeps its 0.
    if (amount == 0 && (d.offset_shift == 1 || d.offset_shift == 2)) amount = 32;
    d.offset_shift_amount = amount;
  } else {
    d.offset = u ? s32(imm) : -s32(imm);
  }
  if (l) d.writes |= reg_bit(rd);
  if (writes_back) d.writes |= reg_bit(rn);
  if (l && pc_relative) {
    d.literal = true;
    d.literal_address = literal_address;
    d.literal_width = width;
  }
  if (l && rd == 15) {
    // The condition is masked out. The pattern is LDR PC, [SP], #4, a pop of the return address.
    if ((w & 0x0FFFFFFF) == 0x049DF004) {
      d.flow = FlowKind::return_;
    } else {
      d.flow = FlowKind::indirect_branch;
      // Matches LDR PC, [PC, Rm, LSL #2], a jump through a table of words indexed by Rm.
      if ((w & 0x0FFFFFF0) == 0x079FF100) {
        d.table_shape = TableShape::ldr_pc;
        d.target_register = u8(bits(w, 3, 0));
      }
    }
  }
}

void decode_block_transfer(DecodedInstruction& d) {
  const u32 w = d.raw;
  const bool p = bit(w, 24), u = bit(w, 23), s = bit(w, 22), wb = bit(w, 21), l = bit(w, 20);
  const u8 rn = u8(bits(w, 19, 16));
  const u16 list = u16(w & 0xFFFF);
  if (list == 0) return set_undefined(d, "empty register list");
  if (rn == 15) return set_undefined(d, "block transfer with PC as base");
  const s32 n = popcount16(list);
  d.access = true;
  d.block = true;
  d.load = l;
  d.base = rn;
  d.register_list = list;
  d.pre_index = p;
  d.writeback = wb;
  d.add_offset = u;
  // The distance from the base to the lowest address transferred. For three registers it is 0 for
  // increment after, 4 for increment before, -12 for decrement before and -8 for decrement after.
  d.offset = u ? (p ? 4 : 0) : (p ? -4 * n : 4 - 4 * n);
  if (l) d.writes |= list;
  if (wb) d.writes |= reg_bit(rn);
  if (l && (list & reg_bit(15))) {
    // When PC is in the list, the S bit restores the status register too.
    if (s) {
      d.flow = FlowKind::exception_return;
    } else if (rn == 13 || rn == 11) {
      d.flow = FlowKind::return_;
    } else {
      d.flow = FlowKind::indirect_branch;
    }
    if ((rn != 13 && rn != 11) || (s && rn != 13)) d.irregular = true;
  }
}

// MRS, MSR, BX and BLX; false when the word is none of them.
bool decode_status_or_exchange(DecodedInstruction& d, bool armv5) {
  const u32 w = d.raw;
  const u8 rd = u8(bits(w, 15, 12));
  // The mask leaves out the condition, the destination and bit 22, so reads of the current and of
  // the saved status register both match.
  if ((w & 0x0FBF0FFF) == 0x010F0000) {  // MRS
    if (rd == 15) {
      set_undefined(d, "invalid PC destination");
      return true;
    }
    d.writes = reg_bit(rd);
    return true;
  }
  if ((w & 0x0FB0FFF0) == 0x0120F000) {  // MSR register
    // Bit 22 selects the saved status register. Writing that one changes neither the current flags
    // nor the current mode, so nothing is recorded.
    if (!bit(w, 22)) {
      d.sets_flags = bit(w, 19);
      d.writes_control = bit(w, 16);
    }
    return true;
  }
  if ((w & 0x0FFFFFF0) == 0x012FFF10) {  // BX
    const u8 rm = u8(w & 15);
    // PC reads as the address plus 8, so this exchange has a fixed target.
    if (rm == 15) {
      d.flow = FlowKind::branch;
      d.target = d.address + 8;
    } else if (rm == 14) {
      d.flow = FlowKind::return_;
    } else {
      d.flow = FlowKind::indirect_branch;
      d.target_register = rm;
    }
    return true;
  }
  if ((w & 0x0FFFFFF0) == 0x012FFF30) {
    if (!armv5) {
      set_undefined(d, "BLX register on ARMv4T");
      return true;
    }
    d.flow = FlowKind::indirect_call;
    d.target_register = u8(w & 15);
    d.writes = reg_bit(14);
    return true;
  }
  return false;
}

// CLZ, BKPT, the saturating arithmetic and the halfword multiplies.
void decode_miscellaneous(DecodedInstruction& d, bool armv5) {
  const u32 w = d.raw;
  const u8 rd = u8(bits(w, 15, 12));
  // The exchanges and status transfers are tried first. True means the record is finished, even
  // when it was finished as undefined.
  if (decode_status_or_exchange(d, armv5)) return;
  if ((w & 0x0FFF0FF0) == 0x016F0F10) {
    if (!armv5) return set_undefined(d, "CLZ on ARMv4T");
    if (rd == 15) return set_undefined(d, "invalid PC destination");
    d.writes = reg_bit(rd);
    return;
  }
  if ((w & 0x0FF000F0) == 0x01200070) {
    if (!armv5) return set_undefined(d, "BKPT on ARMv4T");
    // BKPT is valid only with the always condition.
    if (d.cond != condition::al) return set_undefined(d, "conditional BKPT");
    d.flow = FlowKind::trap;
    return;
  }
  if (bits(w, 27, 23) == 0x02 && !bit(w, 20) && bits(w, 7, 4) == 5 && bits(w, 11, 8) == 0) {
    if (!armv5) return set_undefined(d, "saturating arithmetic on ARMv4T");
    if (rd == 15) return set_undefined(d, "invalid PC destination");
    d.writes = reg_bit(rd);
    return;
  }
  if ((w & 0x0F900090) == 0x01000080) {
    if (!armv5) return set_undefined(d, "halfword multiply on ARMv4T");
    const u8 high = u8(bits(w, 19, 16));
    // The long accumulate form writes a register pair. The others write just the register in bits
    // 19 to 16, since bits 15 to 12 name an operand there.
    if (bits(w, 22, 21) == 2) {
      if (high == 15 || rd == 15) return set_undefined(d, "invalid PC destination");
      d.writes = u16(reg_bit(high) | reg_bit(rd));
    } else {
      if (high == 15) return set_undefined(d, "invalid PC destination");
      d.writes = reg_bit(high);
    }
    return;
  }
  set_undefined(d, "miscellaneous space");
}

void decode_multiply_or_swap(DecodedInstruction& d) {
  const u32 w = d.raw;
  const u8 high = u8(bits(w, 19, 16)), rd = u8(bits(w, 15, 12)), rm = u8(w & 15);
  // Bit 24 tells the multiplies from the swaps that share this space.
  if (!bit(w, 24)) {
    const u32 op = bits(w, 23, 21);
    if (op == 2 || op == 3) return set_undefined(d, "multiply opcode");
    // Opcodes 0 and 1 have a 32-bit result in bits 19 to 16. From 4 on the result is 64 bits wide
    // and fills two registers.
    if (op < 2) {
      if (high == 15) return set_undefined(d, "invalid PC destination");
      d.writes = reg_bit(high);
    } else {
      if (high == 15 || rd == 15) return set_undefined(d, "invalid PC destination");
      d.writes = u16(reg_bit(high) | reg_bit(rd));
    }
    d.sets_flags = bit(w, 20);
    return;
  }
  if (bit(w, 23) || bit(w, 21) || bit(w, 20) || bits(w, 11, 8) != 0) return set_undefined(d, "extra load/store space");
  if (rd == 15) return set_undefined(d, "invalid PC destination");
  if (high == 15 || rm == 15) return set_undefined(d, "SWP with PC");
  d.access = true;
  // A swap reads and writes the same address. It is recorded as a load with the swap flag, so code
  // that looks for stores has to test that flag as well.
  d.load = true;
  d.swap = true;
  d.base = high;
  d.data_register = rd;
  d.width = bit(w, 22) ? 1 : 4;
  d.writes = reg_bit(rd);
}

void decode_coprocessor(DecodedInstruction& d) {
  const u32 w = d.raw;
  d.coprocessor = true;
  d.cp_number = u8(bits(w, 11, 8));
  if (bits(w, 27, 25) == 6) {  // LDC, STC, MCRR, MRRC
    d.cp_crn = u8(bits(w, 15, 12));
    const u8 rn = u8(bits(w, 19, 16));
    const bool p = bit(w, 24), wb = bit(w, 21);
    if (!p || wb) {
      if (rn == 15) {
        // set_undefined clears the coprocessor fields, so they are copied first and put back.
        const DecodedInstruction kept = d;
        set_undefined(d, "invalid PC destination");
        d.coprocessor = true;
        d.cp_number = kept.cp_number;
        d.cp_crn = kept.cp_crn;
        return;
      }
      d.writes = reg_bit(rn);
    }
    return;
  }
  d.cp_crn = u8(bits(w, 19, 16));
  d.cp_crm = u8(bits(w, 3, 0));
  d.cp_opcode2 = u8(bits(w, 7, 5));
  // With bit 4 clear this is a coprocessor operation with a four-bit opcode. With it set, bit 20
  // is the direction of a register transfer and the opcode has only three bits.
  if (!bit(w, 4)) {
    d.cp_opcode1 = u8(bits(w, 23, 20));
    return;
  }
  d.cp_opcode1 = u8(bits(w, 23, 21));
  d.cp_to_arm = bit(w, 20);
  d.cp_register = u8(bits(w, 15, 12));
  d.cp_register_transfer = true;
  if (d.cp_to_arm) {
    // A transfer to register 15 goes into the condition flags and leaves PC alone.
    if (d.cp_register == 15) {
      d.sets_flags = true;
    } else {
      d.writes = reg_bit(d.cp_register);
    }
  }
}

void decode_arm(DecodedInstruction& d, bool armv5) {
  const u32 w = d.raw;
  d.cond = u8(w >> 28);
  // From ARMv5 on, this value no longer is a condition but opens a space of unconditional
  // instructions. Those that are accepted get the condition al, so ends_flow and others see them
  // as always executed.
  if (d.cond == condition::nv) {
    if (!armv5) return set_undefined(d, "condition 0xF on ARMv4T");
    if (bits(w, 27, 25) == 5) {
      d.cond = condition::al;
      d.flow = FlowKind::call;
      // Bit 24 adds a halfword, since a Thumb target may lie between two words: with an offset of
      // 0 at 0x1000 the target is 0x1008, or 0x100A with the bit set.
      d.target = d.address + 8 + u32(sign_extend(bits(w, 23, 0), 24) * 4) + (u32{bit(w, 24)} << 1);
      d.target_thumb = true;
      d.writes = reg_bit(14);
      return;
    }
    // The PLD prefetch hint. It changes no register, so no access or write is recorded.
    if ((w & 0x0D70F000) == 0x0550F000 && !(bit(w, 25) && bit(w, 4))) {
      d.cond = condition::al;
      return;
    }
    return set_undefined(d, "unconditional space");
  }
  switch (bits(w, 27, 25)) {
    case 0: {
      const u32 low = bits(w, 7, 4);
      // The order matters: 9 in bits 7 to 4 also has bits 7 and 4 set, so it would be taken for an
      // extra transfer if that test came first. Both must precede the data-processing default,
      // which does not check these bits.
      if (low == 9) return decode_multiply_or_swap(d);
      if (bit(w, 7) && bit(w, 4)) return decode_extra_transfer(d, armv5);
      if (bits(w, 24, 23) == 2 && !bit(w, 20)) return decode_miscellaneous(d, armv5);
      return decode_data_processing(d);
    }
    case 1:
      if ((w & 0x0FB0F000) == 0x0320F000) {  // MSR immediate
        if (!bit(w, 22)) {
          d.sets_flags = bit(w, 19);
          d.writes_control = bit(w, 16);
        }
        return;
      }
      if ((w & 0x0FB00000) == 0x03000000) return set_undefined(d, "MOVW/MOVT space on ARMv5");
      // The four compare opcodes without the S bit are no compares, and must not reach
      // decode_data_processing.
      if ((w & 0x01900000) == 0x01000000) return set_undefined(d, "miscellaneous space");
      return decode_data_processing(d);
    case 2: return decode_single_transfer(d);
    case 3:
      if (bit(w, 4)) return set_undefined(d, "media space on ARMv5");
      return decode_single_transfer(d);
    case 4: return decode_block_transfer(d);
    case 5:
      d.flow = bit(w, 24) ? FlowKind::call : FlowKind::branch;
      // The signed offset counts words from the address plus 8: 0xFFFFFE at 0x1000 is -8 bytes, a
      // branch to itself.
      d.target = d.address + 8 + u32(sign_extend(bits(w, 23, 0), 24) * 4);
      if (bit(w, 24)) d.writes = reg_bit(14);
      return;
    case 6: return decode_coprocessor(d);
    default:
      if (bit(w, 24)) {
        d.flow = FlowKind::swi;
        // Takes the upper byte of the 24-bit comment field: 0xEF060000 gives 6.
        d.swi_number = bits(w, 23, 16);
        return;
      }
      return decode_coprocessor(d);
  }
}

[[noreturn]] void fail_outside(u64 count, u64 offset, u64 length) {
  fail("read of {} bytes at 0x{:x} is outside a {}-byte buffer", count, offset, length);
}

}  // namespace

void decode_shifter_operand(u32 word, ShifterOperand& operand, bool& unfollowed) {
  // Both outputs are reset first, so a reused operand carries nothing over from an earlier word.
  operand = ShifterOperand{};
  unfollowed = false;
  if (bit(word, 25)) {
    const u32 rotate = bits(word, 11, 8) * 2;
    const u32 imm = word & 0xFF;
    operand.immediate = true;
    // The eight bits are rotated right by twice the four-bit field: 0x4FF in the low twelve bits
    // is 0xFF rotated by 8, 0xFF000000. A rotation of 0 is kept apart because the left shift would
    // be by 32.
    operand.value = rotate == 0 ? imm : (imm >> rotate) | (imm << (32 - rotate));
    return;
  }
  operand.rm = u8(word & 15);
  operand.shift = u8(bits(word, 6, 5));
  if (bit(word, 4)) {
    operand.by_register = true;
    operand.rs = u8(bits(word, 11, 8));
    // The amount is in a register and unknown at decode time.
    unfollowed = true;
    return;
  }
  u8 amount = u8(bits(word, 11, 7));
  if (amount == 0 && (operand.shift == 1 || operand.shift == 2)) amount = 32;
  // RRX shifts the carry flag in, which is not known here either.
  if (amount == 0 && operand.shift == 3) unfollowed = true;  // RRX
  operand.amount = amount;
}

void decode_instruction(DecodedInstruction& out, ByteSpan bytes, u32 base, u32 address, bool thumb, bool armv5) {
  if (address < base) fail("decode at 0x{:08x} is below its image at 0x{:08x}", address, base);
  if (thumb && (address & 1)) fail("Thumb decode at odd 0x{:08x}", address);
  if (!thumb && (address & 3)) fail("ARM decode at unaligned 0x{:08x}", address);
  const u64 offset = u64(address) - base;
  const u64 count = thumb ? 2 : 4;
  // The first test keeps the subtraction in the second from wrapping when the address lies past
  // the end.
  if (offset > bytes.size() || bytes.size() - offset < count) fail_outside(count, offset, bytes.size());
  // Cleared only after the checks have passed, so a refused address leaves the caller's record as
  // it was.
  out = DecodedInstruction{};
  out.address = address;
  out.thumb = thumb;
  if (thumb) {
    // Size and raw are set before decoding because the helpers read them back; a BL or BLX pair
    // then raises the size to 4.
    out.size = 2;
    out.raw = le16(bytes.data() + offset);
    decode_thumb(out, bytes, offset, armv5);
  } else {
    out.size = 4;
    out.raw = le32(bytes.data() + offset);
    decode_arm(out, armv5);
  }
}

}  // namespace mvale
