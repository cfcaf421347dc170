// The ARM946E-S coprocessor 15 as translated MCR/MRC p15 reach it: the control
// state is recorded in Context::cp15, identification is answered, cache
// maintenance is accepted (guest memory has no caches), wait-for-interrupt halts
// the CPU, and TCM placement changes rebuild the ARM9's memory map.
#include <string>

#include "cpu/machine.h"
#include "cpu/memory_map.h"
#include "cpu/runtime.h"

namespace mvale {
namespace {

constexpr u32 kWaitForInterrupt = cp15_op(0, 7, 0, 4);
constexpr u32 kWaitForInterruptAlt = cp15_op(0, 7, 8, 2);
constexpr u32 kControl = cp15_op(0, 1, 0, 0);
constexpr u32 kDtcmRegion = cp15_op(0, 9, 1, 0);
constexpr u32 kItcmRegion = cp15_op(0, 9, 1, 1);

constexpr u32 kMaintenance[] = {0x7500, 0x7510, 0x7600, 0x7610, 0x7620, 0x7A10, 0x7A20, 0x7A40, 0x7D10, 0x7E10, 0x7E20};

u32 op_crn(u32 op) { return (op >> 12) & 15; }
u32 op_crm(u32 op) { return (op >> 8) & 15; }
u32 op_opc2(u32 op) { return (op >> 4) & 15; }
u32 op_opc1(u32 op) { return op >> 16; }

// The field of a pair that opc2 0 or 1 names, or null.
u32* first_or_second(u32 opc2, u32* first, u32* second) {
  if (opc2 == 0) return first;
  return opc2 == 1 ? second : nullptr;
}

// The recorded field an operation names, or null.
u32* select_field(Cp15State& s, u32 op) {
  if (op_opc1(op) != 0) return nullptr;
  u32 crn = op_crn(op), crm = op_crm(op), opc2 = op_opc2(op);
  switch (crn) {
    case 1: return crm == 0 && opc2 == 0 ? &s.control : nullptr;
    case 2: return crm == 0 ? first_or_second(opc2, &s.data_cachable, &s.inst_cachable) : nullptr;
    case 3: return crm == 0 && opc2 == 0 ? &s.data_write_buffer : nullptr;
    case 5:
      if (crm != 0 || opc2 > 3) return nullptr;
      return (opc2 & 1) == 0 ? &s.data_access : &s.inst_access;
    case 6: return opc2 == 0 && crm < 8 ? &s.region[crm] : nullptr;
    case 9:
      if (crm == 0) return first_or_second(opc2, &s.dcache_lockdown, &s.icache_lockdown);
      return crm == 1 ? first_or_second(opc2, &s.dtcm, &s.itcm) : nullptr;
    case 13: return (crm == 0 || crm == 1) && opc2 == 1 ? &s.trace_process_id : nullptr;
    default: return nullptr;
  }
}

// The old c5 form has two bits per region, the extended form four.
u32 widen_access(u32 old_form) {
  u32 extended = 0;
  for (u32 i = 0; i < 8; ++i) extended |= ((old_form >> (2 * i)) & 3) << (4 * i);
  return extended;
}

u32 narrow_access(u32 extended) {
  u32 old_form = 0;
  for (u32 i = 0; i < 8; ++i) old_form |= ((extended >> (4 * i)) & 3) << (2 * i);
  return old_form;
}

bool is_old_access_form(u32 op) { return op_opc1(op) == 0 && op_crn(op) == 5 && op_crm(op) == 0 && op_opc2(op) < 2; }

u32 stored_value(u32 op, u32 value) {
  if (op == kControl) return (value & 0x000FF085) | 0x78;
  if (op == 0x2000 || op == 0x2010 || op == 0x3000) return value & 0xFF;
  if (is_old_access_form(op)) return widen_access(value);
  if (op == 0x9000 || op == 0x9010) return value & 0x80000003;
  if (op == kDtcmRegion) return value & 0xFFFFF03E;
  if (op == kItcmRegion) return value & 0x0000003E;
  if (op_crn(op) == 6) return value & 0xFFFFF03F;
  return value;
}

// CP15 is undefined on the ARM7 and in User mode.
void check_privilege(Context& c, u32 pc, u32 address, u32 value) {
  if (c.cpu == 9 && (c.cpsr & kModeMask) != kModeUsr) return;
  guest_stop(
      c, StopReason::UndefinedInstruction,
      StopDetail{
          .pc = pc, .address = address, .width = 4, .value = value, .text = "CP15 requires privileged ARM9 execution"});
}

// The wait ends with the interrupt that woke it: the core completes the MCR and takes the
// interrupt before the next instruction, so the IRQ's LR is the MCR + 8 and the return from it
// lands after the wait, as the interrupted thread's saved PC must too.
void wait_for_interrupt(Context& c, u32 pc) {
  Machine* m = current_machine();
  if (m == nullptr) guest_stop(c, StopReason::WaitForInterrupt, pc);
  machine_core(*m).slots[Cpu::arm9].park_pc = pc;
  cpu_halt(*m, Cpu::arm9);
  if (c.pending != 0) irq_service(c, pc + 4);
}

// Problem texts of a rebuild must outlive the stop (the report is written later).
const char* keep_text(const std::string& text) {
  static std::string kept;
  kept = text;
  return kept.c_str();
}

}  // namespace

void cp15_wait(Context& c, u32 pc) {
  check_privilege(c, pc, kWaitForInterrupt, 0);
  wait_for_interrupt(c, pc);
}

void cp15_mcr(Context& c, u32 op, u32 value, u32 pc) {
  check_privilege(c, pc, op, value);
  for (u32 maintenance : kMaintenance)
    if (op == maintenance) return;
  if (op == kWaitForInterrupt || op == kWaitForInterruptAlt) return wait_for_interrupt(c, pc);
  u32* field = select_field(c.cp15, op);
  if (field == nullptr)
    guest_stop(c, StopReason::UnimplementedCp15,
               StopDetail{.pc = pc,
                          .address = op,
                          .width = 4,
                          .value = value,
                          .text = "MCR p15 operation (opc1 << 16 | crn << 12 | crm << 8 | opc2 << 4)"});
  Machine* m = current_machine();
  if (op == kControl && m != nullptr && (value & 0x000A8080) != 0)
    guest_stop(c, StopReason::UnimplementedRegisterBit,
               StopDetail{.pc = pc,
                          .address = op,
                          .width = 4,
                          .value = value,
                          .text = "CP15 big endian, pre-v5 interworking or TCM load mode"});
  *field = stored_value(op, value);
  if (m == nullptr || (op != kControl && op != kDtcmRegion && op != kItcmRegion)) return;
  std::string problem = build_arm9_memory_map(machine_core(*m));
  if (!problem.empty())
    guest_stop(c, StopReason::UnimplementedRegisterBit,
               StopDetail{.pc = pc, .address = op, .width = 4, .value = value, .text = keep_text(problem)});
}

u32 cp15_mrc(Context& c, u32 op, u32 pc) {
  check_privilege(c, pc, op, 0);
  if (op_opc1(op) == 0 && op_crn(op) == 0 && op_crm(op) == 0 && op_opc2(op) < 8) {
    switch (op_opc2(op)) {
      case 1: return 0x0F0D2112;   // cache type
      case 2: return 0x00140180;   // TCM size
      default: return 0x41059461;  // main ID
    }
  }
  if (op == cp15_op(0, 13, 0, 0)) return 0;
  if (u32* field = select_field(c.cp15, op)) return is_old_access_form(op) ? narrow_access(*field) : *field;
  guest_stop(c, StopReason::UnimplementedCp15,
             StopDetail{.pc = pc,
                        .address = op,
                        .width = 4,
                        .value = 0,
                        .text = "MRC p15 operation (opc1 << 16 | crn << 12 | crm << 8 | opc2 << 4)"});
}

}  // namespace mvale
