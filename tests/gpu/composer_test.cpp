// The GPU composer on lavapipe with validation: its uploads, dispatches, read-backs and
// refusals, and its pictures held against the CPU reference renderer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>

#include "common/failure.h"
#include "common/json_reader.h"
#include "gpu/composer.h"
#include "gpu/gpu_fault.h"
#include "gpu/present_ring.h"
#include "gpu_test_support.h"
#include "gpu_work.h"
#include "video/frame_comparison.h"
#include "video/reference_renderer.h"
#include "video/renderer_callbacks.h"
#include "video/vram_bank_map.h"

namespace mvale {
namespace {

using testing_support::GpuTest;
using testing_support::member;

using Field = u32 video::LineRegisters::*;
// Member pointers let all_a and all_b set a register by name on all lines at once, so a test
// states just the field and its value.
constexpr Field kDispcnt = &video::LineRegisters::dispcnt, kBlend = &video::LineRegisters::blend,
                kBldy = &video::LineRegisters::bldy, kMasterBright = &video::LineRegisters::master_bright;

// A frame of both engines in graphics mode with banks A-C as engine A BG and D as LCDC.
struct Frame {
  video::FrameInput input;

  // Display mode 1 with no BG or OBJ bit set leaves each line showing the backdrop, so a test adds
  // just the layers it needs. VRAM has to be given its full size here: compose_frame refuses a
  // frame without it.
  Frame() {
    for (u32 line = 0; line < kVideoLines; ++line) {
      input.engine_a[line].dispcnt = 0x00010000;
      input.engine_b[line].dispcnt = 0x00010000;
    }
    input.own_vram.assign(kVramSize, 0);
    // Bit 7 enables a bank, the low bits pick its use and bits 3-4 its offset: 0x81, 0x89 and 0x91
    // are use 1 at offsets 0, 1 and 2, and 0x80 is use 0, LCDC.
    const u8 banks[9] = {0x81, 0x89, 0x91, 0x80, 0, 0, 0, 0, 0};
    vram_bank_map(banks, input.vram_maps[0]);
  }
  void all_a(Field field, u32 value) {
    for (video::LineRegisters& line : input.engine_a) line.*field = value;
  }
  void all_b(Field field, u32 value) {
    for (video::LineRegisters& line : input.engine_b) line.*field = value;
  }
  // The offset counts bytes, not colours, and the low byte goes first. Engine A's BG colours start
  // at 0, its OBJ colours at 0x200 and engine B's BG colours at 0x400, so 0x202 is colour 1 of
  // engine A's first OBJ palette.
  void palette(u32 offset, u16 colour) {
    input.palettes[0][offset] = static_cast<u8>(colour);
    input.palettes[0][offset + 1] = static_cast<u8>(colour >> 8);
  }
  // Engine B's entries follow engine A's 0x400 bytes, 8 bytes to an entry. Entry 1 of engine B is
  // thus at 0x408. The fourth halfword, which holds affine parameters, is left as it was.
  void oam(u32 engine, u32 n, u16 a0, u16 a1, u16 a2) {
    u8* entry = input.oams[0].data() + std::size_t{engine} * 0x400 + std::size_t{n} * 8;
    const u16 values[3] = {a0, a1, a2};
    for (u32 i = 0; i < 3; ++i) {
      entry[2 * i] = static_cast<u8>(values[i]);
      entry[2 * i + 1] = static_cast<u8>(values[i] >> 8);
    }
  }
  // The address is a byte offset into the flat VRAM copy, not a mapped address. Banks A to D take
  // 0x20000 bytes each, so D begins at 0x60000.
  void vram_half(u32 at, u16 value) {
    input.own_vram[at] = static_cast<u8>(value);
    input.own_vram[at + 1] = static_cast<u8>(value >> 8);
  }
};

// Lists each page as changed, for callers that don't track which pages they touched.
std::vector<u32> all_pages() {
  std::vector<u32> pages(kVramPages);
  std::iota(pages.begin(), pages.end(), 0u);
  return pages;
}

// The text "no failure" stands for a normal return, so a call that should pass can be checked with
// the same comparison. An exception of another type is not caught and fails the test.
std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "no failure";
}

// Each test builds its own composer on the Vulkan context of the fixture. Picture tests go through
// render_both, which gives one input to both renderers; tests of uploads, counts or the present
// ring keep a composer of their own, because they depend on what it remembers between frames.
class ComposerTest : public GpuTest {
 protected:
  std::unique_ptr<VulkanComposer> make(u32 max_scale = 1, u32 scale = 1) {
    return std::make_unique<VulkanComposer>(
        ComposerOptions{.validation = true, .max_scale = max_scale, .scale = scale});
  }
  // Renders the frame with the reference and with the composer; both outputs.
  void render_both(const video::FrameInput& input, video::FrameOutput& reference, video::FrameOutput& gpu,
                   u32 scale = 1) {
    // The composer lives just for this call, so the frame is its first and uploads the whole of
    // VRAM. Passing the scale as the maximum too keeps it from being cut back.
    render_reference_frame(input, reference);
    auto composer = make(scale, scale);
    composer->compose_frame(input, 1, all_pages(), &gpu);
  }
  // The reference takes no scale, so a scale above 1 checks that the composer's normal-size output
  // stays the same when it also works at a larger one.
  void expect_same_as_reference(const video::FrameInput& input, u32 scale = 1) {
    video::FrameOutput reference, gpu;
    render_both(input, reference, gpu, scale);
    const FrameDifference d = compare_frames(reference, gpu);
    EXPECT_FALSE(d.differs()) << describe_difference(d);
  }
};

TEST_F(ComposerTest, OptionsHoldTheScalesToOneToFour) {
  struct Row {
    u32 max_scale, scale, want_max, want_scale;
  };
  // Zero rises to 1 and 5 falls to 4. The scale is also held to the maximum: asking for 4 with a
  // maximum of 2 gives 2.
  for (const Row& r : {Row{0, 0, 1, 1}, Row{5, 3, 4, 3}, Row{2, 4, 2, 2}, Row{4, 0, 4, 1}}) {
    const auto composer = make(r.max_scale, r.scale);
    EXPECT_EQ(composer->max_scale(), r.want_max) << r.max_scale;
    EXPECT_EQ(composer->scale(), r.want_scale) << r.scale;
  }
}

TEST_F(ComposerTest, AVulkanStartedWithoutValidationIsUsedAsItIs) {
  // The context is started again with default options, so validation is already off when the
  // composer asks for it. Creating a composer must not restart or change a running context.
  shutdown_vulkan();
  init_vulkan({});
  const auto composer = make();  // asks for validation
  EXPECT_FALSE(vulkan_context().validation);
}

TEST_F(ComposerTest, UploadsTheWholeMirrorFirstThenRunsOfChangedPages) {
  auto composer = make();
  Frame f;
  video::FrameOutput out;
  // The page list is empty, yet the first frame still has to copy everything, because the GPU's
  // mirror holds nothing of this VRAM yet.
  composer->compose_frame(f.input, 1, {}, &out);
  ASSERT_EQ(composer->vram_regions().size(), 1u);
  EXPECT_EQ(composer->vram_regions()[0].size, kVramSize);
  // With the mirror filled, an empty list means that no copy is needed.
  composer->compose_frame(f.input, 2, {}, &out);
  EXPECT_TRUE(composer->vram_regions().empty());

  struct Row {
    std::vector<u32> pages;
    std::vector<u64> sizes;
  };
  // Neighbouring pages join just when listed in rising order: 5, 6, 7 become one copy of 3 x
  // 0x1000 bytes, while 7, 6 stay two copies. A page listed twice is copied once, and the last
  // page, 163, does not join with page 0.
  for (const Row& r : {Row{{5, 6, 7}, {0x3000}}, Row{{7, 6}, {0x1000, 0x1000}}, Row{{6, 6}, {0x1000}},
                       Row{{163, 0}, {0x1000, 0x1000}}}) {
    composer->compose_frame(f.input, 3, r.pages, nullptr);
    std::vector<u64> sizes;
    for (const VkBufferCopy& region : composer->vram_regions()) sizes.push_back(region.size);
    EXPECT_EQ(sizes, r.sizes) << r.pages.front();
  }
  // The frames of the rows asked for no output, so their results are still outstanding and are
  // collected here.
  composer->drain();
}

TEST_F(ComposerTest, RefusesBadInputsBeforeAnyFrameChanges) {
  auto composer = make();
  Frame f;
  // VRAM has pages 0 to 163. One bad page refuses the whole list, although page 3 before it is
  // valid.
  EXPECT_EQ(failure_text([&] { composer->compose_frame(f.input, 9, {3, 164}, nullptr); }),
            "frame 9: invalid VRAM page 164");
  video::FrameInput no_vram;
  EXPECT_EQ(failure_text([&] { composer->compose_frame(no_vram, 4, {}, nullptr); }),
            "frame 4: missing VRAM or incomplete display FIFO");
  Frame fifo;
  // An empty FIFO is accepted, as the other frames here show, but one filled in part is refused
  // with the same text as missing VRAM.
  fifo.input.display_fifo.assign(100, 0);
  EXPECT_EQ(failure_text([&] { composer->compose_frame(fifo.input, 5, {}, nullptr); }),
            "frame 5: missing VRAM or incomplete display FIFO");
  Frame with_3d;
  // The value turns on BG0 and makes it the 3D layer, so that the polygon list matters to this
  // frame.
  with_3d.all_a(kDispcnt, 0x00010109);
  // One polygon more than the 2048 that the hardware's polygon RAM holds.
  with_3d.input.polygons = std::make_shared<const std::vector<gx::Polygon>>(2049);
  EXPECT_EQ(failure_text([&] { composer->compose_frame(with_3d.input, 6, {}, nullptr); }), "frame 6: 2049 polygons");
  // Nothing was submitted by the refused calls, and the whole upload is still to come.
  EXPECT_EQ(composer->drain().count, 0u);
  video::FrameOutput out;
  composer->compose_frame(f.input, 7, {}, &out);
  EXPECT_EQ(composer->vram_regions().size(), 1u);
}

TEST_F(ComposerTest, AnOutputReadsBackTheReusedThePreviousAndThisFrame) {
  auto composer = make();
  Frame f;
  // Frames 10 and 11 ask for no output, so their results are still uncollected when frame 12 asks
  // for one. That call then has to finish its own frame and returns all three, oldest first, which
  // leaves nothing for drain.
  composer->compose_frame(f.input, 10, {}, nullptr);
  composer->compose_frame(f.input, 11, {}, nullptr);
  video::FrameOutput out;
  const ComposeResult result = composer->compose_frame(f.input, 12, {}, &out);
  ASSERT_EQ(result.count, 3u);
  EXPECT_EQ(result.frames[0].frame, 10u);
  EXPECT_EQ(result.frames[1].frame, 11u);
  EXPECT_EQ(result.frames[2].frame, 12u);
  EXPECT_GT(result.frames[2].gpu_seconds, 0.0);
  EXPECT_EQ(composer->drain().count, 0u);
}

TEST_F(ComposerTest, ReadVramChecksItsRangeAndReadsTheMirror) {
  auto composer = make();
  u8 byte = 0;
  // The range starts inside VRAM, but 0xa3000 + 0x2000 = 0xa5000 passes the end at 0xa4000. The
  // check covers the end of the range, not just its start.
  EXPECT_EQ(failure_text([&] { composer->read_vram(kVramSize - 0x1000, 0x2000, &byte); }),
            "read_vram: 0xa3000+0x2000 is outside VRAM");
  // A read of no bytes needs no destination, so null is refused just when the size is above zero.
  EXPECT_EQ(failure_text([&] { composer->read_vram(0, 0, nullptr); }), "no failure");
  EXPECT_EQ(failure_text([&] { composer->read_vram(0, 1, nullptr); }), "read_vram: missing destination");
  Frame f;
  // An odd address, aligned to neither a page nor a word, shows that single bytes can be read from
  // the mirror.
  f.input.own_vram[0x12345] = 0x5A;
  composer->compose_frame(f.input, 1, {}, nullptr);
  composer->read_vram(0x12345, 1, &byte);
  EXPECT_EQ(byte, 0x5A);
  u32 at = 0;
  EXPECT_TRUE(composer->vram_mirror_matches(f.input.own_vram.data(), at));
  // The change is made on the CPU side alone, after the upload, so the mirror now differs. The
  // address reported is that of the byte itself, not of its page.
  f.input.own_vram[0x40001] = 1;
  EXPECT_FALSE(composer->vram_mirror_matches(f.input.own_vram.data(), at));
  EXPECT_EQ(at, 0x40001u);
}

// The averages and percentiles must come out as 0 when there are no samples, rather than as a
// division by zero that JSON can't hold. write_stats adds a member to an object that the caller
// has opened, hence the begin and end around it.
TEST_F(ComposerTest, StatisticsWithNoFramesAreZero) {
  auto composer = make();
  JsonWriter w;
  w.begin_object();
  composer->write_stats(w);
  w.end_object();
  const JsonValue root = parse_json(w.text());
  const JsonValue& stats = member(root, "gpu_composer");
  EXPECT_EQ(member(stats, "frames").number, 0);
  for (const char* key : {"mean", "median", "p99"}) {
    EXPECT_EQ(member(member(stats, "cpu_ms_per_frame"), key).number, 0) << key;
    EXPECT_EQ(member(member(stats, "gpu_ms_per_frame"), key).number, 0) << key;
  }
  EXPECT_EQ(member(member(stats, "gpu_3d"), "gpu_ms_max").number, 0);
}

TEST_F(ComposerTest, ACaptureSplitsTheFrameAtItsHeight) {
  auto composer = make();
  struct Row {
    u32 size;
    const char* dispatches;
  };
  for (const Row& r : {Row{1,
                           "sprites (1x2x1 groups); #1 frame 1 compose (16x4x2 groups); #2 frame 1 capture (1x1x1 "
                           "groups); #3 frame 1 sprites (2x2x1 groups); #4 frame 1 compose (16x8x2 groups)"},
                       Row{3,
                           "sprites (3x2x1 groups); #1 frame 1 compose (16x12x2 groups); #2 frame 1 capture (1x1x1 "
                           "groups)"}}) {
    Frame f;
    f.input.capture = true;
    f.input.dispcapcnt = 0x80030000u | r.size << 20;
    // The composer is kept for both rows, so the dispatch list and its numbering must be cleared,
    // or the second row would begin with the first one's entries.
    reset_dispatch_count();
    video::FrameOutput out;
    composer->compose_frame(f.input, 1, {}, &out);
    EXPECT_EQ(last_dispatches(), std::string("#0 frame 1 ") + r.dispatches) << r.size;
  }
}

// The ring's scale of 2 is used just for a frame with a 3D layer. A plain 2D frame is published at
// scale 1, although both the ring and the composer's maximum allow more.
TEST_F(ComposerTest, FramesArePublishedAtTheirScale) {
  PresentRing ring(true, 4);
  ring.scale = 2;
  auto composer = make(4, 1);
  composer->set_present_ring(&ring);
  Frame f;
  f.palette(0, 0x001F);  // engine A's backdrop red
  video::FrameOutput out;
  composer->compose_frame(f.input, 1, {}, &out);
  // Two screens of 256 x 192 pixels at 4 bytes each make 0x60000 bytes.
  EXPECT_EQ(composer->last_slot_bytes(), 0x60000u);
  PresentFrame shown{};
  ASSERT_TRUE(ring.take_newest(shown, 1000));
  EXPECT_EQ(shown.scale, 1u);
  ring.release(shown.slot);

  // A 3D layer of nothing but the clear colour on the first 100 lines.
  Frame clear;
  clear.palette(0, 0x001F);
  clear.all_a(kDispcnt, 0x00010109);
  clear.input.render_registers.clear_color = 0x001F0000 | 0x03E0 | 0x3F000000;  // green, alpha 31
  for (u32 line = 100; line < 192; ++line) clear.input.engine_a[line].dispcnt = 0x00010000;
  composer->compose_frame(clear.input, 2, {}, &out);
  // The normal-size screens stay at the start of the slot and the large ones follow: 2 x 2 times
  // 0xC000 pixels, times 8 bytes for two screens of 4 bytes a pixel.
  EXPECT_EQ(composer->last_slot_bytes(), 0x60000u + 4 * 0xC000 * 8);
  ASSERT_TRUE(ring.take_newest(shown, 1000));
  EXPECT_EQ(shown.scale, 2u);
  // The large screens, each 2 x 2 block the 1x pixel.
  GpuBuffer host{};
  create_gpu_buffer(host, 4 * 0xC000 * 8, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback, "test readback");
  testing_support::GpuWork work;
  // The copy waits for the ring's timeline to reach the value of this frame, or it could read the
  // slot before the composer has finished writing it. The slot is released after the copy, since
  // it may be written again from then on.
  work.run(QueueUser::other,
           [&](VkCommandBuffer cb) {
             const VkBufferCopy region{.srcOffset = 0x60000, .dstOffset = 0, .size = 4 * 0xC000 * 8};
             vkCmdCopyBuffer(cb, shown.buffer, host.buffer, 1, &region);
             testing_support::transfer_to_host_barrier(cb);
           },
           {ring.timeline(), shown.timeline_value});
  ring.release(shown.slot);
  // The CPU's view of the mapped memory has to be invalidated before reading, because readback
  // memory need not be coherent.
  ASSERT_EQ(vulkan_context().allocator->invalidate(host.allocation, 0, host.size), VK_SUCCESS);
  const u32* large = static_cast<const u32*>(host.mapped);
  u32 differing = 0;
  for (u32 screen = 0; screen < 2; ++screen)
    for (u32 y = 0; y < 384; ++y)
      for (u32 x = 0; x < 512; ++x) {
        // Halving both coordinates finds the source pixel: large pixel (5, 3) must equal pixel (2,
        // 1), index 258. Differences are counted and checked once, so a broken picture gives one
        // message rather than thousands.
        const u32 want = (screen == 0 ? out.top : out.bottom)[(y / 2) * 256 + x / 2];
        differing += large[screen * 512 * 384 + y * 512 + x] != want;
      }
  EXPECT_EQ(differing, 0u);
  // Full green from the 3D layer comes out as 0xFF, while full red from the 2D palette stops at
  // 0xFB, so these two values also tell which layer drew the pixel.
  EXPECT_EQ(out.top[0], 0xFF00FF00u);          // the 3D clear colour
  EXPECT_EQ(out.top[150 * 256], 0xFF0000FBu);  // the backdrop below
  destroy_gpu_buffer(host);
}

// Whatever blends the 3D layer takes part in, each s x s block of the large screens is
// the 1x pixel while the 3D image is the cleared one.
TEST_F(ComposerTest, TheLargeScreensRedrawThe3dLayerWithItsBlend) {
  struct Row {
    u32 alpha;
    u32 blend;  // BLDCNT | BLDALPHA << 16
    u32 bldy;
    u32 master;  // MASTER_BRIGHT
    // Bit 15 puts engine A on the top screen; the last row clears it, so the large screens must
    // follow the swap as well.
    u16 powcnt1;
  };
  const Row rows[] = {
      {15, 0x2001 | 0x0F0Fu << 16, 0, 0, 0x820F},  // by its own alpha over the backdrop
      {31, 0x2001 | 0x0F0Fu << 16, 0, 0, 0x820F},  // alpha 31: itself, whatever BLDCNT says
      {31, 0x0081, 9, 0x8008, 0x820F},             // brightness up, then master brightness down
      {20, 0x00C1, 5, 0, 0x020F},                  // brightness down; engine A on the bottom screen
  };
  PresentRing ring(true, 4);
  auto composer = make(4, 1);
  composer->set_present_ring(&ring);
  GpuBuffer host{};
  // Sized for the largest scale, 3 x 3 = 9 times the pixels, so the frames at scale 2 fit in it
  // too.
  create_gpu_buffer(host, 9 * 0xC000 * 8, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback, "test readback");
  testing_support::GpuWork work;
  u64 frame = 0;
  for (const u32 scale : {2u, 3u})
    for (const Row& r : rows) {
      // The composer is kept through all eight frames, so the scale changes from 2 to 3 between
      // frames by way of the ring alone.
      ring.scale = scale;
      Frame f;
      f.palette(0, 0x001F);
      f.all_a(kDispcnt, 0x00010109);
      f.all_a(kBlend, r.blend);
      f.all_a(kBldy, r.bldy);
      f.all_a(kMasterBright, r.master);
      for (u16& p : f.input.powcnt1) p = r.powcnt1;
      f.input.render_registers.clear_color = 0x3F000000 | r.alpha << 16 | 0x03E0;
      for (u32 line = 120; line < 192; ++line) f.input.engine_a[line].dispcnt = 0x00010000;
      video::FrameOutput out, reference;
      composer->compose_frame(f.input, ++frame, {}, &out);
      render_reference_frame(f.input, reference);
      // The normal-size output is checked against the reference first. The large screens are then
      // compared with that output, which ties them to the reference as well.
      EXPECT_FALSE(compare_frames(reference, out).differs()) << r.alpha;
      PresentFrame shown{};
      ASSERT_TRUE(ring.take_newest(shown, 1000));
      ASSERT_EQ(shown.scale, scale);
      const u32 w = 256 * scale, h = 192 * scale;
      work.run(QueueUser::other,
               [&](VkCommandBuffer cb) {
                 // Skips the normal-size screens at the start of the slot. At scale 2 the copy is
                 // 512 x 384 x 8 = 0x180000 bytes.
                 const VkBufferCopy region{.srcOffset = 0x60000, .dstOffset = 0, .size = u64{w} * h * 8};
                 vkCmdCopyBuffer(cb, shown.buffer, host.buffer, 1, &region);
                 testing_support::transfer_to_host_barrier(cb);
               },
               {ring.timeline(), shown.timeline_value});
      ring.release(shown.slot);
      ASSERT_EQ(vulkan_context().allocator->invalidate(host.allocation, 0, host.size), VK_SUCCESS);
      const u32* large = static_cast<const u32*>(host.mapped);
      u32 differing = 0;
      for (u32 screen = 0; screen < 2; ++screen)
        for (u32 y = 0; y < h; ++y)
          for (u32 x = 0; x < w; ++x)
            differing += large[screen * w * h + y * w + x] !=
                         (screen == 0 ? out.top : out.bottom)[(y / scale) * 256 + x / scale];
      EXPECT_EQ(differing, 0u) << "alpha " << r.alpha << ", scale " << scale;
    }
  destroy_gpu_buffer(host);
}

// ---- The pictures, held against the reference ----

TEST_F(ComposerTest, TheObjBudgetCutsALineOf64x64Objs) {
  // The two values differ in bit 23 alone, the H-blank setting for OBJs, so the budget is checked
  // both ways.
  for (const u32 dispcnt : {0x00011000u, 0x00811000u}) {
    Frame f;
    f.all_a(kDispcnt, dispcnt);
    f.palette(0x202, 0x7FFF);
    u8 banks[9] = {0x81, 0x82, 0x80, 0x80, 0, 0, 0, 0, 0};
    vram_bank_map(banks, f.input.vram_maps[0]);
    for (u32 i = 0; i < 0x8000; ++i) f.input.own_vram[0x20000 + i] = 0x11;  // bank B: engine A OBJ
    for (u32 n = 0; n < 128; ++n) f.oam(0, n, 10, 0xC000 | (n * 2) % 256, 0);
    video::FrameOutput reference, gpu;
    render_both(f.input, reference, gpu);
    const FrameDifference d = compare_frames(reference, gpu);
    EXPECT_FALSE(d.differs()) << describe_difference(d);
    EXPECT_EQ(gpu.sprite_limit_lines[0], 64u) << std::hex << dispcnt;
  }
}

TEST_F(ComposerTest, EqualPrioritiesPutTheLowerOamIndexInFront) {
  Frame f;
  f.all_a(kDispcnt, 0x00011000);
  u8 banks[9] = {0x81, 0x82, 0x80, 0x80, 0, 0, 0, 0, 0};
  vram_bank_map(banks, f.input.vram_maps[0]);
  for (u32 i = 0; i < 32; ++i) f.input.own_vram[0x20000 + i] = 0x11;   // tile 0: colour 1
  for (u32 i = 32; i < 64; ++i) f.input.own_vram[0x20000 + i] = 0x22;  // tile 1: colour 2
  f.palette(0x202, 0x001F);
  f.palette(0x204, 0x7C00);
  // OBJ 0 covers pixels 20 to 27 both ways and OBJ 1 covers 24 to 31, so they overlap at 24 to 27.
  // Pixel (25, 25) lies in both and (30, 30) in OBJ 1 alone.
  f.oam(0, 0, 20, 20, 0);
  f.oam(0, 1, 24, 24, 1);
  video::FrameOutput reference, gpu;
  render_both(f.input, reference, gpu);
  EXPECT_FALSE(compare_frames(reference, gpu).differs());
  EXPECT_EQ(gpu.top[25 * 256 + 25], 0xFF0000FBu);  // OBJ 0, red, over OBJ 1
  EXPECT_EQ(gpu.top[30 * 256 + 30], 0xFFFB0000u);  // OBJ 1 alone, blue
}

// The reference refuses a frame whose engine B shows BG mode 6, and so does the renderer.
TEST_F(ComposerTest, EngineBInMode6IsRefusedAsTheReferenceRefusesIt) {
  Frame f;
  f.all_b(kDispcnt, 0x00011F06);
  f.palette(0x400, 0x03E0);
  f.oam(1, 0, 20, 20, 0);
  auto composer = make();
  video::FrameOutput reference, gpu;
  render_reference_frame(f.input, reference);
  // Called through the renderer callback, which puts the refusal into the output's problems
  // instead of throwing, so both outputs can still be compared.
  gpu_renderer (*composer)(f.input, gpu);
  EXPECT_EQ(gpu.problems, std::vector<std::string>{"engine B: BG mode 6 is reserved"});
  const FrameDifference d = compare_frames(reference, gpu);
  EXPECT_FALSE(d.differs()) << describe_difference(d);
}

TEST_F(ComposerTest, The3dLayerBlendsByItsOwnAlphaOverASecondTarget) {
  // Alpha 31 is opaque and has to hide the backdrop; alpha 15 mixes with it.
  for (const u32 alpha : {31u, 15u}) {
    Frame f;
    f.all_a(kDispcnt, 0x00010109);
    f.all_a(kBlend, 0x2001 | 0x0F0Fu << 16);  // BG0 first target, the backdrop second, no effect
    f.palette(0, 0x001F);
    f.input.render_registers.clear_color = 0x3F000000 | alpha << 16 | 0x7C00;
    video::FrameOutput reference, gpu;
    render_both(f.input, reference, gpu);
    const FrameDifference d = compare_frames(reference, gpu);
    EXPECT_FALSE(d.differs()) << alpha << ": " << describe_difference(d);
    for (const u32 scale : {2u, 3u}) expect_same_as_reference(f.input, scale);
  }
}

TEST_F(ComposerTest, ARearPlaneColourWithoutBit15IsTransparent) {
  Frame f;
  f.all_a(kDispcnt, 0x00010109);
  const u8 banks[9] = {0x81, 0x82, 0x93, 0x9B, 0, 0, 0, 0, 0};  // C and D as texture slots 2 and 3
  vram_bank_map(banks, f.input.vram_maps[0]);
  // Bit 14 takes the rear plane from texture slots 2 and 3 instead of the clear colour register.
  f.input.render_registers.disp3dcnt = 0x4000;
  // Fills bank C, the colour half of the rear plane, with 256 x 256 halfwords: white without bit
  // 15 in even columns, red with it in odd ones. Neighbouring pixels 0 and 1 thus show both cases.
  // Bank D, the depth half, stays zero.
  for (u32 i = 0; i < 256 * 256; ++i) f.vram_half(0x40000 + 2 * i, i % 2 == 0 ? 0x7FFF : 0x801F);
  f.palette(0, 0x03E0);
  video::FrameOutput reference, gpu;
  render_both(f.input, reference, gpu);
  const FrameDifference d = compare_frames(reference, gpu);
  EXPECT_FALSE(d.differs()) << describe_difference(d);
  EXPECT_EQ((gpu.image_3d[0] >> 24) & 31, 0u);
  EXPECT_EQ(gpu.top[0], 0xFF00FB00u);  // the backdrop through it
  EXPECT_EQ(gpu.top[1], 0xFF0000FFu);
}

TEST_F(ComposerTest, CapturesOfSize0AndIntoTheShownBank) {
  struct Row {
    u32 dispcapcnt;
    u32 dispcnt;
  };
  // Size 0 of source A at write offset 0x8000; then a blend of size 1 into bank D while engine A shows it.
  for (const Row& r : {Row{0x80030000 | 1u << 18, 0x00010100}, Row{0xC0130810, 0x000E0100}}) {
    Frame f;
    f.all_a(kDispcnt, r.dispcnt);
    f.palette(0, 0x001F);
    // Fills bank D with values that change from one halfword to the next, so a read or write at a
    // wrong offset shows up in the comparison.
    for (u32 i = 0; i < 0x10000; ++i) f.vram_half(0x60000 + 2 * i, static_cast<u16>(i * 37));
    f.input.capture = true;
    f.input.dispcapcnt = r.dispcapcnt;
    video::FrameOutput reference, gpu;
    render_both(f.input, reference, gpu);
    const FrameDifference d = compare_frames(reference, gpu);
    EXPECT_FALSE(d.differs()) << std::hex << r.dispcapcnt << ": " << describe_difference(d);
    // The output carries the whole of VRAM after the capture, not just the captured part.
    EXPECT_EQ(gpu.vram_after_capture.size(), kVramSize);
  }
}

TEST_F(ComposerTest, MasterBrightness16GoesToWhiteAndBlack) {
  // The top two bits choose up (0x4010) or down (0x8010), and the low bits give the factor 16, the
  // full strength.
  for (const u32 master : {0x4010u, 0x8010u}) {
    Frame f;
    // A backdrop that is neither black nor white, so both ends can be reached just through the
    // brightness step.
    f.palette(0, 0x1234);
    f.all_a(kMasterBright, master);
    f.all_a(kBldy, 0);
    video::FrameOutput reference, gpu;
    render_both(f.input, reference, gpu);
    EXPECT_FALSE(compare_frames(reference, gpu).differs());
    EXPECT_EQ(gpu.top[1000], master == 0x4010 ? 0xFFFFFFFFu : 0xFF000000u);
  }
}

TEST_F(ComposerTest, TheRendererSkipsBadInputsAndNumbersTheGoodOnes) {
  auto composer = make();
  const Renderer render = gpu_renderer(*composer);
  video::FrameOutput out;
  // An input without VRAM is reported in the output and not thrown. It must not count as a frame:
  // the statistics below show 2 for three calls.
  render(video::FrameInput{}, out);
  EXPECT_EQ(out.problems, std::vector<std::string>{"missing frame VRAM"});
  Frame f;
  render(f.input, out);
  render(f.input, out);
  JsonWriter w;
  w.begin_object();
  composer->write_stats(w);
  w.end_object();
  EXPECT_EQ(member(member(parse_json(w.text()), "gpu_composer"), "frames").number, 2);
  EXPECT_EQ(member(member(parse_json(w.text()), "gpu_composer"), "frames_read_back").number, 2);
}

}  // namespace
}  // namespace mvale
