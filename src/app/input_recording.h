#pragma once
// The player's input recorded as an input script that --script plays back from power on:
// the buttons, the lid and the stylus, each at the emulated scanline at which it reached the
// game. The main thread records; a stop of the run may write the recording from the thread
// that stopped it, so the state has a mutex of its own.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"
#include "system/input_queue.h"

namespace mvale {

class FramePacer;
struct HostInput;
struct StylusState;

inline constexpr u64 kRecordingTextLimit = 16'777'216;
inline constexpr u64 kRecordingLineLimit = 2'097'152;
inline constexpr u64 kCyclesPerLine = 2130;
inline constexpr u64 kLinesPerFrame = 263;
inline constexpr const char* kRecordingFolder = "data/user/scripts";

struct RecordedLine {
  u64 scanline = 0;  // virtual cycle / 2130
  std::string text;
};

struct InputRecording {
  // The main thread holds it only to start, to append a line and to write; a stop of the run
  // takes it (with a bound) to write what was recorded.
  std::timed_mutex mutex;
  bool on = false;
  std::string header;
  std::vector<RecordedLine> lines;  // in the order they were recorded
  u16 keys = 0;                     // DS buttons as last recorded
  bool lid_closed = false;
  bool touch_down = false;
  s32 touch_x = -1;  // whole DS pixels; -1 for none
  s32 touch_y = -1;
  TouchTimeline timeline;  // the machine's touch timing, as the game will see the lines
  std::filesystem::path last_script;
};

// The script's first lines, for a recording started at `timestamp` from the save `save_path`.
std::string input_script_header(const std::string& timestamp, const std::string& save_path);

// The whole script: the header, then the lines in scanline order (stably), each frame and
// scanline said once when it changes. Fails when it is too long for the script reader.
std::string input_script_text(const std::string& header, std::vector<RecordedLine> lines);

// Starts recording (false, nothing done, when it is on): the header, the state reset, and
// lines for the buttons, lid and stylus that the game holds already. Takes the mutex.
bool start_input_recording(InputRecording& r, const HostInput& in, const FramePacer& pacer, s64 now_ns,
                           std::string header);

// The lines of a keypad state sent to the game (buttons in bit order, then the lid), and of
// a stylus state sent; nothing while recording is off. Take the mutex.
void record_keypad(InputRecording& r, const FramePacer& pacer, s64 host_ns, u16 buttons, bool lid_closed);
void record_stylus(InputRecording& r, const FramePacer& pacer, s64 host_ns, const StylusState& stylus);

// Ends the recording and writes "session_{timestamp}.txt" into `folder`; the caller holds the
// mutex and recording is on. Returns the file; throws when it cannot be written (the lines
// then stay until the next start).
std::filesystem::path write_recording_file(InputRecording& r, const std::filesystem::path& folder);

}  // namespace mvale
