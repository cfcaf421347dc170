#pragma once
// One ARM or Thumb instruction as the explorer sees it: how control leaves it,
// what it writes, the literal it loads and the value it computes.
#include <optional>
#include <string_view>

#include "arm/encodings.h"
#include "common/types.h"

namespace mvale {

enum class FlowKind : u8 {
  normal = 0,
  branch = 1,
  call = 2,
  indirect_branch = 3,
  indirect_call = 4,
  return_ = 5,
  exception_return = 6,
  swi = 7,
  trap = 8,
  undefined = 9,
};

// "normal", "branch", ..., "undefined".
std::string_view flow_kind_name(FlowKind kind);

// The value an instruction computes into value_rd, for the ones the explorer follows.
enum class ValueOp : u8 { none = 0, move, not_, add, sub, reverse_sub, and_, or_, xor_, bic };

// The ValueOp of an ALU opcode; none for ADC, SBC, RSC and the compares, which read the
// carry or write no register.
ValueOp value_op_of(u32 alu_opcode);

// What `op` computes from its first and its second operand (the first unused by a move);
// nothing for ValueOp::none.
std::optional<u32> fold_value(ValueOp op, u32 first, u32 second);

// The barrel shifter on a known value: LSL, LSR, ASR or ROR (0-3) by `amount`, which may
// exceed 31 where a register gives it. An immediate ROR by 0 (RRX) is not this.
u32 shift_constant(u32 value, u32 shift, u32 amount);

// The last two are set by the explorer, which sees the instructions before the branch:
// a Thumb MOV PC after a load from a literal table, and a BL to a support-library case
// helper whose table follows the call.
enum class TableShape : u8 { none = 0, add_pc = 1, ldr_pc = 2, thumb_add_pc = 3, thumb_loaded = 4, case_helper = 5 };

inline constexpr u8 kNoRegister = 255;

struct DecodedInstruction {
  u32 address = 0;
  bool thumb = false;
  u8 size = 4;
  u32 raw = 0;
  u8 cond = condition::al;
  FlowKind flow = FlowKind::normal;
  u32 target = 0;
  bool target_thumb = false;
  bool literal = false;
  u32 literal_address = 0;
  u8 literal_width = 4;
  TableShape table_shape = TableShape::none;
  u8 target_register = kNoRegister;  // an indirect transfer's register, or a jump table's index
  u16 writes = 0;
  bool sets_flags = false;
  bool writes_control = false;
  u8 compare_register = kNoRegister;
  u32 compare_value = 0;
  bool irregular = false;
  u32 swi_number = 0;
  ValueOp value_op = ValueOp::none;
  u8 value_rd = kNoRegister;
  u8 value_rn = kNoRegister;
  u8 value_rm = kNoRegister;
  s32 value_imm = 0;
  u8 value_shift = 0;
  u8 value_shift_amount = 0;
  bool access = false;
  bool load = false;
  bool block = false;
  bool pre_index = true;
  bool writeback = false;
  bool signed_load = false;
  u8 width = 4;
  u8 base = kNoRegister;
  u8 offset_register = kNoRegister;
  u8 data_register = kNoRegister;  // the register a load or store moves
  s32 offset = 0;
  u16 register_list = 0;
  bool swap = false;
  bool add_offset = true;
  u8 offset_shift = 0;
  u8 offset_shift_amount = 0;
  bool coprocessor = false;
  bool cp_to_arm = false;
  u8 cp_number = 0;
  u8 cp_opcode1 = 0;
  u8 cp_crn = 0;
  u8 cp_crm = 0;
  u8 cp_opcode2 = 0;
  u8 cp_register = kNoRegister;
  bool cp_register_transfer = false;
  std::string_view reason;

  bool conditional() const { return cond < condition::al; }
  // Unconditional branch, indirect branch, return or exception return.
  bool ends_flow() const;
  // Flow normal to swi that does not end the flow.
  bool falls_through() const;
};

// Operand 2 of an ARM data-processing word.
struct ShifterOperand {
  bool immediate = false;
  u32 value = 0;  // the rotated immediate
  u8 rm = kNoRegister;
  u8 shift = 0;
  u8 amount = 0;  // LSR/ASR by 0 recorded as 32
  bool by_register = false;
  u8 rs = kNoRegister;
};

// Decodes one instruction of an image at `address`; throws Failure only for a
// request outside the image or misaligned for the state.
void decode_instruction(DecodedInstruction& out, ByteSpan bytes, u32 base, u32 address, bool thumb, bool armv5);

// Sets `unfollowed` for a shift by register and for RRX.
void decode_shifter_operand(u32 word, ShifterOperand& operand, bool& unfollowed);

}  // namespace mvale
