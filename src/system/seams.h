#pragma once
// What the machine hands to subsystems that it does not carry yet: the video
// emulation's frame road, the sound chip and the front end. Each seam does nothing
// until its subsystem fills it: frames are dropped. The sound seams are filled by
// system/sound.cpp; the run's observer is system/run_observer.h.
#include <atomic>
#include <filesystem>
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

// What a windowed run shares with the front end (which fills it once it exists):
// the pacer, the save writer, the owner's settings, the first save image and the
// callbacks. Without a link the run is headless: no pacer, the default owner, an
// erased backup flash that is never saved.
struct PlayLink {
  InputQueue* input_queue = nullptr;  // null in a script run
  FramePacer* pacer = nullptr;
  SaveWriter* save_writer = nullptr;
  bool live = false;                                       // a play run: the RTC follows the host clock
  s64 clock_offset = 0;                                    // the settings' RTC offset in seconds
  const std::atomic<s64>* current_clock_offset = nullptr;  // the App's, read at every RTC command
  const OwnerProfile* owner = nullptr;
  Bytes first_save_image;
  void (*on_machine_attached)(Machine& m, void* user) = nullptr;
  void (*on_machine_detached)(Machine& m, void* user) = nullptr;  // the machine still exists
  void (*on_run_stopped)(const std::string& report, void* user) = nullptr;
  void (*on_vblank)(Machine& m, void* user) = nullptr;  // each VBlank, after the run's recorder
  void* user = nullptr;
  // The F9 frame capture: the front end writes 1 into the request and reads back the
  // frame | 0x80000000 once the capture is written into the capture folder; the pick
  // is the pixel under the pointer (-1 none, x | y << 8, + 0x10000 the bottom screen).
  std::atomic<u32>* capture_request = nullptr;
  const std::atomic<s32>* pixel_pick = nullptr;
  std::filesystem::path capture_folder;
};

// Sound: the mixer step of the `sound` event source.
bool sound_idle(Machine& m);
void sound_step(Machine& m, u64 time);

// Sound: takes POWCNT2's speaker bit into the sound chip; the chip's rows.
void sound_power_changed(Machine& m);
void spu_registers(std::vector<IoRegister>& rows);

}  // namespace mvale
