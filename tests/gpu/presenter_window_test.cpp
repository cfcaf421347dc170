// The presenter drawing into real SDL windows on an X server of the test's own
// (lavapipe's swap chains under Xvfb), with the validation layer on.
#define NO_SDL_VULKAN_TYPEDEFS
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/scratch.h"
#include "app/screen_layout.h"
#include "common/file.h"
#include "gpu/gpu_fault.h"
#include "gpu/presenter.h"
#include "gpu/presenter_rules.h"
#include "gpu/queue_lock.h"
#include "gpu/sdl_window.h"
#include "gpu/vulkan_context.h"
#include "gpu_test_support.h"
#include "host/child_process.h"
#include "present_frames.h"
#include "x11_window.h"

// POSIX leaves it to the program to declare this variable. It stands outside the namespaces so
// that it names the C library's own; xwd_pixels copies it for the child process.
extern char** environ;

namespace mvale {
namespace {

constexpr u32 kScreenWords = 256 * 192;

std::vector<u32> numbered_screens(u64 frame) {
  std::vector<u32> words(2 * kScreenWords);
  // Bits 18 to 23 hold the frame's low six bits, bit 17 the screen and the low 16 bits the word
  // index. A screen has 49152 pixels, fewer than 65536, so no value repeats within a screen and
  // bit 17 keeps the two apart. For frame 3 the first bottom pixel, index 49152, is 0xFF0EC000.
  for (u32 i = 0; i < words.size(); ++i)
    words[i] = 0xFF000000u | (static_cast<u32>(frame & 0x3F) << 18) | ((i / kScreenWords) << 17) | (i & 0xFFFF);
  return words;
}

// Nearest filtering is the default so that captured pixels can be compared exactly with the slot's
// words.
LayoutSettings layout_of(u8 kind, s32 rotation = 0, bool integer_scale = false, u8 filter = kFilterNearest) {
  LayoutSettings l;
  l.kind = kind;
  l.rotation = rotation;
  l.integer_scale = integer_scale;
  l.filter = filter;
  return l;
}

// Here Vulkan is set up for a real window, so the fixture runs the whole life cycle itself: SDL,
// window, Vulkan, then the ring with its writer and presenter. A test attaches the window's
// surface to the presenter, publishes into the ring and runs passes.
class PresenterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // 256 x 384 is exactly two screens of 256 x 192 stacked, so a vertical layout gives each texel
    // one window pixel.
    window = create_vulkan_window("presenter test", 256, 384, false);
    // The window must exist by now, because the Vulkan options are derived from it.
    init_vulkan(window_vulkan_options(window, true));
    ring = std::make_unique<PresentRing>(false, 3);
    writer = std::make_unique<SlotWriter>(*ring);
    presenter = std::make_unique<Presenter>(*ring);
  }
  // Teardown runs from the user to the used: the presenter goes before the surfaces it draws to,
  // the surfaces before the Vulkan instance they were made from, and the windows last. The
  // validation messages are checked after the shutdown, so complaints raised while destroying
  // objects fail the test too.
  void TearDown() override {
    presenter.reset();
    writer.reset();
    ring.reset();
    for (VkSurfaceKHR s : further_surfaces) destroy_window_surface(s);
    shutdown_vulkan();
    testing_support::expect_no_validation_messages();
    for (SDL_Window* w : further_windows) SDL_DestroyWindow(w);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // The view of a window of w x h pixels in a layout.
  WindowView view_of(s32 id, s32 w, s32 h, const LayoutSettings& layout, bool main = true, s32 window_index = 0) {
    WindowView v;
    v.window = id;
    // Layout and pixel size come from the same numbers here; a test that wants them to disagree
    // changes a copy of the view.
    v.layout = compute_screen_layout(w, h, layout, window_index);
    v.filter = layout.filter;
    v.pixel_width = w;
    v.pixel_height = h;
    v.main = main;
    return v;
  }

  // Window captures of every presented pass, by (frame, window).
  struct Shot {
    u64 frame;
    s32 window;
    WindowCapture capture;
  };
  // The first callback decides whether a window of a frame is captured, the second receives the
  // pixels. Both stay installed for later passes until they are replaced, and the shots gather in
  // the order delivered.
  void capture_every_window() {
    presenter->set_window_capture(
        [](u64, s32) { return true; },
        [this](u64 frame, s32 id, WindowCapture&& c) { shots.push_back({frame, id, std::move(c)}); });
  }

  TickResult tick(const std::vector<WindowView>& views, bool redraw = false) {
    TickResult out;
    return presenter->tick(out, views, 0, redraw);
  }

  SDL_Window* window = nullptr;
  // Windows and surfaces that a test adds beyond the main one are listed here, so that TearDown
  // destroys them even when the test stops at a failed ASSERT.
  std::vector<SDL_Window*> further_windows;
  std::vector<VkSurfaceKHR> further_surfaces;
  std::unique_ptr<PresentRing> ring;
  std::unique_ptr<SlotWriter> writer;
  std::unique_ptr<Presenter> presenter;
  std::vector<Shot> shots;
};

// The size check at the end matters to the other tests: their pixel comparisons hold only if the
// window really has 256 x 384 pixels.
TEST_F(PresenterWindowTest, TheWindowSurfaceNeedsTheXlibExtensions) {
  const std::vector<std::string> extensions = window_instance_extensions(window);
  EXPECT_NE(std::find(extensions.begin(), extensions.end(), "VK_KHR_surface"), extensions.end());
  EXPECT_NE(std::find(extensions.begin(), extensions.end(), "VK_KHR_xlib_surface"), extensions.end());
  EXPECT_NE(vulkan_context().surface, VK_NULL_HANDLE);
  s32 w = 0, h = 0;
  window_pixel_size(window, w, h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 384);
}

TEST_F(PresenterWindowTest, AFrameAtScaleOneIsPresentedPixelForPixel) {
  const s32 id = presenter->attach_window(vulkan_context().surface);
  EXPECT_EQ(id, 1);
  capture_every_window();
  writer->publish(3, 1, numbered_screens(3));
  const WindowView view = view_of(id, 256, 384, layout_of(kLayoutVertical));
  const TickResult r = tick({view});
  EXPECT_TRUE(r.new_frame);
  EXPECT_EQ(r.windows_presented, 1);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].frame, 3u);
  EXPECT_EQ(shots[0].window, id);
  const WindowCapture& c = shots[0].capture;
  ASSERT_EQ(c.width, 256);
  ASSERT_EQ(c.height, 384);
  const std::vector<u32> want = numbered_screens(3);
  u32 wrong = 0;
  // The bottom screen lies directly under the top one and the window is one screen wide, so pixel
  // i of the capture is word i of the slot. Mismatches are counted, so a bad picture gives one
  // failure instead of up to 98304.
  for (u32 i = 0; i < want.size(); ++i) wrong += c.pixels[i] != want[i];
  EXPECT_EQ(wrong, 0u) << std::hex << "first pixel " << c.pixels[0] << " wanted " << want[0];
  const PresenterStats s = presenter->stats();
  EXPECT_EQ(s.presented, 1u);
  EXPECT_EQ(s.swapchains, 1u);
  EXPECT_EQ(s.width, 256u);
  EXPECT_EQ(s.height, 384u);
  EXPECT_EQ(s.present_mode, "mailbox");
  presenter->detach_window(id);
}

// Lets SDL see its window events (a resize reaches the window's size that way).
void pump_events() {
  SDL_Event event;
  // A resize comes back from the X server some time after the request, so one emptying of the
  // queue could miss it. Fifty rounds with 2 ms pauses keep listening for at least 100 ms; the
  // events themselves are dropped.
  for (int i = 0; i < 50; ++i) {
    while (SDL_PollEvent(&event) != 0) {
    }
    SDL_Delay(2);
  }
}

TEST_F(PresenterWindowTest, AViewWithoutPixelsIsSkippedAndItsSwapChainKept) {
  const s32 id = presenter->attach_window(vulkan_context().surface);
  const WindowView view = view_of(id, 256, 384, layout_of(kLayoutVertical));
  writer->publish(1, 1, numbered_screens(1));
  EXPECT_EQ(tick({view}).windows_presented, 1);
  // A size of zero or less in either direction must neither present nor rebuild the swap chain.
  // The frame is still taken from the ring, so the writer does not run out of slots while a window
  // has no pixels.
  for (const auto& [w, h] : {std::pair{0, 384}, std::pair{256, 0}, std::pair{-3, -3}}) {
    WindowView empty = view;
    empty.pixel_width = w;
    empty.pixel_height = h;
    writer->publish(2, 1, numbered_screens(2));
    const TickResult r = tick({empty});
    EXPECT_TRUE(r.new_frame);
    EXPECT_EQ(r.windows_presented, 0) << w << "x" << h;
  }
  // No frame is published for this pass, so it redraws the held one. Together with the first pass
  // that makes two presented and one redraw.
  EXPECT_EQ(tick({view}, true).windows_presented, 1);
  const PresenterStats s = presenter->stats();
  EXPECT_EQ(s.swapchains, 1u);  // the same swap chain throughout
  EXPECT_EQ(s.presented, 2u);
  EXPECT_EQ(s.redraws, 1u);
}

TEST_F(PresenterWindowTest, WindowCapturesAreAskedOnlyOnPassesWithANewFrame) {
  const s32 id = presenter->attach_window(vulkan_context().surface);
  std::vector<std::pair<u64, s32>> asked;
  presenter->set_window_capture(
      [&](u64 frame, s32 window) {
        asked.emplace_back(frame, window);
        // Every new frame is asked about, but only frame 2 is accepted, so three questions lead to
        // a single shot.
        return frame == 2;
      },
      [this](u64 frame, s32 window, WindowCapture&& c) { shots.push_back({frame, window, std::move(c)}); });
  const WindowView view = view_of(id, 256, 384, layout_of(kLayoutVertical));
  for (u64 frame = 1; frame <= 3; ++frame) {
    writer->publish(frame, 1, numbered_screens(frame));
    tick({view});
    tick({view}, true);  // a redraw: nothing asked
  }
  EXPECT_EQ(asked, (std::vector<std::pair<u64, s32>>{{1, id}, {2, id}, {3, id}}));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].frame, 2u);
  // Red in the low byte, alpha 255: the pixels as the slot holds them.
  EXPECT_EQ(shots[0].capture.pixels, numbered_screens(2));
}

TEST_F(PresenterWindowTest, ACaptureTheSwapChainCannotServeIsRefusedBeforeAnImageIsTaken) {
  // This is set before the window is attached, so the swap chain made for it cannot be read back.
  presenter->readback_when_offered = false;
  const s32 id = presenter->attach_window(vulkan_context().surface);
  const WindowView view = view_of(id, 256, 384, layout_of(kLayoutVertical));
  writer->publish(1, 1, numbered_screens(1));
  EXPECT_EQ(tick({view}).windows_presented, 1);  // it presents as any other
  capture_every_window();
  writer->publish(2, 1, numbered_screens(2));
  // It stays empty if the pass does not throw, and then the comparison below fails.
  std::string refused;
  try {
    tick({view});
  } catch (const std::exception& e) {
    refused = e.what();
  }
  EXPECT_EQ(refused, "the window's swap chain does not support screen capture");
  // Nothing was left half done: the next frames present at once, no fence waits for
  // a submission that never came.
  presenter->set_window_capture(nullptr, nullptr);
  // Four passes rather than one, to give the synchronisation objects touched by the refused pass a
  // chance to come round again; a fence reset without a submission would block there.
  for (u64 frame = 3; frame <= 6; ++frame) {
    writer->publish(frame, 1, numbered_screens(frame));
    EXPECT_EQ(tick({view}).windows_presented, 1) << frame;
  }
  // The refused pass must not have delivered a capture either, not even an empty one.
  EXPECT_TRUE(shots.empty());
}

// (A submission made to wait for a ring value the host signals later would show the
// slot held for longer, but lavapipe's submit then blocks the calling thread.)
TEST_F(PresenterWindowTest, TheShownSlotGoesBackOnlyOnceTheGpuPassedItsLastReading) {
  const s32 id = presenter->attach_window(vulkan_context().surface);
  const WindowView view = view_of(id, 256, 384, layout_of(kLayoutVertical));
  const VkSemaphore presenter_timeline = presenter->timeline();
  // Reads the timeline's present value without waiting, so it tells how far the GPU has come at
  // that moment.
  auto reached = [&] {
    u64 value = 0;
    vkGetSemaphoreCounterValue(vulkan_context().device, presenter_timeline, &value);
    return value;
  };
  for (u64 frame = 1; frame <= 8; ++frame) {
    writer->publish(frame, 1, numbered_screens(frame));
    const bool had = presenter->holds_frame();
    // In the first round nothing is held and this value means nothing; the continue below keeps it
    // from being used.
    const u32 previous = presenter->held_frame().slot;
    // The last window submission read the slot shown so far.
    const u64 reading = presenter->last_timeline_value();
    tick({view});
    EXPECT_EQ(presenter->last_timeline_value(), frame);  // one submission a window pass
    if (!had) continue;
    // The GPU may or may not be done by now, so both outcomes are accepted, each with its own
    // condition: a free slot requires the counter to have reached the reading, any other state
    // requires one pending release. The counter only rises, so reading it after the slot state
    // cannot fail a rightful release.
    if (ring->slot_state(previous) == SlotState::free)
      EXPECT_GE(reached(), reading) << frame;  // handed back only past its reading
    else
      EXPECT_EQ(presenter->pending_releases(), 1u) << frame;
  }
  // Once the GPU passed every submission, the next pass hands every earlier slot back.
  const u64 last = presenter->last_timeline_value();
  const VkSemaphoreWaitInfo wait{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
                                 .semaphoreCount = 1,
                                 .pSemaphores = &presenter_timeline,
                                 .pValues = &last};
  // The timeout is in nanoseconds, so this allows five seconds before the test fails rather than
  // hangs.
  ASSERT_EQ(vkWaitSemaphores(vulkan_context().device, &wait, 5'000'000'000), VK_SUCCESS);
  // The GPU being finished frees nothing by itself; the slots go back during a pass, so one more
  // is run without a new frame.
  tick({view});
  EXPECT_EQ(presenter->pending_releases(), 0u);
  for (u32 slot = 0; slot < kPresentSlots; ++slot)
    EXPECT_EQ(ring->slot_state(slot), slot == presenter->held_frame().slot ? SlotState::held : SlotState::free);
}

// An overlay that clears a rectangle of the window with a render pass of its own.
class RectangleOverlay final : public PresenterOverlay {
 public:
  struct Prepared {
    VkFormat format;
    u32 images;
  };
  // Framebuffers are made for the render pass, so they go first. The device must still exist,
  // which holds because the overlay is a local of the test and dies before the fixture's TearDown.
  ~RectangleOverlay() override {
    const VkDevice device = vulkan_context().device;
    drop_framebuffers();
    if (pass_ != VK_NULL_HANDLE) vkDestroyRenderPass(device, pass_, nullptr);
  }
  // Comes before record_draw, which needs the render pass made here. The pass is created on the
  // first call, for that call's format, and kept. The return value tells the presenter whether
  // there is anything to draw; with false, record_draw is not called.
  bool prepare_frame(VkFormat format, u32 image_count) override {
    prepared.push_back({format, image_count});
    if (pass_ == VK_NULL_HANDLE) make_pass(format);
    return answer;
  }
  void record_draw(VkCommandBuffer commands, VkImageView view, VkExtent2D extent, u64 generation) override {
    ++draws;
    generations.push_back(generation);
    // A framebuffer is tied to the image views of one swap chain. After a new generation those
    // views are gone, and a new view may even get the same handle value, so looking it up in the
    // old map could return a stale framebuffer.
    if (generation != generation_) {
      drop_framebuffers();
      generation_ = generation;
    }
    // A view not seen before gets a null entry from operator[], and the reference lets
    // vkCreateFramebuffer write its handle straight into the map. There is thus one framebuffer
    // per swap chain image, reused when that image comes round.
    VkFramebuffer& framebuffer = framebuffers_[view];
    if (framebuffer == VK_NULL_HANDLE) {
      const VkFramebufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
                                         .renderPass = pass_,
                                         .attachmentCount = 1,
                                         .pAttachments = &view,
                                         .width = extent.width,
                                         .height = extent.height,
                                         .layers = 1};
      vk_check(vkCreateFramebuffer(vulkan_context().device, &info, nullptr, &framebuffer), "vkCreateFramebuffer");
    }
    const VkRenderPassBeginInfo begin{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                      .renderPass = pass_,
                                      .framebuffer = framebuffer,
                                      .renderArea = {{0, 0}, extent}};
    vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // Opaque magenta, which a capture with red in the low byte shows as 0xFFFF00FF.
    const VkClearAttachment clear{.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT,
                                  .colorAttachment = 0,
                                  .clearValue = {.color = {.float32 = {1, 0, 1, 1}}}};
    // The render area covers the whole image, but the clear is limited to this rectangle, so the
    // presenter's drawing around it must survive.
    const VkClearRect rect{.rect = kRect, .baseArrayLayer = 0, .layerCount = 1};
    vkCmdClearAttachments(commands, 1, &clear, 1, &rect);
    vkCmdEndRenderPass(commands);
  }

  // Offset, then extent: columns 10 to 49 and rows 20 to 49, which lie inside the top screen.
  static constexpr VkRect2D kRect{{10, 20}, {40, 30}};
  bool answer = true;
  std::vector<Prepared> prepared;
  std::vector<u64> generations;
  int draws = 0;

 private:
  // Loading the old contents is why the initial layout must be the real one: from UNDEFINED the
  // driver may discard the presenter's drawing.
  void make_pass(VkFormat format) {
    // The image comes and goes in COLOR_ATTACHMENT_OPTIMAL, with the presenter's drawing kept.
    const VkAttachmentDescription attachment{.format = format,
                                             .samples = VK_SAMPLE_COUNT_1_BIT,
                                             .loadOp = VK_ATTACHMENT_LOAD_OP_LOAD,
                                             .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
                                             .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                             .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                             .initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                             .finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkSubpassDescription subpass{.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
                                       .colorAttachmentCount = 1,
                                       .pColorAttachments = &reference};
    // Makes this pass wait for the colour writes recorded before it. The read bit covers loading
    // the attachment, the write bit the clear; without the dependency the load could run ahead of
    // the presenter's drawing.
    const VkSubpassDependency after_presenter{
        .srcSubpass = VK_SUBPASS_EXTERNAL,
        .dstSubpass = 0,
        .srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
        .dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
        .srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
        .dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    const VkRenderPassCreateInfo info{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
                                      .attachmentCount = 1,
                                      .pAttachments = &attachment,
                                      .subpassCount = 1,
                                      .pSubpasses = &subpass,
                                      .dependencyCount = 1,
                                      .pDependencies = &after_presenter};
    vk_check(vkCreateRenderPass(vulkan_context().device, &info, nullptr, &pass_), "vkCreateRenderPass");
  }
  void drop_framebuffers() {
    for (auto& [view, framebuffer] : framebuffers_) vkDestroyFramebuffer(vulkan_context().device, framebuffer, nullptr);
    framebuffers_.clear();
  }

  VkRenderPass pass_ = VK_NULL_HANDLE;
  std::map<VkImageView, VkFramebuffer> framebuffers_;
  u64 generation_ = 0;
};

TEST_F(PresenterWindowTest, TheOverlayDrawsOverTheMainWindowWithItsOwnRenderPass) {
  // A local object that the presenter only points to, so the pointer is cleared at the end of the
  // test, before the overlay is destroyed.
  RectangleOverlay overlay;
  presenter->overlay = &overlay;
  const s32 main_id = presenter->attach_window(vulkan_context().surface);
  SDL_Window* touch = create_vulkan_window("presenter test (touch screen)", 256, 192, false);
  further_windows.push_back(touch);
  further_surfaces.push_back(create_window_surface(vulkan_context().instance, touch));
  const s32 touch_id = presenter->attach_window(further_surfaces.back());
  EXPECT_EQ(touch_id, main_id + 1);
  capture_every_window();
  const LayoutSettings separate = layout_of(kLayoutSeparate);
  // The main window shows both screens stacked; the touch window, with window index 1 of the
  // separate layout, shows the bottom screen alone and is not marked as main.
  std::vector<WindowView> views = {view_of(main_id, 256, 384, layout_of(kLayoutVertical)),
                                   view_of(touch_id, 256, 192, separate, false, 1)};
  writer->publish(1, 1, numbered_screens(1));
  tick(views);
  // Asked for the main window alone, with its swap chain's format and image count: at
  // least the count asked for (lavapipe's minimum of three gives four), more when the
  // driver adds its own (Mesa's X11 swap chains do for mailbox).
  ASSERT_EQ(overlay.prepared.size(), 1u);
  EXPECT_EQ(overlay.prepared[0].format, VK_FORMAT_B8G8R8A8_UNORM);
  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vulkan_context().physical_device, vulkan_context().surface, &caps);
  EXPECT_EQ(caps.minImageCount, 3u);
  EXPECT_GE(overlay.prepared[0].images, swap_chain_image_count(caps.minImageCount, caps.maxImageCount));
  EXPECT_EQ(overlay.draws, 1);
  ASSERT_EQ(shots.size(), 2u);
  const std::vector<u32> want = numbered_screens(1);
  const VkRect2D r = RectangleOverlay::kRect;
  for (const Shot& shot : shots) {
    const bool main = shot.window == main_id;
    u64 wrong = 0;
    for (s32 y = 0; y < shot.capture.height; ++y)
      for (s32 x = 0; x < shot.capture.width; ++x) {
        // Only the main window may have the rectangle; the touch window is compared in full with
        // the slot, so an overlay drawn there would count as wrong pixels.
        const bool in_rect = main && x >= r.offset.x && x < r.offset.x + static_cast<s32>(r.extent.width) &&
                             y >= r.offset.y && y < r.offset.y + static_cast<s32>(r.extent.height);
        // Both windows are 256 pixels wide, so the slot word follows from the row and column. The
        // touch window starts at word 256 * 192, where the bottom screen begins.
        const u32 under = want[static_cast<size_t>((main ? 0 : 256 * 192) + y * 256 + x)];
        wrong +=
            shot.capture.pixels[static_cast<size_t>(y * shot.capture.width + x)] != (in_rect ? 0xFFFF00FFu : under);
      }
    EXPECT_EQ(wrong, 0u) << "window " << shot.window;
  }

  // Nothing to draw this time: asked, not drawn.
  overlay.answer = false;
  tick(views, true);
  EXPECT_EQ(overlay.prepared.size(), 2u);
  EXPECT_EQ(overlay.draws, 1);

  // A new swap chain is a new generation.
  overlay.answer = true;
  // The new size must have reached SDL before the view is built from it, hence the pumping and the
  // size check that follow.
  SDL_SetWindowSize(window, 300, 400);
  pump_events();
  s32 w = 0, h = 0;
  window_pixel_size(window, w, h);
  ASSERT_EQ(w, 300);
  views[0] = view_of(main_id, w, h, layout_of(kLayoutVertical));
  tick(views, true);
  EXPECT_EQ(overlay.draws, 2);
  ASSERT_EQ(overlay.generations.size(), 2u);
  EXPECT_GT(overlay.generations[1], overlay.generations[0]);
  EXPECT_EQ(presenter->stats().swapchains, 3u);  // two windows, then the main one again
  // Both windows are detached while the overlay still exists.
  presenter->detach_window(touch_id);
  presenter->detach_window(main_id);
  presenter->overlay = nullptr;
}

// The window's pixels as the X server holds them: xwd's dump of a 24-bit TrueColor
// window (a header of big-endian words, the name, the colour map, then the pixels).
std::vector<u32> xwd_pixels(SDL_Window* window, s32& width, s32& height) {
  const unsigned long xid = testing_support::x11_window_id(window);
  // An empty result stands for any failure to get a dump, and the width and height are then left
  // as they were; the caller counts it as a mismatch and tries again.
  if (xid == 0) return {};
  const std::filesystem::path file = testing_support::scratch_root() / "window.xwd";
  // The child gets a copy of this process's environment, which is how xwd finds the same X server
  // through DISPLAY.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  host::ChildProcess child;
  std::string error;
  if (!child.start("/usr/bin/xwd", {"-silent", "-id", std::to_string(xid), "-out", file.string()}, environment,
                   testing_support::scratch_root(), testing_support::scratch_root() / "xwd.log", error)) {
    ADD_FAILURE() << error;
    return {};
  }
  int status = -1;
  while (!child.poll(status)) SDL_Delay(10);
  if (status != 0) return {};
  // The second argument caps the read at 64 MiB, far above the roughly 400 KB of pixels in a 256 x
  // 384 window.
  const Bytes dump = read_file(file, 1 << 26);
  auto word = [&](size_t i) {
    const u8* p = dump.data() + i * 4;
    return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]};
  };
  // Word 0 is the header's length with the window name included, 11 the bits per pixel, 12 the
  // bytes per row and 19 the number of colour map entries; words 4 and 5 below are the width and
  // height.
  const u32 header = word(0), bits = word(11), line = word(12), colours = word(19);
  width = static_cast<s32>(word(4));
  height = static_cast<s32>(word(5));
  EXPECT_EQ(bits, 32u);
  EXPECT_EQ(word(7), 0u);  // pixels least significant byte first
  EXPECT_EQ(word(14), 0xFF0000u);
  std::vector<u32> pixels;
  // Each colour map entry takes 12 bytes, so the pixels begin after the header and that many
  // entries.
  const size_t start = header + size_t{colours} * 12;
  for (s32 y = 0; y < height; ++y)
    for (s32 x = 0; x < width; ++x) {
      // Rows are stepped by the dump's own bytes per row, since that may be more than width * 4.
      const u8* p = dump.data() + start + static_cast<size_t>(y) * line + static_cast<size_t>(x) * 4;
      // Red is moved into the low byte to match the captures, and alpha is set to 255 because the
      // fourth byte of a 24-bit pixel carries none. The bytes 10, 20, 30 become 0xFF10201E when
      // read as decimal 30, 32, 16 in memory order reversed.
      pixels.push_back(0xFF000000u | (u32{p[0]} << 16) | (u32{p[1]} << 8) | u32{p[2]});  // B, G, R in memory
    }
  return pixels;
}

TEST_F(PresenterWindowTest, ThePresentedPixelsReachTheXServer) {
  const s32 id = presenter->attach_window(vulkan_context().surface);
  capture_every_window();
  WindowView view = view_of(id, 256, 384, layout_of(kLayoutVertical));
  // Asks for FIFO, so the images are shown in order and frame 3 is the one left on the window.
  view.vsync = true;
  for (u64 frame = 1; frame <= 3; ++frame) {
    writer->publish(frame, 1, numbered_screens(frame));
    tick({view});
  }
  {
    // Vulkan wants access to a queue to be synchronised by the caller, so the wait is made under
    // the queue lock. The inner block gives the lock back before the slow polling starts.
    QueueLock lock(QueueUser::other);
    vkQueueWaitIdle(vulkan_context().queue);
  }
  ASSERT_EQ(shots.size(), 3u);
  const std::vector<u32>& last = shots.back().capture.pixels;
  // The X server gets the image from the driver's own connection: allow it a moment.
  std::vector<u32> dumped;
  s32 w = 0, h = 0;
  // The first try is immediate and up to nineteen more follow, each after 100 ms. The loop ends as
  // soon as the dump equals the last capture.
  for (int attempt = 0; attempt < 20 && dumped != last; ++attempt) {
    if (attempt > 0) SDL_Delay(100);
    dumped = xwd_pixels(window, w, h);
  }
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 384);
  // Comparing inside EXPECT_TRUE keeps a failure to one line instead of printing the pixel
  // vectors.
  EXPECT_TRUE(dumped == last) << "the X server's window differs from the last shot";
}
}  // namespace
}  // namespace mvale
