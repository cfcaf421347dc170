/*
 * Drives the machine's virtual time: schedule queues events, and advance takes the earliest, moves
 * the clock to it and handles everything due by then. Display events normally sit in fixed slots
 * beside the heap, and pop_event and next_event_time compare both places. Line events keep the
 * display going, each one queueing its two HBlanks and the next line; the VBlank line also runs
 * the work done once a frame. A change to the queue has to keep the slots, their `display_taken`
 * bits and the heap in step.
 */
#include "system/scheduler.h"

#include <x86intrin.h>

#include <algorithm>
#include <bit>

#include "cpu/stop.h"
#include "system/frame_pacer.h"
#include "system/frame_road.h"
#include "system/save_file.h"
#include "system/video_tracking.h"
#include "system/wifi.h"

namespace mvale {
namespace {

// Indexed by the numeric value of EventSource, so the names must stay in the order of its values.
constexpr const char* kSourceNames[kEventSourceCount] = {"line",  "hblank", "wake", "timer",   "spi",
                                                         "sound", "card",   "wifi", "geometry"};

// The display slot of an event; kDisplaySlots for a device's event.
u32 display_slot(EventSource source, u32 arg) {
  // Slot 0 is the line event, and slots 1 and 2 are the HBlanks of the two CPU slots.
  if (source == EventSource::line) return 0;
  if (source == EventSource::hblank && arg < 2) return 1 + arg;
  return kDisplaySlots;
}

// The taken display slot with the earliest event; kDisplaySlots when none is taken.
u32 earliest_display_slot(const EventQueue& q) {
  u32 best = kDisplaySlots;
  for (u32 slot = 0; slot < kDisplaySlots; ++slot)
    if ((q.display_taken & (1u << slot)) != 0 &&
        (best == kDisplaySlots || event_after(q.display[best], q.display[slot])))
      best = slot;
  return best;
}

bool starts_vblank(const SchedulerEvent& e) { return e.source == EventSource::line && e.arg == kVblankLine; }

void vblank_start(Machine& m, const SchedulerEvent& e) {
  // Geometry commands still queued are drained before the frame is shown and rendered below.
  drain_geometry_fifo_now(m);
  ++m.frames;
  if (m.pacer != nullptr) pacer_record_vblank(*m.pacer, e.time);
  if (m.save_writer != nullptr) queue_backup_save(*m.save_writer, m, false);
  display_vblank(m);
  // A limit of 0 means none. The stop is only a flag: the rest of this VBlank still runs, so the
  // last frame is rendered and observed.
  if (m.config.frame_limit != 0 && m.frames >= m.config.frame_limit) m.stop.store(1, std::memory_order_relaxed);
  render_video_frame(m);
  if (m.observer != nullptr) m.observer->on_vblank(m);
  end_video_frame(m);
  latch_render_registers(m);
  dma_start_timing(m, DmaStart::vblank);
  geometry_fifo_event(m, e.time);
  if (m.frames % 16 == 0) watch_ram(m);
}

void line_event(Machine& m, const SchedulerEvent& e) {
  u32 line = e.arg;
  // The frame work comes before the script and queued input of the same line.
  if (line == kVblankLine) vblank_start(m, e);
  play_script_events(m, line);
  if (m.input_queue != nullptr) drain_input_queue(m, line);
  dma_line_start(m, line);
  if (line < kVisibleLines) track_video_line(m, line);
  display_line_start(m, Cpu::arm9, line);
  schedule(m, e.time + kHblankStart[Cpu::arm9], EventSource::hblank, cpu_slot(Cpu::arm9));
  display_line_start(m, Cpu::arm7, line);
  schedule(m, e.time + kHblankStart[Cpu::arm7], EventSource::hblank, cpu_slot(Cpu::arm7));
  // Times are counted from the event's own time, not the clock, so a late event does not shift the
  // lines after it. This event is also the link to the next line: without it the display would
  // stop.
  schedule(m, e.time + kCyclesPerLine, EventSource::line, (line + 1) % kLinesPerFrame);
}

void hblank_event(Machine& m, const SchedulerEvent& e) {
  const Cpu cpu = cpu_at_slot(e.arg);
  display_hblank(m, cpu);
  // HBlank DMA runs on the visible lines only.
  if (cpu == Cpu::arm9 && m.clock % kCyclesPerFrame < kVisibleLines * kCyclesPerLine)
    dma_start_timing(m, DmaStart::hblank);
}

}  // namespace

const char* event_source_name(EventSource source) { return kSourceNames[static_cast<u32>(source)]; }

u64 schedule(Machine& m, u64 time, EventSource source, u32 arg) {
  EventQueue& q = m.events;
  // The number grows with each call and identifies the event; timer_overflow gets it back when a
  // timer event is handled.
  u64 sequence = q.next_sequence++;
  const u32 slot = display_slot(source, arg);
  // A slot holds one event. If it is taken, a second event of that kind goes to the heap and does
  // not overwrite the first.
  if (slot < kDisplaySlots && (q.display_taken & (1u << slot)) == 0) {
    q.display[slot] = {time, sequence, source, arg};
    q.display_taken |= 1u << slot;
    return sequence;
  }
  // event_after ranks later events lower, which puts the earliest at the front of the heap.
  q.heap.push_back({time, sequence, source, arg});
  std::push_heap(q.heap.begin(), q.heap.end(), event_after);
  return sequence;
}

bool pop_event(Machine& m, SchedulerEvent& event) {
  EventQueue& q = m.events;
  const u32 slot = earliest_display_slot(q);
  if (!q.heap.empty() && (slot == kDisplaySlots || event_after(q.display[slot], q.heap.front()))) {
    std::pop_heap(q.heap.begin(), q.heap.end(), event_after);
    event = q.heap.back();
    q.heap.pop_back();
    return true;
  }
  if (slot == kDisplaySlots) return false;
  event = q.display[slot];
  q.display_taken &= ~(1u << slot);
  return true;
}

u64 next_event_time(const Machine& m) {
  const EventQueue& q = m.events;
  const u32 slot = earliest_display_slot(q);
  // With nothing queued this is the largest u64, so the loop in advance ends.
  u64 time = slot == kDisplaySlots ? ~u64{0} : q.display[slot].time;
  if (!q.heap.empty()) time = std::min(time, q.heap.front().time);
  return time;
}

std::size_t pending_events(const Machine& m) {
  return m.events.heap.size() + static_cast<std::size_t>(std::popcount(m.events.display_taken));
}

void clear_events(Machine& m) {
  m.events.heap.clear();
  // The slot contents stay behind but do not count without their bits.
  m.events.display_taken = 0;
}

void handle_event(Machine& m, const SchedulerEvent& e) {
  ++m.events.handled;
  ++m.events.by_source[static_cast<u32>(e.source)];
  switch (e.source) {
    case EventSource::line: line_event(m, e); break;
    case EventSource::hblank: hblank_event(m, e); break;
    // A wake event has no work of its own; it exists to bring the clock to its time.
    case EventSource::wake: break;
    case EventSource::sound: {
      // Asked before the step, which may change the answer. An idle step returns early and so does
      // not count as progress.
      bool idle = sound_idle(m);
      const u64 start = m.config.profile ? __rdtsc() : 0;
      sound_step(m, e.time);
      if (m.config.profile) m.mixer_ticks += __rdtsc() - start;
      if (idle) return;
      break;
    }
    case EventSource::geometry: geometry_fifo_event(m, e.time); break;
    case EventSource::card: card_event(m, e.arg); break;
    case EventSource::timer: timer_overflow(m, e.arg, e.sequence, e.time); break;
    case EventSource::spi: spi_transfer_done(m); break;
    case EventSource::wifi: wifi_event(m, e.arg); break;
    default: break;
  }
  ++m.progress;
}

void advance(Machine& m) {
  SchedulerEvent e;
  // An empty queue means that nothing can wake either CPU. The stop is reported on the ARM9 if it
  // has started, otherwise on the ARM7.
  if (!pop_event(m, e)) {
    Context& c = m.slots[Cpu::arm9].started != 0 ? m.contexts[Cpu::arm9] : m.contexts[Cpu::arm7];
    guest_stop(c, StopReason::Hang,
               StopDetail{.text = "both CPUs are waiting (halted, in a timed wait or polling a loop that nothing can "
                                  "end) and no event is pending: the guest cannot make progress"});
  }
  ++m.advances;
  if (m.pacer != nullptr) {
    // The pacer waits once for the whole batch, so it must learn of a VBlank at this time even
    // when another event came out first. Both the heap and the slots are searched.
    bool vblank = starts_vblank(e);
    for (const SchedulerEvent& queued : m.events.heap)
      vblank = vblank || (queued.time == e.time && starts_vblank(queued));
    for (u32 slot = 0; slot < kDisplaySlots; ++slot) {
      const SchedulerEvent& queued = m.events.display[slot];
      vblank =
          vblank || ((m.events.display_taken & (1u << slot)) != 0 && queued.time == e.time && starts_vblank(queued));
    }
    pacer_wait_until(*m.pacer, e.time, vblank);
  }
  // The clock never runs backward: with the clock at 500, an event due at 480 is handled at 500.
  m.clock = std::max(m.clock, e.time);
  const u64 start = m.config.profile ? __rdtsc() : 0;
  handle_event(m, e);
  // Also handles events that the handlers queue at or before the clock; one that kept requeueing
  // itself there would never let the loop end.
  while (next_event_time(m) <= m.clock) {
    pop_event(m, e);
    handle_event(m, e);
  }
  if (m.config.profile) m.event_ticks += __rdtsc() - start;
}

}  // namespace mvale
