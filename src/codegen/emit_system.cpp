// Status register transfers, software interrupts and coprocessor instructions.
#include <format>

#include "codegen/emitter.h"
#include "cpu/report_names.h"

namespace mvale {

void FunctionEmitter::emit_status_register() {
  const InstructionRecord& r = rec();
  ++stats_->psr_transfers;
  if (r.instruction_class == InstructionClass::status_read) {
    if (r.spsr) {
      write_register(r.rd, "c.spsr");
    } else {
      use_flags(kFlagMaskAll);
      write_register(r.rd, std::format("{} | c.cpsr", packed_flags_expression()));
    }
    return;
  }
  std::string value = r.immediate ? hex_literal(r.imm) : read_register(r.rm);
  if (r.spsr) {
    // Each field bit selects one byte: field_mask 9 gives 0xFF0000FF, so bits 23..8 of c.spsr
    // survive.
    u32 mask = 0;
    if (r.field_mask & 1) mask |= 0x000000FFu;
    if (r.field_mask & 2) mask |= 0x0000FF00u;
    if (r.field_mask & 4) mask |= 0x00FF0000u;
    if (r.field_mask & 8) mask |= 0xFF000000u;
    add_line(std::format("c.spsr = (c.spsr & ~{}) | ({} & {});", hex_literal(mask), value, hex_literal(mask)));
    return;
  }
  if (r.field_mask & 1) {
    ++stats_->mode_changes_msr;
    // Marking the flags as modified makes the spill below store c.flags, so msr_cpsr starts from
    // the current flags even when its field mask leaves them alone.
    define_flags(kFlagMaskAll, true);
    open_block();
    declare(std::format("u32 v = {};", value));
    mark_call();
    add_line(spill_text(true));
    // Interrupts enabled with one pending take it before the next instruction.
    add_line(
        std::format("msr_cpsr(c, {}, v, {}); {}{}", r.field_mask, site(), interrupt_check_text(true), reload_text()));
    reset_write_back();
    close_block();
    return;
  }
  // Reached only when the control byte is not selected; a mask with just bits 1 or 2 set emits
  // nothing.
  if (r.field_mask & 8) {
    define_flags(kFlagMaskAll, true);
    open_block();
    declare(std::format("u32 v = {};", value));
    if (arm7_) {
      add_line("nf = (v >> 31) & 1; zf = (v >> 30) & 1; cf = (v >> 29) & 1; vf = (v >> 28) & 1;");
    } else {
      add_line("nf = (v >> 31) & 1; zf = (v >> 30) & 1; cf = (v >> 29) & 1; vf = (v >> 28) & 1; qf = (v >> 27) & 1;");
    }
    close_block();
  }
}

void FunctionEmitter::emit_swi() {
  const InstructionRecord& r = rec();
  ++stats_->swi_sites;
  const Cpu cpu = image_->cpu;
  ++stats_->swi_by_number[std::format("{} 0x{:02x} {}", cpu_name(cpu), r.swi_number, swi_name(cpu, r.swi_number))];
  mark_call();
  add_line(spill_text(true));
  // The resume address carries the state in bit 0: a Thumb SWI at 0x02000100 resumes at
  // 0x02000103, an ARM one at 0x02000104.
  const u32 resume = r.thumb ? (r.address + 2) | 1 : r.address + 4;
  note_runtime_call(RuntimeCall::swi);
  add_line(std::format("guest_swi(c, {}, {}, {}, {}); {}", r.swi_number, r.swi_comment, site(), hex_literal(resume),
                       reload_text()));
  reset_write_back();
}

void FunctionEmitter::emit_coprocessor() {
  const InstructionRecord& r = rec();
  if (arm7_ || r.cp_number != 15 || !r.cp_register_transfer) {
    mark_exit();
    stats_->unsupported.push_back(
        {image_index_, r.address, r.thumb, std::format("coprocessor instruction for p{}", r.cp_number), r.raw});
    note_runtime_call(RuntimeCall::stop_coprocessor);
    add_line(std::format("{}stop_coprocessor(c, {}, 0x{:x}u);", spill_text(true), site(), r.raw));
    return;
  }
  // Packs the operation into one number: opcode1 0, crn 7, crm 10, opcode2 4 gives 0x7A40.
  const u32 op = static_cast<u32>(r.cp_opcode1) << 16 | static_cast<u32>(r.cp_crn) << 12 |
                 static_cast<u32>(r.cp_crm) << 8 | static_cast<u32>(r.cp_opcode2) << 4;
  ++stats_->cp15_sites;
  ++stats_->cp15_by_operation[std::format("{} c{} c{} {} opc1={}", r.cp_to_arm ? "mrc" : "mcr", r.cp_crn, r.cp_crm,
                                         r.cp_opcode2, r.cp_opcode1)];
  if (!r.cp_to_arm) {
    const bool c7 = r.cp_crn == 7 && r.cp_opcode1 == 0;
    // These two c7 encodings are the wait-for-interrupt operations. rd is not read, and the locals
    // are reloaded because an interrupt may have changed the registers.
    if (c7 && ((r.cp_crm == 0 && r.cp_opcode2 == 4) || (r.cp_crm == 8 && r.cp_opcode2 == 2))) {
      mark_call();
      add_line(spill_text(true));
      note_runtime_call(RuntimeCall::cp15);
      add_line(std::format("cp15_wait(c, {}); {}", site(), reload_text()));
      reset_write_back();
      return;
    }
    // This only counts; the cp15_mcr call is still emitted. No reload follows it, so the locals
    // stay in use as they are.
    if (c7) ++stats_->cp15_cache_maintenance_noops;
    open_block();
    declare(std::format("u32 v = {};", read_register(r.rd)));
    mark_call();
    add_line(spill_text(true));
    note_runtime_call(RuntimeCall::cp15);
    add_line(std::format("cp15_mcr(c, 0x{:x}u, v, {});", op, site()));
    close_block();
    return;
  }
  if (r.rd != 15) {
    mark_call();
    // The spill comes before write_register, so rd is marked modified after the marks are cleared
    // and a later spill stores it.
    add_line(spill_text(true));
    note_runtime_call(RuntimeCall::cp15);
    write_register(r.rd, std::format("cp15_mrc(c, 0x{:x}u, {})", op, site()));
    return;
  }
  open_block();
  mark_call();
  add_line(spill_text(true));
  // With rd 15 the top four bits of the result become N, Z, C and V, and Q keeps its value.
  // Marking them after the clearing spill keeps them due for write-back.
  define_flags(kFlagMaskN | kFlagMaskZ | kFlagMaskC | kFlagMaskV, true);
  note_runtime_call(RuntimeCall::cp15);
  declare(std::format("u32 v = cp15_mrc(c, 0x{:x}u, {});", op, site()));
  add_line("nf = (v >> 31) & 1; zf = (v >> 30) & 1; cf = (v >> 29) & 1; vf = (v >> 28) & 1;");
  close_block();
}

}  // namespace mvale
