// The installed fixture run in process to a frame of its video scene, with the
// per-frame table, the test renderer as the reference and a look at the frame input
// the scene's line-by-line changes gave.
#include <gtest/gtest.h>

#include <algorithm>

#include "../cartridge/common/geometry.h"
#include "../cartridge/common/recorder.h"
#include "../common/json_member.h"
#include "../common/test_support.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "fixture_run.h"
#include "run/machine_run.h"
#include "setup/module.h"
#include "system/frame_road.h"
#include "video_support.h"

namespace mvale {
namespace {

using testing_support::member;

constexpr u64 kFrames = 80;  // a frame of the scene (the main loop's 60-91 are two VBlanks behind)

// What the run leaves, taken while the machine still exists.
struct Seen {
  video::FrameInput input;
  std::string table;
  std::vector<u32> dma_writes;  // per rendered frame: log entries a DMA transfer made
  u32 results[6] = {};          // the scene's fields, by name below
};
Seen g_seen;

constexpr const char* kResultFields[6] = {"first_frame", "frames", "hblank_irqs", "steps", "late_steps", "dma_starts"};

// The scene's fields by name, from the manifest's results table.
u32 result_address(const std::string& field) { return testing_support::fixture_result_address("video", field); }

// The test renderer, counting the DMA's entries of each frame's write log as it renders.
void render_and_count(const video::FrameInput& in, video::FrameOutput& out) {
  const auto& log = current_machine()->video->write_log;
  g_seen.dma_writes.push_back(static_cast<u32>(std::count_if(
      log.begin(), log.end(), [](const video::DisplayWrite& w) { return w.source == video::WriteSource::dma; })));
  testing_support::paint_frame(in, out);
}

TEST(FixtureVideo, TheScenesLineChangesReachTheFrameInput) {
  set_reference_renderer({.render = &render_and_count, .differ = &testing_support::outputs_differ});
  const std::filesystem::path folder = testing_support::fresh_folder();
  RunConfig config;
  config.frames = kFrames;
  config.video.reference = true;
  config.video.frame_tsv_path = folder / "frames.tsv";
  const testing_support::FixtureRun fixture =
      testing_support::run_installed_fixture(folder, config, [](Machine& m, void*) {
        g_seen.input = *m.video->input;
        for (int i = 0; i < 6; ++i) {
          const u32 address = result_address(kResultFields[i]);
          std::memcpy(&g_seen.results[i], m.ds_memory->host() + (address - 0x02000000), 4);
        }
      });
  ASSERT_EQ(fixture.result, 0);
  testing_support::use_built_renderer();

  const video::FrameInput& fi = g_seen.input;
  // BG0HOFS from the HBlank interrupt: written during line L - 1, line 0 from line 262.
  EXPECT_EQ(fi.engine_a[0].bg_offsets[0] & 0x1FF, 262u);
  for (u32 line = 1; line < 192; ++line) ASSERT_EQ(fi.engine_a[line].bg_offsets[0] & 0x1FF, line - 1) << line;
  // Engine B's BG0HOFS from the HBlank DMA's table, one entry a line.
  for (u32 line = 1; line < 192; ++line) ASSERT_EQ(fi.engine_b[line].bg_offsets[0], (line - 1) * 3 / 2) << line;
  EXPECT_EQ(fi.engine_a[100].bgcnt[1], 0x0301u);
  EXPECT_EQ(fi.engine_a[101].bgcnt[1], 0x0302u);
  EXPECT_EQ(fi.line_versions[10], 0);
  EXPECT_EQ(fi.line_versions[11], 1);
  EXPECT_EQ(fi.line_versions[192 + 60], 0);
  EXPECT_EQ(fi.line_versions[192 + 61], 1);
  EXPECT_NE(fi.powcnt1[96] & 0x8000, 0);
  EXPECT_EQ(fi.powcnt1[97] & 0x8000, 0);
  EXPECT_EQ(fi.line_vram_map[120], 0);
  EXPECT_EQ(fi.line_vram_map[121], 1);
  ASSERT_EQ(fi.vram_maps.size(), 2u);
  EXPECT_EQ(fi.vram_maps[0].lcdc[2], 1);
  EXPECT_EQ(fi.vram_maps[1].page[2][0], 0x40000u);  // bank C at engine B's BG
  EXPECT_EQ(fi.vram_maps[1].page[0][0], 0x00000u);  // bank A at engine A's BG throughout
  ASSERT_FALSE(g_seen.dma_writes.empty());
  EXPECT_EQ(g_seen.dma_writes.back(), 192u);

  // The scene's own counts: every step on its line, one DMA start a frame.
  const u32 scene_frames = g_seen.results[1];
  EXPECT_GE(scene_frames, 10u);
  EXPECT_EQ(g_seen.results[3], 6 * scene_frames);
  EXPECT_EQ(g_seen.results[4], 0u);
  EXPECT_EQ(g_seen.results[5], scene_frames);

  // One row a frame; the scene's rows carry its writes.
  const TsvTable table = read_tsv(config.video.frame_tsv_path);
  const std::string header(kFrameTsvHeader);
  const Bytes text = read_file(config.video.frame_tsv_path, 1 << 20);
  EXPECT_EQ(std::string(text.begin(), text.end()).substr(0, header.size()), header);
  ASSERT_EQ(table.rows.size(), kFrames);
  const std::vector<std::string> last = table.rows.back();
  // 263 HBlank interrupts, 192 HBlank DMA units, three mid-frame writes and their three undos.
  EXPECT_EQ(last, (std::vector<std::string>{"80", last[1], "0", "0", "0", "461", "2", "2", "0", "1", "0", "0"}));
  u64 scene_rows = 0, logged = 0;
  for (const auto& row : table.rows) {
    // The 3D scene's and the recorder exercise's frames before it write registers too
    // (main-loop frames lag two VBlanks).
    scene_rows += row[5] != "0" && std::stoull(row[0]) > RECORDER_LAST + 3;
    logged += std::stoull(row[5]);
  }
  EXPECT_EQ(scene_rows, scene_frames);

  const JsonValue summary = parse_json(fixture.summary);
  const JsonValue& video = member(summary, "video");
  std::vector<std::string> keys;
  for (const JsonMember& m : video.members) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tracking", "renderers", "frames_tracked", "frames_rendered",
                                            "frames_with_problems", "per_line_state", "vram", "seconds", "per_frame_ms",
                                            "display_capture", "vram_hashes", "mid_frame_vram_writes_proved_harmless",
                                            "mid_frame_vram_writes_proved_harmless_frames", "shadow_stencil",
                                            "frames_where_the_obj_time_limit_cut_sprites",
                                            "mismatches_between_gpu_and_reference", "problems"}));
  EXPECT_EQ(member(video, "renderers").string, "reference ");
  EXPECT_EQ(member(video, "frames_tracked").number, static_cast<double>(kFrames));
  EXPECT_EQ(member(video, "frames_with_problems").number, 0);
  const JsonValue& lines = member(video, "per_line_state");
  EXPECT_EQ(member(lines, "register_writes_logged").number, static_cast<double>(logged));
  // The recorder exercise's frames write BG0HOFS on a line and make two palette versions.
  const u32 recorder_frames = RECORDER_LAST - RECORDER_FIRST + 1;
  EXPECT_EQ(member(lines, "frames_with_register_writes_on_visible_lines").number, scene_frames + recorder_frames);
  EXPECT_EQ(member(lines, "extra_palette_versions").number, scene_frames + 2 * recorder_frames);
  EXPECT_EQ(member(lines, "extra_oam_versions").number, scene_frames);
  EXPECT_EQ(member(lines, "frames_with_vram_bank_remaps_on_a_line").number, scene_frames);
  EXPECT_EQ(member(member(video, "vram"), "pages_written_on_visible_lines").number, scene_frames);
  // The map entry stored at line 150 lies in the page the BG reads, in a row the screen does not show.
  EXPECT_EQ(member(video, "mid_frame_vram_writes_proved_harmless").number, scene_frames);
  EXPECT_EQ(member(video, "mid_frame_vram_writes_proved_harmless_frames")
                    .array.at(0)
                    .string.find("page(s), the first at "
                                 "VRAM array offset "
                                 "0x1000 (bank A)") != std::string::npos,
            true);
}

// The program's own reference renderer draws the scene without a problem, and the map entry
// stored at line 150 (a row the screen does not show) changes nothing it draws.
TEST(FixtureVideo, TheBuiltReferenceRendererDrawsTheSceneAndFindsTheHiddenStoreHarmless) {
  testing_support::use_built_renderer();
  const std::filesystem::path folder = testing_support::fresh_folder();
  RunConfig config;
  config.frames = kFrames;
  config.video.reference = true;
  config.video.png_frames = {kFrames};
  config.video.png_folder = folder / "png";
  config.video.frame_hash_path = folder / "hashes.tsv";
  const testing_support::FixtureRun fixture = testing_support::run_installed_fixture(folder, config, nullptr);
  ASSERT_EQ(fixture.result, 0);
  const JsonValue summary = parse_json(fixture.summary);
  const JsonValue& video = member(summary, "video");
  EXPECT_EQ(member(video, "frames_with_problems").number, 0);
  EXPECT_GE(member(video, "mid_frame_vram_writes_proved_harmless").number, 10);
  EXPECT_EQ(member(member(video, "vram"), "frames_with_a_visible_line_write_to_a_page_the_composition_read").number, 0);
  EXPECT_TRUE(std::filesystem::exists(config.video.png_folder / "frame_000080_top.png"));
  EXPECT_TRUE(std::filesystem::exists(config.video.png_folder / "frame_000080_bottom.png"));
}

}  // namespace
}  // namespace mvale
