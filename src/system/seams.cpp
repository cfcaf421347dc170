#include "system/seams.h"

namespace mvale {

void write_state_hashes(Machine&) {}
void recorder_summary_json(Machine&, JsonWriter&) {}

bool sound_idle(Machine&) { return true; }
void sound_step(Machine&, u64) {}

void sound_power_changed(Machine&) {}
void spu_registers(std::vector<IoRegister>&) {}

}  // namespace mvale
