#pragma once
// What the run recorder collected, as members of the run summary: first display and
// first swap, the watched variables, the distinct timer values, the state-hash file
// with its series digest, the snapshots, the marks and the host cost of a frame.
#include <string_view>
#include <vector>

#include "common/types.h"

namespace mvale {

struct RunRecorder;
class JsonWriter;

struct FrameTimeStats {
  double mean = 0;
  double median = 0;
  double p99 = 0;
  double max = 0;
  u64 frames = 0;
};

FrameTimeStats frame_time_stats(std::vector<double> seconds);
void write_frame_time_stats(JsonWriter& w, std::string_view key, const FrameTimeStats& stats);
// Writes the recorder's members into the object the writer has open.
void recorder_summary_json(const RunRecorder& r, JsonWriter& w);

}  // namespace mvale
