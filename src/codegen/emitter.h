#pragma once
// The code generator: one analysed guest function into the C++ text of one
// translated function against the guest ABI (cpu/guest.h).
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/program.h"
#include "arm/decoder.h"
#include "arm/lowering.h"
#include "codegen/instruction_effects.h"
#include "codegen/instruction_slot.h"
#include "codegen/stub_names.h"
#include "codegen/translation_stats.h"
#include "common/types.h"

namespace mvale {

// The runtime's services and stops that a translated function calls: the tests stage
// judges by them whether a function or a test can run on its own.
enum class RuntimeCall : u8 {
  swi,
  cp15,
  dispatch_call,
  dispatch_jump,
  stop_unsupported,
  stop_undefined,
  stop_coprocessor,
  stop_breakpoint,
  stop_not_entry,
  stop_flow_off_end,
  poll_wait,
};

struct RuntimeCalls {
  u32 bits = 0;
  void add(RuntimeCall call) { bits |= 1u << static_cast<u32>(call); }
  bool has(RuntimeCall call) const { return ((bits >> static_cast<u32>(call)) & 1u) != 0; }
};

struct TranslatedFunction {
  std::string text;
  std::set<std::string> callees;
  std::set<IoStubKey> io_stubs;
  std::set<OverlayStubKey> overlay_stubs;  // the stubs among the callees
  std::set<u64> callee_functions;          // image_key of each function among the callees
  RuntimeCalls runtime_calls;
  u64 instructions = 0;
};

// "and", "ldrsh", "smlaxy", ...: the name an instruction is counted under.
std::string operation_name(const InstructionRecord& record);

// "((u32)nf << 31) | ..." : the flag locals packed as Context::flags holds them.
std::string_view packed_flags_expression();

std::string join_words(const std::vector<std::string>& words);

// MOV Rd, Rm with no shift: the one definition a register trace follows.
inline bool is_plain_move(const InstructionRecord& r) {
  return r.instruction_class == InstructionClass::data_processing && r.opcode == alu::mov && !r.immediate &&
         r.shift_amount == 0 && !r.rrx && !r.shift_by_register;
}

std::string alu_expression(u8 opcode, const std::string& x, const std::string& y);

// Where a loaded value goes: a guest register, written through the register
// locals, or a local of the emitted code ("v", "pcv", "t0").
struct LoadTarget {
  std::optional<u32> reg;
  std::string local;

  static LoadTarget guest(u32 n) { return {n, {}}; }
  static LoadTarget named(std::string name) { return {std::nullopt, std::move(name)}; }
};

// A guest address as a register plus an immediate (|offset| < 4096): the plain form then
// goes through base and index, behind one test of the base that the compiler can share.
struct BaseOffset {
  std::string base;
  s32 offset = 0;
};

// A single halfword or word access at Rn plus an immediate with no writeback, through a
// register that may reach I/O (neither PC nor SP): the accesses a BaseOffset serves.
bool offset_from_base(const InstructionRecord& r);

// A single word access at SP plus a multiple of four: aligned whenever SP is.
bool stack_word_access(const InstructionRecord& r);

class FunctionEmitter {
 public:
  FunctionEmitter(const Program& program, const FunctionRecord& function, emit::Stats& stats,
                  std::optional<std::string> name, std::optional<DecodedInstruction> given);

  TranslatedFunction run();

 private:
  // Passes.
  void build_instruction_list();
  // The registers kept in locals, and whether the flags are, from the slots' effects.
  void choose_locals();
  void emit_body();
  std::string function_text() const;
  // The plain copy of the loops (plain_loops.cpp).
  void plan_plain_copy();
  void emit_plain_copy();
  std::string plain_condition(u16 registers, bool stack) const;
  std::string check_after(const InstructionSlot& slot) const;
  bool plain_through(u32 base, u32 width) const;
  bool plain_stack_word() const;

  // Shared state operations.
  std::string read_register(u32 n);
  void write_register(u32 n, const std::string& value);
  void add_line(std::string text);
  // A line that opens a block ("{", "switch (...) {"), and the one that closes it.
  void open_block(std::string head = "{");
  void close_block();
  // A line that starts with a declaration: at depth 0, the instruction needs a block of its own.
  void declare(std::string text);
  void define_flags(u8 mask, bool complete);
  void use_flags(u8 mask);
  void mark_call();
  void mark_exit();
  void reset_write_back();
  std::string spill_text(bool clear);
  std::string reload_text() const;
  // The reload of only these registers among the promoted ones, and of the flags.
  std::string reload_text(u16 registers) const;
  std::string packed_flags_text() const;
  u32 kept_state() const;
  std::string condition_expression(u32 cond);
  std::string address_literal(u32 address) const;
  [[noreturn]] void beyond_effects(std::string_view what) const;
  // Called where the text calls the runtime.
  void note_runtime_call(RuntimeCall call) { runtime_calls_.add(call); }
  bool flag_live(u8 mask) const { return (current().flags_live_after & mask) != 0; }
  InstructionSlot& current() { return code_.at(current_); }
  const InstructionSlot& current() const { return code_.at(current_); }
  const InstructionRecord& rec() const { return code_.at(current_).record; }
  int slot_index(u32 address) const { return code_.slot_index(address); }
  // The known value of a register before the current instruction.
  std::optional<u32> known_value(u32 n) const { return known_register_value(current(), n); }
  SlotContext slot_context() const { return {program_, image_index_, function_.address, arm7_, resolved_sites_}; }
  bool is_slot_in_state(u32 address, bool thumb) const;
  std::string site() const { return pc_literal(); }
  // Lines produced by `produce` into a fresh list, joined with single blanks.
  std::string capture(const std::function<void()>& produce);

  // Body emission and control transfers.
  void emit_instruction(int index);
  std::string slot_text(int index);
  std::string emit_fall_through(int index);
  void emit_internal_branch(u32 target);
  void emit_safe_point(u32 target);
  std::string safe_point_check_text(u32 target);
  void emit_constant_transfer(u32 target);
  void emit_direct_transfer(const EntryCheck& check, u32 target, bool thumb);
  std::string direct_transfer_text(const EntryCheck& check, u32 target, bool thumb);
  void emit_direct_call(const EntryCheck& check, u32 target, bool thumb, u32 return_address, bool link_written);
  void emit_dispatch_call(const std::string& target, u32 return_address);
  std::string return_check(u32 expected, const std::string& callee);
  // What a call of a quiet function can change in the Context's registers: those its
  // returns write back. Quiet: an ARM9 function, not bound
  // natively, whose body calls nothing, has no loop, no status write, SWI, coprocessor or
  // user-bank access, and leaves only by returning; so with no interrupt pending at its
  // entry nothing but its returns touches the registers.
  struct QuietCallee {
    u16 written = 0;
  };
  std::optional<QuietCallee> quiet_callee(s32 image, u32 address) const;
  std::optional<QuietCallee> quiet_summary();
  bool inlined_helper() const;
  void emit_return(const std::string& value);
  void note_overlay_call(u32 target);
  void emit_static_stop(const EntryCheck& check, u32 target_value);

  // Operand texts and data processing.
  std::string pc_literal() const;
  static std::string hex_literal(u32 value);
  void assign(const LoadTarget& destination, const std::string& value);
  std::string shifter_immediate(u32 reg, u32 type, u32 amount, bool rrx, std::string* carry);
  std::pair<std::string, std::string> shifter_operand(bool carry_wanted);
  void emit_data_processing();
  void emit_flag_setting_data_processing(u8 op, const std::string& first, const std::string& operand,
                                         const std::string& carry);
  void emit_unsupported(std::string_view reason);

  // Multiply and DSP.
  void emit_multiply();
  void emit_long_multiply();
  void emit_halfword_multiply();
  void emit_saturating();

  // Memory.
  bool stack_relative() const;
  std::string io_load_expression(u32 width, bool is_signed, const std::string& address);
  void emit_load(const LoadTarget& destination, u32 width, bool is_signed, const std::string& address,
                 std::optional<u32> constant, const std::optional<BaseOffset>& near = std::nullopt);
  std::string emit_io_stub_call(u32 address, u32 width);
  void emit_store(u32 width, const std::string& address, std::optional<u32> constant, const std::string& value,
                  const std::optional<BaseOffset>& near = std::nullopt);
  // The test of Context::pending after an access or a call that can set it, so that the
  // interrupt comes before the next instruction. `after_call`: for code that spilled for
  // a call and reloads after it; else for code that goes on with its own values.
  std::string interrupt_check_text(bool after_call);
  // After a constant-address I/O access whose register can raise an interrupt or run the
  // clock (cpu/io_effects.h); inside a block transfer, once after its last word.
  void check_after_constant_io(u32 address, u32 width, bool write);
  std::optional<BaseOffset> base_offset() const;
  void emit_load_store();
  void emit_swap();
  void emit_block_transfer();
  void emit_block_accesses(const BlockTransfer& block, const std::function<void(bool slow)>& access);
  void emit_block_load(const BlockTransfer& block);
  void emit_block_store(const BlockTransfer& block);
  void note_video_mirror(u32 address, bool store);

  // Indirect targets, branches and computed transfers.
  std::pair<std::string, std::string> explain_unknown_target(u32 reg, int index, int depth) const;
  int find_definition(u32 reg, int index, std::pair<std::string, std::string>& why) const;
  std::pair<std::string, std::string> explain_loaded_target(u32 reg, int definition) const;
  std::pair<std::string, std::string> explain_static_pointer(u32 k, s32 e, bool indexed) const;
  void classify_indirect_target(const std::string& kind, bool constant_not_entry);
  void emit_pc_write(const std::string& value, bool interworking, std::optional<u32> known);
  void emit_register_transfer(const std::string& target, std::optional<u32> known, bool call, u32 return_address);
  void emit_register_branch(const std::string& target, std::optional<u32> known);
  bool emit_known_register_call(u32 known, u32 return_address, bool explicit_return);
  void emit_indirect_jump(const std::string& target);
  void emit_jump_table(const std::string& index);
  void emit_loaded_table(const std::string& value);
  void emit_case_helper();
  void emit_case_target(u32 target);
  void emit_branch();
  void emit_branch_link();
  void emit_branch_exchange();
  void emit_branch_link_exchange();
  void emit_branch_to(u32 target, bool thumb);
  bool is_function_entry(u32 address) const;

  // Status registers, SWI, coprocessor.
  void emit_status_register();
  void emit_swi();
  void emit_coprocessor();

  const Program& program_;
  FunctionRecord function_;
  emit::Stats* stats_;  // a scratch set while the plain copy of the loops is emitted
  std::optional<std::string> name_;
  std::optional<DecodedInstruction> given_;
  const ProgramImage* image_ = nullptr;
  s32 image_index_ = -1;
  bool arm7_ = false;
  // Inside a block transfer of a known address: its words' checks wait for its end.
  bool defer_interrupt_check_ = false;
  bool deferred_interrupt_check_ = false;
  std::string memory_class_;

  FunctionSlots code_;
  std::set<u32> labels_;
  std::set<u32> resolved_sites_;  // indirect transfers of the image the analysis resolved
  std::string body_;
  std::set<std::string> callees_;
  std::set<IoStubKey> io_stubs_;
  std::set<OverlayStubKey> overlay_stubs_;
  std::set<u64> callee_functions_;
  RuntimeCalls runtime_calls_;
  std::vector<PollingLoop> polling_loops_;

  u16 promoted_read_ = 0;
  u16 promoted_written_ = 0;
  bool uses_flags_ = false;
  bool writes_flags_ = false;

  int current_ = 0;
  std::vector<std::string> lines_;
  int depth_ = 0;  // of the blocks open in lines_
  bool declares_at_depth_zero_ = false;
  u16 modified_registers_ = 0;
  bool modified_flags_ = false;
  u8 lazy_flags_ = 0;  // the flags fa and fb hold at the current point
  bool lazy_sum_ = false;
  bool keeps_lazy_flags_ = false;
  bool after_call_ = false;
  bool test_mode_ = false;

  // The function's loops emitted a second time for the values their pointers nearly
  // always hold: the registers here in the window their test asks for, the stack
  // pointer word aligned. There the accesses through them need no test; every write of
  // one is checked, and one that fails goes on in the checked copy at the next
  // instruction; each loop head of the checked copy enters the plain one when they hold.
  struct PlainCopy {
    std::vector<bool> region;  // by slot: in one of the copied loops
    std::set<u32> heads;
    u16 word_bases = 0;  // plain_base
    u16 half_bases = 0;  // plain_half_base
    bool aligned_stack = false;
    std::set<u32> exits;  // where the plain copy goes on in the checked one
  };
  std::optional<PlainCopy> plain_;
  bool in_plain_copy_ = false;
  bool inlined_ = false;  // the text asks the host compiler to inline the function
};

// One function of the Program into its C++ text; counts into `stats`.
TranslatedFunction translate_function(const Program& program, const FunctionRecord& function, emit::Stats& stats);

// The single instruction at `address` as a function of its own named `name`; with
// `given`, that decoding stands at the address instead of the explored one.
TranslatedFunction translate_test_function(const Program& program, s32 image, u32 address,
                                           std::optional<DecodedInstruction> given, const std::string& name,
                                           emit::Stats& stats);

}  // namespace mvale
