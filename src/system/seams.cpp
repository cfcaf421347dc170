#include "system/seams.h"

namespace mvale {

bool sound_idle(Machine&) { return true; }
void sound_step(Machine&, u64) {}

void sound_power_changed(Machine&) {}
void spu_registers(std::vector<IoRegister>&) {}

}  // namespace mvale
