/*
 * Rebuilds one emulated frame from what VideoState recorded, renders it and turns whatever went
 * wrong into at most one stop. render_video_frame prepares the input, validates it, runs the
 * reference renderer, the GPU composer or both, and then writes the rows, pictures and capture. It
 * leaves its stop text in `pending_stop`; end_video_frame, which has to follow it, takes the
 * current registers as the next frame's base, closes the frame and raises that stop last. GPU
 * results carry their own frame numbers, so finish_gpu_frames drains those still outstanding at
 * the end of a run. Pages of frames the GPU did not compose are carried to the next frame it does.
 */
#include "system/frame_road.h"

#include <algorithm>
#include <cstring>
#include <format>

#include "common/failure.h"
#include "common/png.h"
#include "common/sha256.h"
#include "cpu/io_fields.h"
#include "cpu/stop.h"
#include "host/clock.h"
#include "system/display_registers.h"
#include "system/machine.h"
#include "system/video_stats.h"
#include "video/frame_comparison.h"
#include "video/frame_rules.h"
#include "video/frame_validation.h"
#include "video/line_replay.h"
#include "video/rasteriser.h"
#include "video/reference_renderer.h"
#include "video/vram_bank_map.h"

namespace mvale {
namespace {

constexpr u32 kPageSize = 0x1000;

// Both pointers are called without a null test, so a replacement seam has to fill both.
ReferenceRendererSeam g_reference{&render_reference_frame, &frames_differ};
// Starts with every pointer null: release and sync are then skipped, and a frame that asks for a
// capture gets a problem instead.
CaptureSeam g_capture;

// Emulation-thread scratch lists, kept between frames so the road does not allocate.
thread_local std::vector<VramcntState> t_states;
thread_local std::vector<u32> t_mid_frame_pages;

// Several bank states of one frame can give the same warning; the linear search keeps one copy of
// it.
void add_once(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// Texts past kStatsTexts are dropped, while the counters beside the callers go on counting, so
// totals can exceed the number of texts.
void add_limited(std::vector<std::string>& list, std::string text) {
  if (list.size() < kStatsTexts) list.push_back(std::move(text));
}

// The stop texts must outlive the stop, which never returns.
const char* kept_stop_text(const std::string& text) {
  // Each call overwrites the one kept string, so a pointer from an earlier call must not be used
  // after the next.
  static std::string kept;
  kept = text;
  return kept.c_str();
}

// Both lists must hold at least one version, because the subtractions are unsigned. Three palettes
// and one OAM add 2 and 0 to the extra versions and raise the maximum to at least 3.
void count_versions(VideoStats& st, const video::FrameInput& fi) {
  const u64 palettes = fi.palettes.size(), oams = fi.oams.size();
  if (palettes > 1) ++st.frames_with_palette_changes_on_a_line;
  if (oams > 1) ++st.frames_with_oam_changes_on_a_line;
  st.extra_palette_versions += palettes - 1;
  st.extra_oam_versions += oams - 1;
  st.most_versions_in_a_frame = std::max({st.most_versions_in_a_frame, palettes, oams});
}

// Where the per-line stencil of the rasteriser may differ from one carried between lines.
void count_shadow_stencil(VideoStats& st, const std::vector<gx::Polygon>& polygons, u64 frame) {
  const ShadowStencilSurvey survey = survey_shadow_stencil(polygons);
  if (survey.shadow_polygons != 0) ++st.frames_with_shadow_polygons;
  const u32 lines = survey.lines_with_a_carried_mask + survey.lines_reading_a_stale_row;
  // A frame with shadow polygons but neither kind of line is counted above and goes no further.
  if (lines == 0) return;
  ++st.frames_where_a_carried_stencil_could_differ;
  st.lines_with_a_carried_mask += survey.lines_with_a_carried_mask;
  st.lines_reading_a_stale_row += survey.lines_reading_a_stale_row;
  if (st.shadow_first.empty()) st.shadow_first = std::format("frame {}, line {}", frame, survey.first_line);
}

// Finds writes by content: a page is listed when guest memory no longer equals `v.vram`, the copy
// the frame is rendered from. A write that stored the same bytes goes unnoticed. Pages marked in
// `gpu_pages` are not compared. The list comes out in ascending page order.
void list_mid_frame_pages(const Machine& m, const VideoState& v, std::vector<u32>& pages) {
  pages.clear();
  const u8* guest = m.ds_memory->host() + kDsVram;
  for (u32 p = 0; p < kVramPages; ++p) {
    if (page_bit(v.gpu_pages, p)) continue;
    const std::size_t at = std::size_t{p} * kPageSize;
    if (std::memcmp(guest + at, v.vram.data() + at, kPageSize) != 0) pages.push_back(p);
  }
}

// The reference render, then, when the composition read a page written during the
// visible lines, a second render from end-of-frame VRAM tells whether the write mattered.
void render_reference(Machine& m, VideoState& v, const std::vector<u32>& mid, u64 frame,
                      std::vector<std::string>& problems) {
  VideoStats& st = v.stats;
  const s64 start = host::monotonic_ns();
  g_reference.render(*v.input, v.reference_output);
  st.reference_seconds += host::seconds_since(start);
  // Replaces the whole list, so the caller must not have problems of its own in it yet.
  problems = v.reference_output.problems;
  u32 read_count = 0;
  u32 first = 0;
  // A changed page the composition did not read cannot have altered the picture, so just the pages
  // in both sets count. `first` is a byte offset: page 0x21 gives 0x21000.
  for (u32 p : mid) {
    if (!page_bit(v.reference_output.pages_read, p)) continue;
    if (read_count++ == 0) first = p * kPageSize;
  }
  if (read_count == 0) return;
  // A copy, so that the frame's real input keeps its VRAM for the GPU composer. Registers and bank
  // maps stay the same, which leaves VRAM content as the one thing that can make the two outputs
  // differ.
  video::FrameInput at_end = *v.input;
  at_end.own_vram.clear();
  at_end.vram = m.ds_memory->host() + kDsVram;
  const s64 second = host::monotonic_ns();
  g_reference.render(at_end, v.end_of_frame_output);
  st.reference_seconds += host::seconds_since(second);
  std::string description, json;
  const char letter = vram_bank_letter(first);
  if (g_reference.differ(v.reference_output, v.end_of_frame_output, description, json)) {
    ++st.frames_with_a_visible_line_write_to_a_page_the_composition_read;
    std::string text = std::format(
        "VRAM was written during the visible lines on {} page(s) the composition read (the first at VRAM array "
        "offset 0x{:x}, bank {}): the line of the write is not known and the frame differs by it ({}), so it cannot "
        "be rendered exactly",
        read_count, first, letter, description);
    // A survey run notes the frame and goes on. In other runs the text becomes a problem, which
    // keeps the GPU from composing the frame.
    if (m.config.survey)
      add_limited(st.survey_notes, std::format("frame {}: {}", frame, text));
    else
      problems.push_back(std::move(text));
  } else {
    ++st.mid_frame_vram_writes_proved_harmless;
    add_limited(st.mid_frame_vram_writes_proved_harmless_frames,
                std::format("frame {}: {} page(s), the first at VRAM array offset 0x{:x} (bank {})", frame, read_count,
                            first, letter));
  }
}

// Frame numbers are padded to six digits so that names sort in frame order: frame 42 gives
// frame_000042_top.png.
void write_frame_pngs(const VideoState& v, const video::FrameOutput& out, u64 frame) {
  write_png(v.png_folder / std::format("frame_{:06}_top.png", frame), 256, 192,
            reinterpret_cast<const u8*>(out.top.data()));
  write_png(v.png_folder / std::format("frame_{:06}_bottom.png", frame), 256, 192,
            reinterpret_cast<const u8*>(out.bottom.data()));
}

}  // namespace

void set_reference_renderer(const ReferenceRendererSeam& seam) { g_reference = seam; }
const ReferenceRendererSeam& reference_renderer() { return g_reference; }
void set_display_capture(const CaptureSeam& seam) { g_capture = seam; }
const CaptureSeam& display_capture() { return g_capture; }

void video_sync_captures(Machine& m) {
  if (g_capture.sync != nullptr) g_capture.sync(m);
}

u64 screen_hash(const std::vector<u32>& pixels) {
  u64 h = 0xCBF29CE484222325ull;
  for (u32 pixel : pixels) {
    // Takes bits 0-7, 8-15 and 16-23 in that order. The top byte is left out, so pixels that
    // differ there alone hash the same.
    for (u32 i = 0; i < 3; ++i) h = (h ^ ((pixel >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  }
  return h;
}

namespace {

// The frame's input from the frame's log: line registers, bank maps, the mid-frame pages
// (into `mid`); the counters of what the frame did.
void prepare_frame_input(Machine& m, VideoState& v, u64 frame, std::vector<u32>& mid) {
  video::FrameInput& fi = *v.input;
  VideoStats& st = v.stats;
  // Called before the timer starts, so its cost is not part of `tracking_seconds`.
  if (g_capture.release_destination != nullptr) g_capture.release_destination(m);
  const s64 t0 = host::monotonic_ns();
  ++st.frames_tracked;
  fi.own_vram.clear();
  fi.vram = v.vram.data();
  // The list and registers the geometry engine handed over at the previous VBlank.
  fi.polygons = m.geometry_engine->published_list;
  if (fi.polygons != nullptr && !fi.polygons->empty()) count_shadow_stencil(st, *fi.polygons, frame);
  fi.render_registers = m.geometry_engine->render_regs;
  fi.problems.clear();
  if (v.log_overflowed)
    fi.problems.push_back(
        "the log of 2D register writes overflowed (65,536 writes in one frame): the frame cannot be rebuilt");
  // Cleared once reported, so that the overflow is charged to this frame and not to the next.
  v.log_overflowed = false;
  count_versions(st, fi);
  // 255 versions still pass; the 256th makes the frame a refused one.
  if (fi.palettes.size() > 255 || fi.oams.size() > 255)
    fi.problems.push_back("more than 255 palette or OAM versions in one frame");

  // Saved first because the replay below is handed the latches themselves.
  std::copy(std::begin(v.window_latches), std::end(v.window_latches), v.window_latches_before);
  // The replay works on a local copy of the nine bank control bytes, so the base stays as the
  // frame began until end_video_frame replaces it.
  u8 vramcnt[9];
  std::memcpy(vramcnt, v.base_vramcnt, 9);
  u32 dispcapcnt = 0;
  replay_line_registers(v.base_registers, v.write_log, v.window_latches, fi, dispcapcnt, v.base_powcnt1, vramcnt,
                        fi.powcnt1, t_states, fi.line_vram_map);
  fi.dispcapcnt = dispcapcnt;
  fi.capture = io::Dispcapcnt{dispcapcnt}.enabled();
  // One map per bank state the replay found. More than one state means that the banks were
  // remapped within the frame.
  fi.vram_maps.resize(t_states.size());
  for (std::size_t i = 0; i < t_states.size(); ++i) {
    std::string warning = vram_bank_map(t_states[i].data(), fi.vram_maps[i]);
    if (!warning.empty()) add_once(fi.problems, std::move(warning));
  }
  // No frame may show a capture that did not happen.
  if (fi.capture && g_capture.apply == nullptr)
    add_once(fi.problems, "display capture into guest VRAM is not built yet");
  if (t_states.size() > 1) ++st.frames_with_vram_bank_remaps_on_a_line;
  if (std::any_of(v.write_log.begin(), v.write_log.end(),
                  [](const video::DisplayWrite& w) { return w.scanline < 192 && w.reg < video::kLogPowcnt1; }))
    ++st.frames_with_register_writes_on_visible_lines;
  // Compares against live guest memory, so it has to run before the capture step gets its chance
  // to change that memory.
  list_mid_frame_pages(m, v, mid);
  st.pages_written_on_visible_lines += mid.size();
  if (!mid.empty()) ++st.frames_written_on_visible_lines;
  st.tracking_seconds += host::seconds_since(t0);
}

// The GPU frame held to the reference frame; the first difference is kept.
void compare_with_reference(VideoState& v, u64 frame) {
  VideoStats& st = v.stats;
  const s64 start = host::monotonic_ns();
  std::string description, json;
  const bool differ = g_reference.differ(v.reference_output, v.gpu_output, description, json);
  st.comparison_seconds += host::seconds_since(start);
  if (!differ) return;
  ++st.mismatches_between_gpu_and_reference;
  if (st.first_mismatch.empty()) {
    st.first_mismatch = std::format("frame {}: {}", frame, description);
    st.first_mismatch_difference = json;
  }
}

// Each page once, so that a long run of refused frames keeps at most 164.
void carry_uncomposed_pages(VideoState& v) {
  // Three words give 192 bits, enough for the 164 pages: page 130 is bit 2 of word 2. Pages
  // already waiting are marked first, and each added page is marked too, so repeats within
  // `changed_pages` are dropped as well.
  u64 held[3] = {};
  for (u32 p : v.pages_not_composed) held[p / 64] |= u64{1} << (p % 64);
  for (u32 p : v.changed_pages) {
    if (page_bit(held, p)) continue;
    held[p / 64] |= u64{1} << (p % 64);
    v.pages_not_composed.push_back(p);
  }
}

// Renders a frame whose input is sound; the output to show, or null when none was read back.
const video::FrameOutput* render_frame_output(Machine& m, VideoState& v, const std::vector<u32>& mid, u64 frame,
                                              bool is_png, std::vector<std::string>& problems, std::string& pending) {
  VideoStats& st = v.stats;
  const video::FrameOutput* output = nullptr;
  // The reference goes first because its problems decide whether the GPU composes the frame at
  // all.
  if (v.reference) {
    render_reference(m, v, mid, frame, problems);
    output = &v.reference_output;
  } else if (!mid.empty()) {
    // Without a reference there is no second render to tell whether the write mattered, so the
    // frame is just counted.
    ++st.frames_where_that_cannot_be_told_gpu_only;
  }
  if (problems.empty() && v.gpu) {
    // Reading back is asked for when a picture, a comparison or a hash needs the pixels. Otherwise
    // a run on the GPU alone returns null here and its frames have no output.
    video::FrameOutput* read_back = is_png || v.compare || v.frame_hashes ? &v.gpu_output : nullptr;
    // Pages of frames that were not composed still have to reach the mirror.
    std::vector<u32>& pages = v.pages_not_composed;
    const bool carried = !pages.empty();
    // The carried pages come before this frame's own and are not merged with them, so a page can
    // stand in the list twice.
    if (carried) pages.insert(pages.end(), v.changed_pages.begin(), v.changed_pages.end());
    ComposeResult result = v.composer->compose_frame(*v.input, frame, carried ? pages : v.changed_pages, read_back);
    // Has to wait until compose_frame returns, since the list may be its argument.
    pages.clear();
    // Problems from the GPU go to `pending` and not to `problems`: they can belong to another
    // frame and must not refuse this one.
    collect_frame_problems(v, result, pending);
    if (read_back != nullptr) {
      if (v.compare && v.reference) compare_with_reference(v, frame);
      // With both renderers on, the picture read back from the GPU replaces the reference's as the
      // one to show.
      output = &v.gpu_output;
    }
  } else if (v.gpu) {
    carry_uncomposed_pages(v);
  }
  ++st.frames_rendered;
  return output;
}

// The frame's row of the per-frame table and of the frame hashes.
void write_frame_rows(Machine& m, VideoState& v, u64 frame, const video::FrameOutput* output, std::size_t mid_pages,
                      bool capture_applies, std::size_t problems) {
  const video::FrameInput& fi = *v.input;
  if (!v.frame_tsv_path.empty()) {
    const u64 polygons = fi.polygons != nullptr ? fi.polygons->size() : 0;
    // The running total less its value at the last row: 1000 then 1450 gives 450. The saved value
    // moves just when a row is written.
    const u64 gx_commands = m.geometry.commands - v.last_gx_commands;
    const u64 shadow_polygons = fi.polygons != nullptr ? survey_shadow_stencil(*fi.polygons).shadow_polygons : 0;
    v.last_gx_commands = m.geometry.commands;
    // The twelve fields must keep the order of kFrameTsvHeader.
    v.frame_tsv_text += std::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", frame, m.clock, gx_commands,
                                    polygons, shadow_polygons, v.write_log.size(), fi.palettes.size(), fi.oams.size(),
                                    v.changed_pages.size(), mid_pages, capture_applies ? 1 : 0, problems);
  }
  if (v.frame_hashes) {
    if (output != nullptr)
      v.frame_hash_text +=
          std::format("{}\t{:016x}\t{:016x}\n", frame, screen_hash(output->top), screen_hash(output->bottom));
    else
      v.frame_hash_text += std::format("{}\tunrendered\tunrendered\n", frame);
  }
}

// Holds the mirror to `v.vram`, the copy this frame was rendered from, not to live guest memory. A
// difference shares the counter and the first-mismatch text with the picture comparison.
void check_gpu_mirror(VideoState& v, u64 frame) {
  VideoStats& st = v.stats;
  u32 at = 0;
  if (v.composer->vram_mirror_matches(v.vram.data(), at)) return;
  ++st.mismatches_between_gpu_and_reference;
  if (st.first_mismatch.empty())
    st.first_mismatch =
        std::format("frame {}: the GPU's VRAM mirror differs from the guest's at byte 0x{:x}", frame, at);
}

}  // namespace

void render_video_frame(Machine& m) {
  VideoState* vp = m.video.get();
  if (vp == nullptr || !vp->tracking || !vp->frame_open) return;
  VideoState& v = *vp;
  video::FrameInput& fi = *v.input;
  VideoStats& st = v.stats;
  const u64 frame = m.frames;

  std::vector<u32>& mid = t_mid_frame_pages;
  prepare_frame_input(m, v, frame, mid);
  const bool is_png = v.png_frames.contains(frame);

  std::vector<std::string> problems = validate_frame_input(fi);
  std::string pending;
  VideoStopKind kind = VideoStopKind::unsupported_video;
  const video::FrameOutput* output = nullptr;
  if (problems.empty())
    output = render_frame_output(m, v, mid, frame, is_png, problems, pending);
  else if (v.gpu)
    carry_uncomposed_pages(v);
  if (!problems.empty()) {
    ++st.frames_with_problems;
    std::string text = std::format("frame {}: {}", frame, problems.front());
    add_limited(st.problems, text);
    // A GPU problem already pending keeps its place; this frame's text is still in the statistics.
    if (pending.empty()) pending = std::move(text);
  }
  // A reference picture may exist for a frame with problems, but it is treated as not rendered: no
  // hash and no PNG.
  const bool rendered = output != nullptr && problems.empty();
  // Counted here when the reference runs, and in collect_frame_problems when it does not, so a
  // frame is not counted twice.
  if (v.reference && rendered &&
      v.reference_output.sprite_limit_lines[0] + v.reference_output.sprite_limit_lines[1] > 0)
    ++st.frames_where_the_obj_time_limit_cut_sprites;
  if (v.compare && !st.first_mismatch.empty() && pending.empty()) {
    pending = st.first_mismatch;
    kind = VideoStopKind::video_mismatch;
  }
  const bool capture_applies = fi.capture && problems.empty();
  write_frame_rows(m, v, frame, rendered ? output : nullptr, mid.size(), capture_applies, problems.size());
  if (is_png && rendered) write_frame_pngs(v, *output, frame);
  if (capture_applies) g_capture.apply(m, output);
  if (v.verify_mirror && v.gpu && problems.empty()) check_gpu_mirror(v, frame);
  // Tested again because the mirror check above may just have set the first mismatch.
  if (v.compare && !st.first_mismatch.empty() && pending.empty()) {
    pending = st.first_mismatch;
    kind = VideoStopKind::video_mismatch;
  }
  // Clears the enable bit, bit 31 of the register. It has to happen before end_video_frame copies
  // the registers, or the next frame's base would start with the capture still on.
  if (fi.capture) m.display_regs.bytes[kDispcapcnt + 3] &= 0x7F;  // a capture lasts one frame
  v.pending_stop = std::move(pending);
  v.pending_stop_kind = kind;
}

void collect_frame_problems(VideoState& v, const ComposeResult& result, std::string& pending) {
  VideoStats& st = v.stats;
  st.gpu_cpu_side_seconds += result.cpu_seconds;
  for (u32 i = 0; i < result.count && i < 3; ++i) {
    const ReadBackFrame& f = result.frames[i];
    st.gpu_seconds += f.gpu_seconds;
    ++st.gpu_frames;
    if (!v.reference && f.sprite_limit_lines[0] + f.sprite_limit_lines[1] > 0)
      ++st.frames_where_the_obj_time_limit_cut_sprites;
    if (f.problem_bits == 0) continue;
    // `x & (~x + 1)` keeps the lowest set bit: 0b1100 gives 0b0100. A frame with several problem
    // bits is named by that one.
    std::string text =
        std::format("frame {}: {}", f.frame, composition_problem_name(f.problem_bits & (~f.problem_bits + 1)));
    ++st.frames_with_problems;
    add_limited(st.problems, text);
    if (pending.empty()) pending = std::move(text);
  }
}

void end_video_frame(Machine& m) {
  VideoState* vp = m.video.get();
  if (vp == nullptr || !vp->tracking || !vp->frame_open) return;
  VideoState& v = *vp;
  if (v.vram_hash_frames.contains(m.frames)) {
    // The hash reads guest VRAM, so pages held by the GPU have to be copied back first.
    video_sync_captures(m);
    const std::string hex = to_hex(sha256(ByteSpan(m.ds_memory->host() + kDsVram, kVramSize)));
    v.vram_hashes.push_back({m.frames, hex.substr(0, 16)});
  }
  // The blocks at 0 and 0x1000 are stored back to back. Taken after the frame's last write, they
  // already include the logged writes, so the log can be emptied below.
  std::memcpy(v.base_registers, m.display_regs.bytes, kRegisterBlock);
  std::memcpy(v.base_registers + kRegisterBlock, m.display_regs.bytes + 0x1000, kRegisterBlock);
  std::memcpy(v.base_vramcnt, m.vramcnt, 9);
  v.base_powcnt1 = m.power.powcnt1;
  v.write_log.clear();
  v.frame_open = false;
  // Comes last because a stop does not return: the base and the closed frame must be in place by
  // then.
  raise_video_stop(m, v);
}

void raise_video_stop(Machine& m, VideoState& v) {
  // Survey runs, and runs with no renderer, drop the text and go on.
  if (v.pending_stop.empty() || m.config.survey || (!v.reference && !v.gpu)) {
    v.pending_stop.clear();
    return;
  }
  // Copied to lasting storage before `pending_stop` is cleared, and the tables are written before
  // guest_stop, after which nothing here runs.
  const char* text = kept_stop_text(v.pending_stop);
  v.pending_stop.clear();
  write_video_tables_on_stop(m);
  guest_stop(
      m.contexts[Cpu::arm9],
      v.pending_stop_kind == VideoStopKind::video_mismatch ? StopReason::VideoMismatch : StopReason::UnsupportedVideo,
      StopDetail{.value = static_cast<u32>(m.frames), .text = text});
}

void finish_gpu_frames(Machine& m) {
  VideoState* v = m.video.get();
  if (v == nullptr || v->composer == nullptr) return;
  // The drained results can bring problems but no comparison, so a mismatch kind left from the
  // last frame must not label them.
  v->pending_stop_kind = VideoStopKind::unsupported_video;
  ComposeResult result = v->composer->drain();
  collect_frame_problems(*v, result, v->pending_stop);
  raise_video_stop(m, *v);
}

void stop_for_gpu_fault(const std::string& text) {
  Machine* m = video_thread_machine();
  if (m == nullptr) fail("GPU fault: {}", text);
  const char* kept = kept_stop_text(text);
  write_video_tables_on_stop(*m);
  guest_stop(m->contexts[Cpu::arm9], StopReason::GpuFault, StopDetail{.text = kept});
}

}  // namespace mvale
