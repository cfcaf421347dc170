#include "system/seams.h"

namespace mvale {

void drain_geometry_fifo_now(Machine&) {}
void latch_render_registers(Machine&) {}
void geometry_fifo_event(Machine&, u64) {}
void update_geometry_fifo_irq(Machine&) {}

void dma_card_start(Machine&) {}

bool sound_idle(Machine&) { return true; }
void sound_step(Machine&, u64) {}

bool wifi_io_read(Machine&, u32, u32, u32, u32&) { return false; }
bool wifi_io_write(Machine&, u32, u32, u32, u32) { return false; }

}  // namespace mvale
