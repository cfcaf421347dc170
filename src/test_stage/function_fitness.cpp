// Which whole translated functions a harness can run on their own: nothing that
// needs the runtime's services, dispatch, I/O, a stop or an unfit callee.
#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "arm/lowering.h"
#include "codegen/emitter.h"
#include "test_stage/instruction_test_stage.h"

namespace mvale {
namespace {

// An empty reason means fit. The callees are positions in program.functions, which are also
// positions in the fitness vector. A model difference does not make a function unfit; it is only
// passed on with the test.
struct FunctionFitness {
  std::string reason;
  std::vector<u32> callees;
  bool model_differs = false;
};

// Checked in this order; the first that the function has is its reason. An I/O
// register stub comes after the indirect transfers.
constexpr std::array<std::pair<RuntimeCall, std::string_view>, 4> kBeforeIo = {{
    {RuntimeCall::swi, "SWI"},
    {RuntimeCall::cp15, "CP15"},
    {RuntimeCall::dispatch_call, "an indirect call"},
    {RuntimeCall::dispatch_jump, "an indirect branch"},
}};
// The first match also becomes the key counted in not_fit, so moving a row moves functions from
// one count to another.
constexpr std::array<std::pair<RuntimeCall, std::string_view>, 7> kAfterIo = {{
    {RuntimeCall::stop_unsupported, "an unsupported instruction"},
    {RuntimeCall::stop_undefined, "an undefined instruction"},
    {RuntimeCall::stop_coprocessor, "a coprocessor instruction"},
    {RuntimeCall::stop_breakpoint, "BKPT"},
    {RuntimeCall::stop_not_entry, "a branch to no function"},
    {RuntimeCall::stop_flow_off_end, "flow off the end of the code"},
    {RuntimeCall::poll_wait, "a polling loop on hardware"},
}};

// Why the translated function cannot run alone for what it calls itself, or nothing.
std::string_view own_unfitness(const TranslatedFunction& translated) {
  for (const auto& [call, reason] : kBeforeIo) {
    if (translated.runtime_calls.has(call)) return reason;
  }
  if (!translated.io_stubs.empty()) return "a proven I/O register access";
  for (const auto& [call, reason] : kAfterIo) {
    if (translated.runtime_calls.has(call)) return reason;
  }
  if (!translated.overlay_stubs.empty()) return "a call through the resident-overlay stub";
  return {};
}

// An instruction the emulation runs differently from the hardware.
bool model_differs(const InstructionRecord& r) {
  // Worked out for each class but used only for block transfers: with base r1 and list 0x0006, bit
  // 1 is set and the base is in the list.
  const bool in_list = ((r.register_list >> r.rn) & 1) != 0;
  switch (r.instruction_class) {
    case InstructionClass::single_transfer: return !r.load && r.rd == 15;
    case InstructionClass::block_transfer:
      // Three cases: a store with PC in the list, writeback to a base that is itself in the list,
      // and writeback together with the user bank.
      return (!r.load && (r.register_list & 0x8000) != 0) || (r.writeback && in_list) || (r.writeback && r.user_bank);
    case InstructionClass::data_processing: return r.shift_by_register && (r.rn == 15 || r.rm == 15);
    case InstructionClass::coprocessor: return r.cp_number == 15 && r.cp_crn == 7;
    default: return false;
  }
}

// Spreads unfitness and model differences from callees to callers. Reasons and flags
// are only ever set, so call cycles end.
void spread_through_calls(std::vector<FunctionFitness>& fitness) {
  // Passes repeat until one changes nothing. For A calling B calling C, listed in that order with
  // C unfit, the first pass marks B, the second A, and the third ends the loop.
  for (bool changed = true; changed;) {
    changed = false;
    for (FunctionFitness& fit : fitness) {
      // A function that already has a reason keeps it, so the more exact cause is not replaced by
      // the general one.
      if (!fit.reason.empty()) continue;
      for (u32 callee : fit.callees) {
        if (!fitness[callee].reason.empty()) {
          fit.reason = "calls a function that is not fit";
          changed = true;
          break;
        }
        if (fitness[callee].model_differs && !fit.model_differs) {
          fit.model_differs = true;
          changed = true;
        }
      }
    }
  }
}

}  // namespace

// Every function is judged on its own first, because a callee may come later in the list than its
// caller; only then do the results spread, and only after that are the functions counted or kept.
void judge_functions(TestStage& stage) {
  const Program& program = stage.program;
  const size_t count = program.functions.size();
  std::vector<FunctionFitness> fitness(count);
  for (size_t i = 0; i < count; ++i) {
    const FunctionRecord& f = program.functions[i];
    const ProgramImage& image = program.images->images.at(static_cast<size_t>(f.image));
    FunctionFitness& fit = fitness[i];
    const TranslatedFunction translated = translate_function(program, f, stage.stats);
    const auto binding = program.bindings.find({image.cpu, f.address});
    // A native binding takes precedence over whatever the translated code would give as the
    // reason.
    if (binding != program.bindings.end() && binding->second == BindingKind::native) {
      fit.reason = "a native replacement";
    } else {
      fit.reason = own_unfitness(translated);
    }
    // Callees are collected even for an unfit function, but one without an index entry gives a
    // reason only where none is set yet.
    for (const u64 key : translated.callee_functions) {
      if (auto it = program.function_index.find(key); it != program.function_index.end()) {
        fit.callees.push_back(static_cast<u32>(it->second));
      } else if (fit.reason.empty()) {
        fit.reason = "a call to something that is no generated function";
      }
    }
    // An unfit function needs no flag: its callers look at its reason first, and it never becomes
    // a test.
    if (fit.reason.empty()) {
      const auto& decoded = program.exploration->instructions.at(static_cast<size_t>(f.image));
      for (u32 address : f.body) {
        if (model_differs(lower_instruction(decoded.at(address), image.cpu == Cpu::arm9))) fit.model_differs = true;
      }
    }
  }
  spread_through_calls(fitness);
  for (size_t i = 0; i < count; ++i) {
    const FunctionRecord& f = program.functions[i];
    if (!fitness[i].reason.empty()) {
      ++stage.not_fit[fitness[i].reason];
      continue;
    }
    const ProgramImage& image = program.images->images.at(static_cast<size_t>(f.image));
    stage.functions.push_back(
        {f.address, image.cpu, f.thumb, image.overlay, static_cast<u32>(f.body.size()), fitness[i].model_differs});
  }
  // Overlay comes before address because functions of different overlays can share an address.
  std::ranges::sort(stage.functions, [](const FunctionTest& a, const FunctionTest& b) {
    return std::tuple(a.cpu, a.overlay, a.address) < std::tuple(b.cpu, b.overlay, b.address);
  });
}

}  // namespace mvale
