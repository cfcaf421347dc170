#pragma once
// The tables a windowed run writes at its end: the hashes of the presented screens
// (--frame-hashes) and the pacer's lateness of each VBlank (--pacing-trace).
#include <span>
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

struct FrameHash {
  u64 frame = 0;
  u64 top = 0;
  u64 bottom = 0;
};

// "frame\ttop\tbottom\n", then one row per hash in the order given.
std::string frame_hash_table(std::span<const FrameHash> hashes);

// "vblank\tlate_us\n", then one row per measured VBlank counted from 1.
std::string pacing_trace_table(std::span<const float> lateness_us);

}  // namespace mvale
