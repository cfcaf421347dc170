#include "system/seams.h"

namespace mvale {

void write_state_hashes(Machine&) {}
void recorder_summary_json(Machine&, JsonWriter&) {}

void drain_geometry_fifo_now(Machine&) {}
void latch_render_registers(Machine&) {}
void geometry_fifo_event(Machine&, u64) {}
void update_geometry_fifo_irq(Machine&) {}

// An empty FIFO: less than half full (bit 25) and almost empty (bit 26).
u32 read_gxstat(Machine&) { return 0x06000000; }
bool geometry_fifo_idle(Machine&) { return true; }

bool sound_idle(Machine&) { return true; }
void sound_step(Machine&, u64) {}

void sound_power_changed(Machine&) {}
void spu_registers(std::vector<IoRegister>&) {}

}  // namespace mvale
