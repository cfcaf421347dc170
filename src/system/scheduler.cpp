#include "system/scheduler.h"

#include <algorithm>
#include <cstring>

#include "cpu/stop.h"
#include "system/frame_pacer.h"
#include "system/wifi.h"

namespace mvale {
namespace {

constexpr const char* kSourceNames[] = {"line", "hblank", "wake", "timer", "spi", "sound", "card", "wifi", "geometry"};

bool earlier(const SchedulerEvent& a, const SchedulerEvent& b) {
  return a.time != b.time ? a.time < b.time : a.sequence < b.sequence;
}

void sift_up(std::vector<SchedulerEvent>& heap, std::size_t i) {
  SchedulerEvent moving = heap[i];
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (!earlier(moving, heap[parent])) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = moving;
}

void sift_down(std::vector<SchedulerEvent>& heap, std::size_t i) {
  std::size_t n = heap.size();
  SchedulerEvent moving = heap[i];
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && earlier(heap[child + 1], heap[child])) ++child;
    if (!earlier(heap[child], moving)) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = moving;
}

bool starts_vblank(const SchedulerEvent& e) {
  return e.source == static_cast<u32>(EventSource::line) && e.arg == kVblankLine;
}

// Main RAM, shared WRAM and ARM7 WRAM as little-endian words, FNV-1a style.
void check_ram(Machine& m) {
  constexpr struct {
    u32 offset, size;
  } kAreas[] = {{kDsMainRam, 0x400000}, {kDsSharedWram, 0x8000}, {kDsArm7Wram, 0x10000}};
  u64 h = 0xCBF29CE484222325ull;
  for (const auto& area : kAreas) {
    const u8* bytes = m.ds_memory->host() + area.offset;
    for (u32 i = 0; i < area.size; i += 8) {
      u64 word;
      std::memcpy(&word, bytes + i, 8);
      h = (h ^ word) * 0x100000001B3ull;
    }
  }
  ++m.ram_hashes;
  m.ram_unchanged_now = h == m.ram_hash ? m.ram_unchanged_now + 1 : 0;
  m.ram_unchanged_longest = std::max(m.ram_unchanged_longest, m.ram_unchanged_now);
  m.ram_hash = h;
}

void vblank_start(Machine& m, const SchedulerEvent& e) {
  drain_geometry_fifo_now(m);
  ++m.frames;
  if (m.pacer != nullptr) pacer_record_vblank(*m.pacer, e.time);
  for (int cpu = 0; cpu < 2; ++cpu) {
    if ((m.dispstat[cpu] & 0x08) == 0) continue;
    ++m.vblank_irqs[cpu];
    raise_irq(m, cpu, 1);
  }
  if (m.config.frame_limit != 0 && m.frames >= m.config.frame_limit) m.stop.store(1, std::memory_order_relaxed);
  render_video_frame(m);
  m.recorder.on_vblank(m);
  end_video_frame(m);
  latch_render_registers(m);
  geometry_fifo_event(m, e.time);
  if (m.frames % 16 == 0) check_ram(m);
}

void vcount_match(Machine& m, int cpu, u32 line) {
  if ((m.dispstat[cpu] & 0x20) != 0 && line == m.vcount_setting[cpu]) raise_irq(m, cpu, 4);
}

void line_event(Machine& m, const SchedulerEvent& e) {
  u32 line = e.arg;
  if (line == kVblankLine) vblank_start(m, e);
  play_script_events(m, line);
  if (m.input_queue != nullptr) drain_input_queue(m, line);
  if (line < kVisibleLines) track_video_line(m, line);
  vcount_match(m, 0, line);
  schedule(m, e.time + kHblankStart[0], EventSource::hblank, 0);
  vcount_match(m, 1, line);
  schedule(m, e.time + kHblankStart[1], EventSource::hblank, 1);
  schedule(m, e.time + kCyclesPerLine, EventSource::line, (line + 1) % kLinesPerFrame);
}

void hblank_event(Machine& m, const SchedulerEvent& e) {
  int cpu = e.arg == 1 ? 1 : 0;
  if ((m.dispstat[cpu] & 0x10) != 0) raise_irq(m, cpu, 2);
}

// Sources whose devices this machine does not carry: nothing schedules them, so one
// reaching the heap is a fault of the emulation, not something to skip.
[[noreturn]] void stop_unowned_event(Machine& m, const SchedulerEvent& e) {
  guest_stop(m.contexts[0], StopReason::Internal,
             StopDetail{.value = e.source, .extra = e.arg, .text = "an event of a device this machine does not have"});
}

}  // namespace

const char* event_source_name(u32 source) { return source < std::size(kSourceNames) ? kSourceNames[source] : "?"; }

u64 schedule(Machine& m, u64 time, EventSource source, u32 arg) {
  u64 sequence = m.next_sequence++;
  m.events.push_back({time, sequence, static_cast<u32>(source), arg});
  sift_up(m.events, m.events.size() - 1);
  return sequence;
}

bool pop_event(Machine& m, SchedulerEvent& event) {
  if (m.events.empty()) return false;
  event = m.events.front();
  m.events.front() = m.events.back();
  m.events.pop_back();
  if (!m.events.empty()) sift_down(m.events, 0);
  return true;
}

void handle_event(Machine& m, const SchedulerEvent& e) {
  ++m.events_handled;
  ++m.events_by_source[e.source & 15];
  switch (static_cast<EventSource>(e.source)) {
    case EventSource::line: line_event(m, e); break;
    case EventSource::hblank: hblank_event(m, e); break;
    case EventSource::wake: break;
    case EventSource::sound: {
      bool idle = sound_idle(m);
      sound_step(m, e.time);
      if (idle) return;
      break;
    }
    case EventSource::geometry: geometry_fifo_event(m, e.time); break;
    case EventSource::card: card_event(m, e.arg); break;
    case EventSource::spi: spi_transfer_done(m); break;
    case EventSource::wifi: wifi_event(m, e.arg); break;
    case EventSource::timer: stop_unowned_event(m, e);
    default: break;
  }
  ++m.progress;
}

void advance(Machine& m) {
  SchedulerEvent e;
  if (!pop_event(m, e)) {
    Context& c = m.slots[0].started != 0 ? m.contexts[0] : m.contexts[1];
    guest_stop(c, StopReason::Hang,
               StopDetail{.text = "both CPUs are waiting (halted, in a timed wait or polling a loop that nothing can "
                                  "end) and no event is pending: the guest cannot make progress"});
  }
  ++m.advances;
  if (m.pacer != nullptr) {
    bool vblank = starts_vblank(e);
    for (const SchedulerEvent& queued : m.events) vblank = vblank || (queued.time == e.time && starts_vblank(queued));
    pacer_wait_until(*m.pacer, e.time, vblank);
  }
  m.clock = std::max(m.clock, e.time);
  handle_event(m, e);
  while (!m.events.empty() && m.events.front().time <= m.clock) {
    pop_event(m, e);
    handle_event(m, e);
  }
}

void raise_irq(Machine& m, int cpu, u32 bits) {
  m.if_[cpu] |= bits;
  update_pending(m, cpu);
  ++m.progress;
}

void update_pending(Machine& m, int cpu) {
  Context& c = m.contexts[cpu];
  c.pending = (m.ime[cpu] & 1) != 0 && (m.ie[cpu] & m.if_[cpu]) != 0 && (c.cpsr & kCpsrI) == 0 ? 1 : 0;
}

u16 dispstat_value(const Machine& m, int cpu) {
  u64 in_frame = m.clock % kCyclesPerFrame;
  u64 line = in_frame / kCyclesPerLine;
  u64 position = m.clock % kCyclesPerLine;
  u32 setting = m.vcount_setting[cpu];
  u32 v = 0;
  if (line >= kVblankLine && line <= 261) v |= 1;
  if (position >= kHblankStart[cpu]) v |= 2;
  if (line == setting) v |= 4;
  v |= m.dispstat[cpu] & 0x38;
  v |= (setting >> 8 & 1) << 7;
  v |= (setting & 0xFF) << 8;
  return static_cast<u16>(v);
}

u32 vcount_value(const Machine& m) {
  // The quotient by 2130 without a division; exact below one frame.
  return static_cast<u32>(((m.clock % kCyclesPerFrame) * 2016417) >> 32);
}

}  // namespace mvale
