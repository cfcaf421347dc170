#pragma once
// Where one guest CPU stands: its state, wait, poll, threads, registers, the calls
// that unwound to an outer frame, its interrupt registers and its run counters.
#include "common/json_writer.h"
#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

class Machine;

// One JSON object at the writer's current place; cpu 0 is the ARM9, any other the ARM7.
void cpu_state_json(JsonWriter& w, const Machine& m, Cpu cpu);

// "running or ready", "halted until an interrupt", "polling a loop", "in a timed wait", else "?".
const char* cpu_state_text(u32 state);

}  // namespace mvale
