/*
 * Carries Dear ImGui from SDL events to recorded Vulkan commands. feed_event and begin_frame bring
 * the context up on first use and fill its input; begin_frame then sets frame_pending_, which
 * prepare_frame takes back when it builds a frame by running draw_ui_, and record_draw plays the
 * resulting draw data into the presenter's image. The Vulkan half lives apart from the ImGui
 * context: prepare_frame makes it on the first pending frame and makes it again when the image
 * format changes. These entry points and clear_input hold mutex_ throughout, while shutdown takes
 * no lock and so needs the presenter thread to have ended.
 */
#include "host_ui/imgui/overlay_layer.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/failure.h"
#include "gpu/gpu_fault.h"
#include "gpu/queue_lock.h"
#include "gpu/vulkan_context.h"
#include "host_ui/imgui/imgui_vulkan.h"
#include "host_ui/imgui/overlay_ui.h"
#include "host_ui/ui_scale.h"

namespace mvale {
namespace {

// The backend's pool holds the font texture's set and little else.
constexpr u32 kDescriptorPoolSize = 16;
constexpr u64 kFontUploadTimeoutMs = 10000;

// True for Shift+Insert and Ctrl+V with the modifier of either side; further modifiers don't
// matter, so Ctrl+Shift+V counts too. feed_event uses it to decide when the system clipboard has
// to be read.
bool paste_key(const SDL_Event& event) {
  // event.key is the active member of the SDL_Event union only for keyboard events, so the type is
  // tested before the key is looked at.
  if (event.type != SDL_KEYDOWN) return false;
  // Scancodes, as the SDL backend hands keys to ImGui: its paste shortcut is the key in
  // V's place whatever the layout.
  const SDL_Scancode key = event.key.keysym.scancode;
  const u16 mod = event.key.keysym.mod;
  return (key == SDL_SCANCODE_INSERT && (mod & (KMOD_LSHIFT | KMOD_RSHIFT)) != 0) ||
         (key == SDL_SCANCODE_V && (mod & (KMOD_LCTRL | KMOD_RCTRL)) != 0);
}

// The queue idles before the backend's pipelines, buffers and our render pass go:
// command buffers the presenter submitted may still use them.
void wait_for_queue() {
  // Vulkan wants no other thread using the device's queues during vkDeviceWaitIdle, so the lock is
  // held until the wait returns.
  QueueLock lock(QueueUser::presenter);
  vk_check(vkDeviceWaitIdle(vulkan_context().device), "vkDeviceWaitIdle (overlay)");
}

}  // namespace

// Vulkan's errors are negative; positive codes such as VK_TIMEOUT or VK_SUBOPTIMAL_KHR are
// statuses and pass.
void check_imgui_vk_result(VkResult result) {
  if (result < 0) fail("Dear ImGui's Vulkan backend got VkResult {}", static_cast<int>(result));
}

std::filesystem::path overlay_font_file() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

// The base size goes in first because ImGui takes the atlas's first font as its default; the
// headings follow at 17 * 1.3 = 22.1 and 17 * 1.55 = 26.35 pixels.
bool add_overlay_fonts(ImFontAtlas& atlas, const std::filesystem::path& ttf) {
  std::error_code error;
  // The overload with an error code doesn't throw for a missing or unreadable path; that, like a
  // directory, just selects the built-in font.
  const bool use_file =
      !ttf.empty() && std::filesystem::status(ttf, error).type() == std::filesystem::file_type::regular;
  auto add = [&](float size) {
    if (use_file) {
      atlas.AddFontFromFileTTF(ttf.c_str(), size);
    } else {
      // Without a size in the config ImGui would give its built-in font 13 pixels, and the
      // headings would be no larger than the text.
      ImFontConfig config;
      config.SizePixels = size;
      atlas.AddFontDefault(&config);
    }
  };
  add(kOverlayFontSize);
  for (float scale : kOverlayHeadingScales) add(kOverlayFontSize * scale);
  return use_file;
}

// Both callbacks run with mutex_ held, so neither may call back into a method that locks it.
// `wanted` is asked on both threads, by begin_frame and by prepare_frame; `draw_ui` runs only
// inside prepare_frame.
OverlayLayer::OverlayLayer(SDL_Window* window, std::function<void(float)> draw_ui, std::function<bool()> wanted)
    : window_(window), draw_ui_(std::move(draw_ui)), wanted_(std::move(wanted)) {}

// After shutdown_vulkan_backend the handles are null and the map is empty, so nothing is destroyed
// twice. What can be left is the result of a start that threw halfway, such as a render pass whose
// descriptor pool could not be made.
OverlayLayer::~OverlayLayer() {
  if (!vulkan_initialised()) return;
  destroy_framebuffers();
  const VkDevice device = vulkan_context().device;
  if (render_pass_ != VK_NULL_HANDLE) vkDestroyRenderPass(device, render_pass_, nullptr);
  if (descriptor_pool_ != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptor_pool_, nullptr);
}

// ImGui calls this while prepare_frame holds mutex_, so it must not lock. The pointer leads into
// clipboard_text_ and holds until feed_event or clear_input changes that string.
const char* OverlayLayer::get_clipboard_text(void* user) {
  return static_cast<OverlayLayer*>(user)->clipboard_text_.c_str();
}

// Runs under prepare_frame's lock as well. The text is copied since it belongs to ImGui, and a
// second copy before the next flush replaces the first.
void OverlayLayer::set_clipboard_text(void* user, const char* text) {
  static_cast<OverlayLayer*>(user)->pending_copy_ = std::string(text != nullptr ? text : "");
}

// Main thread only, with mutex_ held or the presenter ended. The optional tells "nothing copied"
// from a copy of an empty string, which still goes to SDL.
void OverlayLayer::flush_pending_copy() {
  if (!pending_copy_) return;
  SDL_SetClipboardText(pending_copy_->c_str());
  pending_copy_.reset();
}

// The context comes first, since the style, the fonts and the SDL backend all work on it.
// imgui_up_ is set last: when the backend fails, the context is gone again and the next feed_event
// or wanted begin_frame starts over.
void OverlayLayer::init() {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from writing its settings and log files into the working directory.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |=
      ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad | ImGuiConfigFlags_NoMouseCursorChange;

  // The scale is read once, when ImGui starts; prepare_frame hands it on to draw_ui_ as
  // FontGlobalScale. At a scale of 2 the 17 pixel font is drawn at 34.
  const float scale = ui_scale(SDL_GetWindowDisplayIndex(window_));
  apply_overlay_style(ImGui::GetStyle(), scale);
  // The fonts are made at the base size; the scale enlarges them as they are drawn.
  io.FontGlobalScale = scale;
  add_overlay_fonts(*io.Fonts, overlay_font_file());

  if (!ImGui_ImplSDL2_InitForVulkan(window_)) {
    ImGui::DestroyContext();
    fail("Dear ImGui's SDL2 backend did not start");
  }
  // The backend installs SDL's clipboard; ours keeps SDL to the main thread.
  io.ImeSetInputScreenPosFn = nullptr;
  io.GetClipboardTextFn = &OverlayLayer::get_clipboard_text;
  io.SetClipboardTextFn = &OverlayLayer::set_clipboard_text;
  io.ClipboardUserData = this;
  imgui_up_ = true;
}

// Events reach ImGui whether or not the overlay is wanted. For a paste key the clipboard is
// fetched before the event is passed on, so the text is already there when the presenter's next
// frame handles the shortcut.
void OverlayLayer::feed_event(const SDL_Event& event) {
  std::lock_guard lock(mutex_);
  if (!imgui_up_) init();
  if (paste_key(event)) {
    // A copy still waiting goes out first; otherwise a paste right after a copy would fetch the
    // older text.
    flush_pending_copy();
    char* text = SDL_GetClipboardText();
    // SDL allocates the returned string, so it is copied here and handed back with SDL_free.
    clipboard_text_ = text != nullptr ? text : "";
    SDL_free(text);
  }
  ImGui_ImplSDL2_ProcessEvent(&event);
}

// Collects the input for one frame and leaves the building to prepare_frame. While an earlier
// frame still waits, nothing is collected, so a main loop faster than the presenter makes no extra
// frames, and the SDL backend's time step spans the skipped calls.
void OverlayLayer::begin_frame(const PadNavigation* pads) {
  std::lock_guard lock(mutex_);
  // Ahead of the early return, so a copy made in the overlay's last frame still reaches SDL once
  // the overlay is hidden.
  flush_pending_copy();
  if (!wanted_() || frame_pending_) return;
  if (!imgui_up_) init();
  // The backend's own pad path opens SDL's first controller every frame and never
  // closes it; pads reach ImGui from the program instead.
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiConfigFlags flags = io.ConfigFlags;
  io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  ImGui_ImplSDL2_NewFrame();
  // The flag has to be back before prepare_frame calls ImGui::NewFrame, which takes pad navigation
  // only when both it and HasGamepad are set.
  io.ConfigFlags = flags;
  // The pointer where SDL's own motion events left it: the backend asks X for the global
  // position, which X11's SDL keeps cached until X reports raw motion, and synthetic input
  // (xdotool's) makes none.
  if (SDL_GetMouseFocus() == window_) {
    // SDL gives this position relative to the window with mouse focus, hence the test above;
    // without focus the backend's own value stands.
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
  if (pads != nullptr && pads->connected) {
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    std::copy(std::begin(pads->inputs), std::end(pads->inputs), std::begin(io.NavInputs));
  } else {
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
  }
  frame_pending_ = true;
}

// The result tells whether there is anything for record_draw to draw. With the format unchanged, a
// pending frame is built and otherwise the last one is offered again; with a new format the old
// backend goes down at once, but the new one waits for a pending frame, so the call returns false
// until begin_frame has run.
bool OverlayLayer::prepare_frame(VkFormat format, u32 image_count) {
  std::lock_guard lock(mutex_);
  if (!wanted_() || !imgui_up_) return false;
  if (vulkan_up_ && vulkan_format_ == static_cast<s32>(format)) {
    if (!frame_pending_) {
      // No new frame: the last one is drawn again.
      const ImDrawData* last = ImGui::GetDrawData();
      return last != nullptr && last->Valid && last->CmdListsCount > 0;
    }
    frame_pending_ = false;
  } else {
    // The render pass and the backend's pipeline are made for one image format and can't be used
    // with another.
    if (vulkan_up_) shutdown_vulkan_backend();
    if (!frame_pending_) return false;
    frame_pending_ = false;
    init_vulkan_backend(format, image_count);
  }

  // ImGui::NewFrame works from the display size and time step that begin_frame put into the io,
  // which is why each build uses up one pending frame. Between NewFrame and Render the draw data
  // is not valid; mutex_ keeps others from seeing that state.
  ImGui_ImplVulkan_NewFrame();
  ImGui::NewFrame();
  draw_ui_(ImGui::GetIO().FontGlobalScale);
  ImGui::Render();
  const ImDrawData* data = ImGui::GetDrawData();
  return data != nullptr && data->CmdListsCount > 0;
}

// Entry points come first, then the render pass and the pool, which ImGui_ImplVulkan_Init needs,
// and the fonts last, as their upload goes through the started backend.
void OverlayLayer::init_vulkan_backend(VkFormat format, u32 image_count) {
  const VulkanContext& vk = vulkan_context();
  if (!load_imgui_vulkan_functions(vk.instance)) fail("Dear ImGui's Vulkan backend did not start");

  const VkAttachmentDescription attachment{.format = format,
                                           .samples = VK_SAMPLE_COUNT_1_BIT,
                                           .loadOp = VK_ATTACHMENT_LOAD_OP_LOAD,
                                           .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
                                           .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                           .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                           .initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                           .finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference colour{.attachment = 0, .layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkSubpassDescription subpass{
      .pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS, .colorAttachmentCount = 1, .pColorAttachments = &colour};
  // The screens were drawn into the image just before: their writes come first.
  const VkSubpassDependency after_screens{
      .srcSubpass = VK_SUBPASS_EXTERNAL,
      .dstSubpass = 0,
      .srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
      .dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
      .srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
      .dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
  const VkRenderPassCreateInfo pass_info{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
                                         .attachmentCount = 1,
                                         .pAttachments = &attachment,
                                         .subpassCount = 1,
                                         .pSubpasses = &subpass,
                                         .dependencyCount = 1,
                                         .pDependencies = &after_screens};
  vk_check(vkCreateRenderPass(vk.device, &pass_info, nullptr, &render_pass_), "vkCreateRenderPass (overlay)");

  const VkDescriptorPoolSize pool_size{.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                       .descriptorCount = kDescriptorPoolSize};
  const VkDescriptorPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                             .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
                                             .maxSets = kDescriptorPoolSize,
                                             .poolSizeCount = 1,
                                             .pPoolSizes = &pool_size};
  vk_check(vkCreateDescriptorPool(vk.device, &pool_info, nullptr, &descriptor_pool_),
           "vkCreateDescriptorPool (overlay)");

  ImGui_ImplVulkan_InitInfo info{};
  info.Instance = vk.instance;
  info.PhysicalDevice = vk.physical_device;
  info.Device = vk.device;
  info.QueueFamily = vk.queue_family;
  info.Queue = vk.queue;
  info.DescriptorPool = descriptor_pool_;
  info.MinImageCount = 2;
  // The backend keeps a set of vertex buffers per image and needs at least two.
  info.ImageCount = image_count < 2 ? 2 : image_count;
  info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  info.CheckVkResultFn = &check_imgui_vk_result;
  if (!ImGui_ImplVulkan_Init(&info, render_pass_)) {
    // vulkan_up_ is still false here, so shutdown would not clean up. Both objects go now, and the
    // nulls keep the destructor from destroying them again.
    vkDestroyRenderPass(vk.device, render_pass_, nullptr);
    vkDestroyDescriptorPool(vk.device, descriptor_pool_, nullptr);
    render_pass_ = VK_NULL_HANDLE;
    descriptor_pool_ = VK_NULL_HANDLE;
    fail("Dear ImGui's Vulkan backend did not start");
  }
  // Set before the font upload: if that throws, shutdown or a format change still takes the
  // backend down.
  vulkan_up_ = true;
  vulkan_format_ = static_cast<s32>(format);
  vulkan_image_count_ = info.ImageCount;
  upload_fonts();
}

// Records the font texture's copy into a command buffer of its own, submits it and blocks until
// the GPU is done. prepare_frame's lock is held meanwhile, so the main thread's calls wait too.
void OverlayLayer::upload_fonts() {
  const VulkanContext& vk = vulkan_context();
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // Whatever happens, the upload's own objects go with the scope.
  struct Release {
    VkDevice device;
    // References, so the destructor sees handles made after this object; one that was never made
    // is still null and is skipped.
    VkCommandPool& pool;
    VkFence& fence;
    ~Release() {
      if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
      // Frees the command buffer along with its pool.
      if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
    }
  } release{vk.device, pool, fence};

  const VkCommandPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                          .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
                                          .queueFamilyIndex = vk.queue_family};
  vk_check(vkCreateCommandPool(vk.device, &pool_info, nullptr, &pool), "vkCreateCommandPool (overlay fonts)");
  const VkCommandBufferAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                          .commandPool = pool,
                                          .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                          .commandBufferCount = 1};
  vk_check(vkAllocateCommandBuffers(vk.device, &alloc, &commands), "vkAllocateCommandBuffers (overlay fonts)");
  const VkFenceCreateInfo fence_info{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  vk_check(vkCreateFence(vk.device, &fence_info, nullptr, &fence), "vkCreateFence (overlay fonts)");

  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  vk_check(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer (overlay fonts)");
  if (!ImGui_ImplVulkan_CreateFontsTexture(commands)) fail("Dear ImGui's Vulkan backend did not start");
  vk_check(vkEndCommandBuffer(commands), "vkEndCommandBuffer (overlay fonts)");
  const VkSubmitInfo submit{
      .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO, .commandBufferCount = 1, .pCommandBuffers = &commands};
  {
    // Only the submit needs the queue; the wait below runs without the lock, so others can submit
    // meanwhile.
    QueueLock lock(QueueUser::presenter);
    vk_check(vkQueueSubmit(vk.queue, 1, &submit, fence), "vkQueueSubmit (overlay fonts)");
  }
  wait_for_fence(fence, kFontUploadTimeoutMs, "overlay font upload");
  // The copy reads from the staging buffer until the fence signals, so this has to follow the
  // wait.
  ImGui_ImplVulkan_DestroyFontUploadObjects();
}

// Does no waiting of its own: the GPU must be done with the framebuffers when it is called.
void OverlayLayer::destroy_framebuffers() {
  for (const auto& [view, framebuffer] : framebuffers_)
    vkDestroyFramebuffer(vulkan_context().device, framebuffer, nullptr);
  framebuffers_.clear();
}

// Leaves the ImGui context and its input alone, so prepare_frame can start a backend for another
// format under the same UI state.
void OverlayLayer::shutdown_vulkan_backend() {
  vulkan_up_ = false;
  // After Vulkan went down there is nothing left to destroy.
  if (!vulkan_initialised()) {
    render_pass_ = VK_NULL_HANDLE;
    descriptor_pool_ = VK_NULL_HANDLE;
    framebuffers_.clear();
    return;
  }
  wait_for_queue();
  ImGui_ImplVulkan_Shutdown();
  destroy_framebuffers();
  const VkDevice device = vulkan_context().device;
  vkDestroyRenderPass(device, render_pass_, nullptr);
  vkDestroyDescriptorPool(device, descriptor_pool_, nullptr);
  // Null again, so the destructor finds nothing to destroy.
  render_pass_ = VK_NULL_HANDLE;
  descriptor_pool_ = VK_NULL_HANDLE;
}

// Follows a prepare_frame that returned true. `commands` must be recording outside a render pass,
// with the image in the colour attachment layout. begin_frame may run between the two calls: it
// never reaches ImGui::NewFrame, so the draw data stays as it was rendered.
void OverlayLayer::record_draw(VkCommandBuffer commands, VkImageView view, VkExtent2D extent,
                               u64 swap_chain_generation) {
  std::lock_guard lock(mutex_);
  if (!vulkan_up_) return;
  // A new swap chain: the old views, and so their framebuffers, are gone.
  if (swap_chain_generation != framebuffer_generation_) {
    // The map can't notice this by its keys, because Vulkan may give a new view the handle value
    // of a destroyed one.
    destroy_framebuffers();
    framebuffer_generation_ = swap_chain_generation;
  }
  // A view seen for the first time gets a null entry, filled below; a swap chain of three images
  // ends up with three framebuffers, each made once.
  VkFramebuffer& framebuffer = framebuffers_[view];
  if (framebuffer == VK_NULL_HANDLE) {
    const VkFramebufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
                                       .renderPass = render_pass_,
                                       .attachmentCount = 1,
                                       .pAttachments = &view,
                                       .width = extent.width,
                                       .height = extent.height,
                                       .layers = 1};
    const VkResult made = vkCreateFramebuffer(vulkan_context().device, &info, nullptr, &framebuffer);
    if (made != VK_SUCCESS) {
      // Keeps only finished framebuffers in the map, for destroy_framebuffers and
      // framebuffer_count.
      framebuffers_.erase(view);
      vk_fault(made, "vkCreateFramebuffer (overlay)");
    }
  }
  const VkRenderPassBeginInfo begin{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                    .renderPass = render_pass_,
                                    .framebuffer = framebuffer,
                                    .renderArea = {.offset = {0, 0}, .extent = extent}};
  vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
  ImGui_ImplVulkan_RenderDrawData(ImGui::GetDrawData(), commands);
  vkCmdEndRenderPass(commands);
}

// Makes ImGui forget held keys, buttons and pad inputs, so one whose release never reaches
// feed_event does not stay down. Dropping the pending frame lets the next begin_frame collect
// fresh input.
void OverlayLayer::clear_input() {
  std::lock_guard lock(mutex_);
  if (!imgui_up_) return;
  flush_pending_copy();
  clipboard_text_.clear();
  ImGuiIO& io = ImGui::GetIO();
  io.ClearInputKeys();
  io.ClearInputCharacters();
  // ImGui's value for "no mouse": it hovers nothing.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  for (bool& down : io.MouseDown) down = false;
  io.MouseWheel = 0.0f;
  io.MouseWheelH = 0.0f;
  for (float& input : io.NavInputs) input = 0.0f;
  frame_pending_ = false;
}

// Both backends keep their state in the ImGui context, so they go before it. The flush hands over
// a copy made in the last frame.
void OverlayLayer::shutdown() {
  if (!imgui_up_) return;
  flush_pending_copy();
  if (vulkan_up_) shutdown_vulkan_backend();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  frame_pending_ = false;
  imgui_up_ = false;
}

}  // namespace mvale
