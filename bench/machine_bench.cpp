// Prints how many idle frames a second the scheduler runs (the ARM9 polls VCOUNT,
// the ARM7 halts until VBlank), then paces a 300-frame run to host time and prints
// how late each VBlank started.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "common/failure.h"
#include "cpu/dispatch.h"
#include "cpu/runtime.h"
#include "host/clock.h"
#include "system/cpu_fibers.h"
#include "system/frame_pacer.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

// Guest addresses where the two idle loops are registered. They must match in the dispatch tables
// and in Machine::entry, so both take them from here.
constexpr u32 kArm9Entry = 0x02000000;
constexpr u32 kArm7Entry = 0x02380000;

// Never returns: the run ends through the frame_limit that idle_machine sets. The last argument of
// each access is a guest address, 4 further on for each step.
u32 idle_arm9(Context& c) {
  io_write(c, 0x04000004, 2, 0x0008, kArm9Entry);
  for (;;) {
    // The value read is not used; the read and the poll_wait after it form the polling loop, with
    // the same register address given to both.
    io_read(c, 0x04000006, 2, kArm9Entry + 4);
    poll_wait(c, static_cast<u32>(PollKind::vcount), 0x04000006, kArm9Entry + 8);
  }
}

u32 idle_arm7(Context& c) {
  io_write(c, 0x04000004, 2, 0x0008, kArm7Entry);
  io_write(c, 0x04000210, 4, 1, kArm7Entry + 4);
  for (;;) {
    io_write(c, 0x04000301, 1, 0x80, kArm7Entry + 8);
    io_write(c, 0x04000214, 4, 1, kArm7Entry + 12);
  }
}

const DispatchEntry kArm9[] = {{kArm9Entry, &idle_arm9}};
const DispatchEntry kArm7[] = {{kArm7Entry, &idle_arm7}};

// The caller must keep the returned pointer alive for the whole run, as set_current_machine
// receives only a raw pointer. The entry addresses are set before start_cpu is called.
std::unique_ptr<Machine> idle_machine(u64 frames) {
  auto m = std::make_unique<Machine>(MachineConfig{.frame_limit = frames});
  set_current_machine(m.get());
  m->entry[Cpu::arm9] = kArm9Entry;
  m->entry[Cpu::arm7] = kArm7Entry;
  start_cpu(*m, Cpu::arm9);
  start_cpu(*m, Cpu::arm7);
  return m;
}

void idle_frames() {
  constexpr u64 kFrames = 6000;
  double best = 0;
  // Each round gets a new machine, built before the clock starts. The fastest round gives the
  // rate; the counts printed are those of the last.
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<Machine> m = idle_machine(kFrames);
    s64 start = host::monotonic_ns();
    run_emulation(*m);
    double seconds = static_cast<double>(host::monotonic_ns() - start) / 1e9;
    best = std::max(best, static_cast<double>(m->frames) / seconds);
    if (round == 2)
      std::printf("idle: %llu frames, %llu events, %llu rounds, %llu slices\n",
                  static_cast<unsigned long long>(m->frames), static_cast<unsigned long long>(m->events.handled),
                  static_cast<unsigned long long>(m->rounds),
                  static_cast<unsigned long long>(m->slots[Cpu::arm9].slices + m->slots[Cpu::arm7].slices));
  }
  // The rate times the length of a frame: 5982.6 frames a second, at 59.826 for the DS, would be
  // 100 times real time.
  std::printf("idle frames per second: %.0f (%.1f times real time)\n", best, best * clock_seconds(kCyclesPerFrame));
}

void paced_frames() {
  constexpr u64 kFrames = 300;
  // Declared before the machine, which holds a plain pointer to it, so that it is destroyed after
  // the machine.
  FramePacer pacer;
  std::unique_ptr<Machine> m = idle_machine(kFrames);
  m->pacer = &pacer;
  // At 59.826 frames a second the 300 frames should take about 5.01 s.
  pacer_start(pacer, true);
  s64 start = host::monotonic_ns();
  run_emulation(*m);
  double seconds = static_cast<double>(host::monotonic_ns() - start) / 1e9;
  PacerStats stats = pacer_lateness_stats(pacer);
  std::printf("paced: %llu frames in %.3f s (%.3f frames per second; the DS runs 59.826)\n",
              static_cast<unsigned long long>(m->frames), seconds, static_cast<double>(m->frames) / seconds);
  std::printf("lateness (us): mean %.2f  p99 %.2f  max %.2f  earliest %.2f before; waits %llu, resyncs %llu\n",
              stats.mean, stats.p99, stats.max, stats.earliness_max, static_cast<unsigned long long>(stats.waits),
              static_cast<unsigned long long>(stats.resyncs));
  std::vector<float> sorted =
      pacer_lateness_window(pacer, {pacer.lateness_generation.load(), 0}, pacer_lateness_mark(pacer));
  std::sort(sorted.begin(), sorted.end());
  // With an empty window, size() - 1 would wrap around and the lookup would read out of bounds.
  if (!sorted.empty()) {
    auto at = [&](double q) {
      // Takes the sample at position q * size, rounded down: with 300 samples, p50 is sorted[150].
      return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
    };
    std::printf("percentiles (us): p0 %.2f  p10 %.2f  p50 %.2f  p90 %.2f  p99 %.2f  p100 %.2f\n", at(0), at(0.1),
                at(0.5), at(0.9), at(0.99), sorted.back());
  }
  const double bounds[] = {1, 2, 5, 10, 20, 50, 100, 1000};
  std::size_t below = 0;
  std::printf("distribution:");
  for (double bound : bounds) {
    // n counts all samples under this bound, so subtracting the previous count leaves one band.
    // This needs ascending bounds. For 0.5, 1.5 and 7 us the bands <1, <2, <5 and <10 show 1, 1, 0
    // and 1.
    std::size_t n =
        static_cast<std::size_t>(std::count_if(sorted.begin(), sorted.end(), [&](float v) { return v < bound; }));
    std::printf("  <%g us: %zu", bound, n - below);
    below = n;
  }
  std::printf("  more: %zu\n", sorted.size() - below);
  std::printf("worst vblanks:");
  // Entries with vblank 0 are skipped as empty.
  for (const auto& w : stats.worst)
    if (w.vblank != 0) std::printf("  #%llu %.2f us", static_cast<unsigned long long>(w.vblank), w.late_us);
  std::printf("\n");
}

}  // namespace
}  // namespace mvale

int main() {
  try {
    mvale::GuestTables tables{};
    // The 1 is the number of entries in kArm9 and has to grow with the table. `tables` is
    // installed by address and lives until both benchmarks are done.
    tables.arm9 = {mvale::kArm9, 1};
    tables.arm7 = {mvale::kArm7, 1};
    mvale::tables_install(&tables);
    mvale::idle_frames();
    mvale::paced_frames();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
}
