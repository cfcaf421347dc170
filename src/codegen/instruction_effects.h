#pragma once
// What each instruction of a function reads and writes (registers, flags, the Context),
// found from its decoded record and from the choices the emitter makes for it, before
// any text is emitted. The emitter holds its text to these effects.
#include <optional>
#include <vector>

#include "analysis/program.h"
#include "codegen/instruction_slot.h"
#include "common/types.h"

namespace mvale {

// The C++ test of a condition code on the flag locals, and the flags it reads.
struct ConditionTest {
  const char* text;
  u8 flags;
};
ConditionTest condition_test(u32 cond);

// What the two halves of a block transfer share.
struct BlockTransfer {
  std::vector<u32> registers;  // in list order
  std::optional<u32> start;    // the lowest address, when the base is known
  bool has_pc = false;
  bool exception_return = false;  // LDM with ^ and PC
  bool user = false;              // the user bank, without an exception return
  bool write_base = false;        // a load writes the new base back
  bool store_new_base = false;    // an ARM7 store of the base after its first register stores the new base
  s32 start_offset = 0;           // from the base to the lowest address
};
BlockTransfer plan_block_transfer(const InstructionSlot& slot, bool arm7);

// The word an LDR Rd, [PC, #imm] loads when the constants fold it to an immediate.
std::optional<u32> folded_literal_word(const SlotContext& context, const InstructionSlot& slot);

// The target a computed write of PC goes to when its value is known: Thumb or ARM
// alignment, or the state the value selects with interworking.
u32 written_pc_target(u32 value, bool interworking, bool thumb);

// Fills each slot's registers and flags read and written, its calls, exits and
// Context writes, as the emitter will translate it.
void compute_effects(const SlotContext& context, FunctionSlots& code, const std::vector<PollingLoop>& polling_loops,
                     bool test_mode);

}  // namespace mvale
