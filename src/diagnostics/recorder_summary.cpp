/*
 * Turns what a RunRecorder holds at the end of a run into members of a JSON object that the caller
 * has already opened. The entry point calls one helper per topic in a fixed order, and each helper
 * closes what it opens, so the writer is back at the caller's depth between them. The recorder is
 * only read. The frame cost is computed here: VBlank timestamps become intervals, are split at the
 * last card read and then reduced to statistics.
 */
#include "diagnostics/recorder_summary.h"

#include <algorithm>
#include <format>
#include <string>

#include "common/file.h"
#include "common/json_writer.h"
#include "diagnostics/run_recorder.h"
#include "system/event_queue.h"

namespace mvale {
namespace {

void first_frame_json(JsonWriter& w, const RunRecorder& r) {
  w.key("first_frame").begin_object();
  w.key("first_swap_buffers").begin_object();
  // -1 is the recorder's mark for "no swap executed". The VBlank frame below can still be -1 when
  // the run ended between the swap command and the next VBlank.
  if (r.first_swap_frame == -1) {
    w.key("executed").boolean(false);
  } else {
    w.field("executed_in_frame", r.first_swap_frame);
    w.field("takes_effect_at_vblank_of_frame", r.first_swap_vblank_frame);
    w.field("virtual_cycle", r.first_swap_cycle);
  }
  w.end_object();
  w.key("first_display_enabled_frame")
      .begin_object()
      .field("upper_screen", r.first_display_upper)
      .field("lower_screen", r.first_display_lower)
      .end_object();
  // Both video states are stored as finished JSON text, so they go in raw; quoting them as strings
  // would nest JSON inside a string. An empty text means the event did not happen, and its key is
  // left out.
  if (!r.video_state_at_first_display.empty())
    w.key("video_state_at_first_display_enabled_frame").raw(r.video_state_at_first_display);
  if (!r.video_state_at_first_swap.empty())
    w.key("video_state_at_first_swap_buffers_frame").raw(r.video_state_at_first_swap);
  w.end_object();
}

void watch_json(JsonWriter& w, const RunRecorder& r) {
  w.key("watch").begin_array();
  for (const WatchRow& row : r.watches) {
    w.begin_object();
    w.field("name", row.name.c_str()).field("evidence", row.evidence.c_str()).key("cpu").string(cpu_name(row.cpu));
    w.field("address", std::format("0x{:08x}", row.address).c_str());
    w.key("through_pointer").boolean(row.through_pointer);
    w.key("runs").begin_array();
    for (const WatchRun& run : row.runs) {
      // The value is written as a string in both cases, so that "unset" and a number share one
      // JSON type.
      const std::string value = run.value == kWatchUnset ? "unset" : std::to_string(run.value);
      w.begin_object().field("value", value.c_str());
      w.field("first_frame", run.first_frame).field("last_frame", run.last_frame).end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

void timer_writes_json(JsonWriter& w, const RunRecorder& r) {
  w.key("timer_writes").begin_array();
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    for (u32 timer = 0; timer < 4; ++timer) {
      const std::vector<TimerWrite>& list = r.timer_writes[cpu][timer];
      if (list.empty()) continue;
      w.begin_object().key("cpu").string(cpu_name(cpu)).field("timer", timer);
      w.key("distinct_writes").begin_array();
      for (const TimerWrite& t : list) {
        w.begin_object();
        // An entry stands for one register only, reload or control, and is_reload says which of
        // the two fields counts.
        if (t.is_reload)
          w.field("reload", std::format("0x{:04x}", t.reload).c_str());
        else
          w.field("control", std::format("0x{:04x}", t.control).c_str());
        w.field("first_frame", t.first_frame).field("times", t.times).end_object();
      }
      w.end_array();
      w.end_object();
    }
  }
  w.end_array();
}

void marks_json(JsonWriter& w, const RunRecorder& r) {
  w.key("marks_every_100_frames").begin_array();
  for (const FrameMark& mark : r.marks) {
    w.begin_object().field("frame", mark.frame);
    w.key("host_seconds").number(mark.host_seconds);
    w.field("scheduler_rounds", mark.scheduler_rounds).field("slices", mark.slices).field("events", mark.events);
    w.key("events_by_source").begin_object();
    for (u32 i = 0; i < kEventSourceCount; ++i)
      w.field(event_source_name(static_cast<EventSource>(i)), mark.events_by_source[i]);
    w.end_object();
    w.end_object();
  }
  w.end_array();
}

void frame_cost_json(JsonWriter& w, const RunRecorder& r) {
  w.key("frame_cost").begin_object();
  const std::vector<double>& t = r.frame_seconds;
  // Three timestamps give two intervals; with fewer the object stays empty.
  if (t.size() >= 3) {
    // Intervals with an index below this count as loading. With the last card read in frame 3 and
    // six timestamps, intervals 1 to 3 are loading and 4 and 5 are steady; without a card read the
    // value is 1 and all are steady.
    const u64 steady_from = r.last_card_read_frame + 1;
    std::vector<double> all, loading, steady;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const double d = t[i] - t[i - 1];
      all.push_back(d);
      (i < steady_from ? loading : steady).push_back(d);
    }
    w.field("note",
            "host seconds between consecutive VBlanks; the first frame (which includes boot) is left out; `steady` is "
            "the frames after the card's last block read");
    w.field("steady_state_from_frame", steady_from);
    write_frame_time_stats(w, "all_frames", frame_time_stats(std::move(all)));
    write_frame_time_stats(w, "loading_frames", frame_time_stats(std::move(loading)));
    write_frame_time_stats(w, "steady_state_frames", frame_time_stats(std::move(steady)));
  }
  w.end_object();
}

}  // namespace

// Takes the samples by value because it sorts them. An empty list returns zeros early, which also
// protects n - 1 and back() below.
FrameTimeStats frame_time_stats(std::vector<double> seconds) {
  FrameTimeStats s;
  s.frames = seconds.size();
  if (seconds.empty()) return s;
  std::sort(seconds.begin(), seconds.end());
  double sum = 0;
  for (double v : seconds) sum += v;
  const std::size_t n = seconds.size();
  s.mean = sum / static_cast<double>(n);
  // For an even count this is the upper of the two middle samples: index 2 of 4.
  s.median = seconds[n / 2];
  // The index is rounded down and capped at the last sample: 200 samples give index 198, 10
  // samples give index 9, the maximum.
  s.p99 = seconds[std::min(n - 1, static_cast<std::size_t>(0.99 * static_cast<double>(n)))];
  s.max = seconds.back();
  return s;
}

void write_frame_time_stats(JsonWriter& w, std::string_view key, const FrameTimeStats& s) {
  w.key(key).begin_object().field("frames", s.frames);
  w.key("mean_ms").number(1000 * s.mean);
  w.key("median_ms").number(1000 * s.median);
  w.key("p99_ms").number(1000 * s.p99);
  w.key("max_ms").number(1000 * s.max);
  w.end_object();
}

void recorder_summary_json(const RunRecorder& r, JsonWriter& w) {
  first_frame_json(w, r);
  watch_json(w, r);
  timer_writes_json(w, r);
  if (r.hash_states) {
    w.key("state_hashes").begin_object();
    w.field("file", display_path(r.report_folder / "state_hashes.tsv").c_str());
    w.field("frames", static_cast<u64>(r.state_hash_rows.size()));
    w.field("series_sha256", state_hash_series_sha256(r.state_hash_rows).c_str());
    w.end_object();
  }
  w.key("snapshots").begin_array();
  for (const SnapshotRecord& s : r.snapshots)
    w.begin_object()
        .field("frame", s.frame)
        .field("tag", s.tag.c_str())
        .field("directory", s.directory.c_str())
        .field("bytes", s.bytes)
        .end_object();
  w.end_array();
  marks_json(w, r);
  frame_cost_json(w, r);
}

}  // namespace mvale
