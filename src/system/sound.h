#pragma once
// The sound chip in the machine: its rows of the I/O table, its steps on the virtual
// clock (one mixer step at every multiple of 1024 cycles while there is work), the
// attached sink and sound log, and the guest memory it reads and writes.
#include "audio/spu.h"
#include "common/types.h"

namespace mvale {

class Machine;

// Guest memory as the ARM7's sound chip reaches it, without I/O side effects: main
// RAM and the work RAMs, VRAM and the cartridge space; anything else reads 0 and
// drops writes. Logs each access while a sound log is attached.
class MachineMemory final : public SpuMemory {
 public:
  explicit MachineMemory(Machine& m) : m_(m) {}
  u32 read(u32 address) override;
  void write(u32 address, u32 value) override;

 private:
  Machine& m_;
};

// Puts the next sound event into the scheduler when one is needed.
void schedule_sound_step(Machine& m);
// Attaches a sink (null detaches); it gets frames from the next step on.
void set_audio_sink(Machine& m, AudioSink* sink);
// Brings the sink up to the present (the idle gap since the last step).
void flush_audio_sink(Machine& m);
void set_sound_log(Machine& m, SoundLog* log);
// The guest's own store, before the rows handle it.
void log_sound_register_write(Machine& m, u32 address, u32 width, u32 value);

}  // namespace mvale
