/*
 * Decodes an ARM or Thumb instruction word a second time into an InstructionRecord, then checks
 * that record against the decoder's own DecodedInstruction. lower_instruction takes state,
 * address, size and raw bits from the decoder, and a Lowerer works out the operands from the raw
 * bits through arm() or thumb(). Encodings it does not accept become records of class undefined
 * with a reason. explain_decode_difference compares the two results field by field, using
 * record_writes for the register mask, and returns the first mismatch as text or an empty string
 * for agreement. class_traits is a separate lookup of broad properties by class.
 */
#include "arm/lowering.h"

#include <algorithm>
#include <array>
#include <format>

namespace mvale {
namespace {

// Field extraction of its own, so that this decoding stays independent of the explorer's.
inline u32 field(u32 word, int high, int low) { return (word >> low) & ((1u << (high - low + 1)) - 1); }
inline bool flag(u32 word, int n) { return (word >> n) & 1; }
// Moves the field's sign bit to bit 31 and shifts back arithmetically, so width must be 1 to 32.
// For example sext(0xFE, 8) gives -2.
inline s32 sext(u32 value, int width) { return s32(value << (32 - width)) >> (32 - width); }

using IC = InstructionClass;

// Fills one record in place through a reference. A method sets the fields its class uses and
// leaves the rest at their defaults, so the record has to be freshly constructed when lowering
// starts.
struct Lowerer {
  InstructionRecord& r;
  bool armv5;

  // Rebuilds the record from defaults plus its identity fields, because callers may refuse after
  // storing operands: extra() has already set rn and rd when it rejects an odd register. Callers
  // return straight after it so that nothing is written on top of the neutral record.
  void refuse(std::string_view reason) {
    InstructionRecord neutral;
    neutral.cond = r.cond;
    neutral.thumb = r.thumb;
    neutral.armv5 = r.armv5;
    neutral.address = r.address;
    neutral.size = r.size;
    neutral.raw = r.raw;
    neutral.instruction_class = IC::undefined;
    neutral.reason = reason;
    r = neutral;
  }

  void operand2(u32 w) {
    if (flag(w, 25)) {
      const u32 rot = field(w, 11, 8);
      const u32 imm8 = field(w, 7, 0);
      r.immediate = true;
      // The value alone cannot tell whether a rotation was encoded, so this is kept apart from
      // imm.
      r.imm_rotated = rot != 0;
      // The 8-bit value is rotated right by twice the 4-bit field: rot 4 with 0xFF gives
      // 0xFF000000. Zero needs its own branch, since a left shift by 32 is undefined in C++.
      r.imm = rot ? (imm8 >> (2 * rot)) | (imm8 << (32 - 2 * rot)) : imm8;
      return;
    }
    r.rm = u8(field(w, 3, 0));
    r.shift = u8(field(w, 6, 5));
    if (flag(w, 4)) {
      r.shift_by_register = true;
      r.rs = u8(field(w, 11, 8));
      // With a register-specified shift, PC reads as the instruction address plus 12, so the plus
      // 8 stored by arm() is replaced here.
      r.pc_value = r.address + 12;
      return;
    }
    const u32 amount = field(w, 11, 7);
    // A zero amount is plain only for LSL. ROR #0 encodes RRX, and LSR #0 and ASR #0 stand for a
    // shift by 32.
    if (amount == 0 && r.shift == 3) {
      r.rrx = true;
    } else if (amount == 0 && (r.shift == 1 || r.shift == 2)) {
      r.shift_amount = 32;
    } else {
      r.shift_amount = u8(amount);
    }
  }

  void data_processing(u32 w) {
    r.instruction_class = IC::data_processing;
    r.opcode = u8(field(w, 24, 21));
    // Words with opcode 8 to 11 and bit 20 clear never get here: arm() sends them to the status
    // and miscellaneous decoders or refuses them.
    r.sets_flags = flag(w, 20) || alu::is_compare(r.opcode);
    r.rn = u8(field(w, 19, 16));
    r.rd = u8(field(w, 15, 12));
    operand2(w);
  }

  void single(u32 w) {
    r.instruction_class = IC::single_transfer;
    r.pre_index = flag(w, 24);
    r.add_offset = flag(w, 23);
    r.width = flag(w, 22) ? 1 : 4;
    // Post-indexed transfers write the base back whatever bit 21 says; with bit 24 clear, bit 21
    // selects the user-mode access form instead.
    r.writeback = flag(w, 21) || !r.pre_index;
    r.load = flag(w, 20);
    r.rn = u8(field(w, 19, 16));
    r.rd = u8(field(w, 15, 12));
    // Bit 25 has the opposite sense to data processing: clear means a 12-bit immediate, set means
    // a shifted register.
    if (!flag(w, 25)) {
      r.imm = field(w, 11, 0);
      return;
    }
    r.register_offset = true;
    r.rm = u8(field(w, 3, 0));
    r.shift = u8(field(w, 6, 5));
    const u32 amount = field(w, 11, 7);
    if (amount == 0 && r.shift == 3) {
      r.rrx = true;
    } else if (amount == 0 && r.shift != 0) {
      r.shift_amount = 32;
    } else {
      r.shift_amount = u8(amount);
    }
  }

  // Halfword, signed and doubleword transfers, told apart by bits 6-5 and the load bit. Bits 6-5
  // cannot be 0 here, because arm() has already taken the pattern 1001 in bits 7-4 as a multiply
  // or swap.
  void extra(u32 w) {
    const u32 sh = field(w, 6, 5);
    const bool l = flag(w, 20);
    r.instruction_class = IC::single_transfer;
    r.pre_index = flag(w, 24);
    r.add_offset = flag(w, 23);
    r.writeback = flag(w, 21) || !r.pre_index;
    r.rn = u8(field(w, 19, 16));
    r.rd = u8(field(w, 15, 12));
    if (l) {
      r.load = true;
      // Among loads, 1 is LDRH, 2 is LDRSB and 3 is LDRSH.
      r.width = sh == 2 ? 1 : 2;
      r.signed_load = sh != 1;
    } else if (sh == 1) {
      r.width = 2;
    } else {
      // Doubleword transfers are encoded with the load bit clear, so bits 6-5 give the direction:
      // 2 is LDRD and 3 is STRD.
      if (!armv5) return refuse("LDRD/STRD on ARMv4T");
      // The pair is rd and rd + 1. Requiring an even rd keeps the second register within r15,
      // which record_writes relies on.
      if (r.rd & 1) return refuse("LDRD/STRD with an odd register");
      r.width = 8;
      r.load = sh == 2;
    }
    if (flag(w, 22)) {
      // The 8-bit offset is split around the opcode bits: 0xA in bits 11-8 and 0x4 in bits 3-0
      // give 0xA4.
      r.imm = (field(w, 11, 8) << 4) | field(w, 3, 0);
    } else {
      r.register_offset = true;
      r.rm = u8(field(w, 3, 0));
    }
  }

  // Decodes the space where a compare opcode appears without its flag-setting bit. Each test masks
  // out the operand bits, and a word that matches none of them is refused at the end.
  void miscellaneous(u32 w) {
    // The mask leaves out bit 22, so one test covers reads of both CPSR and SPSR.
    if ((w & 0x0FBF0FFF) == 0x010F0000) {
      r.instruction_class = IC::status_read;
      r.spsr = flag(w, 22);
      r.rd = u8(field(w, 15, 12));
      return;
    }
    if ((w & 0x0FB0FFF0) == 0x0120F000) {
      r.instruction_class = IC::status_write;
      r.spsr = flag(w, 22);
      r.field_mask = u8(field(w, 19, 16));
      r.rm = u8(field(w, 3, 0));
      return;
    }
    if ((w & 0x0FFFFFF0) == 0x012FFF10) {
      r.instruction_class = IC::branch_exchange;
      r.rm = u8(field(w, 3, 0));
      return;
    }
    if ((w & 0x0FFFFFF0) == 0x012FFF30) {
      if (!armv5) return refuse("BLX register on ARMv4T");
      r.instruction_class = IC::branch_link_exchange;
      r.rm = u8(field(w, 3, 0));
      return;
    }
    if ((w & 0x0FFF0FF0) == 0x016F0F10) {
      if (!armv5) return refuse("CLZ on ARMv4T");
      r.instruction_class = IC::count_leading_zeros;
      r.rd = u8(field(w, 15, 12));
      r.rm = u8(field(w, 3, 0));
      return;
    }
    if ((w & 0x0FF000F0) == 0x01200070) {
      if (!armv5) return refuse("BKPT on ARMv4T");
      r.instruction_class = IC::breakpoint;
      return;
    }
    if (field(w, 27, 23) == 2 && !flag(w, 20) && field(w, 7, 4) == 5 && field(w, 11, 8) == 0) {
      if (!armv5) return refuse("saturating arithmetic on ARMv4T");
      r.instruction_class = IC::saturating;
      // Bit 0 of this opcode selects subtraction and bit 1 doubles rn first: 0 is QADD, 1 QSUB, 2
      // QDADD and 3 QDSUB.
      r.opcode = u8(field(w, 22, 21));
      r.rd = u8(field(w, 15, 12));
      r.rn = u8(field(w, 19, 16));
      r.rm = u8(field(w, 3, 0));
      return;
    }
    if ((w & 0x0F900090) == 0x01000080) {
      if (!armv5) return refuse("halfword multiply on ARMv4T");
      // 0 is SMLAxy, 1 is SMLAWy or SMULWy, 2 is SMLALxy and 3 is SMULxy.
      const u32 op = field(w, 22, 21);
      r.rm = u8(field(w, 3, 0));
      r.rs = u8(field(w, 11, 8));
      r.x_top = flag(w, 5);
      r.y_top = flag(w, 6);
      if (op == 2) {
        r.instruction_class = IC::long_halfword_multiply;
        r.rd_hi = u8(field(w, 19, 16));
        r.rd_lo = u8(field(w, 15, 12));
        r.accumulate = true;
        return;
      }
      // Multiplies keep their destination in bits 19-16 and the accumulator in bits 15-12, the
      // reverse of the data-processing layout.
      r.rd = u8(field(w, 19, 16));
      if (op == 1) {
        r.instruction_class = IC::word_halfword_multiply;
        // In the word-by-halfword form bit 5 separates SMULW from SMLAW instead of choosing a half
        // of rm, so x_top carries no operand meaning for this class.
        r.accumulate = !flag(w, 5);
        r.rn = r.accumulate ? u8(field(w, 15, 12)) : 0;
        return;
      }
      r.instruction_class = IC::halfword_multiply;
      r.accumulate = op == 0;
      r.rn = r.accumulate ? u8(field(w, 15, 12)) : 0;
      return;
    }
    refuse("miscellaneous space");
  }

  // Bits 27-25 equal to 6 mean a memory transfer (LDC/STC). Otherwise bit 4 separates a register
  // transfer (MRC/MCR) from an internal operation (CDP).
  void coprocessor(u32 w) {
    r.instruction_class = IC::coprocessor;
    r.cp_number = u8(field(w, 11, 8));
    if (field(w, 27, 25) == 6) {
      // For a memory transfer cp_crn holds the coprocessor data register from bits 15-12; the
      // other two forms fill it from bits 19-16.
      r.cp_crn = u8(field(w, 15, 12));
      r.rn = u8(field(w, 19, 16));
      r.load = flag(w, 20);
      r.pre_index = flag(w, 24);
      r.add_offset = flag(w, 23);
      // Unlike single(), a clear bit 24 does not imply writeback here, since the unindexed form
      // leaves the base alone.
      r.writeback = flag(w, 21);
      r.imm = field(w, 7, 0) * 4;
      return;
    }
    r.cp_crn = u8(field(w, 19, 16));
    r.cp_crm = u8(field(w, 3, 0));
    r.cp_opcode2 = u8(field(w, 7, 5));
    if (!flag(w, 4)) {
      r.cp_opcode1 = u8(field(w, 23, 20));
      return;
    }
    // One bit narrower than in CDP, because bit 20 is the transfer direction here.
    r.cp_opcode1 = u8(field(w, 23, 21));
    r.cp_to_arm = flag(w, 20);
    r.cp_register_transfer = true;
    r.rd = u8(field(w, 15, 12));
  }

  // The ARMv5 unconditional space: BLX immediate and PLD.
  void unconditional(u32 w) {
    if (!armv5) return refuse("condition 0xF on ARMv4T");
    if (field(w, 27, 25) == 5) {
      // The 0xF in the condition bits is part of the opcode; the instruction itself runs
      // unconditionally, so the record says al.
      r.cond = condition::al;
      r.instruction_class = IC::branch_link;
      // Bit 24 supplies a halfword step, as the Thumb target need not be word aligned. At 0x1000
      // with a zero offset and bit 24 set, the target is 0x100A.
      r.target = r.address + 8 + u32(sext(field(w, 23, 0), 24) << 2) + (field(w, 24, 24) << 1);
      r.target_thumb = true;
      return;
    }
    // Accepts PLD with either offset kind and either sign. A register offset with bit 4 set is not
    // a PLD and falls through to the refusal.
    if ((w & 0x0D70F000) == 0x0550F000 && !(flag(w, 25) && flag(w, 4))) {
      r.cond = condition::al;
      r.instruction_class = IC::preload;
      return;
    }
    return refuse("unconditional space");
  }

  void multiply_or_swap(u32 w) {
    if (flag(w, 24)) {
      if (flag(w, 23) || flag(w, 21) || flag(w, 20) || field(w, 11, 8) != 0) return refuse("extra load/store space");
      r.instruction_class = IC::swap;
      r.rn = u8(field(w, 19, 16));
      r.rd = u8(field(w, 15, 12));
      r.rm = u8(field(w, 3, 0));
      r.width = flag(w, 22) ? 1 : 4;
      r.load = true;
      return;
    }
    const u32 op = field(w, 23, 21);
    // Values 0 and 1 are MUL and MLA, and 4 to 7 are the long multiplies; 2 and 3 name no multiply
    // on these CPUs.
    if (op == 2 || op == 3) return refuse("multiply opcode");
    r.sets_flags = flag(w, 20);
    r.rm = u8(field(w, 3, 0));
    r.rs = u8(field(w, 11, 8));
    if (op < 2) {
      r.instruction_class = IC::multiply;
      r.accumulate = op == 1;
      r.rd = u8(field(w, 19, 16));
      // Stored for MUL as well, where it is not an operand, so check accumulate before reading rn.
      r.rn = u8(field(w, 15, 12));
    } else {
      r.instruction_class = IC::long_multiply;
      r.signed_multiply = flag(w, 22);
      r.accumulate = flag(w, 21);
      r.rd_hi = u8(field(w, 19, 16));
      r.rd_lo = u8(field(w, 15, 12));
    }
  }

  void status_write_immediate(u32 w) {
    r.instruction_class = IC::status_write;
    r.spsr = flag(w, 22);
    r.field_mask = u8(field(w, 19, 16));
    r.immediate = true;
    // Already doubled here, so the rotation below uses it directly, unlike the raw field in
    // operand2.
    const u32 rot = field(w, 11, 8) * 2;
    const u32 imm8 = field(w, 7, 0);
    r.imm = rot ? (imm8 >> rot) | (imm8 << (32 - rot)) : imm8;
  }

  void block(u32 w) {
    // Tested before anything is filled in; later code can count on a block transfer having at
    // least one register.
    if ((w & 0xFFFF) == 0) return refuse("empty register list");
    r.instruction_class = IC::block_transfer;
    r.pre_index = flag(w, 24);
    r.add_offset = flag(w, 23);
    // Holds bit 22 as encoded. In a load whose list includes PC, the same bit means restoring CPSR
    // from SPSR, not a user-bank transfer.
    r.user_bank = flag(w, 22);
    r.writeback = flag(w, 21);
    r.load = flag(w, 20);
    r.rn = u8(field(w, 19, 16));
    r.register_list = u16(w & 0xFFFF);
  }

  // Routes on bits 27-25 after handling condition 0xF. Within a group the order of tests matters,
  // because the special encodings are carved out of the general data-processing pattern and must
  // be taken first.
  void arm() {
    const u32 w = r.raw;
    r.pc_value = r.address + 8;
    r.pc_aligned = r.address + 8;
    r.cond = u8(w >> 28);
    if (r.cond == condition::nv) return unconditional(w);
    switch (field(w, 27, 25)) {
      case 0:
        // The pattern 1001 also has bits 7 and 4 set, so it must be tested before the extra
        // transfers.
        if (field(w, 7, 4) == 9) return multiply_or_swap(w);
        if (flag(w, 7) && flag(w, 4)) return extra(w);
        if (field(w, 24, 23) == 2 && !flag(w, 20)) return miscellaneous(w);
        return data_processing(w);
      case 1:
        // MSR immediate also satisfies the broader miscellaneous test two steps below and would be
        // refused if that came first.
        if ((w & 0x0FB0F000) == 0x0320F000) return status_write_immediate(w);
        if ((w & 0x0FB00000) == 0x03000000) return refuse("MOVW/MOVT space on ARMv5");
        if ((w & 0x01900000) == 0x01000000) return refuse("miscellaneous space");
        return data_processing(w);
      case 2: return single(w);
      case 3:
        if (flag(w, 4)) return refuse("media space on ARMv5");
        return single(w);
      case 4: return block(w);
      case 5:
        r.instruction_class = flag(w, 24) ? IC::branch_link : IC::branch;
        // The offset counts words from address + 8: a field of 0xFFFFFE is -2, or -8 bytes, a
        // branch to itself.
        r.target = r.address + 8 + u32(sext(field(w, 23, 0), 24) << 2);
        return;
      case 6: return coprocessor(w);
      default:
        if (flag(w, 24)) {
          r.instruction_class = IC::software_interrupt;
          // The number is the top byte of the 24-bit field, so a field of 0x060000 gives 6.
          // swi_comment keeps the whole field.
          r.swi_number = field(w, 23, 16);
          r.swi_comment = field(w, 23, 0);
          return;
        }
        return coprocessor(w);
    }
  }

  // Rewrites the two-operand Thumb ALU forms as their ARM equivalents, with rd doubling as first
  // operand. Shifts become MOV with a register shift, NEG becomes RSB from zero, and MUL gets its
  // own class.
  void thumb_alu(u32 h) {
    using namespace alu;
    // Indexed by bits 9-6. Slot 13 is a filler that is never read, since MUL returns before the
    // lookup.
    static constexpr u8 kOpcode[16] = {and_, eor, mov, mov, mov, adc,  sbc, mov,
                                       tst,  rsb, cmp, cmn, orr, and_, bic, mvn};
    const u32 op = field(h, 9, 6);
    const u8 rd = u8(field(h, 2, 0)), rs = u8(field(h, 5, 3));
    r.sets_flags = true;
    if (op == 13) {
      r.instruction_class = IC::multiply;
      r.rd = rd;
      r.rm = rs;
      r.rs = rd;
      return;
    }
    r.instruction_class = IC::data_processing;
    r.opcode = kOpcode[op];
    r.rd = rd;
    r.rn = rd;
    r.rm = rs;
    switch (op) {
      case 2:
      case 3:
      case 4:
      case 7:
        // The shifted value is rd and the amount is rs: LSL r0, r1 becomes MOVS r0, r0, LSL r1.
        // The PC value needs no adjustment as in operand2, because these fields reach only r0 to
        // r7.
        r.rm = rd;
        r.rs = rs;
        r.shift_by_register = true;
        r.shift = u8(op == 2 ? 0 : op == 3 ? 1 : op == 4 ? 2 : 3);
        break;
      case 9:
        r.rn = rs;
        r.rm = 0;
        r.immediate = true;
        r.imm = 0;
        break;
      default: break;
    }
  }

  // Sets what the Thumb single transfers share: the offset is added before the access. The caller
  // fills in the immediate or offset register afterwards.
  void thumb_single(bool load, u8 width, bool signed_load, u8 rn, u8 rd) {
    r.instruction_class = IC::single_transfer;
    r.load = load;
    r.width = width;
    r.signed_load = signed_load;
    r.rn = rn;
    r.rd = rd;
    r.pre_index = true;
    r.add_offset = true;
  }

  // Shared by PUSH, POP, LDMIA and STMIA, which all update the base. The caller must reject an
  // empty list first.
  void thumb_block(bool load, u8 rn, u16 list, bool pre, bool add) {
    r.instruction_class = IC::block_transfer;
    r.load = load;
    r.rn = rn;
    r.register_list = list;
    r.pre_index = pre;
    r.add_offset = add;
    r.writeback = true;
  }

  void thumb_shift_immediate() {
    const u32 h = r.raw & 0xFFFF;
    const u8 lo0 = u8(field(h, 2, 0));
    const u8 lo3 = u8(field(h, 5, 3));
    r.instruction_class = IC::data_processing;
    r.opcode = alu::mov;
    r.sets_flags = true;
    r.rd = lo0;
    r.rm = lo3;
    r.shift = u8(field(h, 12, 11));
    const u32 amount = field(h, 10, 6);
    // Zero means 32 for LSR and ASR but no shift for LSL. The dispatcher keeps shift at 0 to 2
    // here, so no ROR or RRX case arises.
    r.shift_amount = u8(amount == 0 && r.shift != 0 ? 32 : amount);
  }

  void thumb_add_subtract() {
    const u32 h = r.raw & 0xFFFF;
    const u8 lo0 = u8(field(h, 2, 0));
    const u8 lo3 = u8(field(h, 5, 3));
    const u8 lo6 = u8(field(h, 8, 6));
    r.instruction_class = IC::data_processing;
    r.opcode = flag(h, 9) ? alu::sub : alu::add;
    r.sets_flags = true;
    r.rd = lo0;
    r.rn = lo3;
    // Bits 8-6 are either a 3-bit immediate or a register number: 0x1C48 has bit 10 set and is
    // ADDS r0, r1, #1.
    if (flag(h, 10)) {
      r.immediate = true;
      r.imm = lo6;
    } else {
      r.rm = lo6;
    }
  }

  void thumb_immediate() {
    const u32 h = r.raw & 0xFFFF;
    const u8 hi8 = u8(field(h, 10, 8));
    static constexpr u8 kOpcode[4] = {alu::mov, alu::cmp, alu::add, alu::sub};
    r.instruction_class = IC::data_processing;
    r.opcode = kOpcode[field(h, 12, 11)];
    r.sets_flags = true;
    r.rd = hi8;
    r.rn = r.opcode == alu::mov ? 0 : hi8;
    r.immediate = true;
    r.imm = field(h, 7, 0);
  }

  void thumb_high_register() {
    const u32 h = r.raw & 0xFFFF;
    const u32 op = field(h, 9, 8);
    // Bit 7 is the high bit of the destination, split off from bits 2-0: 0x4685 gives 8 + 5 = 13,
    // so it is MOV sp, r0.
    const u8 hd = u8(field(h, 2, 0) | (field(h, 7, 7) << 3));
    const u8 hm = u8(field(h, 6, 3));
    if (op == 3) {
      // In the branch forms bit 7 is the link bit, not part of a register number.
      if (flag(h, 7)) {
        if (!armv5) return refuse("BLX register on ARMv4T");
        r.instruction_class = IC::branch_link_exchange;
      } else {
        r.instruction_class = IC::branch_exchange;
      }
      r.rm = hm;
      return;
    }
    r.instruction_class = IC::data_processing;
    r.opcode = op == 0 ? alu::add : op == 1 ? alu::cmp : alu::mov;
    // CMP alone sets flags here; the high-register ADD and MOV leave them unchanged, unlike the
    // low-register forms.
    r.sets_flags = op == 1;
    r.rd = hd;
    r.rn = op == 2 ? 0 : hd;
    r.rm = hm;
  }

  void thumb_literal_load() {
    const u32 h = r.raw & 0xFFFF;
    const u8 hi8 = u8(field(h, 10, 8));
    // The base is recorded as r15. The effective address must be formed from pc_aligned, not
    // pc_value, as single_transfer_difference does.
    thumb_single(true, 4, false, 15, hi8);
    r.imm = field(h, 7, 0) * 4;
  }

  void thumb_register_offset() {
    const u32 h = r.raw & 0xFFFF;
    const u8 lo0 = u8(field(h, 2, 0));
    const u8 lo3 = u8(field(h, 5, 3));
    const u8 lo6 = u8(field(h, 8, 6));
    // Bits 11-9 in order: STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH. Hence loads start at 3,
    // and 3 and 7 are the signed ones.
    static constexpr u8 kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    const u32 op = field(h, 11, 9);
    thumb_single(op >= 3, kWidth[op], op == 3 || op == 7, lo3, lo0);
    r.register_offset = true;
    r.rm = lo6;
  }

  void thumb_immediate_offset() {
    const u32 h = r.raw & 0xFFFF;
    const u8 lo0 = u8(field(h, 2, 0));
    const u8 lo3 = u8(field(h, 5, 3));
    const bool byte = flag(h, 12);
    thumb_single(flag(h, 11), byte ? 1 : 4, false, lo3, lo0);
    // The 5-bit field is scaled by the access size, so it reaches 31 bytes for byte accesses and
    // 124 for words.
    r.imm = field(h, 10, 6) * (byte ? 1 : 4);
  }

  void thumb_halfword_offset() {
    const u32 h = r.raw & 0xFFFF;
    const u8 lo0 = u8(field(h, 2, 0));
    const u8 lo3 = u8(field(h, 5, 3));
    thumb_single(flag(h, 11), 2, false, lo3, lo0);
    r.imm = field(h, 10, 6) * 2;
  }

  void thumb_sp_relative() {
    const u32 h = r.raw & 0xFFFF;
    const u8 hi8 = u8(field(h, 10, 8));
    thumb_single(flag(h, 11), 4, false, 13, hi8);
    r.imm = field(h, 7, 0) * 4;
  }

  void thumb_address() {
    const u32 h = r.raw & 0xFFFF;
    const u8 hi8 = u8(field(h, 10, 8));
    r.instruction_class = IC::data_processing;
    r.rd = hi8;
    r.immediate = true;
    if (flag(h, 11)) {
      r.opcode = alu::add;
      r.rn = 13;
      r.imm = field(h, 7, 0) * 4;
    } else {
      r.opcode = alu::mov;
      // The PC-relative form is folded into a MOV of the finished address. At 0x1002 with a field
      // of 2, pc_aligned is 0x1004 and the result is 0x100C.
      r.imm = r.pc_aligned + field(h, 7, 0) * 4;
    }
  }

  void thumb_miscellaneous() {
    const u32 h = r.raw & 0xFFFF;
    const u32 sub = field(h, 11, 8);
    if (sub == 0) {
      r.instruction_class = IC::data_processing;
      // The adjustment is sign and magnitude, with bit 7 as the sign: 0xB082 subtracts 2 * 4 = 8
      // from SP.
      r.opcode = flag(h, 7) ? alu::sub : alu::add;
      r.rd = 13;
      r.rn = 13;
      r.immediate = true;
      r.imm = field(h, 6, 0) * 4;
      return;
    }
    if (sub == 4 || sub == 5) {
      // Bit 8 adds LR as bit 14 of the list, so 0xB510 gives 0x4010, r4 and LR. POP below maps the
      // same bit to PC, bit 15.
      const u16 list = u16(field(h, 7, 0) | (field(h, 8, 8) << 14));
      if (!list) return refuse("empty PUSH");
      // PUSH is a store that decrements before, and POP a load that increments after, both on r13.
      return thumb_block(false, 13, list, true, false);
    }
    if (sub == 12 || sub == 13) {
      const u16 list = u16(field(h, 7, 0) | (field(h, 8, 8) << 15));
      if (!list) return refuse("empty POP");
      return thumb_block(true, 13, list, false, true);
    }
    if (sub == 14) {
      if (!armv5) return refuse("BKPT on ARMv4T");
      r.instruction_class = IC::breakpoint;
      return;
    }
    return refuse("Thumb miscellaneous space");
  }

  void thumb_block() {
    const u32 h = r.raw & 0xFFFF;
    const u8 hi8 = u8(field(h, 10, 8));
    const u16 list = u16(field(h, 7, 0));
    if (!list) return refuse("empty LDMIA/STMIA");
    return thumb_block(flag(h, 11), hi8, list, false, true);
  }

  void thumb_conditional_branch() {
    const u32 h = r.raw & 0xFFFF;
    const u32 c = field(h, 11, 8);
    // Condition values 14 and 15 are not branches: 15 encodes SWI and 14 is refused.
    if (c == 15) {
      r.instruction_class = IC::software_interrupt;
      r.swi_number = field(h, 7, 0);
      r.swi_comment = field(h, 7, 0);
      return;
    }
    if (c == condition::al) return refuse("Thumb condition 0xE");
    r.instruction_class = IC::branch;
    r.cond = u8(c);
    // The offset counts halfwords from address + 4: a field of 0xFE is -4 bytes, a branch to
    // itself.
    r.target = r.pc_value + u32(sext(field(h, 7, 0), 8) * 2);
    r.target_thumb = true;
  }

  void thumb_branch() {
    const u32 h = r.raw & 0xFFFF;
    r.instruction_class = IC::branch;
    r.target = r.pc_value + u32(sext(field(h, 10, 0), 11) * 2);
    r.target_thumb = true;
  }

  void thumb_blx_suffix() {
    if (!armv5) return refuse("BLX suffix on ARMv4T");
    r.instruction_class = IC::lone_thumb_half;
  }

  // Joins the two halves of a long branch: the first halfword sits in the low half of raw and the
  // second in the high half.
  void thumb_branch_link() {
    const u32 h = r.raw & 0xFFFF;
    const u32 second = r.raw >> 16;
    // The first half gives the signed upper part and the second adds the low part in halfwords. At
    // 0x2000, 0xF000 then 0xF802 gives 0x2004 + 4 = 0x2008.
    const u32 sum = r.pc_value + u32(sext(field(h, 10, 0), 11) << 12) + (field(second, 10, 0) << 1);
    r.instruction_class = IC::branch_link;
    if (field(second, 15, 11) == 0x1D) {
      if (!armv5) return refuse("BLX immediate on ARMv4T");
      // BLX lands in ARM state, so the target is rounded down to a word boundary.
      r.target = sum & ~3u;
      r.target_thumb = false;
    } else {
      r.target = sum;
      r.target_thumb = true;
    }
  }

  // Dispatches on the top byte with ascending limits. Each test relies on the earlier ones having
  // returned, so the order must be kept.
  void thumb(u8 decoded_size) {
    const u32 top = (r.raw & 0xFFFF) >> 8;
    r.pc_value = r.address + 4;
    r.pc_aligned = (r.address + 4) & ~3u;
    if (top < 0x18) return thumb_shift_immediate();
    if (top < 0x20) return thumb_add_subtract();
    if (top < 0x40) return thumb_immediate();
    if (top < 0x44) return thumb_alu(r.raw & 0xFFFF);
    if (top < 0x48) return thumb_high_register();
    if (top < 0x50) return thumb_literal_load();
    if (top < 0x60) return thumb_register_offset();
    if (top < 0x80) return thumb_immediate_offset();
    if (top < 0x90) return thumb_halfword_offset();
    if (top < 0xA0) return thumb_sp_relative();
    if (top < 0xB0) return thumb_address();
    if (top < 0xC0) return thumb_miscellaneous();
    if (top < 0xD0) return thumb_block();
    if (top < 0xE0) return thumb_conditional_branch();
    if (top < 0xE8) return thumb_branch();
    if (top < 0xF0) return thumb_blx_suffix();
    // A prefix counts as a full branch only if the decoder took four bytes. Otherwise it is a lone
    // half, as is a suffix from 0xF8 upwards.
    if (top < 0xF8 && decoded_size == 4) return thumb_branch_link();
    r.instruction_class = IC::lone_thumb_half;
  }
};

}  // namespace

InstructionRecord lower_instruction(const DecodedInstruction& decoded, bool armv5) {
  InstructionRecord r;
  r.cond = decoded.cond;
  r.thumb = decoded.thumb;
  r.armv5 = armv5;
  r.address = decoded.address;
  r.size = decoded.size;
  r.raw = decoded.raw;
  // The decoder's refusal is copied without lowering the word, so an "undefined" mismatch can only
  // mean that this code refused a word the decoder accepted.
  if (decoded.flow == FlowKind::undefined) {
    r.instruction_class = InstructionClass::undefined;
    r.reason = decoded.reason;
    return r;
  }
  // Drops the decoder's condition so that the later comparison tests something: arm() reads it
  // from the word, and Thumb keeps al except in conditional branches.
  r.cond = condition::al;
  Lowerer lowerer{r, armv5};
  if (decoded.thumb) {
    lowerer.thumb(decoded.size);
  } else {
    lowerer.arm();
  }
  return r;
}

const ClassTraits& class_traits(InstructionClass instruction_class) {
  // Relies on undefined being the last enumerator; a class placed after it would be left out of
  // the table.
  static constexpr size_t kClasses = size_t(IC::undefined) + 1;
  static constexpr std::array<ClassTraits, kClasses> kTraits = [] {
    std::array<ClassTraits, kClasses> t{};
    for (const IC c : {IC::data_processing, IC::multiply, IC::long_multiply, IC::halfword_multiply,
                       IC::word_halfword_multiply, IC::long_halfword_multiply, IC::saturating, IC::count_leading_zeros})
      t[size_t(c)].arithmetic = true;
    for (const IC c : {IC::single_transfer, IC::block_transfer, IC::swap}) t[size_t(c)].memory = true;
    for (const IC c : {IC::branch_link, IC::branch_link_exchange}) t[size_t(c)].links = true;
    for (const IC c : {IC::status_write, IC::software_interrupt, IC::breakpoint, IC::coprocessor, IC::lone_thumb_half,
                       IC::undefined})
      t[size_t(c)].system = true;
    return t;
  }();
  // A value beyond the table is clamped to the entry for undefined.
  return kTraits[std::min(size_t(instruction_class), kClasses - 1)];
}

// Returns a mask with bit n set for each register rn written. A branch's change of PC is not
// counted, while an instruction naming r15 as its destination or in a loaded list does set bit 15.
u16 record_writes(const InstructionRecord& r) {
  auto bit_of = [](u32 reg) { return u16(1u << (reg & 15)); };
  switch (r.instruction_class) {
    case IC::data_processing: return alu::is_compare(r.opcode) ? 0 : bit_of(r.rd);
    case IC::long_multiply:
    case IC::long_halfword_multiply: return u16(bit_of(r.rd_hi) | bit_of(r.rd_lo));
    case IC::single_transfer: {
      u16 m = 0;
      if (r.load) {
        m |= bit_of(r.rd);
        if (r.width == 8) m |= bit_of(r.rd + 1u);
      }
      if (r.writeback) m |= bit_of(r.rn);
      return m;
    }
    case IC::block_transfer: {
      u16 m = r.load ? r.register_list : 0;
      // The base joins the list: LDMIA r0!, {r1, r2} gives 0x0006 | 0x0001 = 0x0007.
      if (r.writeback) m |= bit_of(r.rn);
      return m;
    }
    case IC::branch_link:
    case IC::branch_link_exchange: return bit_of(14);
    case IC::multiply:
    case IC::halfword_multiply:
    case IC::word_halfword_multiply:
    case IC::saturating:
    case IC::count_leading_zeros:
    case IC::swap:
    case IC::status_read: return bit_of(r.rd);
    default: return 0;
  }
}

namespace {

std::string coprocessor_difference(const DecodedInstruction& d, const InstructionRecord& r) {
  if (!d.coprocessor || d.cp_number != r.cp_number) return "coprocessor";
  if (d.cp_register_transfer != r.cp_register_transfer || d.cp_crn != r.cp_crn) return "coprocessor form";
  if (r.cp_register_transfer) {
    // MRC with r15 as destination writes the condition flags instead of PC, so the decoder must
    // report flag setting in exactly that case.
    const bool mrc_to_pc = r.cp_to_arm && r.rd == 15;
    if (d.cp_to_arm != r.cp_to_arm || d.cp_register != r.rd || d.cp_crm != r.cp_crm || d.cp_opcode1 != r.cp_opcode1 ||
        d.cp_opcode2 != r.cp_opcode2 || d.sets_flags != mrc_to_pc)
      return "coprocessor transfer";
  }
  return {};
}

std::string single_transfer_difference(const DecodedInstruction& d, const InstructionRecord& r) {
  if (!d.access || d.load != r.load || d.width != r.width || d.base != r.rn || d.data_register != r.rd)
    return "single transfer";
  if (d.writeback != r.writeback || d.pre_index != r.pre_index || d.signed_load != r.signed_load)
    return "addressing mode or sign";
  if ((d.offset_register != kNoRegister) != r.register_offset) return "offset register";
  // Folds the direction into the sign, so a subtracted 4 compares as -4. An offset of zero matches
  // whichever way the direction bit points.
  const s32 signed_offset = r.add_offset ? s32(r.imm) : -s32(r.imm);
  if (r.register_offset) {
    // The decoder side has no RRX field in this comparison, so it is derived from ROR with amount
    // 0. A real LSR or ASR by 32 is held as 32 and cannot be confused with it.
    const bool d_rrx = d.offset_shift == 3 && d.offset_shift_amount == 0;
    if (d.offset_register != r.rm || d.add_offset != r.add_offset || d.offset_shift != r.shift ||
        d.offset_shift_amount != r.shift_amount || d_rrx != r.rrx)
      return "register offset";
  } else if (d.offset != signed_offset) {
    return "immediate offset";
  }
  // Checked when the decoder claims a literal. The unsigned addition wraps, so negative offsets
  // work too.
  if (d.literal && (d.literal_width != r.width || d.literal_address != r.pc_aligned + u32(signed_offset)))
    return "literal";
  return {};
}

std::string block_transfer_difference(const DecodedInstruction& d, const InstructionRecord& r) {
  if (!d.block || d.load != r.load || d.base != r.rn || d.register_list != r.register_list) return "block transfer";
  const s32 n = __builtin_popcount(r.register_list);
  const s32 pre = r.pre_index ? 1 : 0;
  // Offset of the lowest address touched, relative to the base: 0 for increment after, 4 for
  // increment before. With three registers, decrement before gives -12 and decrement after gives
  // -8.
  const s32 lowest = r.add_offset ? 4 * pre : (1 - pre - n) * 4;
  if (d.pre_index != r.pre_index || d.writeback != r.writeback || d.offset != lowest) return "block start or writeback";
  return {};
}

// The flow and operands of the classes without registers of their own to compare.
std::string flow_difference(const DecodedInstruction& d, const InstructionRecord& r) {
  switch (r.instruction_class) {
    case IC::swap:
      if (!d.swap || d.base != r.rn || d.data_register != r.rd || d.width != r.width) return "swap";
      return {};
    case IC::branch:
      if (d.flow != FlowKind::branch || d.target != r.target || d.target_thumb != r.target_thumb)
        return "branch target";
      return {};
    case IC::branch_link: {
      // A call of a case helper is the switch it performs; a Thumb BL can be a far jump.
      const bool switch_call = d.flow == FlowKind::indirect_branch && d.table_shape == TableShape::case_helper;
      const bool far_jump = d.flow == FlowKind::branch && d.thumb;
      // Whichever flow is accepted, the target and its state must still match the ones computed
      // from the raw bits.
      if ((d.flow != FlowKind::call && !switch_call && !far_jump) || d.target != r.target ||
          d.target_thumb != r.target_thumb)
        return "call target";
      return {};
    }
    case IC::branch_exchange:
      // The word does not show whether BX is a return, a jump or a call, so any of these readings
      // is accepted.
      if (d.flow != FlowKind::branch && d.flow != FlowKind::indirect_branch && d.flow != FlowKind::indirect_call &&
          d.flow != FlowKind::return_)
        return "bx flow";
      return {};
    case IC::branch_link_exchange:
      if (d.flow != FlowKind::indirect_call) return "blx flow";
      return {};
    case IC::status_write: {
      // Mask bit 0 selects the control byte and bit 3 the flags. A write to SPSR changes neither
      // in the current status, so both are expected false.
      const bool control = !r.spsr && (r.field_mask & 1);
      const bool flags = !r.spsr && (r.field_mask & 8);
      if (d.writes_control != control) return "status register control";
      if (d.sets_flags != flags) return "status register flags";
      return {};
    }
    case IC::software_interrupt:
      if (d.flow != FlowKind::swi || d.swi_number != r.swi_number) return "swi";
      return {};
    case IC::breakpoint:
      if (d.flow != FlowKind::trap) return "trap";
      return {};
    default: return {};
  }
}

}  // namespace

// Returns the first difference found, or an empty string when the results agree. Checks run from
// general to specific, since operand fields mean something only once both sides accept the
// instruction.
std::string explain_decode_difference(const DecodedInstruction& d, const InstructionRecord& r) {
  const bool d_undefined = d.flow == FlowKind::undefined;
  const bool r_undefined = r.instruction_class == IC::undefined;
  if (d_undefined != r_undefined) return "undefined";
  if (d_undefined) return {};
  if (d.size != r.size) return "size";
  if (d.cond != r.cond) return "condition";
  if (r.instruction_class == IC::lone_thumb_half) return {};
  // Handled before the register masks are compared, because record_writes returns 0 for this class
  // even when MRC writes a register.
  if (r.instruction_class == IC::coprocessor) return coprocessor_difference(d, r);
  const u16 writes = record_writes(r);
  if (writes != d.writes) return std::format("writes 0x{:04x} against 0x{:04x}", writes, d.writes);
  switch (r.instruction_class) {
    case IC::data_processing:
      if (d.sets_flags != r.sets_flags) return "flag setting";
      // Applies when the decoder reports a comparison with a constant: it must then be CMP with
      // the same register and immediate. A CMP the decoder leaves unreported is not a difference.
      if (d.compare_register != kNoRegister &&
          !(r.opcode == alu::cmp && r.immediate && r.rn == d.compare_register && r.imm == d.compare_value))
        return "immediate comparison";
      return {};
    case IC::single_transfer: return single_transfer_difference(d, r);
    case IC::block_transfer: return block_transfer_difference(d, r);
    // Multiplies, saturating arithmetic, CLZ and status reads also end here and pass, having been
    // checked by their write mask alone.
    default: return flow_difference(d, r);
  }
}

}  // namespace mvale
