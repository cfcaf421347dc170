// The installed fixture composed on the GPU (lavapipe, validation on) and held against
// the reference renderer frame by frame, its 3D frames and display captures included: no
// mismatch and no problem.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/json_reader.h"
#include "fixture_run.h"
#include "gpu/composer.h"
#include "run/machine_run.h"
#include "system/frame_road.h"
#include "video/frame_comparison.h"
#include "video/reference_renderer.h"

namespace mvale {
namespace {

using testing_support::member;

TEST(GpuScenes, TheComposerDrawsEveryFrameTheReferenceDraws) {
  install_gpu_composer();
  set_reference_renderer({.render = &render_reference_frame, .differ = &frames_differ});
  RunConfig config;
  config.frames = 600;
  config.video.render = 1;
  config.video.compare = 1;
  config.video.vulkan_validation = 1;
  const testing_support::FixtureRun run =
      testing_support::run_installed_fixture(testing_support::fresh_folder(), config, nullptr);
  const JsonValue summary = parse_json(run.summary);
  const JsonValue& video = member(summary, "video");
  EXPECT_EQ(member(video, "frames_rendered").number, 600);
  EXPECT_EQ(member(video, "mismatches_between_gpu_and_reference").number, 0) << run.summary;
  EXPECT_EQ(member(video, "frames_with_problems").number, 0) << run.summary;
  const JsonValue& gpu_3d = member(member(video, "gpu_composer"), "gpu_3d");
  EXPECT_GT(member(gpu_3d, "frames_with_3d").number, 0);
  EXPECT_GT(member(gpu_3d, "polygons_in_all_frames").number, 0);
  const JsonValue& messages = member(member(video, "vulkan"), "validation_messages");
  EXPECT_EQ(member(messages, "errors").number, 0);
  EXPECT_EQ(member(messages, "warnings").number, 0);
}

}  // namespace
}  // namespace mvale
