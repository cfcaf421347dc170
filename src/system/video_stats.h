#pragma once
// The run report's "video" member and the two tables the run built in memory.
#include "common/json_writer.h"

namespace mvale {

class Machine;

// Writes the frame-hash and per-frame tables, then the "video" member into the open object.
void write_video_stats(Machine& m, JsonWriter& w);
// The two tables as far as they go, for a run that stops (a failing write is reported, not thrown).
void write_video_tables_on_stop(Machine& m) noexcept;

}  // namespace mvale
