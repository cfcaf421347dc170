#pragma once
// The touch trace of a run with --touch-trace: every touch controller conversion
// and EXTKEYIN read of the traced frames, with its virtual time and guest pc.
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

class Machine;

inline constexpr std::size_t kTouchTraceCapacity = 2'097'152;

struct TouchTraceRecord {
  u64 time = 0;
  u32 pc = 0;
  u16 value = 0;
  u8 kind = 0;  // 1 a conversion, 2 an EXTKEYIN read
  u8 channel = 0;
};

struct TouchTrace {
  bool on = false;
  std::vector<TouchTraceRecord> records;
};

// Appends a record when tracing, the frame being built lies in the traced range and there is room.
void trace_touch(Machine& m, u16 value, u8 kind, u8 channel);
// The trace file's text: a header line, then one line per record.
std::string touch_trace_text(const TouchTrace& trace);

}  // namespace mvale
