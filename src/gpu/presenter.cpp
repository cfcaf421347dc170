/*
 * Draws the newest frame of the PresentRing into the attached windows and, on request, copies
 * frames or window images back to the CPU. A pass runs in tick: it takes a frame, keeps its slot
 * as the held one, serves screen captures and hands matching views to present_window, which
 * acquires an image, records, submits and presents. Each window submission signals the next value
 * of timeline_; a replaced slot returns to the ring once that counter reaches the value noted for
 * it. The ring is kept by reference, so it must outlive the presenter.
 */
#include "gpu/presenter.h"

#include <algorithm>
#include <utility>

#include "common/failure.h"
#include "common/system_info.h"
#include "gpu/gpu_fault.h"
#include "gpu/presenter_rules.h"
#include "gpu/queue_lock.h"
#include "gpu/vulkan_context.h"

namespace mvale {
namespace {

// Upper bound for one fence wait, 5 seconds; it is passed to wait_for_fence in milliseconds,
// unlike the acquire time-out below, which Vulkan takes in nanoseconds.
constexpr u64 kFenceTimeoutMs = 5000;
// 0.2 seconds. Running out is no error: present_window gives up on that window for this pass and a
// later pass tries again.
constexpr u64 kAcquireTimeoutNs = 200'000'000;
// 2 screens x 256 x 192 pixels x 4 bytes = 393216 = 0x60000. capture_screens splits its words by
// the same sizes, so the two must change together.
constexpr u64 kScreensBytes = 0x60000;  // both screens at scale 1, as the slot begins

// The include supplies the initialiser list, one 32-bit word per element, so std::size gives a
// word count and not a byte count.
constexpr u32 kPresentVertexWords[] = {
#include "shaders/present.vert.inc"
};
constexpr u32 kPresentFragmentWords[] = {
#include "shaders/present.frag.inc"
};

// Nanoseconds to milliseconds: a difference of 2,500,000 ns gives 2.5.
double ms_since(s64 start_ns) { return static_cast<double>(host_now_ns() - start_ns) / 1e6; }

// The command buffer must not be in use by the GPU when it is reset, so callers first wait for the
// fence of its last submission. The two names only label a failure of the matching call.
void begin_commands(VkCommandBuffer commands, const char* reset_name, const char* begin_name) {
  vk_check(vkResetCommandBuffer(commands, 0), reset_name);
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  vk_check(vkBeginCommandBuffer(commands, &begin), begin_name);
}

// Covers the one mip level and one layer that a swap chain image has here. The queue family fields
// are ignored because the image stays with one queue family and no ownership transfer takes place.
void image_barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                   VkAccessFlags2 dst_access) {
  const VkImageMemoryBarrier2 barrier{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2,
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
  const VkDependencyInfo dependency{
      .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO, .imageMemoryBarrierCount = 1, .pImageMemoryBarriers = &barrier};
  vkCmdPipelineBarrier2(commands, &dependency);
}

// A signalled fence tells the CPU that the copy has finished, but does not by itself make the
// written bytes visible to host reads. This barrier does that part, and the invalidate after the
// fence wait covers mapped memory that is not coherent.
void transfer_to_host_barrier(VkCommandBuffer commands) {
  const VkMemoryBarrier2 barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
                                 .srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT,
                                 .srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT,
                                 .dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT,
                                 .dstAccessMask = VK_ACCESS_2_HOST_READ_BIT};
  const VkDependencyInfo dependency{
      .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO, .memoryBarrierCount = 1, .pMemoryBarriers = &barrier};
  vkCmdPipelineBarrier2(commands, &dependency);
}

// The count is in words while codeSize is in bytes, hence the factor of 4. The caller owns the
// module and destroys it once the pipeline has been built.
VkShaderModule shader_module(const u32* words, size_t count, const char* name) {
  const VkShaderModuleCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, .codeSize = count * 4, .pCode = words};
  VkShaderModule module = VK_NULL_HANDLE;
  vk_check(vkCreateShaderModule(vulkan_context().device, &info, nullptr, &module), name);
  return module;
}

// With no type structure chained in, Vulkan makes a binary semaphore, the kind that swap chain
// acquire and present need; the timeline semaphore is made apart in the constructor.
VkSemaphore binary_semaphore(const char* name) {
  const VkSemaphoreCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  vk_check(vkCreateSemaphore(vulkan_context().device, &info, nullptr, &semaphore), name);
  return semaphore;
}

// Writes each handle straight into the caller's variable as it is made. If a later step throws,
// the earlier handles are already where release or release_window will find and destroy them.
void create_command_objects(VkCommandPool& pool, VkCommandBuffer& commands, VkFence& fence) {
  const VulkanContext& ctx = vulkan_context();
  // The reset flag is required because begin_commands resets the command buffer on its own and not
  // through its pool.
  const VkCommandPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                          .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
                                          .queueFamilyIndex = ctx.queue_family};
  vk_check(vkCreateCommandPool(ctx.device, &pool_info, nullptr, &pool), "vkCreateCommandPool (presenter)");
  const VkCommandBufferAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                          .commandPool = pool,
                                          .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                          .commandBufferCount = 1};
  vk_check(vkAllocateCommandBuffers(ctx.device, &alloc, &commands), "vkAllocateCommandBuffers (presenter)");
  // Starts signalled so that the first wait, made before anything was submitted with this fence,
  // returns at once instead of running into the time-out.
  const VkFenceCreateInfo fence_info{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
                                     .flags = VK_FENCE_CREATE_SIGNALED_BIT};
  vk_check(vkCreateFence(ctx.device, &fence_info, nullptr, &fence), "vkCreateFence (presenter)");
}

}  // namespace

// Builds what does not depend on a window: capture objects, descriptor sets, the pipeline layout,
// the timeline and the screens readback buffer. Pipelines come later, since they depend on the
// surface format.
Presenter::Presenter(PresentRing& ring) : ring_(ring) {
  if (!vulkan_initialised()) fail("the presenter needs Vulkan to be started first");
  const VulkanContext& ctx = vulkan_context();
  // A constructor that throws runs no destructor: what was made goes here.
  try {
    create_command_objects(capture_pool_, capture_commands_, capture_fence_);

    const VkDescriptorSetLayoutBinding binding{.binding = 0,
                                               .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                               .descriptorCount = 1,
                                               .stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT};
    const VkDescriptorSetLayoutCreateInfo set_info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, .bindingCount = 1, .pBindings = &binding};
    vk_check(vkCreateDescriptorSetLayout(ctx.device, &set_info, nullptr, &set_layout_),
             "vkCreateDescriptorSetLayout (presenter)");
    // One range shared by both stages. vkCmdPushConstants in record_window has to name the same
    // stages for these bytes, so a change here needs one there too.
    const VkPushConstantRange push{.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                                   .offset = 0,
                                   .size = sizeof(PresentPushConstants)};
    const VkPipelineLayoutCreateInfo layout_info{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                                 .setLayoutCount = 1,
                                                 .pSetLayouts = &set_layout_,
                                                 .pushConstantRangeCount = 1,
                                                 .pPushConstantRanges = &push};
    vk_check(vkCreatePipelineLayout(ctx.device, &layout_info, nullptr, &pipeline_layout_),
             "vkCreatePipelineLayout (presenter)");
    const VkDescriptorPoolSize pool_size{.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, .descriptorCount = kPresentSlots};
    const VkDescriptorPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                               .maxSets = kPresentSlots,
                                               .poolSizeCount = 1,
                                               .pPoolSizes = &pool_size};
    vk_check(vkCreateDescriptorPool(ctx.device, &pool_info, nullptr, &descriptor_pool_),
             "vkCreateDescriptorPool (presenter)");
    // The allocation reads one layout per set, so the same handle is repeated for all
    // kPresentSlots entries.
    VkDescriptorSetLayout layouts[kPresentSlots];
    std::fill(std::begin(layouts), std::end(layouts), set_layout_);
    const VkDescriptorSetAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                            .descriptorPool = descriptor_pool_,
                                            .descriptorSetCount = kPresentSlots,
                                            .pSetLayouts = layouts};
    vk_check(vkAllocateDescriptorSets(ctx.device, &alloc, sets_), "vkAllocateDescriptorSets (presenter)");
    // Set i points at the buffer of ring slot i for good, so record_window can pick a set by slot
    // number and never updates a descriptor while the GPU uses it. This relies on the ring keeping
    // its buffers for the presenter's lifetime.
    for (u32 i = 0; i < kPresentSlots; ++i) {
      const VkDescriptorBufferInfo buffer{.buffer = ring_.slot_buffer(i).buffer, .offset = 0, .range = VK_WHOLE_SIZE};
      const VkWriteDescriptorSet write{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                       .dstSet = sets_[i],
                                       .dstBinding = 0,
                                       .descriptorCount = 1,
                                       .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                       .pBufferInfo = &buffer};
      vkUpdateDescriptorSets(ctx.device, 1, &write, 0, nullptr);
    }

    // The counter starts at 0 and a timeline signal must raise it, so the values that submissions
    // signal have to be above 0 and keep growing.
    const VkSemaphoreTypeCreateInfo type{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                         .semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE,
                                         .initialValue = 0};
    const VkSemaphoreCreateInfo semaphore_info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = &type};
    vk_check(vkCreateSemaphore(ctx.device, &semaphore_info, nullptr, &timeline_),
             "vkCreateSemaphore (presenter timeline)");

    // Holds both screens at scale 1 whatever the ring's scale, because capture_screens copies just
    // that leading part of a slot.
    create_gpu_buffer(screens_readback_, kScreensBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback,
                      "presenter screens readback");
    pending_.reserve(8);
    windows_.reserve(4);
  } catch (...) {
    release();
    throw;
  }
}

// The GPU objects go first, while Vulkan may still be running. The callbacks are dropped
// afterwards, which also frees whatever they captured.
Presenter::~Presenter() {
  release();
  one_shot_capture = nullptr;
  per_frame_capture = nullptr;
  capture_predicate_ = nullptr;
  capture_consumer_ = nullptr;
  windows_.clear();
}

// Shared by the destructor and the constructor's failure path, so any handle may still be null and
// is tested before it is destroyed. If Vulkan is no longer running, the handles are only forgotten
// and no slot goes back to the ring.
void Presenter::release() {
  if (vulkan_initialised()) {
    const VulkanContext& ctx = vulkan_context();
    {
      // The lock covers just the wait. The destruction below depends on the idle queue, because
      // command buffers, semaphores and buffers must not be destroyed while submitted work uses
      // them.
      QueueLock lock(QueueUser::presenter);
      // Teardown goes on whatever the queue says.
      vkQueueWaitIdle(ctx.queue);
    }
    if (capture_fence_ != VK_NULL_HANDLE) vkDestroyFence(ctx.device, capture_fence_, nullptr);
    if (capture_pool_ != VK_NULL_HANDLE) vkDestroyCommandPool(ctx.device, capture_pool_, nullptr);
    // After the idle wait no submission reads these slots, so their timeline values need no check.
    // Releasing them before the wait would let the composer write into a slot that the GPU was
    // still reading.
    for (const PendingRelease& p : pending_) ring_.release(p.slot);
    if (held_) ring_.release(held_frame_.slot);
    for (std::unique_ptr<Window>& w : windows_) release_window(*w);
    if (timeline_ != VK_NULL_HANDLE) vkDestroySemaphore(ctx.device, timeline_, nullptr);
    destroy_gpu_buffer(screens_readback_);
    for (VkPipeline p : {bgra_pipeline_, rgba_pipeline_})
      if (p != VK_NULL_HANDLE) vkDestroyPipeline(ctx.device, p, nullptr);
    // Destroying the pool frees the sets in sets_ with it, so they are not freed one by one.
    if (descriptor_pool_ != VK_NULL_HANDLE) vkDestroyDescriptorPool(ctx.device, descriptor_pool_, nullptr);
    if (pipeline_layout_ != VK_NULL_HANDLE) vkDestroyPipelineLayout(ctx.device, pipeline_layout_, nullptr);
    if (set_layout_ != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(ctx.device, set_layout_, nullptr);
  }
  // Back to null, so that a second call finds nothing left to destroy.
  capture_fence_ = VK_NULL_HANDLE;
  capture_pool_ = VK_NULL_HANDLE;
  capture_commands_ = VK_NULL_HANDLE;
  pending_.clear();
  held_ = false;
  windows_.clear();
  timeline_ = VK_NULL_HANDLE;
  bgra_pipeline_ = rgba_pipeline_ = VK_NULL_HANDLE;
  descriptor_pool_ = VK_NULL_HANDLE;
  pipeline_layout_ = VK_NULL_HANDLE;
  set_layout_ = VK_NULL_HANDLE;
}

// The GPU must have finished with the window: release and detach_window wait for an idle queue
// first, and attach_window calls this only before anything was submitted. The surface is left
// alone, so it stays with whoever created it.
void Presenter::release_window(Window& w) {
  const VkDevice device = vulkan_context().device;
  // Views go before the swap chain because they refer to images that the swap chain owns; those
  // images are not destroyed individually.
  for (VkImageView view : w.views) vkDestroyImageView(device, view, nullptr);
  for (VkSemaphore s : w.render_done) vkDestroySemaphore(device, s, nullptr);
  if (w.swap_chain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, w.swap_chain, nullptr);
  destroy_gpu_buffer(w.readback);
  for (Frame& f : w.frames) {
    if (f.fence != VK_NULL_HANDLE) vkDestroyFence(device, f.fence, nullptr);
    if (f.acquired != VK_NULL_HANDLE) vkDestroySemaphore(device, f.acquired, nullptr);
    if (f.pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, f.pool, nullptr);
    // The command buffer was freed together with its pool, and the reset clears that stale handle
    // along with the others.
    f = Frame{};
  }
  w.views.clear();
  w.render_done.clear();
  w.images.clear();
  w.swap_chain = VK_NULL_HANDLE;
}

// Returns the cached pipeline or builds it on first use. There are two entries because a pipeline
// is tied to its attachment format; windows with the same format share one. Any format other than
// B8G8R8A8_UNORM gets the R8G8B8A8_UNORM pipeline.
VkPipeline Presenter::present_pipeline(VkFormat format) {
  const bool bgra = format == VK_FORMAT_B8G8R8A8_UNORM;
  // A reference to the member, so the create call below fills the cache directly.
  VkPipeline& cached = bgra ? bgra_pipeline_ : rgba_pipeline_;
  if (cached != VK_NULL_HANDLE) return cached;
  const VkFormat colour_format = bgra ? VK_FORMAT_B8G8R8A8_UNORM : VK_FORMAT_R8G8B8A8_UNORM;
  const VkDevice device = vulkan_context().device;
  const VkShaderModule vertex =
      shader_module(kPresentVertexWords, std::size(kPresentVertexWords), "present vertex shader");
  VkShaderModule fragment = VK_NULL_HANDLE;
  try {
    // The vertex module already exists at this point and nothing else owns it, so a failure here
    // has to destroy it before passing the exception on.
    fragment = shader_module(kPresentFragmentWords, std::size(kPresentFragmentWords), "present fragment shader");
  } catch (...) {
    vkDestroyShaderModule(device, vertex, nullptr);
    throw;
  }
  const VkPipelineShaderStageCreateInfo stages[2] = {{.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                                                      .stage = VK_SHADER_STAGE_VERTEX_BIT,
                                                      .module = vertex,
                                                      .pName = "main"},
                                                     {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                                                      .stage = VK_SHADER_STAGE_FRAGMENT_BIT,
                                                      .module = fragment,
                                                      .pName = "main"}};
  // Left empty: no vertex buffer is bound, and each draw is four vertices placed through push
  // constants.
  const VkPipelineVertexInputStateCreateInfo vertex_input{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  const VkPipelineInputAssemblyStateCreateInfo assembly{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
      .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
  // Only the counts are given. The rectangles are dynamic state set in record_window, so resizing
  // a window does not require a new pipeline.
  const VkPipelineViewportStateCreateInfo viewport{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, .viewportCount = 1, .scissorCount = 1};
  const VkPipelineRasterizationStateCreateInfo raster{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
      .polygonMode = VK_POLYGON_MODE_FILL,
      .cullMode = VK_CULL_MODE_NONE,
      .frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE,
      .lineWidth = 1.0f};
  const VkPipelineMultisampleStateCreateInfo multisample{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO, .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT};
  // Ordinary alpha blending over what is already drawn: a source alpha of 0.25 gives 0.25 x source
  // + 0.75 x destination. Draw order in record_window therefore decides what lies on top.
  const VkPipelineColorBlendAttachmentState blend_attachment{
      .blendEnable = VK_TRUE,
      .srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA,
      .dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      .colorBlendOp = VK_BLEND_OP_ADD,
      .srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE,
      .dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      .alphaBlendOp = VK_BLEND_OP_ADD,
      .colorWriteMask =
          VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT};
  const VkPipelineColorBlendStateCreateInfo blend{.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
                                                  .attachmentCount = 1,
                                                  .pAttachments = &blend_attachment};
  const VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  const VkPipelineDynamicStateCreateInfo dynamic{.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
                                                 .dynamicStateCount = 2,
                                                 .pDynamicStates = dynamic_states};
  // Stands in for a render pass object, as recording uses vkCmdBeginRendering. The format here
  // must equal that of the image view being drawn to.
  const VkPipelineRenderingCreateInfo rendering{.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO,
                                                .colorAttachmentCount = 1,
                                                .pColorAttachmentFormats = &colour_format};
  const VkGraphicsPipelineCreateInfo info{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                          .pNext = &rendering,
                                          .stageCount = 2,
                                          .pStages = stages,
                                          .pVertexInputState = &vertex_input,
                                          .pInputAssemblyState = &assembly,
                                          .pViewportState = &viewport,
                                          .pRasterizationState = &raster,
                                          .pMultisampleState = &multisample,
                                          .pColorBlendState = &blend,
                                          .pDynamicState = &dynamic,
                                          .layout = pipeline_layout_};
  const VkResult result = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &cached);
  // Modules are needed only while the pipeline is created. They go before vk_check, which may
  // throw and would otherwise leave them behind.
  vkDestroyShaderModule(device, vertex, nullptr);
  vkDestroyShaderModule(device, fragment, nullptr);
  // Keeps a failed handle out of the cache, so a later call builds again instead of returning it.
  if (result != VK_SUCCESS) cached = VK_NULL_HANDLE;
  vk_check(result, "vkCreateGraphicsPipelines (presenter)");
  return cached;
}

// Asks twice, first for the count and then for the entries. A surface that reports none reaches
// pick_surface_format as an empty list.
VkSurfaceFormatKHR Presenter::choose_surface_format(VkSurfaceKHR surface) {
  const VkPhysicalDevice device = vulkan_context().physical_device;
  u32 count = 0;
  vk_check(vkGetPhysicalDeviceSurfaceFormatsKHR(device, surface, &count, nullptr),
           "vkGetPhysicalDeviceSurfaceFormatsKHR");
  std::vector<VkSurfaceFormatKHR> formats(count);
  if (count != 0)
    vk_check(vkGetPhysicalDeviceSurfaceFormatsKHR(device, surface, &count, formats.data()),
             "vkGetPhysicalDeviceSurfaceFormatsKHR");
  // The second call may write fewer entries than the first announced; this drops the unused tail.
  formats.resize(count);
  return pick_surface_format(formats);
}

// Adds a window without a swap chain, which present_window creates on first use when the size is
// known. Returns the id that views and detach_window use; a failed attach uses up no id and leaves
// the list unchanged.
s32 Presenter::attach_window(VkSurfaceKHR surface) {
  const VulkanContext& ctx = vulkan_context();
  VkBool32 supported = VK_FALSE;
  vk_check(vkGetPhysicalDeviceSurfaceSupportKHR(ctx.physical_device, ctx.queue_family, surface, &supported),
           "vkGetPhysicalDeviceSurfaceSupportKHR");
  if (!supported) fail("the Vulkan queue cannot present to this window");
  auto w = std::make_unique<Window>();
  w->surface = surface;
  // Builds the pipeline now, so that the first presented frame usually finds it cached. It runs
  // before any other object of the window exists, so a throw here has nothing to undo.
  w->pipeline = present_pipeline(choose_surface_format(surface).format);
  try {
    for (Frame& f : w->frames) {
      create_command_objects(f.pool, f.commands, f.fence);
      f.acquired = binary_semaphore("vkCreateSemaphore (presenter)");
    }
  } catch (...) {
    release_window(*w);
    throw;
  }
  w->id = next_id_++;
  windows_.push_back(std::move(w));
  return windows_.back()->id;
}

// An id that is not attached is ignored. The wait for an idle queue must come before the objects
// are destroyed, since earlier frames may still be executing.
void Presenter::detach_window(s32 id) {
  const auto it =
      std::find_if(windows_.begin(), windows_.end(), [id](const std::unique_ptr<Window>& w) { return w->id == id; });
  if (it == windows_.end()) return;
  {
    QueueLock lock(QueueUser::other);
    vk_check(vkQueueWaitIdle(vulkan_context().queue), "vkQueueWaitIdle (presenter)");
  }
  release_window(**it);
  windows_.erase(it);
}

// Replaces the window's swap chain, its views and its per-image semaphores. Returns false if the
// surface changed again meanwhile; the window then has no swap chain, which makes the next
// present_window call come back here.
bool Presenter::create_swap_chain(Window& w, const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D extent,
                                  bool vsync) {
  const VulkanContext& ctx = vulkan_context();
  {
    // Done before the creation, because the old views and semaphores are destroyed right after it.
    // This stalls the queue for all windows, so it should stay limited to real changes.
    QueueLock lock(QueueUser::other);
    vk_check(vkQueueWaitIdle(ctx.queue), "vkQueueWaitIdle (presenter)");
  }
  const VkSurfaceFormatKHR format = choose_surface_format(w.surface);
  u32 count = 0;
  vk_check(vkGetPhysicalDeviceSurfacePresentModesKHR(ctx.physical_device, w.surface, &count, nullptr),
           "vkGetPhysicalDeviceSurfacePresentModesKHR");
  std::vector<VkPresentModeKHR> modes(count);
  if (count != 0)
    vk_check(vkGetPhysicalDeviceSurfacePresentModesKHR(ctx.physical_device, w.surface, &count, modes.data()),
             "vkGetPhysicalDeviceSurfacePresentModesKHR");
  modes.resize(count);
  if (modes.empty()) fail("the display has no presentation modes");
  const VkPresentModeKHR mode = choose_present_mode(modes, vsync);

  // Transfer-source usage must be requested when the swap chain is made, long before a capture is
  // asked for. Without it, present_window refuses a window capture.
  const bool readable =
      readback_when_offered && (capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
  // Passing the old swap chain retires it even when the creation fails, so it cannot be kept as a
  // fallback and is destroyed below in either case.
  const VkSwapchainCreateInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
      .surface = w.surface,
      .minImageCount = swap_chain_image_count(capabilities.minImageCount, capabilities.maxImageCount),
      .imageFormat = format.format,
      .imageColorSpace = format.colorSpace,
      .imageExtent = extent,
      .imageArrayLayers = 1,
      .imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (readable ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0u),
      .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .preTransform = capabilities.currentTransform,
      .compositeAlpha = lowest_composite_alpha(capabilities.supportedCompositeAlpha),
      .presentMode = mode,
      .clipped = VK_TRUE,
      .oldSwapchain = w.swap_chain};
  VkSwapchainKHR swap_chain = VK_NULL_HANDLE;
  const VkResult result = vkCreateSwapchainKHR(ctx.device, &info, nullptr, &swap_chain);
  // The old images go whatever the result: the queue is idle, nothing uses them.
  for (VkImageView view : w.views) vkDestroyImageView(ctx.device, view, nullptr);
  for (VkSemaphore s : w.render_done) vkDestroySemaphore(ctx.device, s, nullptr);
  if (w.swap_chain != VK_NULL_HANDLE) vkDestroySwapchainKHR(ctx.device, w.swap_chain, nullptr);
  w.views.clear();
  w.render_done.clear();
  w.images.clear();
  w.swap_chain = VK_NULL_HANDLE;
  if (result == VK_ERROR_OUT_OF_DATE_KHR) {
    ++counts_.out_of_date;
    return false;
  }
  vk_check(result, "vkCreateSwapchainKHR");

  // Stored before the remaining calls that can throw, so that release_window can still destroy it.
  w.swap_chain = swap_chain;
  w.readback_supported = readable;
  w.format = format.format;
  w.extent = extent;
  w.present_mode = mode;
  w.vsync = vsync;
  // The format may differ from the one seen when the window was attached, so the pipeline is
  // looked up again to match.
  w.pipeline = present_pipeline(format.format);
  u32 images = 0;
  vk_check(vkGetSwapchainImagesKHR(ctx.device, swap_chain, &images, nullptr), "vkGetSwapchainImagesKHR");
  w.images.resize(images);
  vk_check(vkGetSwapchainImagesKHR(ctx.device, swap_chain, &images, w.images.data()), "vkGetSwapchainImagesKHR");
  w.images.resize(images);
  for (VkImage image : w.images) {
    const VkImageViewCreateInfo view_info{.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                          .image = image,
                                          .viewType = VK_IMAGE_VIEW_TYPE_2D,
                                          .format = format.format,
                                          .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    VkImageView view = VK_NULL_HANDLE;
    vk_check(vkCreateImageView(ctx.device, &view_info, nullptr, &view), "vkCreateImageView (swap chain)");
    w.views.push_back(view);
    // One semaphore per image and not per frame: the presentation may still be waiting on it after
    // the frame's fence has signalled, and it is free again only once the same image has been
    // acquired anew.
    w.render_done.push_back(binary_semaphore("vkCreateSemaphore (render done)"));
  }
  w.needs_recreate = false;
  ++counts_.swapchains;
  // One counter for all windows. record_window hands it to the overlay beside the image view, so
  // the value changes whenever views were replaced.
  ++generation_;
  counts_.present_mode = present_mode_text(mode);
  counts_.width = extent.width;
  counts_.height = extent.height;
  return true;
}

// Gives back the slots whose last possible reader has finished, without blocking. With an entry
// noted at value 7, a counter of 6 keeps the slot and a counter of 7 or more releases it.
void Presenter::release_finished_slots() {
  if (pending_.empty()) return;
  u64 reached = 0;
  vk_check(vkGetSemaphoreCounterValue(vulkan_context().device, timeline_, &reached), "vkGetSemaphoreCounterValue");
  std::erase_if(pending_, [&](const PendingRelease& p) {
    if (p.value > reached) return false;
    ring_.release(p.slot);
    return true;
  });
}

// Both must be set for a capture to happen: present_window first asks the predicate with the frame
// number and window id, then hands the pixels to the consumer.
void Presenter::set_window_capture(WindowCapturePredicate predicate, WindowCaptureConsumer consumer) {
  capture_predicate_ = std::move(predicate);
  capture_consumer_ = std::move(consumer);
}

// Copies the snapshot and not counts_, which a pass changes without taking the lock. A caller may
// therefore see numbers from the last finished pass.
PresenterStats Presenter::stats() {
  std::lock_guard lock(stats_mutex_);
  return snapshot_;
}

void Presenter::refresh_snapshot() {
  std::lock_guard lock(stats_mutex_);
  snapshot_ = counts_;
}

// One pass: free finished slots, wait up to wait_ms for a new frame, capture, then draw. The
// result is written to the caller's object, which is cleared first and also returned.
TickResult& Presenter::tick(TickResult& out, const std::vector<WindowView>& views, u32 wait_ms, bool redraw) {
  const s64 start = host_now_ns();
  out = TickResult{};
  ++counts_.passes;
  release_finished_slots();

  PresentFrame frame{};
  // On a time-out or a closed ring the held frame simply stays, and a redraw can show it again.
  if (ring_.take_newest(frame, wait_ms)) {
    // The slot shown so far may still be read by the last submission.
    if (held_) pending_.push_back({held_frame_.slot, timeline_value_});
    // The slot stays held until a newer frame replaces it, since redraws, late one-shot captures
    // and other windows read it again.
    held_ = true;
    held_frame_ = frame;
    out.new_frame = true;
    out.frame = frame.frame;
    ++counts_.frames_taken;
  }

  // A new frame is copied once even if both callbacks are set, for example one copy with a
  // one-shot request and a per-frame callback installed. With neither set nothing is copied.
  if (out.new_frame) {
    if (one_shot_capture)
      capture_screens(static_cast<bool>(per_frame_capture));
    else if (per_frame_capture)
      capture_screens(true);
  } else if (held_ && one_shot_capture) {
    // No new frame came, so the request is served from the frame already held, and the per-frame
    // callback is not called a second time for it. With no held frame the request stays installed
    // until one arrives.
    capture_screens(false);
  }

  // Draws only if there is something to show and a reason to show it. A held frame with neither a
  // new frame nor a redraw ends here, and since only the pass count has changed, just that field
  // is copied.
  if (!(held_ || present_without_frames) || !(out.new_frame || redraw)) {
    std::lock_guard lock(stats_mutex_);
    snapshot_.passes = counts_.passes;
    return out;
  }

  // A view that names an unknown window is skipped. One whose window could not be presented is not
  // counted, and the remaining views still get their turn.
  for (const WindowView& view : views) {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [&](const std::unique_ptr<Window>& w) { return w->id == view.window; });
    if (it != windows_.end() && present_window(**it, view, out.new_frame)) ++out.windows_presented;
  }
  counts_.presented += static_cast<u64>(out.windows_presented);
  if (!out.new_frame) ++counts_.redraws;

  // The clock started before the wait for a frame, so this time includes waiting for the composer
  // as well as the drawing.
  const double ms = ms_since(start);
  counts_.pass_ms_total += ms;
  counts_.pass_ms_max = std::max(counts_.pass_ms_max, ms);
  refresh_snapshot();
  return out;
}

// Returns true once the work has been submitted, even if the presentation then reports an outdated
// swap chain. False means that nothing was submitted and a later pass may try again.
bool Presenter::present_window(Window& w, const WindowView& view, bool new_frame) {
  if (view.pixel_width <= 0 || view.pixel_height <= 0) return false;
  const VulkanContext& ctx = vulkan_context();
  VkSurfaceCapabilitiesKHR capabilities{};
  vk_check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(ctx.physical_device, w.surface, &capabilities),
           "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  const VkExtent2D extent = swap_chain_extent(capabilities, view.pixel_width, view.pixel_height);
  // A surface can report a zero size, as a minimised window does on some platforms, and a swap
  // chain cannot be created with that extent.
  if (extent.width == 0 || extent.height == 0) return false;
  // The vsync choice is fixed in the swap chain through its present mode, so a change of it needs
  // a new swap chain just as a change of size does.
  if (w.needs_recreate || w.swap_chain == VK_NULL_HANDLE || w.vsync != view.vsync || w.extent.width != extent.width ||
      w.extent.height != extent.height) {
    if (!create_swap_chain(w, capabilities, extent, view.vsync)) return false;
  }

  Frame& f = w.frames[w.current];
  // The frame's command buffer and acquire semaphore are about to be reused. The fence shows that
  // the earlier submission has executed, and with it the wait that consumed the semaphore's
  // signal.
  wait_for_fence(f.fence, kFenceTimeoutMs, "the presenter's earlier frame");

  // Whether this pass reads the window back is settled before an image is taken, so
  // that a refusal leaves no acquired image and no reset fence behind.
  const bool capture_pass = (new_frame || present_without_frames) && capture_predicate_ && capture_consumer_;
  // Without ring frames there may be no held frame number, so the pass count identifies the
  // capture instead.
  const u64 capture_frame = present_without_frames ? counts_.passes : held_frame_.frame;
  const bool capture = capture_pass && capture_predicate_(capture_frame, w.id);
  if (capture && !w.readback_supported) fail("the window's swap chain does not support screen capture");

  u32 image = 0;
  const VkResult acquired =
      vkAcquireNextImageKHR(ctx.device, w.swap_chain, kAcquireTimeoutNs, f.acquired, VK_NULL_HANDLE, &image);
  // No image was acquired. The fence has not been reset and w.current has not moved, so the next
  // attempt can use the same frame objects.
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    w.needs_recreate = true;
    ++counts_.out_of_date;
    return false;
  }
  if (acquired == VK_NOT_READY || acquired == VK_TIMEOUT) return false;
  // A suboptimal result still delivers an image and signals the semaphore, so this frame is drawn
  // and presented and the swap chain is replaced on the next pass.
  if (acquired == VK_SUBOPTIMAL_KHR)
    w.needs_recreate = true;
  else
    vk_check(acquired, "vkAcquireNextImageKHR");

  // Alternates between frame 0 and frame 1. The reference f keeps naming the frame chosen above,
  // so the rest of the method is unaffected.
  w.current ^= 1;
  // Reset only now that an image is in hand. Had it been done before one of the early returns, no
  // submission would signal the fence and the next wait on it would time out.
  vk_check(vkResetFences(ctx.device, 1, &f.fence), "vkResetFences (presenter)");
  // The waits above may have let the GPU pass more timeline values, so slots are returned here
  // without delaying them until the next pass.
  release_finished_slots();

  // The overlay is prepared only for the main view. If prepare_frame returns false, record_window
  // leaves out the overlay drawing too.
  const bool draw_overlay =
      view.main && overlay != nullptr && overlay->prepare_frame(w.format, static_cast<u32>(w.images.size()));
  if (capture)
    create_gpu_buffer(w.readback, u64{w.extent.width} * w.extent.height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                      GpuMemory::readback, "window readback");

  // The readback buffer has to exist by now, because a capture records the copy into it.
  record_window(w, f, image, view, draw_overlay, capture);

  // The acquire semaphore holds back colour output until the image is available; the ring's value
  // holds back the shader's reads until the composer has written the slot. The ring entry comes
  // second so that the count can leave it out.
  const VkSemaphoreSubmitInfo waits[2] = {{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                           .semaphore = f.acquired,
                                           .stageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT},
                                          {.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                           .semaphore = ring_.timeline(),
                                           .value = held_frame_.timeline_value,
                                           .stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT}};
  // Stored in timeline_value_ only after the submit succeeded. A failed submit would otherwise
  // leave a value that is never signalled, and slots noted with it would not return to the ring.
  const u64 signal_value = timeline_value_ + 1;
  const VkSemaphoreSubmitInfo signals[2] = {{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                             .semaphore = w.render_done[image],
                                             .stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT},
                                            {.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                             .semaphore = timeline_,
                                             .value = signal_value,
                                             .stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT}};
  const VkCommandBufferSubmitInfo command{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO,
                                          .commandBuffer = f.commands};
  const VkSubmitInfo2 submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2,
                             // Without a held frame there is no ring value to wait for.
                             .waitSemaphoreInfoCount = held_ ? 2u : 1u,
                             .pWaitSemaphoreInfos = waits,
                             .commandBufferInfoCount = 1,
                             .pCommandBufferInfos = &command,
                             .signalSemaphoreInfoCount = 2,
                             .pSignalSemaphoreInfos = signals};
  const VkPresentInfoKHR present{.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
                                 .waitSemaphoreCount = 1,
                                 .pWaitSemaphores = &w.render_done[image],
                                 .swapchainCount = 1,
                                 .pSwapchains = &w.swap_chain,
                                 .pImageIndices = &image};
  VkResult presented = VK_SUCCESS;
  {
    // Vulkan requires that a queue is used by one thread at a time, so submit and present both run
    // under the lock. The submit comes first because the present waits for the semaphore that it
    // signals.
    QueueLock lock(QueueUser::presenter);
    vk_check(vkQueueSubmit2(ctx.queue, 1, &submit, f.fence), "vkQueueSubmit2 (presenter)");
    timeline_value_ = signal_value;
    const s64 present_start = host_now_ns();
    presented = vkQueuePresentKHR(ctx.queue, &present);
    const double ms = ms_since(present_start);
    counts_.present_ms_total += ms;
    counts_.present_ms_max = std::max(counts_.present_ms_max, ms);
  }
  // Both results mean the swap chain no longer fits the surface. The submission itself went
  // through, so a requested capture below is still completed.
  if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) {
    w.needs_recreate = true;
    ++counts_.out_of_date;
  } else {
    vk_check(presented, "vkQueuePresentKHR");
  }

  if (capture) {
    // Blocks the pass until the copy is done, so a captured frame costs a full GPU round trip.
    wait_for_fence(f.fence, kFenceTimeoutMs, "the presenter's readback");
    vk_check(ctx.allocator->invalidate(w.readback.allocation, 0, w.readback.size), "vmaInvalidateAllocation");
    WindowCapture shot;
    shot.width = static_cast<s32>(w.extent.width);
    shot.height = static_cast<s32>(w.extent.height);
    const size_t count = size_t{w.extent.width} * w.extent.height;
    const u32* words = static_cast<const u32*>(w.readback.mapped);
    shot.pixels.assign(words, words + count);
    const bool swap = w.format == VK_FORMAT_B8G8R8A8_UNORM;
    // Turns BGRA words into RGBA order and makes them opaque. For 0x80112233 the middle byte 0x22
    // stays, 0x33 and 0x11 trade places, and the top byte becomes 0xFF, giving 0xFF332211. For the
    // other format only the top byte changes.
    for (u32& p : shot.pixels) {
      if (swap) p = (p & 0x0000FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
      p |= 0xFF000000u;
    }
    // The pixels were copied into the shot, so the mapped memory is no longer needed when the
    // consumer runs.
    destroy_gpu_buffer(w.readback);
    capture_consumer_(capture_frame, w.id, std::move(shot));
  }
  return true;
}

// Records the whole window image in order: clear, screens, cursor, badges, overlay, then the
// optional copy. The image ends in the present layout on both paths, as vkQueuePresentKHR
// requires.
void Presenter::record_window(Window& w, const Frame& f, u32 image, const WindowView& view, bool draw_overlay,
                              bool capture) {
  const VkCommandBuffer cb = f.commands;
  begin_commands(cb, "vkResetCommandBuffer (presenter)", "vkBeginCommandBuffer (presenter)");
  // The undefined old layout discards the previous contents, which the clear replaces anyway. The
  // source stage equals the wait stage of the acquire semaphore, so the layout change cannot start
  // before the image is available.
  image_barrier(cb, w.images[image], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, 0, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
  VkClearValue clear{};
  for (int i = 0; i < 4; ++i) clear.color.float32[i] = view.clear_colour[i];
  const VkRenderingAttachmentInfo attachment{.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO,
                                             .imageView = w.views[image],
                                             .imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                             .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
                                             .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
                                             .clearValue = clear};
  const VkRenderingInfo rendering{.sType = VK_STRUCTURE_TYPE_RENDERING_INFO,
                                  .renderArea = {{0, 0}, w.extent},
                                  .layerCount = 1,
                                  .colorAttachmentCount = 1,
                                  .pColorAttachments = &attachment};
  vkCmdBeginRendering(cb, &rendering);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, w.pipeline);
  const VkViewport viewport{0, 0, static_cast<float>(w.extent.width), static_cast<float>(w.extent.height), 0, 1};
  vkCmdSetViewport(cb, 0, 1, &viewport);
  const VkRect2D scissor{{0, 0}, w.extent};
  vkCmdSetScissor(cb, 0, 1, &scissor);
  // The shader declares the slot buffer, so a set is bound even when no frame is held
  // (nothing then reads it).
  const VkDescriptorSet set = sets_[held_ ? held_frame_.slot : 0];
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 1, &set, 0, nullptr);
  // Push constants are recorded along with the commands, so each draw keeps its own values
  // although the same range is overwritten. Four vertices of a triangle strip form one quad.
  auto draw = [&](const PresentPushConstants& push) {
    vkCmdPushConstants(cb, pipeline_layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push),
                       &push);
    vkCmdDraw(cb, 4, 1, 0, 0);
  };
  if (held_) {
    // The index doubles as the screen number given to the shader, 0 for top and 1 for bottom.
    // Hidden screens are skipped, and the held frame's own scale is used because the composer's
    // scale may have changed since.
    const ScreenPlacement* screens[2] = {&view.layout.top, &view.layout.bottom};
    for (u32 s = 0; s < 2; ++s)
      if (screens[s]->visible) draw(screen_push_constants(*screens[s], w.extent, view.filter, held_frame_.scale, s));
  }
  // Drawn after the screens so that it blends on top of them. It needs no held frame, and neither
  // do the badges.
  if (view.cursor_shown)
    draw(shape_push_constants(w.extent, view.cursor_x, view.cursor_y, kMarkerHalfSize,
                              static_cast<float>(view.cursor_kind)));
  for (const Badge& badge : status_badges(view.mic_state, view.blowing, w.extent.width))
    draw(shape_push_constants(w.extent, badge.x, kBadgeY, kBadgeHalfSize, badge.style));
  vkCmdEndRendering(cb);
  // Called outside the rendering block, with the image still in the colour attachment layout; it
  // must come before the barriers below move the image out of it.
  if (draw_overlay) overlay->record_draw(cb, w.views[image], w.extent, generation_);

  if (!capture) {
    image_barrier(cb, w.images[image], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                  VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, 0);
  } else {
    image_barrier(cb, w.images[image], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                  VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    // A row length of 0 means tightly packed rows, which matches the buffer of width x height x 4
    // bytes and the plain word copy in present_window.
    const VkBufferImageCopy region{.bufferOffset = 0,
                                   .bufferRowLength = 0,
                                   .bufferImageHeight = 0,
                                   .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                   .imageOffset = {0, 0, 0},
                                   .imageExtent = {w.extent.width, w.extent.height, 1}};
    vkCmdCopyImageToBuffer(cb, w.images[image], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, w.readback.buffer, 1, &region);
    image_barrier(cb, w.images[image], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                  VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT,
                  0);
    // Recorded after the copy, so that the CPU may read the buffer once the fence has signalled.
    transfer_to_host_barrier(cb);
  }
  vk_check(vkEndCommandBuffer(cb), "vkEndCommandBuffer (presenter)");
}

// Copies the held frame's two scale 1 screens to the CPU and runs the callbacks before returning.
// The fence wait ends the GPU's read of the slot here, so this submission needs no timeline value
// and does not delay the slot's release.
void Presenter::capture_screens(bool call_per_frame) {
  const VulkanContext& ctx = vulkan_context();
  begin_commands(capture_commands_, "vkResetCommandBuffer (screens)", "vkBeginCommandBuffer (screens)");
  const VkBufferCopy copy{.srcOffset = 0, .dstOffset = 0, .size = kScreensBytes};
  vkCmdCopyBuffer(capture_commands_, held_frame_.buffer, screens_readback_.buffer, 1, &copy);
  transfer_to_host_barrier(capture_commands_);
  vk_check(vkEndCommandBuffer(capture_commands_), "vkEndCommandBuffer (screens)");
  vk_check(vkResetFences(ctx.device, 1, &capture_fence_), "vkResetFences (screens)");
  // Waits for the composer's work on this slot; take_newest only says that the frame was
  // published, not that the GPU has finished writing it.
  const VkSemaphoreSubmitInfo wait{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                   .semaphore = ring_.timeline(),
                                   .value = held_frame_.timeline_value,
                                   .stageMask = VK_PIPELINE_STAGE_2_COPY_BIT};
  const VkCommandBufferSubmitInfo command{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO,
                                          .commandBuffer = capture_commands_};
  const VkSubmitInfo2 submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2,
                             .waitSemaphoreInfoCount = 1,
                             .pWaitSemaphoreInfos = &wait,
                             .commandBufferInfoCount = 1,
                             .pCommandBufferInfos = &command};
  {
    QueueLock lock(QueueUser::presenter);
    vk_check(vkQueueSubmit2(ctx.queue, 1, &submit, capture_fence_), "vkQueueSubmit2 (screens)");
  }
  wait_for_fence(capture_fence_, kFenceTimeoutMs, "screen capture");
  vk_check(ctx.allocator->invalidate(screens_readback_.allocation, 0, kScreensBytes), "vmaInvalidateAllocation");

  // 256 x 192 = 49152 words per screen: the top screen is words 0 to 49151 and the bottom one
  // 49152 to 98303, which together fill kScreensBytes.
  constexpr size_t kWords = size_t{256} * 192;
  const u32* words = static_cast<const u32*>(screens_readback_.mapped);
  ScreenCapture capture;
  capture.top.assign(words, words + kWords);
  capture.bottom.assign(words + kWords, words + 2 * kWords);
  capture.frame = held_frame_.frame;
  // Runs before the one-shot callback, because that one receives the capture by move and may leave
  // its pixel vectors empty.
  if (call_per_frame) per_frame_capture(capture);
  if (one_shot_capture) {
    // Moved out first, so that the callback may install the next one.
    OneShotScreenCapture callback = std::move(one_shot_capture);
    // Moving out does not promise an empty source, so the member is cleared explicitly. Doing it
    // after the call would erase a request that the callback had just installed.
    one_shot_capture = nullptr;
    callback(std::move(capture));
  }
}

}  // namespace mvale
