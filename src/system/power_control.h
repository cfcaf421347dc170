#pragma once
// Power and boot state: POSTFLG, the ARM7's HALTCNT, and the power control registers
// the firmware leaves set.
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

struct IoRegister;

struct PowerControl {
  PerCpu<u16> postflg = {};
  u16 powcnt1 = 0x820F;
  u16 powcnt2 = 0x0001;
};

// POSTFLG and HALTCNT (group "system").
void power_registers(std::vector<IoRegister>& rows);
// POWCNT2 (speakers and wireless, "system"), run by the serial group's registrar.
void arm7_power_registers(std::vector<IoRegister>& rows);

}  // namespace mvale
