// The overlay layer on lavapipe with validation, over a window of SDL's dummy driver:
// the frame cycle between the two threads' calls, the Vulkan backend per format and
// image count, the clipboard carried to the main thread, the fonts, and one small
// ImGui window drawn into an image and read back.
#include "host_ui/imgui/overlay_layer.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../common/scratch.h"
#include "common/failure.h"
#include "common/png.h"
#include "gpu/gpu_buffer.h"
#include "gpu/gpu_fault.h"
#include "gpu_test_support.h"
#include "gpu_work.h"
#include "host_ui/ui_scale.h"

namespace mvale {
namespace {

constexpr u32 kWidth = 320;
constexpr u32 kHeight = 240;
constexpr u8 kClear[4] = {20, 40, 90, 255};

const u8* pixel_at(const std::vector<u8>& pixels, u32 x, u32 y) { return &pixels[(size_t{y} * kWidth + x) * 4]; }

// An image the layer draws into as it would into a swap-chain image, cleared first and
// left in COLOR_ATTACHMENT_OPTIMAL.
class Target {
 public:
  Target(VkFormat format, testing_support::GpuWork& work) : work_(work) {
    const VulkanContext& vk = vulkan_context();
    const VkImageCreateInfo image_info{.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                                       .imageType = VK_IMAGE_TYPE_2D,
                                       .format = format,
                                       .extent = {kWidth, kHeight, 1},
                                       .mipLevels = 1,
                                       .arrayLayers = 1,
                                       .samples = VK_SAMPLE_COUNT_1_BIT,
                                       .tiling = VK_IMAGE_TILING_OPTIMAL,
                                       .usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                       .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
    vk_check(vkCreateImage(vk.device, &image_info, nullptr, &image), "vkCreateImage");
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(vk.device, image, &needs);
    u32 type = 0;
    while (type < vk.memory_properties.memoryTypeCount &&
           ((needs.memoryTypeBits >> type & 1) == 0 ||
            (vk.memory_properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) == 0))
      ++type;
    const VkMemoryAllocateInfo alloc{
        .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, .allocationSize = needs.size, .memoryTypeIndex = type};
    vk_check(vkAllocateMemory(vk.device, &alloc, nullptr, &memory), "vkAllocateMemory");
    vk_check(vkBindImageMemory(vk.device, image, memory, 0), "vkBindImageMemory");
    const VkImageViewCreateInfo view_info{.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                          .image = image,
                                          .viewType = VK_IMAGE_VIEW_TYPE_2D,
                                          .format = format,
                                          .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    vk_check(vkCreateImageView(vk.device, &view_info, nullptr, &view), "vkCreateImageView");
    create_gpu_buffer(readback, u64{kWidth} * kHeight * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback,
                      "overlay test readback");
    const VkClearColorValue clear{.float32 = {kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1.0f}};
    work_.run(QueueUser::presenter, [&](VkCommandBuffer cb) {
      barrier(cb, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_NONE, 0,
              VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
      const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &range);
      barrier(cb, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
              VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
              VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
    });
  }
  ~Target() {
    const VkDevice device = vulkan_context().device;
    destroy_gpu_buffer(readback);
    vkDestroyImageView(device, view, nullptr);
    vkDestroyImage(device, image, nullptr);
    vkFreeMemory(device, memory, nullptr);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Has the layer record its drawing, as the presenter does, then reads the image back
  // as RGBA bytes; the image ends in COLOR_ATTACHMENT_OPTIMAL again.
  std::vector<u8> draw(OverlayLayer& layer, u64 generation) {
    work_.run(QueueUser::presenter, [&](VkCommandBuffer cb) {
      layer.record_draw(cb, view, {kWidth, kHeight}, generation);
      barrier(cb, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
              VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
      const VkBufferImageCopy region{.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                     .imageExtent = {kWidth, kHeight, 1}};
      vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
      barrier(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
              VK_PIPELINE_STAGE_2_COPY_BIT, 0, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
      testing_support::transfer_to_host_barrier(cb);
    });
    vk_check(vulkan_context().allocator->invalidate(readback.allocation, 0, readback.size), "invalidate");
    std::vector<u8> pixels(readback.size);
    std::memcpy(pixels.data(), readback.mapped, pixels.size());
    return pixels;
  }

  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  GpuBuffer readback;

 private:
  void barrier(VkCommandBuffer cb, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 src_stage,
               VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
    const VkImageMemoryBarrier2 b{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2,
                                  .srcStageMask = src_stage,
                                  .srcAccessMask = src_access,
                                  .dstStageMask = dst_stage,
                                  .dstAccessMask = dst_access,
                                  .oldLayout = from,
                                  .newLayout = to,
                                  .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                  .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                  .image = image,
                                  .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    const VkDependencyInfo info{
        .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO, .imageMemoryBarrierCount = 1, .pImageMemoryBarriers = &b};
    vkCmdPipelineBarrier2(cb, &info);
  }

  testing_support::GpuWork& work_;
};

class OverlayLayerTest : public testing_support::GpuTest {
 public:
  void SetUp() override {
    // A window's instance: the backend loads the surface functions of its helpers too.
    init_vulkan({.validation = true, .instance_extensions = {"VK_KHR_surface"}});
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    window = SDL_CreateWindow("overlay", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    work = std::make_unique<testing_support::GpuWork>();
    make_layer();
  }
  void TearDown() override {
    if (layer) layer->shutdown();
    layer.reset();
    work.reset();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    GpuTest::TearDown();
  }
  void make_layer() {
    layer = std::make_unique<OverlayLayer>(
        window,
        [this](float scale) {
          ++ui_calls;
          ui_scale_seen = scale;
          if (ui) ui();
        },
        [this] { return open; });
  }
  // Any event brings ImGui up without starting a frame.
  void bring_up() {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = 1;
    event.motion.y = 1;
    layer->feed_event(event);
  }
  void key_down(SDL_Scancode key, u16 mod) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = key;
    event.key.keysym.sym = SDL_GetKeyFromScancode(key);
    event.key.keysym.mod = mod;
    layer->feed_event(event);
  }
  static std::string sdl_clipboard() {
    char* text = SDL_GetClipboardText();
    std::string out = text != nullptr ? text : "";
    SDL_free(text);
    return out;
  }

  SDL_Window* window = nullptr;
  std::unique_ptr<testing_support::GpuWork> work;
  std::unique_ptr<OverlayLayer> layer;
  bool open = true;
  int ui_calls = 0;
  float ui_scale_seen = 0.0f;
  std::function<void()> ui = [] {
    ImGui::SetNextWindowPos(ImVec2(24, 20));
    ImGui::SetNextWindowSize(ImVec2(220, 110));
    ImGui::Begin("Settings");
    ImGui::TextUnformatted("Display");
    ImGui::Button("Close");
    ImGui::End();
  };
};

TEST_F(OverlayLayerTest, AClosedOverlayBuildsNothingAndBringsNothingUp) {
  open = false;
  layer->begin_frame();
  EXPECT_FALSE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  EXPECT_FALSE(layer->imgui_up());
  // Once up and drawing, closing stops the drawing of the old frame too.
  open = true;
  layer->begin_frame();
  EXPECT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  open = false;
  layer->begin_frame();
  EXPECT_FALSE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  EXPECT_EQ(ui_calls, 1);
}

TEST_F(OverlayLayerTest, EachBegunFrameIsBuiltOnceAndDrawnAgainUntilTheNext) {
  bring_up();
  ASSERT_TRUE(layer->imgui_up());
  // The presenter came before the main loop began a frame: nothing is made.
  EXPECT_FALSE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  EXPECT_FALSE(layer->vulkan_up());
  EXPECT_EQ(ui_calls, 0);

  layer->begin_frame();
  layer->begin_frame();  // still pending: no second frame
  EXPECT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  EXPECT_TRUE(layer->vulkan_up());
  EXPECT_EQ(ui_calls, 1);
  // A second pass before the next frame draws the same data again.
  EXPECT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  EXPECT_EQ(ui_calls, 1);

  layer->begin_frame();
  EXPECT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  EXPECT_EQ(ui_calls, 2);
  // The UI code gets the scale the fonts are drawn at, the display's UI scale.
  EXPECT_EQ(ui_scale_seen, ui_scale(SDL_GetWindowDisplayIndex(window)));
  EXPECT_EQ(ImGui::GetIO().FontGlobalScale, ui_scale_seen);

  // A frame that draws no window has nothing to record.
  ui = [] {};
  layer->begin_frame();
  EXPECT_FALSE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  EXPECT_EQ(ui_calls, 3);
}

TEST_F(OverlayLayerTest, TheBackendGetsAtLeastTwoImages) {
  struct Case {
    u32 given;
    u32 backend;
  };
  for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{5, 5}}) {
    SCOPED_TRACE(c.given);
    layer->begin_frame();
    EXPECT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, c.given));
    EXPECT_EQ(layer->vulkan_image_count(), c.backend);
    layer->shutdown();
    make_layer();
  }
}

TEST_F(OverlayLayerTest, ANewFormatDropsTheBackendAtOnceAndRemakesItWithTheNextFrame) {
  Target bgra(VK_FORMAT_B8G8R8A8_UNORM, *work);
  Target rgba(VK_FORMAT_R8G8B8A8_UNORM, *work);
  layer->begin_frame();
  ASSERT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  bgra.draw(*layer, 1);

  // The window's swap chain changed format: down now, and nothing to draw until a frame.
  EXPECT_FALSE(layer->prepare_frame(VK_FORMAT_R8G8B8A8_UNORM, 3));
  EXPECT_FALSE(layer->vulkan_up());
  EXPECT_FALSE(layer->prepare_frame(VK_FORMAT_R8G8B8A8_UNORM, 3));
  EXPECT_FALSE(layer->vulkan_up());

  layer->begin_frame();
  ASSERT_TRUE(layer->prepare_frame(VK_FORMAT_R8G8B8A8_UNORM, 3));
  EXPECT_TRUE(layer->vulkan_up());
  EXPECT_EQ(layer->vulkan_format(), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(layer->framebuffer_count(), 0u);  // the old format's went with its backend
  // Drawn with a render pass of the new format (validation would see a mismatch).
  const std::vector<u8> pixels = rgba.draw(*layer, 1);
  EXPECT_NE(std::memcmp(pixel_at(pixels, 120, 60), kClear, 3), 0);
  EXPECT_EQ(ui_calls, 2);
}

TEST_F(OverlayLayerTest, FramebuffersAreKeptPerViewAndRemadeForANewSwapChain) {
  Target first(VK_FORMAT_B8G8R8A8_UNORM, *work);
  Target second(VK_FORMAT_B8G8R8A8_UNORM, *work);
  layer->begin_frame();
  ASSERT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 2));
  first.draw(*layer, 4);
  first.draw(*layer, 4);
  EXPECT_EQ(layer->framebuffer_count(), 1u);
  second.draw(*layer, 4);
  EXPECT_EQ(layer->framebuffer_count(), 2u);
  // The presenter made a new swap chain: the old views' framebuffers go.
  const std::vector<u8> pixels = second.draw(*layer, 5);
  EXPECT_EQ(layer->framebuffer_count(), 1u);
  EXPECT_NE(std::memcmp(pixel_at(pixels, 120, 60), kClear, 3), 0);
}

TEST_F(OverlayLayerTest, PasteKeysFetchTheClipboardBeforeImGuiSeesThem) {
  struct Case {
    const char* name;
    SDL_Scancode key;
    u16 mod;
    bool fetches;
  };
  const Case cases[] = {
      {"Shift+Insert (left)", SDL_SCANCODE_INSERT, KMOD_LSHIFT, true},
      {"Shift+Insert (right)", SDL_SCANCODE_INSERT, KMOD_RSHIFT, true},
      {"Ctrl+V (left)", SDL_SCANCODE_V, KMOD_LCTRL, true},
      {"Ctrl+V (right)", SDL_SCANCODE_V, KMOD_RCTRL, true},
      {"Ctrl+Shift+V", SDL_SCANCODE_V, KMOD_LCTRL | KMOD_LSHIFT, true},
      {"V", SDL_SCANCODE_V, KMOD_NONE, false},
      {"Shift+V", SDL_SCANCODE_V, KMOD_LSHIFT, false},
      {"Alt+V", SDL_SCANCODE_V, KMOD_LALT, false},
      {"Insert", SDL_SCANCODE_INSERT, KMOD_NONE, false},
      {"Ctrl+Insert", SDL_SCANCODE_INSERT, KMOD_LCTRL, false},
      {"Shift+C", SDL_SCANCODE_C, KMOD_LSHIFT, false},
  };
  bring_up();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layer->clear_input();  // empties the cached text
    const std::string text = "clip " + std::to_string(++n);
    ASSERT_EQ(SDL_SetClipboardText(text.c_str()), 0) << SDL_GetError();
    key_down(c.key, c.mod);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), c.fetches ? text : "");
  }

  // A copy not yet handed to SDL goes first, so the paste sees it.
  ASSERT_EQ(SDL_SetClipboardText("older"), 0);
  ImGui::SetClipboardText("copied here");
  key_down(SDL_SCANCODE_V, KMOD_LCTRL);
  EXPECT_EQ(sdl_clipboard(), "copied here");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), "copied here");

  // SDL has nothing: the cache empties.
  ASSERT_EQ(SDL_SetClipboardText(""), 0);
  key_down(SDL_SCANCODE_INSERT, KMOD_RSHIFT);
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), "");
}

TEST_F(OverlayLayerTest, ACopyReachesSdlAtTheNextMainThreadCall) {
  struct Case {
    const char* name;
    std::function<void(OverlayLayerTest&)> call;
  };
  const Case cases[] = {
      {"begin_frame", [](OverlayLayerTest& t) { t.layer->begin_frame(); }},
      {"begin_frame while closed",
       [](OverlayLayerTest& t) {
         t.open = false;
         t.layer->begin_frame();
       }},
      {"clear_input", [](OverlayLayerTest& t) { t.layer->clear_input(); }},
      {"shutdown", [](OverlayLayerTest& t) { t.layer->shutdown(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open = true;
    bring_up();
    ASSERT_EQ(SDL_SetClipboardText("before"), 0);
    ImGui::SetClipboardText("first copy");
    ImGui::SetClipboardText("second copy");  // replaces the first, still not handed over
    EXPECT_EQ(sdl_clipboard(), "before");
    c.call(*this);
    EXPECT_EQ(sdl_clipboard(), "second copy");
    // Handed over once: a later call leaves the clipboard to others.
    ASSERT_EQ(SDL_SetClipboardText("someone else's"), 0);
    layer->begin_frame();
    EXPECT_EQ(sdl_clipboard(), "someone else's");
    layer->shutdown();
    make_layer();
  }
}

TEST_F(OverlayLayerTest, ClearingInputDropsAPendingFrameAndHeldKeys) {
  layer->begin_frame();
  key_down(SDL_SCANCODE_A, KMOD_NONE);
  EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_A]);
  layer->clear_input();
  EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_A]);
  // The frame begun before is gone: the presenter finds nothing new to build.
  EXPECT_FALSE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  EXPECT_EQ(ui_calls, 0);
}

TEST_F(OverlayLayerTest, ShutdownTwiceOrBeforeImGuiCameUpDoesNothing) {
  layer->shutdown();  // never up
  EXPECT_FALSE(layer->imgui_up());
  layer->begin_frame();
  ASSERT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  layer->shutdown();
  EXPECT_FALSE(layer->imgui_up());
  EXPECT_FALSE(layer->vulkan_up());
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  layer->shutdown();
  EXPECT_FALSE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  // Whatever the backend made is gone before Vulkan is: the layer at teardown sees
  // every object destroyed (validation reports leaks at vkDestroyDevice).
}

TEST_F(OverlayLayerTest, ASmallWindowIsDrawnOverTheImage) {
  Target target(VK_FORMAT_B8G8R8A8_UNORM, *work);
  layer->begin_frame();
  ASSERT_TRUE(layer->prepare_frame(VK_FORMAT_B8G8R8A8_UNORM, 3));
  std::vector<u8> pixels = target.draw(*layer, 1);
  // The image is BGRA: turn it into RGBA for the checks and the picture.
  for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  write_png(testing_support::scratch_root() / "overlay_window.png", kWidth, kHeight, pixels.data());

  auto at = [&](u32 x, u32 y) { return pixel_at(pixels, x, y); };
  // Outside the window the screens stay as they were.
  for (const auto [x, y] : {std::pair{5u, 5u}, std::pair{300u, 200u}, std::pair{260u, 60u}})
    EXPECT_EQ(std::memcmp(at(x, y), kClear, 4), 0) << x << "," << y;
  // The overlay's style: the title bar #C3B292, the body #FBF8F0 (opaque).
  auto near = [](const u8* p, u32 rgb) {
    return std::abs(p[0] - int(rgb >> 16)) <= 2 && std::abs(p[1] - int((rgb >> 8) & 0xFF)) <= 2 &&
           std::abs(p[2] - int(rgb & 0xFF)) <= 2;
  };
  const u8* title = at(200, 26);
  EXPECT_TRUE(near(title, 0xC3B292)) << "title " << int(title[0]) << "," << int(title[1]) << "," << int(title[2]);
  const u8* body = at(200, 110);
  EXPECT_TRUE(near(body, 0xFBF8F0)) << "body " << int(body[0]) << "," << int(body[1]) << "," << int(body[2]);
  // Text is drawn in its dark brown: dark pixels in the first line of the body.
  int dark = 0;
  for (u32 y = 62; y < 82; ++y)
    for (u32 x = 36; x < 100; ++x) dark += at(x, y)[0] < 140 && at(x, y)[1] < 120 && at(x, y)[2] < 100;
  EXPECT_GT(dark, 20);
}

TEST(OverlayVulkanResults, OnlyNegativeResultsFail) {
  EXPECT_NO_THROW(check_imgui_vk_result(VK_SUCCESS));
  EXPECT_NO_THROW(check_imgui_vk_result(VK_SUBOPTIMAL_KHR));
  EXPECT_NO_THROW(check_imgui_vk_result(VK_NOT_READY));
  struct Case {
    VkResult result;
    const char* text;
  };
  for (const Case c : {Case{VK_ERROR_OUT_OF_DEVICE_MEMORY, "Dear ImGui's Vulkan backend got VkResult -2"},
                       Case{VK_ERROR_DEVICE_LOST, "Dear ImGui's Vulkan backend got VkResult -4"},
                       Case{VK_ERROR_OUT_OF_DATE_KHR, "Dear ImGui's Vulkan backend got VkResult -1000001004"}}) {
    try {
      check_imgui_vk_result(c.result);
      ADD_FAILURE() << "no failure for " << c.text;
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), c.text);
    }
  }
}

TEST(OverlayFonts, TheFontFileAtThreeSizesElseTheBuiltInFont) {
  struct Case {
    std::filesystem::path file;
    bool used;
  };
  for (const Case& c : {Case{overlay_font_file(), true}, Case{"/nonexistent/Font.ttf", false}, Case{"", false},
                        Case{"/usr/share/fonts", false}}) {
    SCOPED_TRACE(c.file.string());
    ImFontAtlas atlas;
    EXPECT_EQ(add_overlay_fonts(atlas, c.file), c.used);
    ASSERT_TRUE(atlas.Build());
    ASSERT_EQ(atlas.Fonts.Size, 3);
    EXPECT_FLOAT_EQ(atlas.Fonts[0]->FontSize, 17.0f);
    EXPECT_FLOAT_EQ(atlas.Fonts[1]->FontSize, 17.0f * 1.3f);
    EXPECT_FLOAT_EQ(atlas.Fonts[2]->FontSize, 17.0f * 1.55f);
    // The built-in font names itself; a loaded one has the file's name.
    const std::string name = atlas.Fonts[0]->GetDebugName();
    EXPECT_EQ(name.find("DejaVuSans.ttf") != std::string::npos, c.used) << name;
  }
}

}  // namespace
}  // namespace mvale
