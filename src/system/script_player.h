#pragma once
// The input script of a script run, played on the virtual clock: at each scanline
// the microphone events and input states whose (frame, line) has come.
#include <memory>
#include <vector>

#include "audio/microphone.h"
#include "common/types.h"
#include "system/input_script.h"

namespace mvale {

class Machine;

struct ScriptPlayer {
  std::unique_ptr<InputScript> script;                // null: no script
  std::vector<std::shared_ptr<const MicClip>> clips;  // one per mic event; null for a blow
  u64 next_event = 0;
  u64 events_applied = 0;
  u64 next_mic_event = 0;
};

// The virtual cycle at which a script time is due.
u64 script_time_cycle(u64 frame, u32 line);

// Reads every clip the script names and installs it; fails with
// "{source}: invalid 16-bit PCM clip '{file}'" for a clip read_wav refuses.
void set_input_script(Machine& m, InputScript script);
// Applies what is due by the start of scanline `line`: mic events, then input states.
void play_script_events(Machine& m, u32 line);

}  // namespace mvale
