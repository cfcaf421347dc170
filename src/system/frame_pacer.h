#pragma once
// Holds the virtual clock to host time in a paced run: the scheduler asks it to
// wait before each jump of the clock. It also converts host times to cycles,
// counts VBlanks, measures how late each one started, and holds the player's pause.
#include <atomic>
#include <memory>
#include <vector>

#include "common/types.h"

namespace mvale {

struct PacerWorst {
  u64 vblank = 0;
  float late_us = 0;
};

class FramePacer {
 public:
  std::atomic<s64> epoch_ns{0};  // host time of virtual cycle 0
  bool enabled = false;
  s64 skip_until_ns = 0;
  std::atomic<bool> paused{false};
  std::atomic<bool> quit{false};
  bool started = false;
  std::atomic<u64> vblanks{0};
  std::atomic<u64> activity{0};  // the watchdog counts a new value as progress
  s64 pause_start_ns = 0;
  u64 resyncs = 0;
  u64 waits = 0;
  // How late each VBlank of a paced run was handled, in microseconds: a fixed array of
  // kPacerRecords values, of which the first `lateness_count` are written, so that
  // another thread reads them without a lock. `pacer_start` begins a new series and
  // bumps the generation.
  std::unique_ptr<float[]> lateness_us;
  std::atomic<u64> lateness_count{0};
  std::atomic<u64> lateness_generation{0};
  PacerWorst worst[5];
};

struct PacerStats {
  u64 vblanks = 0;
  u64 resyncs = 0;
  u64 waits = 0;
  double mean = 0;
  double p99 = 0;
  double max = 0;
  double earliness_max = 0;
  struct {
    u64 vblank = 0;
    double late_us = 0;
  } worst[5];
};

inline constexpr std::size_t kPacerRecords = 1 << 20;

// Host nanoseconds from cycle 0 to `cycle`.
s64 pacer_cycle_ns(u64 cycle);

void pacer_start(FramePacer& p, bool enabled);
u64 pacer_virtual_cycles(const FramePacer& p, s64 host_ns);
void pacer_wait_until(FramePacer& p, u64 cycle, bool vblank);
void pacer_record_vblank(FramePacer& p, u64 cycle);
void pacer_pause(FramePacer& p);
void pacer_resume(FramePacer& p);
PacerStats pacer_lateness_stats(const FramePacer& p);

// Where a reader of the lateness series stands.
struct LatenessMark {
  u64 generation = 0;
  u64 count = 0;
};
LatenessMark pacer_lateness_mark(const FramePacer& p);
// The values written between two marks; empty when a new series began between them
// or the end lies below the start.
std::vector<float> pacer_lateness_window(const FramePacer& p, LatenessMark start, LatenessMark end);

// Tests and tools that drive the pacer without real time set these; null restores the host's.
using PacerClock = s64 (*)();
using PacerSleep = void (*)(s64 deadline_ns);
void pacer_set_host_time(PacerClock now, PacerSleep sleep_until);

}  // namespace mvale
