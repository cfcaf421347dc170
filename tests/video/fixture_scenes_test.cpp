// The installed fixture's 2D scenes run in process with the reference renderer: every
// frame rendered and none with a problem, two runs alike to the byte, and the middle
// frame of each scene (found from the results block) equal to the hashes we keep.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "../common/test_support.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "fixture_run.h"
#include "run/machine_run.h"
#include "setup/module.h"
#include "system/frame_road.h"
#include "video/frame_comparison.h"
#include "video/reference_renderer.h"

namespace mvale {
namespace {

using testing_support::member;

const std::filesystem::path kSceneHashes = std::filesystem::path(MVALE_SOURCE_DIR) / "tests/video/scene_hashes.tsv";
constexpr u64 kFrames = 410;  // past the last scene (main-loop frames 100-399)
constexpr u32 kScenes = 5;

struct SceneRun {
  std::string hashes;
  std::string summary;
  u32 main_loop_frames = 0;
  u32 scene_began[kScenes] = {};
};

SceneRun g_run;

SceneRun run_scenes() {
  set_reference_renderer({.render = &render_reference_frame, .differ = &frames_differ});
  const std::filesystem::path folder = testing_support::fresh_folder();
  RunConfig config;
  config.frames = kFrames;
  config.video.reference = true;
  config.video.frame_hash_path = folder / "hashes.tsv";
  g_run = SceneRun{};
  const testing_support::FixtureRun fixture =
      testing_support::run_installed_fixture(folder, config, [](Machine& m, void*) {
        const u8* ram = m.ds_memory->host();
        std::memcpy(&g_run.main_loop_frames, ram + 0x153004, 4);
        std::memcpy(g_run.scene_began,
                    ram + (testing_support::fixture_result_address("scenes", "scene_began") - 0x02000000), 4 * kScenes);
      });
  EXPECT_EQ(fixture.result, 0);
  SceneRun run = g_run;
  run.summary = fixture.summary;
  const Bytes text = read_file(config.video.frame_hash_path, 1 << 20);
  run.hashes.assign(text.begin(), text.end());
  return run;
}

TEST(FixtureScenes, EveryFrameIsRenderedAlikeAndEachSceneLooksAsItDid) {
  const SceneRun first = run_scenes();
  const SceneRun second = run_scenes();
  EXPECT_EQ(first.hashes, second.hashes);

  const JsonValue summary = parse_json(first.summary);
  const JsonValue& video = member(summary, "video");
  EXPECT_EQ(member(video, "frames_rendered").number, static_cast<double>(kFrames));
  EXPECT_EQ(member(video, "frames_with_problems").number, 0);

  std::map<u64, std::pair<std::string, std::string>> by_frame;
  const std::filesystem::path table_path = testing_support::fresh_folder() / "hashes.tsv";
  write_text_file(table_path, first.hashes);
  for (const auto& row : read_tsv(table_path).rows) {
    ASSERT_EQ(row.size(), 3u);
    ASSERT_NE(row[1], "unrendered") << row[0];
    by_frame[std::stoull(row[0])] = {row[1], row[2]};
  }
  ASSERT_EQ(by_frame.size(), kFrames);
  // The main loop counts its own frames; the machine's are ahead by the frames before it started.
  const u64 ahead = kFrames - first.main_loop_frames;
  const TsvTable kept = read_tsv(kSceneHashes);
  ASSERT_EQ(kept.rows.size(), kScenes);
  for (u32 s = 0; s < kScenes; ++s) {
    EXPECT_EQ(first.scene_began[s], 100 + 60 * s);
    const u64 middle = first.scene_began[s] + 30 + ahead;
    EXPECT_EQ(by_frame[middle].first, kept.rows[s][1]) << "scene " << s + 1 << ", frame " << middle;
    EXPECT_EQ(by_frame[middle].second, kept.rows[s][2]) << "scene " << s + 1 << ", frame " << middle;
  }
}

}  // namespace
}  // namespace mvale
