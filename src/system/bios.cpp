// Software interrupts. No BIOS routine is carried yet: each SWI is recorded for
// the survey and stops (a survey run goes on).
#include <format>
#include <string>

#include "cpu/report_names.h"
#include "cpu/stop.h"
#include "system/machine.h"

namespace mvale {

void bios_swi(Machine& m, Context& c, u32 number, u32 comment, u32 pc) {
  int cpu = cpu_index(c);
  SurveyEntry entry;
  entry.cpu = static_cast<u32>(cpu);
  entry.pc = pc;
  entry.thread = c.thread;
  entry.value = number;
  entry.name = std::format("SWI 0x{:02x} {}", number, swi_name(cpu == 0 ? Cpu::arm9 : Cpu::arm7, number));
  entry.group = "bios";
  survey_unimplemented(m, entry);
  // A survey run goes on with the registers unchanged.
  if (m.config.survey != 0) return;
  guest_stop(c, StopReason::UnboundSwi, StopDetail{.pc = pc, .value = number, .extra = comment});
}

}  // namespace mvale
