#pragma once
// What the machine hands to subsystems that it does not carry yet: the video
// emulation's frame road, the sound chip and the run recorder. Each seam
// does nothing until its subsystem fills it: frames are dropped, nothing is
// recorded. The sound seams are filled by system/sound.cpp.
#include <atomic>
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

class Machine;
class FramePacer;
struct InputQueue;
class SaveWriter;
struct OwnerProfile;
struct IoRegister;
class JsonWriter;

// What a windowed run shares with the front end (which fills it once it exists):
// the pacer, the save writer, the owner's settings, the first save image and the
// callbacks. Without a link the run is headless: no pacer, the default owner, an
// erased backup flash that is never saved.
struct PlayLink {
  InputQueue* input_queue = nullptr;  // null in a script run
  FramePacer* pacer = nullptr;
  SaveWriter* save_writer = nullptr;
  u8 live = 0;                                             // a play run: the RTC follows the host clock
  s64 clock_offset = 0;                                    // the settings' RTC offset in seconds
  const std::atomic<s64>* current_clock_offset = nullptr;  // the App's, read at every RTC command
  const OwnerProfile* owner = nullptr;
  Bytes first_save_image;
  void (*on_machine_attached)(Machine& m, void* user) = nullptr;
  void (*on_machine_detached)(Machine& m, void* user) = nullptr;  // the machine still exists
  void (*on_run_stopped)(const std::string& report, void* user) = nullptr;
  void* user = nullptr;
};

struct DmaChannel;

// The run's recorder: records nothing.
struct RunRecorder {
  void on_vblank(Machine&) {}
  void record_card_read(Machine&) {}
  void record_timer_write(Machine&, u32 /*cpu*/, u32 /*timer*/, u16 /*reload*/, u16 /*control*/,
                          bool /*reload_written*/) {}
  void record_dma_transfer(Machine&, u32 /*cpu*/, u32 /*channel*/, const DmaChannel&, u32 /*units*/) {}
  void record_geometry_command(Machine&, u8 /*command*/, u32 /*param*/) {}
};

// The recorder's part of the run summary: the state hash file and its members.
void write_state_hashes(Machine& m);
void recorder_summary_json(Machine& m, JsonWriter& w);

// Sound: the mixer step of the `sound` event source.
bool sound_idle(Machine& m);
void sound_step(Machine& m, u64 time);

// Sound: takes POWCNT2's speaker bit into the sound chip; the chip's rows.
void sound_power_changed(Machine& m);
void spu_registers(std::vector<IoRegister>& rows);

}  // namespace mvale
