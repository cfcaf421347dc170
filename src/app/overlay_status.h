#pragma once
// The texts of the overlay's status that do not need the running App: the clocks, the
// save line, the game folder, the counters and the lists of displays and clip files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace mvale {

// "{weekday} YYYY-MM-DD HH:MM:SS" of a count of seconds since 2000-01-01 00:00:00 (negative
// counts go back from it), in the proleptic Gregorian calendar.
std::string civil_time_text(s64 seconds_since_2000);

// The host's local time as seconds since 2000-01-01, the local clock read as if universal.
s64 local_seconds_since_2000();

// The save writer's line: its warning, else how often it wrote, else that it has not yet.
std::string save_writes_text(const std::string& warning, u64 writes);

// Where the game lives and what its ROM is checked against.
std::string game_folder_text(const std::filesystem::path& game_folder);

struct DiagnosticsFigures {
  u64 vblanks = 0;
  u64 presents = 0;
  u64 new_frames = 0;
  u64 dropped = 0;
  double pass_ms_mean = 0;
  double pass_ms_max = 0;
  std::string present_mode;
  u64 save_writes = 0;
  u64 input_events_dropped = 0;
  std::string gamepads;
};
std::string diagnostics_text(const DiagnosticsFigures& figures);

// The names of the ".wav" files (lower case only) in `folder`, sorted by byte value; none
// when the folder is missing.
std::vector<std::string> clip_file_names(const std::filesystem::path& folder);

// A display as its list shows it: its name, or "A display" for none, and " (primary)".
std::string display_entry(const char* name, bool primary);

}  // namespace mvale
