#pragma once
// Names for the numbers of the ARM encodings that the decoders, the analysis and the
// code generator test. The records keep the fields as the bits hold them (u8), so
// these are plain enums in a namespace of their own.
#include "common/types.h"

namespace mvale {

// The condition field. `al` is "always"; `nv` (0xF) is the ARMv5 unconditional space.
namespace condition {
enum Code : u8 { eq, ne, cs, cc, mi, pl, vs, vc, hi, ls, ge, lt, gt, le, al, nv };
}  // namespace condition

// The opcode field of a data-processing instruction.
namespace alu {
enum Opcode : u8 { and_, eor, sub, rsb, add, adc, sbc, rsc, tst, teq, cmp, cmn, orr, mov, bic, mvn };

// TST, TEQ, CMP and CMN set the flags and write no register.
constexpr bool is_compare(u32 opcode) { return opcode >= tst && opcode <= cmn; }
// MOV and MVN read no first operand.
constexpr bool is_move(u32 opcode) { return opcode == mov || opcode == mvn; }
// The opcodes whose carry comes from the shifter, not from an addition.
constexpr bool is_logical(u32 opcode) {
  return opcode == and_ || opcode == eor || opcode == tst || opcode == teq || opcode >= orr;
}
}  // namespace alu

}  // namespace mvale
