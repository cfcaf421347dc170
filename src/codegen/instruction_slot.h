#pragma once
// The instructions of one function as the code generator keeps them, and the
// passes over them that run before any text is emitted: constant propagation,
// polling loops, flag liveness and the synchronisation marks.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/control_flow.h"
#include "analysis/program.h"
#include "arm/decoder.h"
#include "arm/lowering.h"
#include "codegen/translation_stats.h"
#include "common/types.h"

namespace mvale {

// Flag masks of the emitter.
inline constexpr u8 kFlagMaskV = 1;
inline constexpr u8 kFlagMaskC = 2;
inline constexpr u8 kFlagMaskZ = 4;
inline constexpr u8 kFlagMaskN = 8;
inline constexpr u8 kFlagMaskQ = 16;
inline constexpr u8 kFlagMaskAll = 31;

// The registers r0..r14, the ones a translated function keeps in locals.
inline constexpr u16 kLocalRegisters = 0x7FFF;

struct ConstantState {
  u8 reached = 0;
  u16 known = 0;
  u32 values[16] = {};
};

// One instruction as the emitter keeps it.
struct InstructionSlot {
  u32 address = 0;
  const DecodedInstruction* decoded = nullptr;
  InstructionRecord record;
  std::vector<int> successors;
  bool falls_through = false;

  u16 registers_read = 0;
  u16 registers_written = 0;
  u16 registers_written_conditionally = 0;
  u16 registers_written_after_call = 0;
  u8 flags_used = 0;
  u8 flags_defined = 0;
  u8 flags_defined_after_call = 0;
  u8 flags_defined_partially = 0;

  bool calls_out = false;
  bool leaves_function = false;
  bool writes_context = false;
  int polling_loop = -1;
  // No safe point on this backward branch: it closes a short counted loop, or no loop.
  bool unpolled_back_edge = false;
  bool closes_no_loop = false;  // no backward branch of it closes a loop (loop_closing_edges)
  // Registers written back to the Context as control falls through into the loop that
  // starts at the next slot: the ones the loop never writes, so that its safe points
  // and slow paths need not.
  u16 written_back_into_loop = 0;
  bool conditional = false;
  bool arm7_multiply_sets_flags = false;

  // An unconditional SUB or ADD form that sets flags keeps the ones only a spill reads
  // (the Context, at a slow path, a call or an exit) as its two operands in the locals
  // fa and fb; a spill packs them from there. `lazy_sum`: t = fa + fb, else fa - fb.
  u8 lazy_flags = 0;
  bool lazy_sum = false;
  // The flags that are in fa and fb when the slot starts, and how.
  u8 lazy_flags_at_entry = 0;
  bool lazy_sum_at_entry = false;

  // A shifted register operand computed at the head of the loop block it is in, into
  // the local s_<address>; the head lists the slots whose shifts it computes.
  bool early_shift = false;
  std::vector<int> early_shifts;

  ConstantState constants;
  u16 modified_registers_at_entry = 0xFFFF;
  bool modified_flags_at_entry = true;
  u8 flags_live_after = kFlagMaskAll;
  u8 flags_read_later = kFlagMaskAll;

  std::string text;
};

// The slots of one function body in address order, and where each address is.
struct FunctionSlots {
  std::vector<InstructionSlot> slots;
  std::unordered_map<u32, int> index;

  // -1 for an address outside the body.
  int slot_index(u32 address) const {
    const auto it = index.find(address);
    return it == index.end() ? -1 : it->second;
  }
  InstructionSlot& at(int i) { return slots[size_t(i)]; }
  const InstructionSlot& at(int i) const { return slots[size_t(i)]; }
  // Whether the slot falls through to an address the body does not hold.
  bool falls_off(const InstructionSlot& slot) const {
    return slot.falls_through && slot_index(slot.address + slot.decoded->size) < 0;
  }
};

// Where the passes find the rest of the program: the function's image and entry.
struct SlotContext {
  const Program& program;
  s32 image = -1;
  u32 entry = 0;
  bool arm7 = false;
  const std::set<u32>& resolved_sites;  // indirect transfers of the image the analysis resolved
};

// The body's control flow over slot indices, with its back edges by head address.
struct SlotLoops {
  ControlFlow flow;
  std::map<u32, std::vector<int>> back_edges;
  std::vector<u32> addresses;  // by slot
};
SlotLoops slot_loops(const FunctionSlots& code);

// A register's value before the slot runs, when the constants pass proved one.
std::optional<u32> known_register_value(const InstructionSlot& slot, u32 n);

// The address a single transfer accesses, when the constants make it one value.
std::optional<u32> constant_address(const InstructionSlot& slot);

// Fills each slot's `constants`: the registers with one known value on every path.
void propagate_constants(const SlotContext& context, FunctionSlots& code);

// The polling loops of the function; marks their back-edge slots with the loop's index.
std::vector<PollingLoop> classify_polling_loops(const SlotContext& context, FunctionSlots& code);

// The most guest instructions a counted loop whose back edge has no safe point runs
// before the enclosing loop's safe point: its trips times its length. (No interrupt
// waits that long: none can become pending inside it without a check after the access
// that raised it.)
inline constexpr u32 kUnpolledLoopInstructions = 256;

// Marks the back edges that need no safe point: the innermost straight loops whose
// counter starts at a known value and ends them within kUnpolledLoopInstructions,
// inside a loop that keeps its own safe point.
void mark_unpolled_loops(const SlotContext& context, FunctionSlots& code);

// Marks the slot before each polled loop's head, when it falls through into it, with
// the registers the loop does not write.
void mark_loop_write_backs(FunctionSlots& code);

// The registers (r0-r14) a slot may leave modified and not written back.
u16 registers_modified_after(const InstructionSlot& slot);

// The constants after the slot runs, from the ones before it.
ConstantState constants_after(const SlotContext& context, const InstructionSlot& slot);

// Fills `flags_live_after` and `flags_read_later` from the slots' effects.
void flag_liveness(FunctionSlots& code, bool writes_flags, bool test_mode);

// Fills the registers and flags each slot may find modified and not yet written back.
void mark_synchronisation(FunctionSlots& code, u32 entry);

// Chooses the flags each flag-setting SUB or ADD form leaves as its operands (the ones
// no instruction reads before they are set again) and fills the slots' lazy flags at
// entry, so that every spill knows where each flag is; a spill that could find one
// flag either computed or in the operands, depending on the way it came, gets it computed.
void mark_lazy_flags(FunctionSlots& code, u32 entry);

// The lazy flags after the slot and how they are kept (t = fa + fb when `sum`).
u8 lazy_flags_after(const InstructionSlot& slot, bool& sum);

// Marks the data-processing operands shifted by an immediate in the straight block that
// starts at a loop head, whose register the block does not write before them: the head
// computes them. The host compiler builds shorter dependency chains from an unrolled
// loop when the shift stands before the instructions that use the same register.
void mark_early_shifts(FunctionSlots& code, u32 entry_address);

}  // namespace mvale
