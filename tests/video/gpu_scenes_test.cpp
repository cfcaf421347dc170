// The installed fixture's 2D scenes composed on the GPU (lavapipe, validation on) and
// held against the reference renderer frame by frame: no mismatch, and no problem but
// the refusal of the cube's frames, whose 3D passes the composer does not have yet.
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
  config.frames = 410;  // past the last 2D scene
  config.survey = 1;
  config.video.render = 1;
  config.video.compare = 1;
  config.video.vulkan_validation = 1;
  const testing_support::FixtureRun run =
      testing_support::run_installed_fixture(testing_support::fresh_folder(), config, nullptr);
  const JsonValue summary = parse_json(run.summary);
  const JsonValue& video = member(summary, "video");
  EXPECT_EQ(member(video, "frames_rendered").number, 410);
  EXPECT_EQ(member(video, "mismatches_between_gpu_and_reference").number, 0) << run.summary;
  EXPECT_GT(member(video, "frames_with_problems").number, 0);  // the cube's frames
  for (const JsonValue& problem : member(video, "problems").array)
    EXPECT_NE(problem.string.find("the GPU composer's 3D passes are not built yet"), std::string::npos)
        << problem.string;
  const JsonValue& messages = member(member(video, "vulkan"), "validation_messages");
  EXPECT_EQ(member(messages, "errors").number, 0);
  EXPECT_EQ(member(messages, "warnings").number, 0);
}

}  // namespace
}  // namespace mvale
