/*
 * Holds the emulated clock to host time through an epoch, the host instant of cycle 0; a cycle is
 * due at the epoch plus its length in nanoseconds. pacer_wait_until sleeps until then, and a long
 * stall or a pause moves the epoch so that the lost time is not replayed at full speed.
 * pacer_record_vblank logs how late each VBlank came, for the statistics and window readers.
 * pacer_start has to come first, since it sets the epoch and allocates the log.
 */
#include "system/frame_pacer.h"

#include <algorithm>
#include <cmath>

#include "common/clock_rate.h"
#include "host/clock.h"
#include "host/sleep.h"

namespace mvale {
namespace {

constexpr s64 kMillisecond = 1'000'000;
constexpr s64 kResyncBehind = 250'000'001;
constexpr s64 kResyncKeep = 20'000'000;
constexpr s64 kPauseTick = 2'000'000;

s64 host_now() { return host::monotonic_ns(); }

PacerClock g_now = &host_now;
PacerSleep g_sleep_until = &host::sleep_until_ns;

void sleep_for(s64 duration) {
  if (duration >= 1) g_sleep_until(g_now() + duration);
}

}  // namespace

void pacer_set_host_time(PacerClock now, PacerSleep sleep_until) {
  g_now = now != nullptr ? now : &host_now;
  g_sleep_until = sleep_until != nullptr ? sleep_until : &host::sleep_until_ns;
}

s64 pacer_cycle_ns(u64 cycle) {
  return static_cast<s64>(static_cast<double>(cycle) * 1e9 / static_cast<double>(kClockRate));
}

void pacer_start(FramePacer& p, bool enabled) {
  p.enabled = enabled;
  p.epoch_ns.store(g_now());
  p.skip_until_ns = 0;
  // Allocated once and kept over restarts, so a new series overwrites the old one in place.
  if (p.lateness_us == nullptr) p.lateness_us = std::make_unique<float[]>(kPacerRecords);
  p.lateness_generation.fetch_add(1, std::memory_order_acq_rel);
  p.lateness_count.store(0, std::memory_order_release);
  p.started = true;
}

u64 pacer_virtual_cycles(const FramePacer& p, s64 host_ns) {
  if (!p.started) return 0;
  s64 d = host_ns - p.epoch_ns.load();
  if (d < 1) return 0;
  return static_cast<u64>(static_cast<double>(d) * static_cast<double>(kClockRate) / 1e9);
}

void pacer_wait_until(FramePacer& p, u64 cycle, bool vblank) {
  // Stands before the enabled check, so a pause also holds an unpaced run; quit ends it.
  while (p.paused.load() && !p.quit.load()) {
    p.activity.fetch_add(1);
    sleep_for(kPauseTick);
  }
  if (!p.enabled || p.quit.load()) return;
  s64 target = p.epoch_ns.load() + pacer_cycle_ns(cycle);
  s64 now = g_now();
  // Between VBlanks one wait per millisecond of virtual time is enough.
  if (!vblank && target <= p.skip_until_ns) return;
  if (now - target >= kResyncBehind) {
    // When 300 ms behind, the epoch moves 280 ms and the run continues 20 ms late.
    p.epoch_ns.fetch_add(now - target - kResyncKeep);
    ++p.resyncs;
    p.skip_until_ns = target + kMillisecond;
    return;
  }
  p.skip_until_ns = target + kMillisecond;
  if (target <= now) return;
  ++p.waits;
  p.activity.fetch_add(1);
  if (!vblank) {
    g_sleep_until(target);
    return;
  }
  // The last millisecond before a VBlank is spun, so that it starts on time.
  if (target - now >= kMillisecond + 1) g_sleep_until(target - kMillisecond);
  while (g_now() < target && !p.quit.load()) {
  }
}

void pacer_record_vblank(FramePacer& p, u64 cycle) {
  // VBlanks are numbered from 1 and counted even when pacing is off or the log is full.
  u64 number = p.vblanks.fetch_add(1) + 1;
  const u64 count = p.lateness_count.load(std::memory_order_relaxed);
  if (!p.enabled || p.lateness_us == nullptr || count >= kPacerRecords) return;
  float late = static_cast<float>(static_cast<double>(g_now() - p.epoch_ns.load() - pacer_cycle_ns(cycle)) / 1000.0);
  p.lateness_us[count] = late;
  // Published after the value, so a reader that acquires this count finds every entry below it
  // written.
  p.lateness_count.store(count + 1, std::memory_order_release);
  if (!(late > p.worst[4].late_us)) return;
  // The list is sorted with the latest first, so the newcomer replaces the smallest and moves up:
  // 6 entering 9, 7, 5, 3, 1 gives 9, 7, 6, 5, 3.
  p.worst[4] = {number, late};
  for (int i = 4; i > 0 && p.worst[i].late_us > p.worst[i - 1].late_us; --i) std::swap(p.worst[i], p.worst[i - 1]);
}

void pacer_pause(FramePacer& p) {
  // A repeated pause returns here and keeps the first start time.
  if (p.paused.exchange(true)) return;
  p.pause_start_ns = g_now();
}

void pacer_resume(FramePacer& p) {
  if (!p.paused.load()) return;
  // The epoch moves before the flag clears; otherwise the waiting thread could see the whole pause
  // as lateness and resync.
  p.epoch_ns.fetch_add(g_now() - p.pause_start_ns);
  p.paused.store(false);
}

PacerStats pacer_lateness_stats(const FramePacer& p) {
  PacerStats s;
  s.vblanks = p.vblanks.load();
  s.resyncs = p.resyncs;
  s.waits = p.waits;
  for (int i = 0; i < 5; ++i) s.worst[i] = {p.worst[i].vblank, p.worst[i].late_us};
  const u64 count = p.lateness_count.load(std::memory_order_acquire);
  if (p.lateness_us == nullptr || count == 0) return s;
  std::vector<float> sorted(p.lateness_us.get(), p.lateness_us.get() + count);
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (float v : sorted) sum += v;
  std::size_t n = sorted.size();
  s.mean = sum / static_cast<double>(n);
  // With 50 samples the index is 49, the maximum itself.
  s.p99 = sorted[std::min(n - 1, static_cast<std::size_t>(0.99 * static_cast<double>(n)))];
  s.max = sorted.back();
  // A negative lateness means the VBlank came early, so the smallest sample gives the greatest
  // earliness.
  s.earliness_max = sorted.front() < 0 ? -static_cast<double>(sorted.front()) : 0.0;
  return s;
}

LatenessMark pacer_lateness_mark(const FramePacer& p) {
  // The generation before and after the count: a series begun in between is seen as new.
  for (;;) {
    const u64 generation = p.lateness_generation.load(std::memory_order_acquire);
    const u64 count = p.lateness_count.load(std::memory_order_acquire);
    if (p.lateness_generation.load(std::memory_order_acquire) == generation) return {generation, count};
  }
}

std::vector<float> pacer_lateness_window(const FramePacer& p, LatenessMark start, LatenessMark end) {
  // Marks from different starts refer to different series and yield an empty window, as does an
  // empty or reversed range.
  if (p.lateness_us == nullptr || start.generation != end.generation || end.count <= start.count ||
      end.count > kPacerRecords)
    return {};
  return std::vector<float>(p.lateness_us.get() + start.count, p.lateness_us.get() + end.count);
}

}  // namespace mvale
