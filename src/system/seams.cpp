#include "system/seams.h"

namespace mvale {

void drain_geometry_fifo_now(Machine&) {}
void render_video_frame(Machine&) {}
void end_video_frame(Machine&) {}
void latch_render_registers(Machine&) {}
void geometry_fifo_event(Machine&, u64) {}
void track_video_line(Machine&, u32) {}
void finish_gpu_frames(Machine&) {}
void update_geometry_fifo_irq(Machine&) {}
void log_display_write(Machine&, u32, u32, u32, int) {}

void dma_card_start(Machine&) {}

bool sound_idle(Machine&) { return true; }
void sound_step(Machine&, u64) {}

void sound_power_changed(Machine&) {}
void spu_registers(std::vector<IoRegister>&) {}

}  // namespace mvale
