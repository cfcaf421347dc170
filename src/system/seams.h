#pragma once
// What the machine hands to subsystems that it does not carry yet: the video
// emulation and its frame road, the sound chip and the run recorder. Each seam
// does nothing until its subsystem fills it: frames are dropped, the sound chip is
// idle and has no registers, nothing is recorded.
#include <atomic>
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

class Machine;
class FramePacer;
struct InputQueue;
struct OwnerProfile;
struct IoRegister;

// What a windowed run shares with the front end (which fills it once it exists):
// the pacer, the owner's settings, the first save image and the callbacks. Without
// a link the run is headless: no pacer, the default owner, an erased backup flash.
struct PlayLink {
  InputQueue* input_queue = nullptr;  // null in a script run
  FramePacer* pacer = nullptr;
  u8 live = 0;                        // a play run: the RTC follows the host clock
  s64 clock_offset = 0;               // the settings' RTC offset in seconds
  const std::atomic<s64>* current_clock_offset = nullptr;  // the App's, read at every RTC command
  const OwnerProfile* owner = nullptr;
  Bytes first_save_image;
  void (*on_machine_attached)(Machine& m, void* user) = nullptr;
  void (*on_machine_detached)(Machine& m, void* user) = nullptr;  // the machine still exists
  void (*on_run_stopped)(const std::string& report, void* user) = nullptr;
  void* user = nullptr;
};

// The run's recorder: records nothing.
struct RunRecorder {
  void on_vblank(Machine&) {}
  void record_card_read(Machine&) {}
};

// DMA: the card channels take a ready CARDDATA word.
void dma_card_start(Machine& m);

// Video: the frame road at VBlank and the per-line tracking.
void drain_geometry_fifo_now(Machine& m);
void render_video_frame(Machine& m);
void end_video_frame(Machine& m);
void latch_render_registers(Machine& m);
void geometry_fifo_event(Machine& m, u64 time);
void track_video_line(Machine& m, u32 line);
void finish_gpu_frames(Machine& m);
void update_geometry_fifo_irq(Machine& m);
// A VRAMCNT write for the display write log (register 0x2100 + bank).
void log_display_write(Machine& m, u32 reg, u32 width, u32 value, int source_cpu);

// Sound: the mixer step of the `sound` event source.
bool sound_idle(Machine& m);
void sound_step(Machine& m, u64 time);

// Sound: takes POWCNT2's speaker bit into the sound chip; the chip's rows.
void sound_power_changed(Machine& m);
void spu_registers(std::vector<IoRegister>& rows);

}  // namespace mvale
