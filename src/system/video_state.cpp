/*
 * Sets up and tears down the video state, keeps the thread's pointers to it, and logs display
 * register writes with their scanline and source.
 */
#include "system/video_state.h"

#include "gpu/gpu_fault.h"
#include "system/machine.h"
#include "system/scheduler.h"
#include "video/gpu_composer.h"

namespace mvale {
namespace {

thread_local Machine* t_machine = nullptr;
thread_local VideoState* t_video = nullptr;

}  // namespace

VideoState::VideoState() : vram(kVramSize, 0), input(std::make_unique<video::FrameInput>()) {
  // A raw pointer into the vector, so `vram` must not be reallocated afterwards.
  input->vram = vram.data();
}

VideoState::~VideoState() {
  // If another state has been recorded on this thread since, its pointers and hook must stay.
  if (t_video == this) {
    t_video = nullptr;
    set_gpu_fault_hook(nullptr);
    t_machine = nullptr;
  }
  composer.reset();
}

Machine* video_thread_machine() { return t_machine; }
VideoState* video_thread_state() { return t_video; }
void set_video_thread_record(Machine* m, VideoState* v) {
  t_machine = m;
  t_video = v;
}

void log_display_write(Machine& m, Cpu source_cpu, u16 reg, u8 width, u32 value) {
  VideoState* v = m.video.get();
  if (v == nullptr || !v->tracking) return;
  if (v->write_log.size() >= kWriteLogCapacity) {
    // Writes past the capacity are dropped and not counted; the flag records the loss.
    v->log_overflowed = true;
    return;
  }
  video::DisplayWrite& w = v->write_log.emplace_back();
  w.scanline = static_cast<u16>((m.clock % kCyclesPerFrame) / kCyclesPerLine);
  w.reg = reg;
  w.width = width;
  // DMA is tested first, so a write during a transfer is logged as dma whichever CPU is passed in.
  w.source = m.dma.in_progress         ? video::WriteSource::dma
             : source_cpu == Cpu::arm9 ? video::WriteSource::arm9
                                       : video::WriteSource::arm7;
  w.value = value;
  ++v->stats.register_writes_logged;
}

void record_display_register_write(Machine& m, Cpu source_cpu, u16 reg, u8 width, u32 value) {
  log_display_write(m, source_cpu, reg, width, value);
}

}  // namespace mvale
