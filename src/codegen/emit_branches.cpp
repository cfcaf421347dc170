// Branches, computed writes of PC, jump tables, and the provenance of the indirect
// transfers left to the run-time dispatch.
#include <format>

#include "analysis/case_helpers.h"
#include "codegen/emitter.h"

namespace mvale {

// Bit 0 is cleared before the lookup, so a Thumb pointer and a bare address count alike:
// 0x08000101 and 0x08000100 both ask for a body at 0x08000100.
bool FunctionEmitter::is_function_entry(u32 address) const {
  return find_function_body(program_, image_index_, address & ~1u) != nullptr;
}

namespace {

// The pair is a class and a detail: classify_indirect_target counts by the first and stores the
// second as text. R0 to R3 carry arguments under the ARM calling convention.
std::pair<std::string, std::string> as_the_caller_left_it(u32 reg) {
  if (reg <= 3) return {"argument", std::format("r{} as the caller passed it (a function pointer parameter)", reg)};
  return {"inherited_register", std::format("r{} as the caller left it", reg)};
}

}  // namespace

// The straight-line definition of `reg` before the slot at `index`: its slot, or -1
// with the class that explains why there is none.
int FunctionEmitter::find_definition(u32 reg, int index, std::pair<std::string, std::string>& why) const {
  if (index == 0) {
    why = as_the_caller_left_it(reg);
    return -1;
  }
  // Each step looks at a pair, g under test and t after it, and the pair must be a straight line
  // before a write in g can count. With index 100, slot 60 is the last one examined; at g = 59 the
  // distance is 41 and the search gives up.
  for (int t = index;; --t) {
    const int g = t - 1;
    if (index - g > 40) {
      why = {"unknown", "no definition within 40 instructions"};
      return -1;
    }
    const InstructionSlot& candidate = code_.at(g);
    const InstructionSlot& next = code_.at(t);
    // Neighbours in code_ need not be neighbours in memory, so the addresses are compared as well.
    // A label on the later slot means that another path may join there with a different value. The
    // first pass applies this to the slot at `index` itself.
    if (!candidate.falls_through || candidate.address + candidate.decoded->size != next.address ||
        labels_.contains(next.address)) {
      why = {"unknown", "multiple paths or a break in control flow"};
      return -1;
    }
    const FlowKind flow = candidate.decoded->flow;
    // A callee may change R0 to R3 and R12 under the ARM calling convention, so a call ends the
    // search for them. For a register such as R4, which a callee has to preserve, the walk goes on
    // past the call.
    if ((reg <= 3 || reg == 12) && (flow == FlowKind::call || flow == FlowKind::indirect_call)) {
      why = {"call_result", std::format("r{} after the call at 0x{:08x}", reg, candidate.address)};
      return -1;
    }
    // Going backwards, the first writer met is the latest one. A conditional writer is returned
    // too; explain_unknown_target compares the conditions.
    if (candidate.decoded->writes & (1u << reg)) return g;
    if (g == 0) {
      why = as_the_caller_left_it(reg);
      return -1;
    }
  }
}

// A word load defines the target: where the word comes from.
std::pair<std::string, std::string> FunctionEmitter::explain_loaded_target(u32 reg, int definition) const {
  const InstructionSlot& def = code_.at(definition);
  const InstructionRecord& r = def.record;
  if (def.decoded->literal) return {"constant", "a literal"};
  // A post-indexed load reads at the unchanged base, so its offset counts as 0 here: [r4, #-8]
  // gives -8, and [r4], #8 gives 0.
  const s32 e = r.pre_index ? (r.add_offset ? static_cast<s32>(r.imm) : -static_cast<s32>(r.imm)) : 0;
  if (r.rn == 13) {
    if (r.pre_index && r.register_offset) return {"stack_slot", "[sp, register offset]"};
    return {"stack_slot", std::format("[sp, #{}] (a spilled pointer)", e)};
  }
  const ConstantState& state = def.constants;
  // `known` has one bit per register, and values[rn] is used only when that bit is set. The state
  // belongs to the slot of the load, not to the branch that uses the result.
  if (r.rn == 15 || (state.known & (1u << r.rn)) != 0) {
    return explain_static_pointer(r.rn == 15 ? r.pc_value : state.values[r.rn], e, r.pre_index && r.register_offset);
  }
  // The scan takes the slots in storage order without following paths, so a write on a path that
  // never reaches the load also turns the answer into object_field.
  if (r.rn <= 3) {
    bool written = false;
    for (int i = 0; i < definition; ++i) {
      if (code_.at(i).decoded->writes & (1u << r.rn)) written = true;
    }
    if (!written) {
      return {"argument_field",
              std::format("[r{}, #{}] of the argument in r{} (a callback or virtual call)", r.rn, e, r.rn)};
    }
  }
  return {"object_field", std::format("[r{}, #{}]{}", r.rn, e, r.pre_index && r.register_offset ? " (indexed)" : "")};
}

// A load from the known address `k` (+ `e`, or indexed from it).
std::pair<std::string, std::string> FunctionEmitter::explain_static_pointer(u32 k, s32 e, bool indexed) const {
  // The count goes into the description and bounds no generated code. The run ends at the first
  // address outside the image or the first word that is no function entry: three pointers followed
  // by a data word give 3.
  if (indexed) {
    u32 count = 0;
    for (u32 a = k;; a += 4) {
      if (!image_->holds(a)) break;
      std::optional<u32> word = read_literal_word(program_, image_index_, a);
      if (!word || !is_function_entry(*word)) break;
      ++count;
    }
    return {"pointer_table", std::format("indexed from 0x{:08x}: {} function entries in a row", k, count)};
  }
  // The unsigned addition wraps, so a negative `e` subtracts: 0x08001000 with -4 gives 0x08000FFC.
  const u32 address = k + static_cast<u32>(e);
  std::optional<u32> word = read_literal_word(program_, image_index_, address);
  std::string suffix;
  if (word && image_->holds(address)) {
    suffix = std::format(" holds 0x{:08x}{}", *word, is_function_entry(*word) ? " (a function entry)" : "");
  } else {
    suffix = " (writable memory)";
  }
  return {"static_pointer", std::format("the word at 0x{:08x}{}", address, suffix)};
}

// Follows register moves backwards until something other than a move produces the value. The
// recursion passes the move's own slot as the new index, so the search resumes above it, and
// `depth` ends a chain after five moves.
std::pair<std::string, std::string> FunctionEmitter::explain_unknown_target(u32 reg, int index, int depth) const {
  if (depth >= 5) return {"unknown", "a chain of moves"};
  std::pair<std::string, std::string> why;
  const int definition = find_definition(reg, index, why);
  if (definition < 0) return why;
  const InstructionRecord& r = code_.at(definition).record;
  // A conditional definition may have been skipped, which leaves an older value in the register.
  // It is accepted when its user has the same condition: MOVEQ r3, r4 is followed from BXEQ r3 but
  // not from a plain BX r3.
  if (!(r.cond == condition::al || r.cond == condition::nv || r.cond == code_.at(index).record.cond)) {
    return {"unknown", "conditional register definition"};
  }
  if (r.instruction_class == InstructionClass::data_processing && is_plain_move(r)) {
    return explain_unknown_target(r.rm, definition, depth + 1);
  }
  if (!(r.instruction_class == InstructionClass::single_transfer && r.load && r.width == 4)) {
    return {"computed", std::format("r{} is computed by {}", reg, operation_name(r))};
  }
  return explain_loaded_target(reg, definition);
}

// Feeds the statistics and emits nothing; the callers emit the transfer themselves afterwards.
void FunctionEmitter::classify_indirect_target(const std::string& kind, bool constant_not_entry) {
  const InstructionRecord& r = rec();
  std::pair<std::string, std::string> result;
  if (constant_not_entry) {
    result = {"constant_not_a_function", "a proven constant that is no function entry"};
  } else {
    switch (r.instruction_class) {
      case InstructionClass::data_processing:
        if (is_plain_move(r)) {
          result = explain_unknown_target(r.rm, current_, 0);
        } else {
          result = {"computed", operation_name(r)};
        }
        break;
      case InstructionClass::single_transfer: {
        std::string suffix;
        if (r.pre_index && r.register_offset) {
          suffix = ", r...";
        } else if (r.pre_index) {
          suffix = std::format(", #{}{}", r.add_offset ? "" : "-", r.imm);
        }
        result = {"load_into_pc", std::format("LDR PC, [r{}{}]", r.rn, suffix)};
        break;
      }
      case InstructionClass::block_transfer: result = {"load_into_pc", "LDM into PC"}; break;
      case InstructionClass::branch_exchange:
      case InstructionClass::branch_link_exchange: result = explain_unknown_target(r.rm, current_, 0); break;
      default: result = {"computed", operation_name(r)}; break;
    }
  }
  // The counter comes first because the push moves both strings out of `result`.
  ++stats_->by_class_of_target[result.first];
  stats_->transfers.push_back(
      {static_cast<u32>(image_index_), r.address, r.thumb, kind, std::move(result.first), std::move(result.second)});
}

// ---------------------------------------------------------------------------
// Branches

void FunctionEmitter::emit_branch_to(u32 target, bool thumb) {
  if (test_mode_) {
    EntryCheck none;
    emit_direct_transfer(none, target, thumb);
    return;
  }
  // The slot must match in instruction set as well as in address. This test comes before the entry
  // check, so a branch back to the function's own first slot becomes an internal jump.
  if (is_slot_in_state(target, thumb)) {
    emit_internal_branch(target);
    return;
  }
  emit_direct_transfer(check_function_entry(program_, image_index_, target, thumb), target, thumb);
}

void FunctionEmitter::emit_branch() { emit_branch_to(rec().target, rec().target_thumb); }

void FunctionEmitter::emit_branch_link() {
  const InstructionRecord& r = rec();
  if (current().decoded->table_shape == TableShape::case_helper && !test_mode_) {
    emit_case_helper();
    return;
  }
  if (current().decoded->flow == FlowKind::branch && !test_mode_) {  // a Thumb far jump: LR is written
    // LR has to be set before the jump leaves, with bit 0 marking Thumb: at 0x08000100 with size 4
    // it becomes 0x08000105.
    write_register(14, hex_literal(r.address + r.size + 1u));
    emit_branch_to(r.target, r.target_thumb);
    return;
  }
  EntryCheck check = check_function_entry(program_, image_index_, r.target, r.target_thumb);
  u32 return_address = r.address + r.size + (r.thumb ? 1u : 0u);
  emit_direct_call(check, r.target, r.target_thumb, return_address, false);
}

void FunctionEmitter::emit_branch_exchange() {
  const InstructionRecord& r = rec();
  // The target here depends only on the instruction's own position: a Thumb BX PC at 0x08000102
  // reads PC as 0x08000106 and continues in ARM state at 0x08000104.
  if (current().decoded->flow == FlowKind::branch) {
    emit_branch_to(r.pc_value & ~3u, false);
    return;
  }
  emit_pc_write(read_register(r.rm), true, known_value(r.rm));
}

void FunctionEmitter::emit_branch_link_exchange() {
  const InstructionRecord& r = rec();
  emit_pc_write(read_register(r.rm), true, known_value(r.rm));
}

// The target text has one encoding: bit 0 says Thumb, the rest is the address. For the value
// 0x08000123, an interworking write goes to Thumb code at 0x08000122, a plain write in ARM state
// gives 0x08000120, and a plain write in Thumb state stays in Thumb and gives 0x08000123.
void FunctionEmitter::emit_pc_write(const std::string& value, bool interworking, std::optional<u32> known) {
  const InstructionRecord& r = rec();
  std::string target;
  if (interworking) {
    target = std::format("exchange_target({})", value);
  } else if (r.thumb) {
    target = std::format("(({} & ~1u) | 1u)", value);
  } else {
    target = std::format("({} & ~3u)", value);
  }
  // The known value passes through the same rule as the text, so the emitters below compare the
  // real destination and state.
  if (known) known = written_pc_target(*known, interworking, r.thumb);
  FlowKind flow = current().decoded->flow;
  if (flow == FlowKind::indirect_call) {
    emit_register_transfer(target, known, true, r.address + r.size + (r.thumb ? 1u : 0u));
  } else if (flow == FlowKind::return_) {
    emit_return(target);
  } else {
    emit_register_transfer(target, known, false, 0);
  }
}

// A branch through a register that is no call: to a proven constant target when the
// analysis found one, else through the dispatch.
void FunctionEmitter::emit_register_branch(const std::string& target, std::optional<u32> known) {
  if (!known) {
    classify_indirect_target("indirect branch", false);
    emit_indirect_jump(target);
    return;
  }
  const u32 g = *known & ~1u;
  const bool thumb = (*known & 1) != 0;
  const int index = slot_index(g);
  bool successor = false;
  if (index >= 0 && is_slot_in_state(g, thumb)) {
    // Being a slot of this function is not enough: the jump stays inside only when the slot is
    // listed as a successor of this instruction. Otherwise the target has to pass as a function
    // entry.
    for (int s : current().successors) successor |= s == index;
  }
  if (successor) {
    ++stats_->indirect_transfers_resolved_to_constants;
    emit_internal_branch(g);
    return;
  }
  const EntryCheck check = check_function_entry(program_, image_index_, g, thumb);
  if (check.reachable()) {
    ++stats_->indirect_transfers_resolved_to_constants;
    emit_direct_transfer(check, g, thumb);
    return;
  }
  classify_indirect_target("indirect branch", true);
  emit_indirect_jump(target);
}

// A call through a register to a proven function entry; false when the target is none.
bool FunctionEmitter::emit_known_register_call(u32 known, u32 return_address, bool explicit_return) {
  const u32 g = known & ~1u;
  const bool thumb = (known & 1) != 0;
  const EntryCheck check = check_function_entry(program_, image_index_, g, thumb);
  // Nothing has been emitted or counted up to this point, so after a false result the caller can
  // still fall back to the dispatch.
  if (!check.reachable()) return false;
  ++stats_->indirect_transfers_resolved_to_constants;
  if (explicit_return) {
    open_block();
    emit_direct_call(check, g, thumb, return_address, true);
    emit_constant_transfer(return_address);
    close_block();
  } else {
    emit_direct_call(check, g, thumb, return_address, false);
  }
  return true;
}

void FunctionEmitter::emit_register_transfer(const std::string& target, std::optional<u32> known, bool call,
                                             u32 return_address) {
  if (test_mode_) {
    open_block();
    // The target is evaluated before LR is written, because it may itself come from LR, as in BLX
    // LR.
    declare(std::format("u32 tg = {};", target));
    if (call) write_register(14, hex_literal(return_address));
    mark_exit();
    add_line(std::format("{}return tg;", spill_text(true)));
    close_block();
    return;
  }
  // The map leads from the address of a jump to the address its callee returns to. The usual form
  // is MOV LR, PC before BX R3: the BX is a jump by itself but acts as a call, so a jump listed
  // here takes the call path.
  const auto& returns = program_.return_points.at(static_cast<size_t>(image_index_));
  const auto listed = returns.find(rec().address);
  bool explicit_return = false;
  if (!call) {
    if (listed == returns.end()) {
      emit_register_branch(target, known);
      return;
    }
    return_address = listed->second;
    explicit_return = true;
    ++stats_->calls_with_an_explicit_return_address;
  }
  if (known && emit_known_register_call(*known, return_address, explicit_return)) return;
  open_block();
  if (explicit_return) {
    classify_indirect_target("indirect call (explicit return address)", known.has_value());
    declare(std::format("u32 tg = {};", target));
    mark_call();
    ++stats_->indirect_calls_dispatched;
    // The callee works on the context `c`, so registers are spilled before the call and reloaded
    // after it. The jump to the return address comes last because that address need not be the
    // next instruction.
    add_line(spill_text(true));
    note_runtime_call(RuntimeCall::dispatch_call);
    declare(std::format("u32 t = dispatch_call(c, tg, {});", site()));
    add_line(return_check(return_address, "tg"));
    add_line(reload_text());
    reset_write_back();
    emit_constant_transfer(return_address);
  } else {
    classify_indirect_target("indirect call", known.has_value());
    emit_dispatch_call(target, return_address);
  }
  close_block();
}

void FunctionEmitter::emit_indirect_jump(const std::string& target) {
  mark_exit();
  if (test_mode_) {
    declare(std::format("u32 tg = {};", target));
    add_line(std::format("{}return tg;", spill_text(true)));
    return;
  }
  ++stats_->indirect_tail_calls_dispatched;
  note_runtime_call(RuntimeCall::dispatch_jump);
  // The tail call replaces this host frame, so a long chain of guest jumps does not grow the host
  // stack. It passes only `c`, hence the target and the site travel in its fields.
  add_line(std::format("c.jump_target = {}; c.jump_site = {}; {}[[clang::musttail]] return dispatch_jump(c);", target,
                       site(), spill_text(true)));
}

void FunctionEmitter::emit_jump_table(const std::string& index) {
  const InstructionRecord& r = rec();
  const auto& tables = program_.jump_tables.at(static_cast<size_t>(image_index_));
  auto table = tables.find(r.address);
  if (table != tables.end() && !test_mode_) {
    const u32 count = table->second.entries;
    ++stats_->jump_table_switches;
    stats_->jump_table_cases += count;
    mark_exit();
    open_block(std::format("switch ({}) {{", index));
    for (u32 i = 0; i < count; ++i) {
      // The entries start 8 bytes after the instruction, where PC points in ARM state, and take 4
      // bytes each: for an instruction at 0x08000100, case 2 lies at 0x08000110.
      u32 entry = r.address + 8 + 4 * i;
      u32 target;
      bool thumb;
      // With add_pc the jump lands on the entry itself, which is executed as ARM code; otherwise
      // the entry is a word that holds the target.
      if (table->second.shape == TableShape::add_pc) {
        target = entry;
        thumb = false;
      } else {
        std::optional<u32> word = read_literal_word(program_, image_index_, entry);
        if (!word) continue;
        // On the ARM7 a load into PC does not switch state. The word 0x08000203 read by ARM code
        // leads to ARM at 0x08000200 there, and to Thumb at 0x08000202 on the other core.
        thumb = arm7_ ? r.thumb : (*word & 1) != 0;
        target = thumb ? *word & ~1u : *word & ~3u;
      }
      if (is_slot_in_state(target, thumb)) {
        add_line(std::format("case {}:", i));
        emit_internal_branch(target);
      } else {
        EntryCheck check = check_function_entry(program_, image_index_, target, thumb);
        add_line(std::format("case {}: {}", i, direct_transfer_text(check, target, thumb)));
      }
    }
    add_line(std::format("default: {}stop_jump_table(c, {}, {}, {});", spill_text(false), index, count, site()));
    close_block();
    return;
  }
  // Without a bounded table, and in test mode, the instruction is carried out literally and the
  // dispatch finds the code from the resulting address.
  classify_indirect_target("unbounded table", false);
  if (r.instruction_class == InstructionClass::single_transfer) {
    open_block();
    declare(std::format("u32 a = {} + ({} << 2), v;", hex_literal(r.pc_value), index));
    emit_load(LoadTarget::named("v"), 4, false, "a", std::nullopt);
    emit_indirect_jump(arm7_ ? "(v & ~3u)" : "exchange_target(v)");
    close_block();
  } else {
    emit_indirect_jump(std::format("({} + ({} << 2))", hex_literal(r.pc_value), index));
  }
}

// A case of a switch the analysis bounded: inside the function, or a transfer to the
// entry it names.
void FunctionEmitter::emit_case_target(u32 target) {
  if (is_slot_in_state(target, true)) {
    emit_internal_branch(target);
    return;
  }
  add_line(direct_transfer_text(check_function_entry(program_, image_index_, target, true), target, true));
}

// MOV PC, Rx after a load from a bounded table, or ADD PC, Rx after an inline one: the
// case address selects the case; any other value goes through the dispatch as the
// instruction would. The caller has found the table.
void FunctionEmitter::emit_loaded_table(const std::string& value) {
  const auto& tables = program_.jump_tables.at(static_cast<size_t>(image_index_));
  const auto table = tables.find(rec().address);
  ++stats_->jump_table_switches;
  stats_->jump_table_cases += table->second.entries - table->second.first;
  mark_exit();
  open_block();
  // Bit 0 is dropped from the value and from the labels, so they compare equal whether or not the
  // table words carry the Thumb bit. The default puts it back, as the instruction stays in Thumb
  // state.
  declare(std::format("u32 pcv = ({}) & ~1u;", value));
  open_block("switch (pcv) {");
  std::set<u32> seen;
  for (const u32 target : table_targets(program_, image_index_, *current().decoded, table->second)) {
    // Several indexes may share one case address, and C++ rejects a switch that has the same label
    // twice.
    if (!seen.insert(target & ~1u).second) continue;
    add_line(std::format("case {}:", hex_literal(target & ~1u)));
    emit_case_target(target & ~1u);
  }
  add_line("default:");
  note_runtime_call(RuntimeCall::dispatch_jump);
  add_line(std::format("c.jump_target = pcv | 1u; c.jump_site = {}; {}[[clang::musttail]] return dispatch_jump(c);",
                       site(), spill_text(false)));
  close_block();
  close_block();
}

// BL to a case helper: what the helper leaves (the words it pushed below SP, LR and the
// flags of its last shift or addition) for the case number in R0, then the case.
void FunctionEmitter::emit_case_helper() {
  const InstructionRecord& r = rec();
  const auto& tables = program_.jump_tables.at(static_cast<size_t>(image_index_));
  const auto table = tables.find(r.address);
  const CaseHelper helper = find_case_helper(*program_.images, image_->cpu, image_index_, r.target);
  if (table == tables.end() || helper == CaseHelper::none) {
    emit_unsupported("a case helper's table without a bound");
    return;
  }
  const u32 count = table->second.entries;
  const u32 first = table->second.first;
  ++stats_->jump_table_switches;
  stats_->jump_table_cases += count - first;
  mark_exit();
  const std::string r0 = read_register(0);
  const std::string r1 = read_register(1);
  const std::string sp = read_register(13);
  const bool saves_r0 = helper == CaseHelper::uhi || helper == CaseHelper::shi || helper == CaseHelper::si;
  // SP itself does not change. With SP at 0x03007F00, R1 goes to 0x03007EFC for each helper, and
  // R0 to 0x03007EF8 for these three only.
  if (saves_r0) emit_store(4, std::format("({} - 8u)", sp), std::nullopt, r0);
  emit_store(4, std::format("({} - 4u)", sp), std::nullopt, r1);
  // The linker's veneer on the way leaves the helper's address in IP.
  if (const auto ip = case_helper_veneer_word(*program_.images, image_->cpu, image_index_, r.target))
    write_register(12, hex_literal(*ip));
  u8 mask = kFlagMaskN | kFlagMaskZ | kFlagMaskC;
  if (helper == CaseHelper::si) mask |= kFlagMaskV;
  define_flags(mask, true);
  open_block(std::format("switch ({}) {{", r0));
  // A number below `first`, at or above `count`, or without a step has no label and reaches the
  // default.
  for (u32 k = first; k < count; ++k) {
    const auto step = case_helper_step(*image_, helper, r.address, k);
    if (!step) continue;
    add_line(std::format("case {}u:", k));
    // The link value and the flags depend on the case number and are worked out at generation
    // time, so each case only assigns constants. Flags that are not live are left out.
    write_register(14, hex_literal(step->link));
    std::string flags;
    if (flag_live(kFlagMaskN)) flags += std::format("nf = {}; ", step->n);
    if (flag_live(kFlagMaskZ)) flags += std::format("zf = {}; ", step->z);
    if (flag_live(kFlagMaskC)) flags += std::format("cf = {}; ", step->c);
    if (step->sets_v && flag_live(kFlagMaskV)) flags += std::format("vf = {}; ", step->v);
    if (!flags.empty()) add_line(flags);
    emit_case_target(step->target);
  }
  add_line(std::format("default: {}stop_jump_table(c, {}, {}, {});", spill_text(false), r0, count, site()));
  close_block();
}

}  // namespace mvale
