/*
 * Names the flow kinds and tells, from flow and condition together, whether control stops at an
 * instruction or can reach the next.
 */
#include "recompiler/decoder.h"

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

bool DecodedInstruction::ends_flow() const {
  // Conditions 0 to 13 can fail, so a branch with cond 1 may still reach the next instruction.
  if (cond < 14) return false;
  return flow == FlowKind::branch || flow == FlowKind::indirect_branch || flow == FlowKind::return_ ||
         flow == FlowKind::exception_return;
}

bool DecodedInstruction::falls_through() const {
  // Depends on FlowKind's numeric order: kinds numbered above swi never fall through, whatever
  // their condition.
  return u8(flow) <= u8(FlowKind::swi) && !ends_flow();
}

}  // namespace mvale
