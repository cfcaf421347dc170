/*
 * Collects touch records in memory up to a fixed capacity and formats them as tab-separated text.
 */
#include "system/touch_trace.h"

#include <format>

#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {

void trace_touch(Machine& m, u16 value, u8 kind, u8 channel) {
  TouchTrace& trace = m.touch_trace;
  if (!trace.on || trace.records.size() >= kTouchTraceCapacity) return;
  // Numbered from 1: with m.frames at 0, the frame being built is frame 1.
  u64 frame = m.frames + 1;
  if (frame < m.config.touch_trace_first || frame > m.config.touch_trace_last) return;
  trace.records.push_back(
      TouchTraceRecord{.time = m.clock, .pc = m.io_pc[Cpu::arm7], .value = value, .kind = kind, .channel = channel});
}

std::string touch_trace_text(const TouchTrace& trace) {
  std::string text = "time\tframe\tkind\tchannel\tvalue\tpc\n";
  for (const TouchTraceRecord& r : trace.records) {
    // Counted from 0, unlike the range check in trace_touch: a time of half kCyclesPerFrame prints
    // as 0.500.
    double frame = static_cast<double>(r.time) / static_cast<double>(kCyclesPerFrame);
    if (r.kind == 2)
      text += std::format("{}\t{:.3f}\textkeyin\t-\t0x{:04x}\t0x{:08x}\n", r.time, frame, r.value, r.pc);
    else
      text += std::format("{}\t{:.3f}\tconversion\t{}\t{}\t0x{:08x}\n", r.time, frame, r.channel, r.value, r.pc);
  }
  return text;
}

}  // namespace mvale
