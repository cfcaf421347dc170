/*
 * Turns the record of a finished run into one JSON object and returns its text. The top-level
 * function opens the object, and the helpers and the record's own callbacks add members to the
 * same writer, so the order of calls is the order of members. Each part must close what it opens,
 * or the members after it land at the wrong depth. Optional parts that hold nothing leave out
 * their member entirely.
 */
#include "app/app_report.h"

namespace mvale {
namespace {

// A total of 6 over a count of 4 gives 1.5. A count of 0 gives 0, since 0.0 / 0 would be NaN,
// which JSON cannot hold.
double mean(double total, u64 count) { return count == 0 ? 0 : total / static_cast<double>(count); }

void write_pacing(JsonWriter& w, const AppReport& r) {
  const PacerStats& p = r.pacing;
  w.key("pacing").begin_object();
  w.key("paced").boolean(r.paced);
  w.field("vblanks_measured", p.vblanks);
  w.key("lateness_mean_us").number(p.mean);
  w.key("lateness_p99_us").number(p.p99);
  w.key("lateness_max_us").number(p.max);
  w.key("earliness_max_us").number(p.earliness_max);
  w.field("resyncs", p.resyncs);
  w.field("waits", p.waits);
  w.key("worst_vblanks").begin_array();
  for (const auto& worst : p.worst) {
    // An entry at vblank 0 is skipped, so the array can be shorter than p.worst, or empty.
    if (worst.vblank == 0) continue;
    w.begin_object().field("vblank", worst.vblank);
    w.key("late_us").number(worst.late_us);
    w.end_object();
  }
  w.end_array().end_object();
}

void write_presenter(JsonWriter& w, const PresenterReport& p) {
  w.key("presenter").begin_object();
  w.field("passes", p.passes);
  w.field("frames_taken", p.frames_taken);
  w.field("presented", p.presented);
  w.field("redraws", p.redraws);
  w.field("swapchains", p.swapchains);
  w.field("out_of_date", p.out_of_date);
  w.field("present_mode", p.present_mode.c_str());
  w.field("width", p.width);
  w.field("height", p.height);
  w.key("pass_ms_mean").number(mean(p.pass_ms_total, p.passes));
  w.key("pass_ms_max").number(p.pass_ms_max);
  // Divided by the frames presented, not by the passes as above: a pass need not present.
  w.key("present_ms_mean").number(mean(p.present_ms_total, p.presented));
  w.key("present_ms_max").number(p.present_ms_max);
  w.end_object();
}

void write_save(JsonWriter& w, const AppReport& r) {
  w.key("save").begin_object();
  w.field("file", r.save_file.c_str());
  w.field("requests", r.save.requests);
  w.field("writes", r.save.writes);
  w.field("failures", r.save.failures);
  w.field("retries", r.save.retries);
  w.key("failing_at_exit").boolean(r.save.failing);
  // Left out when empty, while failing_at_exit is written either way.
  if (!r.save.last_error.empty()) w.field("last_error", r.save.last_error.c_str());
  w.end_object();
}

}  // namespace

std::string app_report_text(const AppReport& r) {
  JsonWriter w;
  w.begin_object();
  w.field("command", "marrowvale");
  w.field("mode", r.mode);
  w.key("ok").boolean(r.exit_code == 0);
  w.field("exit_code", static_cast<s32>(r.exit_code));
  if (!r.error.empty()) w.field("error", r.error.c_str());
  write_pacing(w, r);
  if (r.presenter) write_presenter(w, *r.presenter);
  if (r.ring) {
    w.key("ring").begin_object();
    w.field("published", r.ring->published);
    w.field("dropped", r.ring->dropped);
    w.field("taken", r.ring->taken);
    w.end_object();
  }
  write_save(w, r);
  w.key("threads_cpu_seconds").begin_object();
  w.key("wall").number(r.wall_seconds);
  w.key("emulation").number(r.emulation_cpu_seconds);
  w.key("presenter").number(r.presenter_cpu_seconds);
  w.key("main").number(r.main_cpu_seconds);
  w.end_object();
  w.field("vblanks", r.vblanks);
  // These callbacks run while the top-level object is open, so each must write whole key and value
  // pairs and leave that object open.
  if (r.inject) r.inject(w);
  if (r.vulkan_and_queue_lock) r.vulkan_and_queue_lock(w);
  if (r.audio) r.audio(w);
  if (r.microphone) r.microphone(w);
  if (r.overlay) {
    w.key("overlay").begin_object();
    w.field("opened_at_vblank", r.overlay->opened_at_vblank);
    w.field("vblank_when_closed", r.overlay->vblank_when_closed);
    w.key("held_ms").number(r.overlay->held_ms);
    w.key("closed").boolean(r.overlay->closed);
    w.end_object();
  }
  w.field("input_events_dropped", r.input_events_dropped);
  w.field("gamepads", r.gamepads.c_str());
  w.end_object();
  return w.text();
}

}  // namespace mvale
