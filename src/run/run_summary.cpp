/*
 * Writes the account of one run as members of a JSON object that the caller has opened and must
 * close. run_summary_json fixes the order of the sections and calls one helper for each group; the
 * helpers read counters out of the run's Machine, while process memory, the host clock and the
 * dispatch trace come from functions that take no machine. Text goes straight to the JsonWriter,
 * so an exception partway leaves the earlier members in it. Ended runs and stopped runs share this
 * path: a stop_report adds "stop" and rules out "profile".
 */
#include "run/run_summary.h"

#include <format>

#include "common/clock_rate.h"
#include "common/system_info.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "cpu/report_names.h"
#include "diagnostics/cpu_record.h"
#include "diagnostics/io_census.h"
#include "diagnostics/recorder_summary.h"
#include "host/clock.h"
#include "run/machine_run.h"
#include "run/run_profile.h"
#include "system/scheduler.h"
#include "system/video_stats.h"
#include "system/wifi.h"

namespace mvale {
namespace {

// Pads to eight digits, so 0x1c becomes "0x0000001c". Addresses go into the JSON as strings in
// this form, not as numbers.
std::string hex32(u32 value) { return std::format("0x{:08x}", value); }

void progress_json(JsonWriter& w, const RunContext& run) {
  const Machine& m = *run.machine;
  w.key("progress").begin_object();
  w.field("frames_requested", run.config.frames);
  w.field("frames", m.frames);
  w.key("vblank_interrupts")
      .begin_object()
      .field("arm9", m.display.vblank_irqs[Cpu::arm9])
      .field("arm7", m.display.vblank_irqs[Cpu::arm7])
      .end_object();
  // The verdict rests on the current streak, not on the longest one: a run with a longest streak
  // of 5 and a current one of 0 is reported as advancing.
  w.key("livelock").begin_object();
  w.field("checks", m.ram_watch.checks);
  w.field("longest_run_of_unchanged_checks", m.ram_watch.unchanged_longest);
  w.field("unchanged_checks_now", m.ram_watch.unchanged_now);
  w.field("verdict", livelock_verdict(m.ram_watch.unchanged_now));
  w.end_object();
  w.field("virtual_cycles", m.clock);
  w.key("virtual_seconds").number(clock_seconds(m.clock));
  w.field("scheduler_rounds", m.rounds);
  w.field("time_jumps", m.advances);
  w.field("events", m.events.handled);
  w.end_object();
}

void host_json(JsonWriter& w, const RunContext& run) {
  const Machine& m = *run.machine;
  w.key("host").begin_object();
  // The subtraction is done in whole nanoseconds before the conversion to double, which keeps it
  // exact: a difference of 2500000000 gives 2.5. host_start_ns must come from the same monotonic
  // clock, and must not be later than now, or the unsigned difference wraps.
  w.key("seconds").number(static_cast<double>(static_cast<u64>(host::monotonic_ns()) - run.host_start_ns) / 1e9);
  w.key("scheduler_seconds").number(m.host_seconds);
  w.field("peak_private_bytes", process_peak_pagefile_bytes());
  w.field("private_bytes", process_private_bytes());
  w.field("view_map_calls", m.ds_memory->view_map_calls());
  w.field("memory_view_rebuilds", m.memory_view_rebuilds);
  w.end_object();
}

void checks_and_overlays_json(JsonWriter& w, const Machine& m) {
  w.key("checks").begin_array();
  for (const ImageCheck& check : m.image_checks) {
    w.begin_object().field("what", check.what.c_str());
    w.key("ok").boolean(check.ok);
    w.field("bytes", check.bytes).field("detail", check.detail.c_str()).end_object();
  }
  w.end_array();
  w.key("overlays_loaded").begin_array();
  // First the bare overlay numbers in load order, then the same loads again as objects with their
  // details. An overlay that appears in several loads is listed as often in both arrays.
  for (const OverlayLoad& load : m.overlays.loads) w.raw(std::to_string(load.overlay));
  w.end_array();
  u64 missing = 0;
  w.key("overlays").begin_array();
  for (const OverlayLoad& load : m.overlays.loads) {
    // Counts loads, not distinct overlays: two unchecked loads of the same overlay add 2.
    if (!load.checked) ++missing;
    w.begin_object()
        .field("overlay", load.overlay)
        .field("loaded_in_frame", load.frame)
        .field("image_check", load.checked ? "passed" : "missing")
        .end_object();
  }
  w.end_array();
  w.field("overlays_without_a_passing_check", missing);
}

void bindings_json(JsonWriter& w, const Machine& m) {
  w.key("bindings").begin_array();
  for (const BindingRow& row : m.bindings) {
    w.begin_object()
        .key("cpu")
        .string(cpu_name(row.cpu))
        .field("address", hex32(row.address).c_str())
        .field("name", row.name.c_str())
        .field("kind", row.kind.c_str())
        .field("calls", row.calls)
        .field("condition_matched", row.condition_matched);
    // Derived from the matches, not from the calls: a binding with 10 calls and no matched
    // condition still counts as never fired.
    w.key("never_fired").boolean(row.condition_matched == 0);
    w.end_object();
  }
  w.end_array();
}

void events_json(JsonWriter& w, const Machine& m) {
  w.key("events_by_source").begin_object();
  for (u32 source = 0; source < kEventSourceCount; ++source)
    w.field(event_source_name(static_cast<EventSource>(source)), m.events.by_source[source]);
  // The average of the line events over the frames, in the same object as the counts: 2630 events
  // in 10 frames give 263. Before the first frame it is 0.0, because a division by zero would give
  // a value that JSON cannot hold as a number.
  w.key("per_frame_line")
      .number(m.frames == 0 ? 0.0
                            : static_cast<double>(m.events.by_source[static_cast<u32>(EventSource::line)]) /
                                  static_cast<double>(m.frames));
  w.end_object();
}

void swi_json(JsonWriter& w, const Machine& m) {
  w.key("swi_hits").begin_object();
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    w.key(cpu_name(cpu)).begin_object();
    // Numbers that were not hit are left out, so a missing key means zero hits. Both CPU objects
    // are written even when they are empty.
    for (u32 n = 0; n < 256; ++n)
      if (m.bios.swi_hits[cpu][n] != 0)
        w.field(std::format("0x{:02x} {}", n, swi_name(cpu, n)), m.bios.swi_hits[cpu][n]);
    w.end_object();
  }
  w.end_object();
}

void devices_json(JsonWriter& w, const Machine& m) {
  w.key("devices").begin_object();
  w.field("dma_transfers", m.dma.transfers).field("dma_units", m.dma.units);
  w.field("timer_overflows", m.timers.overflows);
  w.field("divisions", m.math.divisions).field("square_roots", m.math.square_roots);
  w.field("spi_bytes", m.spi.bytes).field("rtc_commands", m.rtc.commands);
  w.field("sound_mixer_steps", m.sound_mixer_steps);
  // The count to hold sound_mixer_steps against, at one step per 1024 cycles of the virtual clock.
  // The division drops the remainder: 1000000 cycles give 976.
  w.field("sound_mixer_steps_if_it_ran_all_the_time", m.clock / 1024);
  w.field("sound_channel_starts", m.sound_channel_starts);
  w.field("sound_capture_starts", m.sound_capture_starts);
  w.field("sound_steps_taken_with_the_master_disabled", m.sound_steps_taken_with_the_master_disabled);
  w.field("card_rom_blocks", m.card.rom_blocks).field("card_rom_bytes", m.card.rom_bytes);
  w.field("backup_spi_bytes", m.card.backup_spi_bytes);
  w.field("backup_programs", m.card.backup_programs).field("backup_erases", m.card.backup_erases);
  const GeometryCounters& gx = m.geometry;
  w.field("geometry_commands", gx.commands);
  w.field("geometry_swap_buffers", gx.swaps);
  w.field("swaps_with_w_buffering", gx.swaps_with_w_buffering);
  w.field("swap_depth_mode_changes", gx.depth_mode_changes);
  // Swap number 0 stands for "no change yet", so the frame is given only when there was a change.
  w.key("swap_depth_mode_first_change")
      .string(gx.first_change_swap == 0
                  ? std::string("none")
                  : std::format("swap {} (frame {})", gx.first_change_swap, gx.first_change_frame));
  w.field("geometry_fifo_high_water", gx.fifo_high_water);
  w.field("wifi_baseband_transfers", wifi_baseband_transfers(m));
  w.field("wifi_rf_transfers", wifi_rf_transfers(m));
  w.field("mirror_canary_violations", count_canary_violations(m));
  w.end_object();
}

void microphone_json(JsonWriter& w, const Machine& m) {
  // The counters are loaded one after another, so they are not a single snapshot if conversions go
  // on meanwhile.
  w.key("microphone")
      .begin_object()
      .field("aux_conversions", m.microphone.conversions.load())
      .field("first_conversion_cycle", m.microphone.first_conversion_cycle)
      .field("last_conversion_cycle", m.microphone.last_conversion_cycle)
      .field("conversions_with_the_amplifier_off", m.microphone.conversions_amplifier_off.load())
      .field("conversions_clipped", m.microphone.conversions_clipped.load())
      .field("amplifier_register_2", m.spi.power.registers[2])
      .field("amplifier_gain_register_3", m.spi.power.registers[3])
      .end_object();
}

// Takes no Machine: the trace is fetched through free functions. The number of dropped targets
// goes first, since the list behind it is incomplete when that number is not zero.
void dispatch_json(JsonWriter& w) {
  w.field("dispatch_targets_dropped", dispatch_trace_dropped());
  w.key("dispatch_targets_taken").begin_array();
  for (const DispatchTrace& t : dispatch_trace_collect()) {
    w.begin_object().key("cpu").string(cpu_name(t.cpu)).field("target", hex32(t.target).c_str());
    // The key is absent for a target outside the overlays, so that kNoOverlay does not appear as
    // if it were an overlay number.
    if (t.overlay != kNoOverlay) w.field("overlay", t.overlay);
    w.field("first_site", hex32(t.site).c_str()).field("count", t.count).end_object();
  }
  w.end_array();
}

}  // namespace

// The threshold and the sentence belong together: 4 checks for 64 frames means one check every 16
// frames. A count of 3 is still "advancing", 4 is a livelock. Whoever changes the check interval
// or the threshold must change the text too.
const char* livelock_verdict(u64 unchanged_checks_now) {
  return unchanged_checks_now >= 4
             ? "livelock: the guest's RAM has not changed for the last 64 frames while the frames "
               "advance"
             : "advancing";
}

void run_summary_json(JsonWriter& w, const RunContext& run, const char* outcome, const std::string* stop_report) {
  Machine& m = *run.machine;
  w.field("outcome", outcome);
  w.key("survey").boolean(run.config.survey);
  // Inserted as it stands, without quoting or escaping, so the report must itself be one complete
  // JSON value.
  if (stop_report != nullptr) w.key("stop").raw(*stop_report);
  progress_json(w, run);
  host_json(w, run);
  w.key("cpus").begin_array();
  cpu_state_json(w, m, Cpu::arm9);
  cpu_state_json(w, m, Cpu::arm7);
  w.end_array();
  checks_and_overlays_json(w, m);
  bindings_json(w, m);
  events_json(w, m);
  swi_json(w, m);
  devices_json(w, m);
  microphone_json(w, m);
  // The register table is read from disk for each summary. A failure thrown here leaves the
  // members above already in w, so the caller cannot go on with that writer as if the object were
  // whole.
  io_census_json(w, read_tsv(run.paths.knowledge_folder / "io_registers.tsv"), m);
  write_state_hashes(run.recorder);
  recorder_summary_json(run.recorder, w);
  write_video_stats(m, w);
  // A stopped run gets no profile, even when the configuration asks for one.
  if (run.config.profile && stop_report == nullptr) run_profile_json(w, m, run.samples);
  dispatch_json(w);
}

}  // namespace mvale
