/*
 * Turns a run's video counters into the report's "video" object and saves the text tables
 * collected along the way. write_video_stats first completes the VRAM hash list, then writes the
 * tables, and last emits the object section by section, ending with the composer's own figures. A
 * run that stops takes a shorter path, which writes just the tables and prints a failure to
 * stderr. Both paths share write_tables.
 */
#include "system/video_stats.h"

#include <cstdio>

#include "common/failure.h"
#include "common/file.h"
#include "common/sha256.h"
#include "system/frame_road.h"
#include "system/machine.h"
#include "video/gpu_composer.h"

namespace mvale {
namespace {

// A table is written only when its path was configured: start_video_tracking sets frame_hashes
// from a non-empty hash path.
void write_tables(const VideoState& v) {
  if (v.frame_hashes) write_text_file(v.frame_hash_path, v.frame_hash_text);
  if (!v.frame_tsv_path.empty()) write_text_file(v.frame_tsv_path, v.frame_tsv_text);
}

void texts(JsonWriter& w, const char* key, const std::vector<std::string>& list) {
  w.key(key).begin_array();
  for (const std::string& text : list) w.string(text);
  w.end_array();
}

}  // namespace

// Being noexcept, it has to catch what write_tables throws, as an escaping exception would end the
// process. Without a video state there are no tables to write.
void write_video_tables_on_stop(Machine& m) noexcept {
  if (m.video == nullptr) return;
  try {
    write_tables(*m.video);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "video: %s\n", e.what());
  }
}

// Needs m.video to be set. The tables are written before the "video" key is begun, so a write that
// throws leaves no half-built object in the report.
void write_video_stats(Machine& m, JsonWriter& w) {
  VideoState& v = *m.video;
  const VideoStats& st = v.stats;
  // When VRAM hashes were asked for, the final VRAM is hashed too unless the last entry has this
  // frame number: with that entry at frame 120, m.frames at 125 adds one and at 120 adds none.
  if (!v.vram_hash_frames.empty() && v.tracking && (v.vram_hashes.empty() || v.vram_hashes.back().frame != m.frames)) {
    // Captured pages may be newer on the GPU than in guest memory, which is hashed next, so they
    // are brought back first.
    video_sync_captures(m);
    const std::string hex = to_hex(sha256(ByteSpan(m.ds_memory->host() + kDsVram, kVramSize)));
    // Sixteen hex digits cover the first 8 of the digest's 32 bytes.
    v.vram_hashes.push_back({m.frames, hex.substr(0, 16)});
  }
  write_tables(v);

  w.key("video").begin_object();
  w.key("tracking").boolean(v.tracking);
  // With both enabled this reads "reference gpu"; with neither it is empty.
  std::string renderers = std::string(v.reference ? "reference " : "") + (v.gpu ? "gpu" : "");
  w.field("renderers", renderers.c_str());
  w.field("frames_tracked", st.frames_tracked);
  w.field("frames_rendered", st.frames_rendered);
  w.field("frames_with_problems", st.frames_with_problems);
  w.key("per_line_state")
      .begin_object()
      .field("register_writes_logged", st.register_writes_logged)
      .field("frames_with_register_writes_on_visible_lines", st.frames_with_register_writes_on_visible_lines)
      .field("frames_with_palette_changes_on_a_line", st.frames_with_palette_changes_on_a_line)
      .field("extra_palette_versions", st.extra_palette_versions)
      .field("frames_with_oam_changes_on_a_line", st.frames_with_oam_changes_on_a_line)
      .field("extra_oam_versions", st.extra_oam_versions)
      .field("most_versions_in_a_frame", st.most_versions_in_a_frame)
      .field("frames_with_vram_bank_remaps_on_a_line", st.frames_with_vram_bank_remaps_on_a_line)
      .end_object();
  w.key("vram")
      .begin_object()
      .field("pages_uploaded_in_total", st.pages_uploaded_in_total)
      .field("frames_written_on_visible_lines", st.frames_written_on_visible_lines)
      .field("pages_written_on_visible_lines", st.pages_written_on_visible_lines)
      .field("frames_with_a_visible_line_write_to_a_page_the_composition_read",
             st.frames_with_a_visible_line_write_to_a_page_the_composition_read)
      .field("frames_where_that_cannot_be_told_gpu_only", st.frames_where_that_cannot_be_told_gpu_only)
      .end_object();
  w.key("seconds").begin_object();
  w.key("tracking").number(st.tracking_seconds);
  w.key("reference").number(st.reference_seconds);
  w.key("gpu_cpu_side").number(st.gpu_cpu_side_seconds);
  w.key("comparison").number(st.comparison_seconds);
  w.end_object();
  // Skipped when no frame was rendered, as the averages divide by that count. Tracking is averaged
  // over tracked frames instead: 0.5 s over 250 of them gives 2 ms.
  if (st.frames_rendered != 0) {
    const double tracked = static_cast<double>(st.frames_tracked), rendered = static_cast<double>(st.frames_rendered);
    w.key("per_frame_ms").begin_object();
    w.key("tracking").number(1000 * st.tracking_seconds / tracked);
    w.key("reference").number(1000 * st.reference_seconds / rendered);
    w.key("gpu_cpu_side").number(1000 * st.gpu_cpu_side_seconds / rendered);
    w.end_object();
  }
  w.key("display_capture").begin_object();
  w.key("lazy").boolean(v.lazy_capture);
  w.field("captures", st.captures)
      .field("captures_left_on_the_gpu", st.captures_left_on_the_gpu)
      .field("syncs", st.syncs)
      .field("syncs_caused_by_a_guest_access", st.syncs_caused_by_a_guest_access)
      .field("pages_synced", st.pages_synced)
      .field("most_pages_owned_at_once", st.most_pages_owned_at_once);
  w.key("sync_seconds_total").number(st.sync_seconds_total);
  w.key("sync_seconds_longest").number(st.sync_seconds_longest);
  w.field("guest_accesses_to_the_destination_while_a_capture_wrote_it",
          st.guest_accesses_to_the_destination_while_a_capture_wrote_it);
  w.field("first_such_access", st.first_such_access.c_str());
  w.end_object();
  // "geometry_engine" and "script" join once the machine carries a geometry engine and input scripts.
  w.key("vram_hashes").begin_array();
  for (const VramHash& hash : v.vram_hashes)
    w.begin_object().field("frame", hash.frame).field("sha256_first_16", hash.sha256_first_16.c_str()).end_object();
  w.end_array();
  w.field("mid_frame_vram_writes_proved_harmless", st.mid_frame_vram_writes_proved_harmless);
  // A reader must accept that this key, survey_notes and the two first_mismatch keys can be
  // absent, while "problems" is written even as an empty array.
  if (!st.mid_frame_vram_writes_proved_harmless_frames.empty())
    texts(w, "mid_frame_vram_writes_proved_harmless_frames", st.mid_frame_vram_writes_proved_harmless_frames);
  if (!st.survey_notes.empty()) texts(w, "survey_notes", st.survey_notes);
  w.key("shadow_stencil")
      .begin_object()
      .field("frames_with_shadow_polygons", st.frames_with_shadow_polygons)
      .field("frames_where_a_carried_stencil_could_differ", st.frames_where_a_carried_stencil_could_differ)
      .field("lines_with_a_carried_mask", st.lines_with_a_carried_mask)
      .field("lines_reading_a_stale_row", st.lines_reading_a_stale_row)
      .field("first", st.shadow_first.empty() ? "none" : st.shadow_first.c_str())
      .end_object();
  w.field("frames_where_the_obj_time_limit_cut_sprites", st.frames_where_the_obj_time_limit_cut_sprites);
  w.field("mismatches_between_gpu_and_reference", st.mismatches_between_gpu_and_reference);
  if (!st.first_mismatch.empty()) w.field("first_mismatch", st.first_mismatch.c_str());
  // Goes out through raw(), so the stored string must already be valid JSON.
  if (!st.first_mismatch_difference.empty()) w.key("first_mismatch_difference").raw(st.first_mismatch_difference);
  texts(w, "problems", st.problems);
  // start_video_tracking creates a composer only when it chose the GPU. The composer's members
  // belong inside the "video" object, so this comes before end_object.
  if (v.composer != nullptr) write_gpu_composer_stats(*v.composer, w);
  w.end_object();
}

}  // namespace mvale
