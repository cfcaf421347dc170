#pragma once
// Input scripts: a text that says, frame by frame and scanline by scanline, which
// buttons are held, where the stylus touches, whether the lid is closed and what
// the microphone hears. The parser turns one into timed input states; the machine
// plays them on the virtual clock (system/script_player.h).
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace mvale {

inline constexpr u64 kInputScriptMaxBytes = 16u << 20;
inline constexpr std::size_t kInputScriptMaxEvents = 2'097'152;

// The complete host input from one (frame, line) on.
struct ScriptState {
  u64 frame = 0;
  s32 line = 0;
  u16 keys = 0x03FF;   // the ten KEYINPUT bits, a clear bit is a held button
  u8 ext_keys = 0x03;  // EXTKEYIN bit 0 X, bit 1 Y, active low
  u8 pen_down = 0;
  u8 x = 0;  // 0..255
  u8 y = 0;  // 0..191
  u8 lid_closed = 0;
};

struct ScriptMicEvent {
  u64 frame = 0;
  s32 line = 0;
  u8 kind = 0;          // 0 a clip, 1 a blow
  std::string file;     // the clip's file name as written; empty for a blow
  float gain = 1.0f;    // the clip's gain or the blow's level
  u64 frames = 0;       // the blow's duration; 0 for a clip
  u32 script_line = 0;  // the line of the script that names it, for messages
};

struct ScriptMark {
  u64 frame = 0;
  std::string name;  // lower case
};

struct InputScript {
  std::string source;                      // every error message starts with it
  std::vector<ScriptMicEvent> mic_events;  // in time order, file order within one time
  std::vector<ScriptState> events;         // one per distinct time of a key, touch or lid command
  std::vector<ScriptMark> marks;           // file order
  u64 last_event_frame = 0;                // the last state's or mic event's frame; marks do not count
};

// Parses a whole script text (bytes, no decoding) named `source`. Every error is a
// std::runtime_error whose text starts with the source (and the line, for a line's error).
InputScript parse_input_script(std::string_view text, std::string_view source);

// Reads and parses the script at a UTF-8 path; parse errors become Failure with the same text.
InputScript load_input_script(std::string_view path);

}  // namespace mvale
