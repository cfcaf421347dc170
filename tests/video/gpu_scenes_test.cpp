// The installed fixture composed on the GPU (lavapipe, validation on) and held against
// the reference renderer frame by frame, its 3D frames and display captures included: no
// mismatch and no problem.
// The comet trail's captures, left on the GPU or copied at once, read back as the reference's.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "../common/test_support.h"
#include "common/json_reader.h"
#include "common/png.h"
#include "fixture_run.h"
#include "gpu/composer.h"
#include "gpu/present_ring.h"
#include "gpu/vulkan_context.h"
#include "gpu_test_support.h"
#include "gpu_work.h"
#include "run/machine_run.h"
#include "system/frame_road.h"
#include "system/machine.h"
#include "video/frame_comparison.h"
#include "video/reference_renderer.h"

namespace mvale {
namespace {

using testing_support::member;

// The capture scenes' read-back sums and counts, as a run leaves them in main RAM.
struct CaptureSums {
  std::vector<u32> words;
};
CaptureSums g_sums;

u32 ram_word(const Machine& m, u32 address) {
  u32 value = 0;
  std::memcpy(&value, m.ds_memory->host() + (address - 0x02000000), 4);
  return value;
}

void keep_capture_sums(Machine& m, void*) {
  g_sums = {};
  const struct {
    const char* region;
    const char* field;
    u32 words;
  } fields[] = {{"capture", "cpu_sums", 14},    {"capture", "dma_sums", 14},   {"capture_3d", "captures", 1},
                {"capture_3d", "readbacks", 1}, {"capture_3d", "cpu_sums", 2}, {"capture_3d", "dma_sums", 2},
                {"capture_3d", "ram_count", 1}};
  for (const auto& f : fields)
    for (u32 i = 0; i < f.words; ++i)
      g_sums.words.push_back(ram_word(m, testing_support::fixture_result_address(f.region, f.field) + 4 * i));
}

CaptureSums run_for_sums(RunConfig& config) {
  testing_support::run_installed_fixture(testing_support::fresh_folder(), config, &keep_capture_sums);
  return g_sums;
}

TEST(GpuScenes, TheComposerDrawsEveryFrameTheReferenceDraws) {
  install_gpu_composer();
  set_reference_renderer({.render = &render_reference_frame, .differ = &frames_differ});
  RunConfig config;
  config.frames = 600;
  config.video.render = 1;
  config.video.compare = 1;
  config.video.vulkan_validation = 1;
  const testing_support::FixtureRun run =
      testing_support::run_installed_fixture(testing_support::fresh_folder(), config, &keep_capture_sums);
  const CaptureSums compared = g_sums;
  const JsonValue summary = parse_json(run.summary);
  const JsonValue& video = member(summary, "video");
  EXPECT_EQ(member(video, "frames_rendered").number, 600);
  EXPECT_EQ(member(video, "mismatches_between_gpu_and_reference").number, 0) << run.summary;
  EXPECT_EQ(member(video, "frames_with_problems").number, 0) << run.summary;
  const JsonValue& gpu_3d = member(member(video, "gpu_composer"), "gpu_3d");
  EXPECT_GT(member(gpu_3d, "frames_with_3d").number, 0);
  EXPECT_GT(member(gpu_3d, "polygons_in_all_frames").number, 0);
  EXPECT_EQ(member(gpu_3d, "most_polygons_in_a_frame").number, 2048) << "the 2049 triangles' list";

  // The 3D capture scene: sixteen captures, two read back alike by the CPU and a DMA, and the
  // sums of both capture scenes as a run with the reference alone and a lazy GPU run leave them.
  ASSERT_EQ(compared.words.size(), 35u);
  EXPECT_EQ(compared.words[28], 16u);
  EXPECT_EQ(compared.words[29], 2u);
  EXPECT_EQ(compared.words[30], compared.words[32]);
  EXPECT_EQ(compared.words[31], compared.words[33]);
  EXPECT_NE(compared.words[30], compared.words[31]) << "the trail moved between captures 7 and 15";
  EXPECT_EQ(compared.words[34] & 0xFFF, 2048u) << "RAM_COUNT: the list holds 2048";
  RunConfig reference_only;
  reference_only.frames = 600;
  reference_only.video.reference = 1;
  EXPECT_EQ(run_for_sums(reference_only).words, compared.words) << "the reference alone";
  RunConfig lazy;  // the GPU alone: the captures stay on it until the guest reads them
  lazy.frames = 600;
  lazy.video.render = 1;
  EXPECT_EQ(run_for_sums(lazy).words, compared.words) << "the GPU alone";
  const JsonValue& messages = member(member(video, "vulkan"), "validation_messages");
  EXPECT_EQ(member(messages, "errors").number, 0);
  EXPECT_EQ(member(messages, "warnings").number, 0);
}

// The comet trail's read-back sums and the capture counters of one fixture run.
struct TrailRun {
  std::vector<u32> sums;
  u32 captures = 0, readbacks = 0, dma_readbacks = 0;
  JsonValue capture;  // the summary's "display_capture"
  u64 mismatches = 0;
};

// Main-loop frame f's VBlank work follows run frame f + 1: the trail's captures start
// after frame 461 and its read-backs after frame 471; by frame 476 it has torn down.
constexpr u64 kTrailStart = 461, kTrailReadBacks = 471, kTrailDone = 476;

TrailRun run_trail(u64 frames, void (*set)(VideoOptions&)) {
  static TrailRun* out;
  TrailRun run;
  out = &run;
  RunConfig config;
  config.frames = frames;
  set(config.video);
  const testing_support::FixtureRun fixture =
      testing_support::run_installed_fixture(testing_support::fresh_folder(), config, [](Machine& m, void*) {
        auto word = [&m](const char* field, u32 index) {
          u32 value;
          const u32 at = testing_support::fixture_result_address("trail", field) + 4 * index;
          std::memcpy(&value, m.ds_memory->host() + (at - 0x02000000), 4);
          return value;
        };
        for (u32 i = 0; i < 4; ++i) out->sums.push_back(word("sums", i));
        out->captures = word("captures", 0);
        out->readbacks = word("readbacks", 0);
        out->dma_readbacks = word("dma_readbacks", 0);
      });
  const JsonValue summary = parse_json(fixture.summary);
  run.capture = member(member(summary, "video"), "display_capture");
  run.mismatches = static_cast<u64>(member(member(summary, "video"), "mismatches_between_gpu_and_reference").number);
  return run;
}

void only_the_gpu(VideoOptions& o) { o.render = 1; }
void the_reference(VideoOptions& o) { o.reference = 1; }

u64 guest_syncs(const TrailRun& run) {
  return static_cast<u64>(member(run.capture, "syncs_caused_by_a_guest_access").number);
}

class TrailScene : public ::testing::Test {
 protected:
  void SetUp() override {
    install_gpu_composer();
    set_reference_renderer({.render = &render_reference_frame, .differ = &frames_differ});
  }
};

// Captured lazily, the trail's pictures stay on the GPU until its read-backs ask for them:
// one synchronisation for each of the four, the DMA's among them, and none before.
TEST_F(TrailScene, ItsCapturesStayOnTheGpuUntilTheReadBacksAndReadAsTheReferencesDo) {
  const TrailRun start = run_trail(kTrailStart, &only_the_gpu);
  const TrailRun before = run_trail(kTrailReadBacks, &only_the_gpu);
  const TrailRun done = run_trail(kTrailDone, &only_the_gpu);
  const TrailRun reference = run_trail(kTrailDone, &the_reference);
  EXPECT_EQ(start.captures, 0u);
  EXPECT_EQ(before.captures, 10u);
  EXPECT_EQ(before.readbacks, 0u);
  EXPECT_EQ(guest_syncs(before), guest_syncs(start)) << "ten captures, nobody read them";
  EXPECT_EQ(done.captures, 13u);
  EXPECT_EQ(done.readbacks, 4u);
  EXPECT_EQ(done.dma_readbacks, 1u);
  EXPECT_EQ(guest_syncs(done), guest_syncs(before) + 4);
  for (const TrailRun* run : {&start, &before, &done}) {
    EXPECT_TRUE(member(run->capture, "lazy").boolean);
    EXPECT_EQ(member(run->capture, "captures_left_on_the_gpu").number, member(run->capture, "captures").number);
  }
  EXPECT_FALSE(member(reference.capture, "lazy").boolean);
  EXPECT_EQ(reference.readbacks, 4u);
  EXPECT_EQ(done.sums, reference.sums);
  EXPECT_EQ(std::set<u32>(done.sums.begin(), done.sums.end()).size(), 4u) << "each read-back saw a picture of its own";
}

// Captured eagerly, from the GPU's read-back output (a comparison) or from its mirror.
TEST_F(TrailScene, EagerCapturesReadAsTheReferencesDo) {
  const TrailRun compared = run_trail(kTrailDone, [](VideoOptions& o) { o.render = 1, o.compare = 1; });
  const TrailRun eager = run_trail(kTrailDone, [](VideoOptions& o) { o.render = 1, o.eager_capture = 1; });
  const TrailRun reference = run_trail(kTrailDone, &the_reference);
  EXPECT_EQ(compared.mismatches, 0u);
  for (const TrailRun* run : {&compared, &eager}) {
    EXPECT_FALSE(member(run->capture, "lazy").boolean);
    EXPECT_EQ(member(run->capture, "captures_left_on_the_gpu").number, 0);
    EXPECT_EQ(run->readbacks, 4u);
    EXPECT_EQ(run->sums, reference.sums);
  }
}

// The cube's frame input, as the frame road built it (machine frame 34 shows its first angle).
std::unique_ptr<video::FrameInput> g_cube;

// Composes the frame at the ring's scale; the slot's large screens (256s x 192s each, top first).
std::vector<u32> large_screens(VulkanComposer& composer, PresentRing& ring, u64 frame, video::FrameOutput& out) {
  composer.compose_frame(*g_cube, frame, {}, &out);
  PresentFrame shown{};
  if (!ring.take_newest(shown, 1000)) return {};
  const u64 bytes = u64{256} * shown.scale * 192 * shown.scale * 8;
  GpuBuffer host{};
  create_gpu_buffer(host, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback, "test readback");
  testing_support::GpuWork work;
  work.run(QueueUser::other,
           [&](VkCommandBuffer cb) {
             const VkBufferCopy region{.srcOffset = 0x60000, .dstOffset = 0, .size = bytes};
             vkCmdCopyBuffer(cb, shown.buffer, host.buffer, 1, &region);
             testing_support::transfer_to_host_barrier(cb);
           },
           {ring.timeline(), shown.timeline_value});
  ring.release(shown.slot);
  EXPECT_EQ(vulkan_context().allocator->invalidate(host.allocation, 0, bytes), VK_SUCCESS);
  const u32* words = static_cast<const u32*>(host.mapped);
  std::vector<u32> screens(words, words + bytes / 4);
  destroy_gpu_buffer(host);
  return screens;
}

// The cube at scale 2 from a ring slot: its 1x top screen at every (2x, 2y), the same
// pixels twice, and a 512 x 384 picture of the finer cube.
TEST(GpuScenes, TheCubeAtScale2IsTheFinerPictureOfItsFrame) {
  set_reference_renderer({.render = &render_reference_frame, .differ = &frames_differ});
  RunConfig config;
  config.frames = 34;
  config.video.reference = 1;
  testing_support::run_installed_fixture(testing_support::fresh_folder(), config, [](Machine& m, void*) {
    g_cube = std::make_unique<video::FrameInput>(*m.video->input);
    g_cube->own_vram.assign(g_cube->frame_vram(), g_cube->frame_vram() + kVramSize);
  });
  ASSERT_NE(g_cube, nullptr);
  ASSERT_NE(g_cube->polygons, nullptr);
  EXPECT_GT(g_cube->polygons->size(), 0u);
  init_vulkan({.validation = true});
  {
    PresentRing ring(true, 4);
    ring.scale = 2;
    VulkanComposer composer({.validation = true, .max_scale = 4, .scale = 1});
    composer.set_present_ring(&ring);
    video::FrameOutput first, second;
    std::vector<u32> pages(kVramPages);
    for (u32 i = 0; i < kVramPages; ++i) pages[i] = i;
    composer.compose_frame(*g_cube, 1, pages, &first);
    PresentFrame shown{};
    if (ring.take_newest(shown, 1000)) ring.release(shown.slot);
    const std::vector<u32> large = large_screens(composer, ring, 2, first);
    const std::vector<u32> again = large_screens(composer, ring, 3, second);
    ASSERT_EQ(large.size(), std::size_t{512} * 384 * 2);
    EXPECT_EQ(large, again) << "two scale-2 frames alike";
    u32 differing = 0;
    for (u32 y = 0; y < 192; ++y)
      for (u32 x = 0; x < 256; ++x) differing += large[(2 * y) * 512 + 2 * x] != first.top[y * 256 + x];
    EXPECT_EQ(differing, 0u);
    // Looked at: the same cube as at scale 1, its edges and texels twice as fine.
    const std::filesystem::path folder = testing_support::fresh_folder();
    const std::vector<u32> top(large.begin(), large.begin() + 512 * 384);
    write_png(folder / "cube_scale2_top.png", 512, 384, reinterpret_cast<const u8*>(top.data()));
    ring.scale = 1;
    video::FrameOutput one;
    composer.compose_frame(*g_cube, 4, {}, &one);
    if (ring.take_newest(shown, 1000)) ring.release(shown.slot);
    write_png(folder / "cube_scale1_top.png", 256, 192, reinterpret_cast<const u8*>(one.top.data()));
    composer.drain();
  }
  shutdown_vulkan();
  testing_support::expect_no_validation_messages();
  g_cube.reset();
}

}  // namespace
}  // namespace mvale
