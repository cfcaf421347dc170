// Operand texts, data processing, multiplies and the DSP arithmetic.
#include <format>

#include "codegen/emitter.h"

namespace mvale {

// The name leaves out the condition, the S suffix and the chosen halves, so "smulxy" stands for
// all four top and bottom forms. The table below is indexed by the opcode field and must keep that
// order.
std::string operation_name(const InstructionRecord& r) {
  static constexpr const char* kDataProcessing[16] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                                      "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};
  switch (r.instruction_class) {
    case InstructionClass::data_processing: return kDataProcessing[r.opcode & 15];
    case InstructionClass::multiply: return r.accumulate ? "mla" : "mul";
    case InstructionClass::long_multiply:
      if (r.signed_multiply) return r.accumulate ? "smlal" : "smull";
      return r.accumulate ? "umlal" : "umull";
    case InstructionClass::halfword_multiply: return r.accumulate ? "smlaxy" : "smulxy";
    case InstructionClass::word_halfword_multiply: return r.accumulate ? "smlawy" : "smulwy";
    case InstructionClass::long_halfword_multiply: return "smlalxy";
    case InstructionClass::saturating: {
      static constexpr const char* kNames[4] = {"qadd", "qsub", "qdadd", "qdsub"};
      return kNames[r.opcode & 3];
    }
    case InstructionClass::count_leading_zeros: return "clz";
    case InstructionClass::single_transfer: {
      // A doubleword returns early because it takes neither a sign nor a size letter.
      if (r.width == 8) return r.load ? "ldrd" : "strd";
      std::string name = r.load ? "ldr" : "str";
      // The sign letter goes before the size letter, as in "ldrsb".
      if (r.signed_load) name += "s";
      if (r.width == 1) name += "b";
      if (r.width == 2) name += "h";
      return name;
    }
    case InstructionClass::block_transfer: return r.load ? "ldm" : "stm";
    case InstructionClass::swap: return r.width == 1 ? "swpb" : "swp";
    case InstructionClass::branch: return "b";
    // A call into the other instruction set is the form that switches state, hence "blx".
    case InstructionClass::branch_link: return r.target_thumb == r.thumb ? "bl" : "blx";
    case InstructionClass::branch_exchange: return "bx";
    case InstructionClass::branch_link_exchange: return "blx";
    case InstructionClass::status_read: return "mrs";
    case InstructionClass::status_write: return "msr";
    case InstructionClass::software_interrupt: return "swi";
    case InstructionClass::breakpoint: return "bkpt";
    case InstructionClass::coprocessor:
      if (r.cp_number == 15) return r.cp_to_arm ? "mrc" : "mcr";
      return "coprocessor";
    case InstructionClass::preload: return "pld";
    case InstructionClass::lone_thumb_half: return "bl_half";
    case InstructionClass::undefined: return "undefined";
  }
  return "?";
}

// The text has no outer parentheses, so callers use it only as a whole expression. Operands are
// pasted in as they are and must bind tighter than any operator here; shifter_immediate wraps its
// shifts for that reason. Compares share the text of the operation whose result they drop.
std::string alu_expression(u8 opcode, const std::string& x, const std::string& y) {
  switch (opcode & 15) {
    case alu::and_:
    case alu::tst: return std::format("{} & {}", x, y);
    case alu::eor:
    case alu::teq: return std::format("{} ^ {}", x, y);
    case alu::sub:
    case alu::cmp: return std::format("{} - {}", x, y);
    case alu::rsb: return std::format("{} - {}", y, x);
    case alu::add:
    case alu::cmn: return std::format("{} + {}", x, y);
    case alu::adc: return std::format("{} + {} + (u32)cf", x, y);
    // ARM's carry means "no borrow": with cf set the last two terms cancel, with cf clear the
    // result is one less. 5 - 3 gives 2 or 1.
    case alu::sbc: return std::format("{} - {} + (u32)cf - 1u", x, y);
    case alu::rsc: return std::format("{} - {} + (u32)cf - 1u", y, x);
    case alu::orr: return std::format("{} | {}", x, y);
    case alu::mov: return y;
    case alu::bic: return std::format("{} & ~{}", x, y);
    default: return std::format("~{}", y);
  }
}

namespace {

bool is_subtraction(u8 op) {
  return op == alu::sub || op == alu::rsb || op == alu::sbc || op == alu::rsc || op == alu::cmp;
}

// The updates of the live flags among C and V after t = a op b.
std::string arithmetic_flags_text(u8 op, u8 live) {
  // The reversed forms compute b - a, so swapping the names lets one text p - q serve every
  // subtraction.
  const bool reversed = op == alu::rsb || op == alu::rsc;
  const char* p = reversed ? "b" : "a";
  const char* q = reversed ? "a" : "b";
  std::string flags;
  if (live & kFlagMaskC) {
    if (!is_subtraction(op)) {
      // An unsigned sum that wrapped is below a. With a carry in, b = 0xFFFFFFFF brings t back to
      // exactly a, so equality counts as a carry when cf was set. The text reads the old cf, so t
      // must be computed before this statement runs.
      flags += op == alu::adc ? "cf = (t < a) || (cf && t == a); " : "cf = t < a; ";
    } else if (op == alu::sbc || op == alu::rsc) {
      // With cf clear one more is subtracted, so equal operands borrow: 5 - 5 - 1 gives 0xFFFFFFFF
      // and clears the carry.
      flags += std::format("cf = ({} > {}) || (cf && {} == {}); ", p, q, p, q);
    } else {
      flags += std::format("cf = {} >= {}; ", p, q);
    }
  }
  if (live & kFlagMaskV) {
    if (!is_subtraction(op)) {
      // Overflow needs both operands to differ in sign from the result: 0x7FFFFFFF + 1 gives
      // 0x80000000.
      flags += "vf = (s32)((a ^ t) & (b ^ t)) < 0; ";
    } else {
      // A subtraction overflows when the operands differ in sign and the result's sign is not p's:
      // 0x80000000 - 1 gives 0x7FFFFFFF.
      flags += std::format("vf = (s32)(({} ^ {}) & ({} ^ t)) < 0; ", p, q, p);
    }
  }
  return flags;
}

}  // namespace

void FunctionEmitter::assign(const LoadTarget& destination, const std::string& value) {
  if (destination.reg) {
    write_register(*destination.reg, value);
    return;
  }
  add_line(std::format("{} = {};", destination.local, value));
}

// Returns the shifted value's text and, if `carry` is given, the text of the last bit shifted out.
// An amount of 0 leaves `carry` untouched, meaning C keeps its value, so a right shift by 32 has
// to arrive as 32.
std::string FunctionEmitter::shifter_immediate(u32 reg, u32 type, u32 amount, bool rrx, std::string* carry) {
  std::string r = read_register(reg);
  // The old carry enters at bit 31 and bit 0 leaves, so C is an input even when no carry is
  // wanted. Tested before the amount, so that an amount of 0 is not taken for an unshifted
  // register.
  if (rrx) {
    use_flags(kFlagMaskC);
    if (carry) *carry = std::format("({} & 1) != 0", r);
    return std::format("(((u32)cf << 31) | ({} >> 1))", r);
  }
  if (amount == 0) return r;
  switch (type) {
    case 0:
      // A left shift by 4 drops bit 28 last. LSL immediates stop at 31, so there is no branch for
      // 32.
      if (carry) *carry = std::format("(({} >> {}) & 1) != 0", r, 32 - amount);
      return std::format("({} << {})", r, amount);
    case 1:
      // Shifting a u32 by 32 is undefined in the emitted code, so the result is spelled out: zero,
      // with bit 31 as the carry.
      if (amount >= 32) {
        if (carry) *carry = std::format("({} >> 31) != 0", r);
        return "0u";
      }
      if (carry) *carry = std::format("(({} >> {}) & 1) != 0", r, amount - 1);
      return std::format("({} >> {})", r, amount);
    case 2:
      if (amount >= 32) {
        if (carry) *carry = std::format("({} >> 31) != 0", r);
        // A shift by 31 already fills the word with the sign, which equals an arithmetic shift by
        // 32.
        return std::format("((u32)((s32){} >> 31))", r);
      }
      if (carry) *carry = std::format("(({} >> {}) & 1) != 0", r, amount - 1);
      return std::format("((u32)((s32){} >> {}))", r, amount);
    default:
      if (carry) *carry = std::format("(({} >> {}) & 1) != 0", r, amount - 1);
      return std::format("ror32({}, {})", r, amount);
  }
}

// Returns the operand's text and its carry-out text. An empty carry tells
// emit_flag_setting_data_processing that the instruction leaves C alone.
std::pair<std::string, std::string> FunctionEmitter::shifter_operand(bool carry_wanted) {
  const InstructionRecord& r = rec();
  if (r.immediate) {
    std::string carry;
    // A rotated immediate copies its bit 31 to C, so 0xFF000000 gives "true"; an unrotated one
    // leaves C unchanged.
    if (r.imm_rotated) carry = (r.imm >> 31) ? "true" : "false";
    return {hex_literal(r.imm), carry};
  }
  if (r.shift_by_register) {
    static constexpr const char* kNames[4] = {"lsl", "lsr", "asr", "ror"};
    const char* name = kNames[r.shift & 3];
    std::string rm = read_register(r.rm);
    // Only the low byte of the register counts, so 0x101 shifts by 1.
    std::string amount = std::format("({} & 255u)", read_register(r.rs));
    std::string value = std::format("{}_reg({}, {})", name, rm, amount);
    std::string carry;
    if (carry_wanted) {
      // A register amount of 0 keeps the old carry, so the helper takes cf and C counts as read.
      use_flags(kFlagMaskC);
      carry = std::format("{}_reg_c({}, {}, cf)", name, rm, amount);
    }
    return {value, carry};
  }
  std::string carry;
  std::string value = shifter_immediate(r.rm, r.shift, r.shift_amount, r.rrx, carry_wanted ? &carry : nullptr);
  // The text becomes a local named after the address, s_02000100 for 0x02000100. shifter_immediate
  // has still run, for the register read and the carry.
  if (current().early_shift) value = std::format("s_{:08x}", r.address);
  return {value, carry};
}

void FunctionEmitter::emit_data_processing() {
  const InstructionRecord& r = rec();
  const u8 op = r.opcode & 15;
  // Only logical operations take C from the shifter; arithmetic ones derive it from a, b and t.
  auto [operand, carry] = shifter_operand(alu::is_logical(op) && r.sets_flags && flag_live(kFlagMaskC));
  // A move has no first operand, so rn is not read and a constant fills its place.
  const std::string first = alu::is_move(op) ? std::string("0u") : read_register(r.rn);
  if (op == alu::adc || op == alu::sbc || op == alu::rsc) use_flags(kFlagMaskC);
  if (r.sets_flags) {
    emit_flag_setting_data_processing(op, first, operand, carry);
    return;
  }
  // Without flags a compare has no effect, so nothing is emitted.
  if (alu::is_compare(op)) return;
  if (r.rd != 15) {
    write_register(r.rd, alu_expression(op, first, operand));
    return;
  }
  // From here on the instruction writes r15 and so is a jump. For this shape rm is the table's
  // index register.
  if (current().decoded->table_shape == TableShape::add_pc) {
    emit_jump_table(read_register(r.rm));
    return;
  }
  const TableShape shape = current().decoded->table_shape;
  // The shape alone is not enough: the image must also hold a table for this address, otherwise
  // the jump is emitted as a plain pc write. Test mode skips the lookup.
  if ((shape == TableShape::thumb_loaded || shape == TableShape::thumb_add_pc) && !test_mode_ &&
      program_.jump_tables.at(static_cast<size_t>(image_index_)).contains(r.address)) {
    emit_loaded_table(alu_expression(op, first, operand));
    return;
  }
  declare(std::format("u32 pcv = {};", alu_expression(op, first, operand)));
  emit_pc_write("pcv", false, std::nullopt);
}

// Emits one block that computes a, b and t, then writes rd, then updates the flags. Because a and
// b are copies, the flag texts still see the old operands when rd is also a source, as in adds r0,
// r0, r1.
void FunctionEmitter::emit_flag_setting_data_processing(u8 op, const std::string& first, const std::string& operand,
                                                        const std::string& carry) {
  const InstructionRecord& r = rec();
  const bool compare = alu::is_compare(op);
  const std::string operands = std::format("u32 a = {}, b = {}, t = {};", first, operand, alu_expression(op, "a", "b"));
  // On ARM a flag-setting write to r15 also restores the status register, so no flags are computed
  // here. The spill comes before the return because the emitted function ends there.
  if (r.rd == 15 && !compare) {
    open_block();
    declare(operands);
    mark_exit();
    ++stats_->exception_returns;
    add_line(std::format("{}return exception_return(c, t, {});", spill_text(true), pc_literal()));
    close_block();
    return;
  }
  // The flags only a spill reads stay in fa and fb, packed there when needed.
  const u8 lazy = current().lazy_flags;
  // A flag gets its own statement only if it is read later and is not lazy.
  const u8 computed = current().flags_live_after & static_cast<u8>(~lazy);
  std::string flags;
  if (computed & kFlagMaskN) flags += "nf = (s32)t < 0; ";
  if (computed & kFlagMaskZ) flags += "zf = t == 0; ";
  // The mask names the flags the instruction changes, computed or not. A logical operation never
  // touches V, and touches C only if the shifter gave a carry.
  u8 mask = kFlagMaskN | kFlagMaskZ;
  bool carry_into_sc = false;
  if (!alu::is_logical(op)) {
    flags += arithmetic_flags_text(op, computed);
    // rsb computes b - a, so its operands are stored swapped and fa - fb is its result, as for
    // sub.
    if (lazy != 0) flags += op == alu::rsb ? "fa = b; fb = a; " : "fa = a; fb = b; ";
    mask |= kFlagMaskC | kFlagMaskV;
  } else if (!carry.empty()) {
    mask |= kFlagMaskC;
    if (flag_live(kFlagMaskC)) {
      carry_into_sc = true;
      flags += "cf = sc; ";
    }
  }
  define_flags(mask, true);
  ++stats_->flag_setting_instructions;
  // Storing fa and fb alone also makes the text non-empty, so such instructions are counted too.
  if (!flags.empty()) ++stats_->flag_setting_that_compute_a_flag;
  open_block();
  declare(operands);
  // Must precede the write of rd: in movs r0, r0, lsr #1 the carry text reads r0, which would
  // otherwise already hold the shifted value.
  if (carry_into_sc) declare(std::format("bool sc = {};", carry));
  if (!compare) write_register(r.rd, "t");
  if (!flags.empty()) add_line(flags);
  close_block();
}

// Emission carries on after this; the stop happens when the emitted call runs. `reason` is pasted
// between quotes without escaping, so it must hold no quote or backslash.
void FunctionEmitter::emit_unsupported(std::string_view reason) {
  const InstructionRecord& r = rec();
  mark_exit();
  stats_->unsupported.push_back({image_index_, r.address, r.thumb, std::string(reason), r.raw});
  note_runtime_call(RuntimeCall::stop_unsupported);
  add_line(std::format("{}stop_unsupported(c, {}, 0x{:x}u, \"{}\");", spill_text(true), pc_literal(), r.raw, reason));
}

// ---------------------------------------------------------------------------
// Multiplies and DSP

void FunctionEmitter::emit_multiply() {
  const InstructionRecord& r = rec();
  // The low 32 bits of a product are the same for signed and unsigned operands, so one text serves
  // both.
  std::string product = std::format("{} * {}", read_register(r.rm), read_register(r.rs));
  if (r.accumulate) product += " + " + read_register(r.rn);
  if (!r.sets_flags) {
    write_register(r.rd, product);
    return;
  }
  std::string flags;
  if (flag_live(kFlagMaskN)) flags += "nf = (s32)t < 0; ";
  if (flag_live(kFlagMaskZ)) flags += "zf = t == 0; ";
  // C and V are not in the mask and keep their values.
  define_flags(kFlagMaskN | kFlagMaskZ, true);
  open_block();
  declare(std::format("u32 t = {};", product));
  write_register(r.rd, "t");
  if (!flags.empty()) add_line(flags);
  close_block();
}

void FunctionEmitter::emit_long_multiply() {
  const InstructionRecord& r = rec();
  std::string rm = read_register(r.rm);
  std::string rs = read_register(r.rs);
  // Operands are widened before multiplying, or the upper half would be lost. 0xFFFFFFFF times 2
  // is -2 signed and 0x1FFFFFFFE unsigned.
  std::string product = r.signed_multiply ? std::format("(u64)((s64)(s32){} * (s64)(s32){})", rm, rs)
                                          : std::format("(u64){} * {}", rm, rs);
  std::string accumulate;
  if (r.accumulate) {
    accumulate = std::format(" + (((u64){} << 32) | {})", read_register(r.rd_hi), read_register(r.rd_lo));
  }
  open_block();
  // t is complete before either half is written, so rd_lo and rd_hi may also be sources.
  declare(std::format("u64 t = {}{};", product, accumulate));
  write_register(r.rd_lo, "(u32)t");
  write_register(r.rd_hi, "(u32)(t >> 32)");
  if (r.sets_flags) {
    std::string flags;
    // N is bit 63 and Z covers all 64 bits, not just one half.
    if (flag_live(kFlagMaskN)) flags += "nf = (s64)t < 0; ";
    if (flag_live(kFlagMaskZ)) flags += "zf = t == 0; ";
    define_flags(kFlagMaskN | kFlagMaskZ, true);
    if (!flags.empty()) add_line(flags);
  }
  close_block();
}

void FunctionEmitter::emit_halfword_multiply() {
  const InstructionRecord& r = rec();
  const int x = r.x_top ? 1 : 0;
  const int y = r.y_top ? 1 : 0;
  if (r.instruction_class == InstructionClass::long_halfword_multiply) {
    std::string hi = read_register(r.rd_hi);
    std::string lo = read_register(r.rd_lo);
    std::string rm = read_register(r.rm);
    std::string rs = read_register(r.rs);
    open_block();
    // The sum is taken in u64, where wrapping is defined; this form has no Q update.
    declare(
        std::format("u64 t = (((u64){} << 32) | {}) + (u64)((s64)half({}, {}) * half({}, {}));", hi, lo, rm, x, rs, y));
    write_register(r.rd_lo, "(u32)t");
    write_register(r.rd_hi, "(u32)(t >> 32)");
    close_block();
    return;
  }
  std::string rm = read_register(r.rm);
  std::string rs = read_register(r.rs);
  std::string product = r.instruction_class == InstructionClass::halfword_multiply
                            ? std::format("(s64)half({}, {}) * half({}, {})", rm, x, rs, y)
                            : std::format("mul_w({}, {}, {})", rm, rs, y);
  // These products fit in 32 bits: -32768 times -32768 is 0x40000000. Q is therefore left alone.
  if (!r.accumulate) {
    write_register(r.rd, std::format("(u32)({})", product));
    return;
  }
  // Q is sticky: an overflowing accumulate sets it and nothing here clears it, so the old value
  // counts as read as well as written.
  use_flags(kFlagMaskQ);
  define_flags(kFlagMaskQ, false);
  open_block();
  declare(std::format("s64 p = {};", product));
  write_register(r.rd, std::format("acc_q(p, {}, qf)", read_register(r.rn)));
  close_block();
}

void FunctionEmitter::emit_saturating() {
  static constexpr const char* kNames[4] = {"qadd", "qsub", "qdadd", "qdsub"};
  const InstructionRecord& r = rec();
  use_flags(kFlagMaskQ);
  define_flags(kFlagMaskQ, false);
  std::string rm = read_register(r.rm);
  std::string rn = read_register(r.rn);
  // The order matters: qsub is rm - rn, and the doubling forms double rn, not rm.
  write_register(r.rd, std::format("{}({}, {}, qf)", kNames[r.opcode & 3], rm, rn));
}

}  // namespace mvale
