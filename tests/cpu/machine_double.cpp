/*
 * Answers the runtime's calls into the machine with a text log, settable hooks and a fixed I/O
 * value instead of real hardware behaviour. A test resets a machine, makes it current, calls the
 * runtime and compares the log. The log, the hooks, the pc hints and the current machine are
 * shared by the whole binary, so they outlive a test unless it puts them back.
 */
#include "machine_double.h"

#include <format>

#include "cpu/runtime.h"
#include "cpu/stop.h"

namespace mvale {
namespace {

Machine* g_current = nullptr;

const char* state_name(CpuState state) {
  switch (state) {
    case CpuState::ready: return "ready";
    case CpuState::halted: return "halted";
    case CpuState::polling: return "polling";
    case CpuState::timed_wait: return "timed_wait";
  }
  return "?";
}

}  // namespace

namespace machine_double {

PerCpu<u32> io_pc = {};
std::function<void(Context&, u32 pc)> irq_effect;
std::function<void(Context&, u32 address)> io_write_effect;

std::vector<std::string>& calls() {
  static std::vector<std::string> log;
  return log;
}

// Drops the hooks so that one test's effect cannot run in the next, but leaves the log and io_pc
// alone; the caller clears those.
void reset(Machine& m) {
  m = Machine{};
  irq_effect = nullptr;
  io_write_effect = nullptr;
  context_init(m.contexts[Cpu::arm9], 9);
  context_init(m.contexts[Cpu::arm7], 7);
}

}  // namespace machine_double

MachineCore& machine_core(Machine& m) { return m; }

Machine* current_machine() { return g_current; }

void set_current_machine(Machine* machine) {
  g_current = machine;
  // The hint is installed and removed together with the machine, so a stop raised with no machine
  // gets no pc from here.
  stop_set_pc_hint(machine != nullptr ? &io_pc_hint : nullptr);
}

u32 io_pc_hint(const Context& c) {
  if (g_current == nullptr) return 0;
  return machine_double::io_pc[cpu_of(c)];
}

void update_pending(Machine& m, Cpu cpu) {
  Context& c = m.contexts[cpu];
  c.pending = (m.ime[cpu] & 1) != 0 && (m.ie[cpu] & m.if_[cpu]) != 0 && (c.cpsr & kCpsrI) == 0 ? 1 : 0;
  // This call and the cpu_ ones log the slot, 0 for the ARM9 and 1 for the ARM7, whereas the calls
  // below that take a Context log its cpu number, 9 or 7.
  machine_double::calls().push_back(std::format("update_pending {} {}", cpu_slot(cpu), c.pending));
}

void cpu_wait(Machine& m, Cpu cpu, CpuState state) {
  m.slots[cpu].state = state;
  machine_double::calls().push_back(std::format("cpu_wait {} {}", cpu_slot(cpu), state_name(state)));
}

void cpu_halt(Machine& m, Cpu cpu) {
  m.slots[cpu].state = CpuState::halted;
  machine_double::calls().push_back(std::format("cpu_halt {}", cpu_slot(cpu)));
}

void irq_entry(Machine& m, Context& c, u32 pc) {
  machine_double::calls().push_back(std::format("irq_entry {} 0x{:08x}", c.cpu, pc));
  if (machine_double::irq_effect) machine_double::irq_effect(c, pc);
}

void bios_swi(Machine& m, Context& c, u32 number, u32 comment, u32 pc, u32) {
  machine_double::calls().push_back(std::format("bios_swi {} 0x{:x} 0x{:x} 0x{:08x}", c.cpu, number, comment, pc));
}

u32 io_read(Context& c, u32 address, u32 width, u32 pc) {
  if (g_current == nullptr) io_unhandled(c, address, width, false, 0, pc);
  machine_double::calls().push_back(std::format("io_read {} 0x{:08x} {} 0x{:08x}", c.cpu, address, width, pc));
  return machine_double::kIoReadValue;
}

void io_write(Context& c, u32 address, u32 width, u32 value, u32 pc) {
  // The stop leaves the function here, so an access without a machine is not logged.
  if (g_current == nullptr) io_unhandled(c, address, width, true, value, pc);
  machine_double::calls().push_back(
      std::format("io_write {} 0x{:08x} {} 0x{:08x} 0x{:08x}", c.cpu, address, width, value, pc));
  if (machine_double::io_write_effect) machine_double::io_write_effect(c, address);
}

}  // namespace mvale
