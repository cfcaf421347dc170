// Which direct callees leave the caller's locals alone except for what their returns
// write back, so that a call of one reloads only that.
#include "codegen/emitter.h"
#include "codegen/instruction_effects.h"

namespace mvale {

namespace {

// Larger helpers are rarely worth it, and each call site looks at its callee afresh.
constexpr size_t kQuietCalleeInstructions = 64;

// Helpers up to this size that touch no memory are taken into their callers.
constexpr size_t kInlinedHelperInstructions = 16;

// Nothing that calls or changes the core beyond its registers.
bool quiet_class(InstructionClass k) {
  const ClassTraits& t = class_traits(k);
  return !t.links && !t.system;
}

}  // namespace

std::optional<FunctionEmitter::QuietCallee> FunctionEmitter::quiet_callee(s32 image, u32 address) const {
  if (arm7_ || test_mode_) return std::nullopt;  // the ARM7 can halt inside an I/O write
  const auto found = program_.function_index.find(image_key(image, address));
  if (found == program_.function_index.end()) return std::nullopt;
  const FunctionRecord& callee = program_.functions.at(found->second);
  const ProgramImage& callee_image = program_.images->images.at(static_cast<size_t>(callee.image));
  if (callee_image.cpu != Cpu::arm9 || callee.body.size() > kQuietCalleeInstructions) return std::nullopt;
  if (program_.bindings.contains({Cpu::arm9, callee.address})) return std::nullopt;
  emit::Stats scratch;
  FunctionEmitter emitter(program_, callee, scratch, std::nullopt, std::nullopt);
  return emitter.quiet_summary();
}

// A small quiet helper that touches no memory (a clamp, a minimum): the host compiler
// takes its calls in the same shard into the caller, so that the registers it reads and
// the flags it leaves need no trip through the Context. Its own cost model leaves some
// of them out.
bool FunctionEmitter::inlined_helper() const {
  if (test_mode_ || arm7_ || code_.slots.size() > kInlinedHelperInstructions) return false;
  for (const InstructionSlot& slot : code_.slots) {
    const InstructionClass k = slot.record.instruction_class;
    if (k == InstructionClass::single_transfer || k == InstructionClass::block_transfer ||
        k == InstructionClass::swap) {
      return false;
    }
  }
  return quiet_callee(image_index_, function_.address).has_value();
}

// The passes up to the effects, then the body judged from them.
std::optional<FunctionEmitter::QuietCallee> FunctionEmitter::quiet_summary() {
  build_instruction_list();
  propagate_constants(slot_context(), code_);
  polling_loops_ = classify_polling_loops(slot_context(), code_);
  mark_unpolled_loops(slot_context(), code_);
  compute_effects(slot_context(), code_, polling_loops_, test_mode_);
  if (!polling_loops_.empty()) return std::nullopt;
  QuietCallee quiet;
  for (size_t i = 0; i < code_.slots.size(); ++i) {
    const InstructionSlot& slot = code_.slots[i];
    const InstructionRecord& r = slot.record;
    if (!quiet_class(r.instruction_class) || slot.calls_out || code_.falls_off(slot)) return std::nullopt;
    if (slot.decoded->table_shape != TableShape::none) return std::nullopt;
    if (r.instruction_class == InstructionClass::block_transfer && r.user_bank) return std::nullopt;
    // Leaving other than by a return is a tail call, a dispatch or an exception return.
    if (slot.leaves_function && slot.decoded->flow != FlowKind::return_) return std::nullopt;
    // No loop: no safe point, so no interrupt inside. A backward branch that closes no
    // loop has none.
    for (int s : slot.successors) {
      if (s <= static_cast<int>(i) && !slot.closes_no_loop) return std::nullopt;
    }
    quiet.written |= slot.registers_written;
  }
  return quiet;
}

}  // namespace mvale
