#pragma once
// The second, independent decoding of an instruction's bits into the operation
// class and operands the code generator translates, and its check against the
// explorer's decoding.
#include <string>
#include <string_view>

#include "arm/decoder.h"
#include "arm/encodings.h"
#include "common/types.h"

namespace mvale {

enum class InstructionClass : u8 {
  data_processing = 0,
  multiply = 1,
  long_multiply = 2,
  halfword_multiply = 3,
  word_halfword_multiply = 4,
  long_halfword_multiply = 5,
  saturating = 6,
  count_leading_zeros = 7,
  single_transfer = 8,
  block_transfer = 9,
  swap = 10,
  branch = 11,
  branch_link = 12,
  branch_exchange = 13,
  branch_link_exchange = 14,
  status_read = 15,
  status_write = 16,
  software_interrupt = 17,
  breakpoint = 18,
  coprocessor = 19,
  preload = 20,
  lone_thumb_half = 21,
  undefined = 22,
};

// What an instruction of a class may do beyond its registers and flags, for the passes
// that ask whether a stretch of code keeps to itself.
struct ClassTraits {
  bool arithmetic = false;  // registers and flags from registers alone: the ALU, the multipliers, CLZ
  bool memory = false;      // loads or stores
  bool links = false;       // BL, BLX: a call, unless the explorer found a far jump
  bool system = false;      // changes the core beyond its registers, or stops: MSR, SWI, BKPT,
                            // coprocessor, a lone BL half, undefined
};

const ClassTraits& class_traits(InstructionClass instruction_class);

// Register fields the instruction does not name hold 0.
struct InstructionRecord {
  InstructionClass instruction_class = InstructionClass::undefined;
  u8 cond = condition::al;
  bool thumb = false;
  bool armv5 = false;
  u32 address = 0;
  u8 size = 4;
  u32 raw = 0;
  u32 pc_value = 0;
  u32 pc_aligned = 0;
  u8 rd = 0;
  u8 rn = 0;
  u8 rm = 0;
  u8 rs = 0;
  u8 rd_hi = 0;
  u8 rd_lo = 0;
  bool sets_flags = false;
  bool immediate = false;
  u32 imm = 0;
  bool imm_rotated = false;
  u8 shift = 0;
  u8 shift_amount = 0;
  bool rrx = false;
  bool shift_by_register = false;
  u8 opcode = 0;
  bool load = false;
  u8 width = 4;
  bool signed_load = false;
  bool pre_index = false;
  bool add_offset = false;
  bool writeback = false;
  bool register_offset = false;
  u16 register_list = 0;
  bool user_bank = false;
  bool accumulate = false;
  bool signed_multiply = false;
  bool x_top = false;
  bool y_top = false;
  bool spsr = false;
  u8 field_mask = 0;
  u32 swi_number = 0;
  u32 swi_comment = 0;
  u8 cp_number = 0;
  u8 cp_opcode1 = 0;
  u8 cp_crn = 0;
  u8 cp_crm = 0;
  u8 cp_opcode2 = 0;
  bool cp_to_arm = false;
  bool cp_register_transfer = false;
  u32 target = 0;
  bool target_thumb = false;
  std::string_view reason;
};

// Never fails; an undefined decoding becomes class 22.
InstructionRecord lower_instruction(const DecodedInstruction& decoded, bool armv5);

// Empty when the two agree, else the first aspect in which they differ.
std::string explain_decode_difference(const DecodedInstruction& decoded, const InstructionRecord& record);

// The registers the record writes, as the cross-check computes them.
u16 record_writes(const InstructionRecord& record);

}  // namespace mvale
