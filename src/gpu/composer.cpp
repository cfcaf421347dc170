// The composer's frame: the frame input checked and staged, the changed VRAM pages
// gathered into copy regions, the passes recorded into one command buffer, the
// submission, the read-back of a finished frame, and the statistics.
#include "gpu/composer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <format>

#include "common/failure.h"
#include "gpu/gpu_fault.h"
#include "gpu/queue_lock.h"
#include "gpu/vulkan_context.h"
#include "video/frame_rules.h"

namespace mvale {
namespace {

// Applies to the fence waits and to acquiring a slot from the ring.
constexpr u64 kTimeoutMs = 10000;
constexpr u32 kPageBytes = 0x1000;
constexpr u32 kPageMapBytes = 1280;
constexpr u32 kVersionBytes = 2048;
// Bounds the memory of the timing samples: the constructor reserves this many and append_limited
// stops there, while the running sums keep counting.
constexpr std::size_t kTimeListCapacity = 65536;
constexpr u32 kBufferUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// Bindings by name.
enum Binding : u32 {
  // The values serve as binding numbers and as indices into buffers_, kBufferNames and the size
  // table in create_buffers, so all four must keep one order. clear_buffers also relies on the
  // range from kVramMirror to kFifo being unbroken.
  kVramMirror = 0,
  kVersions = 1,
  kLineRegisters = 2,
  kPageMaps = 3,
  kLineVersions = 4,
  kOutputPixels = 5,
  kSpritePixels = 6,
  kProblemFlags = 7,
  kFifo = 8,
  kColourPlane = 9,
  kDepthPlane = 10,
  kAttributePlane = 11,
  kImage3dLarge = 12,
  kPolygonList = 13,
  kRegisters3d = 14,
  kImage3d = 15,
  kUpscaleInfo = 16,
  kScreensLarge = 17,
};

constexpr const char* kBufferNames[kComposerBindings] = {
    "VRAM mirror",
    "palette and OAM versions",
    "line registers",
    "VRAM page maps",
    "line versions",
    "output pixels",
    "sprite pixels",
    "problem flags",
    "main memory display FIFO data",
    "3D colour plane",
    "3D depth plane",
    "3D attribute plane",
    "3D image at the internal resolution",
    "3D polygon list",
    "3D registers",
    "3D image",
    "upscale information",
    "screens at the internal resolution",
};

// A requested scale of 0 becomes 1, and one above the limit becomes the limit.
u32 held_scale(u32 value, u32 largest) { return std::clamp<u32>(value, 1, largest); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void append_limited(std::vector<double>& list, double value) {
  // Capacity is the limit here, so adding a sample never reallocates during a frame. It depends on
  // the reserve in the constructor; a list without capacity records nothing.
  if (list.size() < list.capacity()) list.push_back(value);
}

double quantile(const std::vector<double>& list, double q) {
  if (list.empty()) return 0;
  std::vector<double> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  // Takes a sample without interpolation: four samples with q 0.5 give index 2, the upper of the
  // middle pair. With q 1 the index would be 4 and is held to 3, the largest sample.
  const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(static_cast<double>(sorted.size()) * q));
  return sorted[at];
}

void barrier(VkCommandBuffer commands) {
  // A full barrier from any earlier write to any later access. The passes hand data to one another
  // through shared storage buffers, so without it a pass could read what the previous copy or
  // dispatch has not finished writing.
  const VkMemoryBarrier2 memory{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
                                .srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                                .srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                                .dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                                .dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT};
  const VkDependencyInfo dependency{
      .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO, .memoryBarrierCount = 1, .pMemoryBarriers = &memory};
  vkCmdPipelineBarrier2(commands, &dependency);
}

void host_read_barrier(VkCommandBuffer commands) {
  // Makes the copies into a readback buffer visible to the CPU. The fence wait alone tells that
  // the work is done, not that its writes have been made available to host reads.
  const VkMemoryBarrier2 memory{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
                                .srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                                .srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT,
                                .dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT,
                                .dstAccessMask = VK_ACCESS_2_HOST_READ_BIT};
  const VkDependencyInfo dependency{
      .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO, .memoryBarrierCount = 1, .pMemoryBarriers = &memory};
  vkCmdPipelineBarrier2(commands, &dependency);
}

void copy(VkCommandBuffer commands, const GpuBuffer& from, u64 from_offset, const GpuBuffer& to, u64 to_offset,
          u64 size) {
  // Vulkan does not allow a copy region of size 0. Returning here lets callers pass computed
  // sizes, such as the bytes of an already uploaded polygon list.
  if (size == 0) return;
  const VkBufferCopy region{.srcOffset = from_offset, .dstOffset = to_offset, .size = size};
  vkCmdCopyBuffer(commands, from.buffer, to.buffer, 1, &region);
}

void begin_one_submission(VkCommandBuffer commands) {
  // The command buffer must no longer be in use by the GPU: callers wait for its fence before they
  // come here again.
  vk_check(vkResetCommandBuffer(commands, 0), "vkResetCommandBuffer");
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  vk_check(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");
}

u32 capture_height(u32 dispcapcnt) {
  // Bits 20-21 choose the captured height: 0 and 2 give 128 lines, 1 gives 64 and 3 gives 192. The
  // widths are not considered.
  const u32 size = (dispcapcnt >> 20) & 3;
  return size == 1 ? 64 : size == 3 ? 192 : 128;
}

// A plane has two columns and two rows more than the scaled screen, at 8 bytes a pixel. Scale 1
// needs 258 * 194 * 8 = 400416 bytes.
u64 plane_bytes(u32 s) { return u64{256 * s + 2} * (192 * s + 2) * 8; }

}  // namespace

void fill_3d_registers(const RenderRegisters& r, u32 polygon_count, u32 out[96]) {
  // The layout in words is: 0-7 single values, 8-15 edge colours, 16-49 fog densities, 50-81 toon
  // colours. Words 82-95 stay zero.
  std::fill_n(out, 96, 0u);
  out[0] = r.disp3dcnt;
  // With the alpha test off (bit 2 of DISP3DCNT) the reference is passed as 0, whatever the
  // register holds.
  out[1] = (r.disp3dcnt & 4) != 0 ? r.alpha_test_ref : 0;
  out[2] = r.clear_color;
  out[3] = (r.clear_depth & 0x7FFFu) | u32{r.clear_image_offset} << 16;
  // Two values share the word: the 15-bit clear depth below and the clear image offset from bit
  // 16. Depth 0x7FFF with offset 0x0102 gives 0x01027FFF.
  out[4] = r.fog_color;
  out[5] = r.fog_offset;
  out[6] = r.fog_shift;
  out[7] = polygon_count;
  for (u32 i = 0; i < 8; ++i) out[8 + i] = r.edge_colors[i];
  for (u32 i = 0; i < 34; ++i) out[16 + i] = r.fog_density[i] & 0x7Fu;
  for (u32 i = 0; i < 32; ++i) out[50 + i] = r.toon_table[i];
}

void convert_polygon(const gx::Polygon& p, u32 s, u32 out[kGpuPolygonWords]) {
  // Clearing first gives the unused header words and the vertices beyond the count a defined value
  // of 0.
  std::fill_n(out, kGpuPolygonWords, 0u);
  out[0] = p.attr;
  out[1] = p.tex_param;
  out[2] = p.palette_base;
  // The record has room for ten vertices; a larger count is cut so that the writes stay within it.
  const u32 count = std::min<u32>(p.vertex_count, 10);
  u32 top = p.top_index, bottom = p.bottom_index;
  s32 y_top = p.y_top, y_bottom = p.y_bottom;
  s32 x_bottom = 0;
  // At scale 1 the polygon's own top and bottom are used. At higher scales the vertices come from
  // finer coordinates and may fall in another order, so both are searched again, starting from
  // opposite extremes that the vertices replace.
  if (s > 1) {
    y_top = static_cast<s32>(192 * s);
    y_bottom = 0;
    top = bottom = 0;
  }
  for (u32 v = 0; v < count; ++v) {
    const gx::PolygonVertex& from = p.vertices[v];
    // x16 and y16 are in sixteenths of a pixel. Multiplying before the shift keeps the fraction:
    // x16 = 100 (6.25 pixels) at scale 2 gives 200 >> 4 = 12, where shifting first would give 6 *
    // 2 = 12 but lose the half pixel at scale 4, 24 instead of 25.
    const s32 x = s == 1 ? from.x : (from.x16 * static_cast<s32>(s)) >> 4;
    const s32 y = s == 1 ? from.y : (from.y16 * static_cast<s32>(s)) >> 4;
    u32* to = out + 16 + std::size_t{9} * v;
    const s32 words[9] = {x, y, from.r, from.g, from.b, from.s, from.t, from.z, from.w};
    for (u32 i = 0; i < 9; ++i) to[i] = static_cast<u32>(words[i]);
    if (s == 1) continue;
    // The strict comparison keeps the first vertex among those with the same smallest y.
    if (y < y_top) {
      y_top = y;
      top = v;
    }
    // Among vertices on the lowest line the one furthest right wins, so ties are settled
    // differently from the top.
    if (y > y_bottom || (y == y_bottom && x > x_bottom)) {
      y_bottom = y;
      x_bottom = x;
      bottom = v;
    }
  }
  const u8 flags[6] = {p.front_facing, p.translucent, p.w_buffer, p.shadow, p.shadow_mask, p.degenerate};
  u32 flag_bits = 0;
  for (u32 i = 0; i < 6; ++i) flag_bits |= (flags[i] != 0 ? 1u : 0u) << i;
  // Packs count, top index, bottom index and flags into one byte each. Four vertices with top 1,
  // bottom 3 and just front_facing set give 0x01030104.
  out[3] = count | (top & 0xFF) << 8 | (bottom & 0xFF) << 16 | flag_bits << 24;
  out[4] = static_cast<u32>(y_top);
  out[5] = static_cast<u32>(y_bottom);
  out[6] = static_cast<u32>(p.x_top);
  out[7] = static_cast<u32>(p.x_bottom);
}

VulkanComposer::VulkanComposer(const ComposerOptions& options) {
  // The upper limit is settled first because the starting scale is held to it and the large
  // buffers are sized by it.
  max_scale_ = held_scale(options.max_scale, 4);
  scale_ = held_scale(options.scale, max_scale_);
  // A constructor that throws never gets its destructor run, so whatever exists by then is
  // released here before the exception goes on.
  try {
    // A running Vulkan (the App's) is used as it is, whatever the run asked of validation.
    if (!vulkan_initialised()) init_vulkan({.validation = options.validation});
    create_composer_pipelines();
    // Writes the buffers into descriptor_set_, which must exist by then, so it comes after the
    // pipelines.
    create_buffers();
    // Must be set before create_frame, which makes a query pool only when the queue supports
    // timestamps.
    timestamps_ = vulkan_context().timestamp_valid_bits != 0;
    for (FrameInFlight& f : frames_) create_frame(f);
    const VulkanContext& ctx = vulkan_context();
    // As large as the VRAM mirror, so read_vram can fetch all of it in one copy.
    create_gpu_buffer(utility_readback_, 0xA4000, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback,
                      "utility readback");
    const VkCommandPoolCreateInfo pool{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                       .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
                                       .queueFamilyIndex = ctx.queue_family};
    vk_check(vkCreateCommandPool(ctx.device, &pool, nullptr, &utility_pool_), "vkCreateCommandPool");
    const VkCommandBufferAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                               .commandPool = utility_pool_,
                                               .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                               .commandBufferCount = 1};
    vk_check(vkAllocateCommandBuffers(ctx.device, &allocate, &utility_commands_), "vkAllocateCommandBuffers");
    const VkFenceCreateInfo fence{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    vk_check(vkCreateFence(ctx.device, &fence, nullptr, &utility_fence_), "vkCreateFence");
    // The mirror's 0xA4000 bytes are 164 pages of 0x1000, so even one region for every page fits
    // without reallocation.
    regions_.reserve(165);
    cpu_ms_.reserve(kTimeListCapacity);
    gpu_ms_.reserve(kTimeListCapacity);
    gpu_ms_3d_.reserve(kTimeListCapacity);
    // Comes last because it records and submits through the utility command buffer and its fence.
    clear_buffers();
  } catch (...) {
    release();
    throw;
  }
}

VulkanComposer::~VulkanComposer() { release(); }

void VulkanComposer::create_buffers() {
  const u32 s = max_scale_;
  const bool large = s >= 2;
  // One size for each binding, in the order of Binding. The buffers for the scaled pictures shrink
  // to 16 bytes when the largest scale is 1, since every binding still needs a real buffer in the
  // descriptor set. At scale 4 the large 3D image takes 4 * 4 * 0x30000 = 0x300000 bytes.
  const u64 sizes[kComposerBindings] = {
      0xA4000,
      0x100000,
      0xC000,
      0x50000,
      3072,
      0x90000,
      0x60000,
      16,
      0x18000,
      plane_bytes(s),
      plane_bytes(s),
      plane_bytes(s),
      large ? u64{s} * s * 0x30000 : 16,
      0xE0000,
      384,
      0x30000,
      large ? u64{0x90000} : 16,
      large ? u64{s} * s * 0xC000 * 8 : 16,
  };
  for (u32 i = 0; i < kComposerBindings; ++i)
    create_gpu_buffer(buffers_[i], sizes[i], kBufferUsage, GpuMemory::device, kBufferNames[i]);
  // The writes point into `infos`, so both arrays must live until vkUpdateDescriptorSets returns.
  // The set is written once; a buffer created anew would need it written again.
  VkDescriptorBufferInfo infos[kComposerBindings];
  VkWriteDescriptorSet writes[kComposerBindings];
  for (u32 i = 0; i < kComposerBindings; ++i) {
    infos[i] = {.buffer = buffers_[i].buffer, .offset = 0, .range = VK_WHOLE_SIZE};
    writes[i] = {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                 .dstSet = descriptor_set_,
                 .dstBinding = i,
                 .descriptorCount = 1,
                 .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                 .pBufferInfo = &infos[i]};
  }
  vkUpdateDescriptorSets(vulkan_context().device, kComposerBindings, writes, 0, nullptr);
}

void VulkanComposer::create_frame(FrameInFlight& f) {
  const VulkanContext& ctx = vulkan_context();
  // Each frame in flight owns its staging and readback memory, command buffer and fence, so the
  // CPU can fill one while the GPU still works on the other. The device buffers are shared by
  // both.
  create_gpu_buffer(f.staging, staging::kSize, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, GpuMemory::upload, "frame staging");
  create_gpu_buffer(f.readback, readback::kSize, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback,
                    "frame readback");
  const VkCommandPoolCreateInfo pool{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                     .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
                                     .queueFamilyIndex = ctx.queue_family};
  vk_check(vkCreateCommandPool(ctx.device, &pool, nullptr, &f.pool), "vkCreateCommandPool");
  const VkCommandBufferAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                             .commandPool = f.pool,
                                             .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                             .commandBufferCount = 1};
  vk_check(vkAllocateCommandBuffers(ctx.device, &allocate, &f.commands), "vkAllocateCommandBuffers");
  // The fence starts unsignalled. Whether there is anything to wait for is kept in `submitted`,
  // without which waiting on a frame never submitted would run into the timeout.
  const VkFenceCreateInfo fence{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  vk_check(vkCreateFence(ctx.device, &fence, nullptr, &f.fence), "vkCreateFence");
  if (timestamps_) {
    // Three timestamps: the start, the end of the 3D passes and the end of all passes.
    const VkQueryPoolCreateInfo queries{
        .sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, .queryType = VK_QUERY_TYPE_TIMESTAMP, .queryCount = 3};
    vk_check(vkCreateQueryPool(ctx.device, &queries, nullptr, &f.queries), "vkCreateQueryPool");
  }
}

void VulkanComposer::submit_utility() {
  const VkSubmitInfo info{
      .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO, .commandBufferCount = 1, .pCommandBuffers = &utility_commands_};
  // The queue is shared with other users and Vulkan requires access to it to be serialised.
  // Callers wait for the fence and reset it before the utility command buffer is used again.
  QueueLock lock(QueueUser::composer);
  vk_check(vkQueueSubmit(vulkan_context().queue, 1, &info, utility_fence_), "vkQueueSubmit");
}

void VulkanComposer::clear_buffers() {
  begin_one_submission(utility_commands_);
  // Covers the bindings from the VRAM mirror to the FIFO data; the 3D and scaled buffers are not
  // cleared here.
  for (u32 i = kVramMirror; i <= kFifo; ++i)
    vkCmdFillBuffer(utility_commands_, buffers_[i].buffer, 0, VK_WHOLE_SIZE, 0);
  vk_check(vkEndCommandBuffer(utility_commands_), "vkEndCommandBuffer");
  submit_utility();
  wait_for_fence(utility_fence_, kTimeoutMs, "clearing the composer's buffers");
  vk_check(vkResetFences(vulkan_context().device, 1, &utility_fence_), "vkResetFences");
}

// Serves both the destructor and a constructor that failed halfway, so each handle is tested
// before it is destroyed and set to null afterwards, which makes a second call harmless.
void VulkanComposer::release() {
  if (vulkan_initialised()) {
    VulkanContext& ctx = vulkan_context();
    {
      QueueLock lock(QueueUser::composer);
      // Nothing may be destroyed while a submitted frame still uses it. The lock is held because
      // waiting for the device counts as access to its queues.
      vkDeviceWaitIdle(ctx.device);
    }
    for (FrameInFlight& f : frames_) {
      if (f.fence != VK_NULL_HANDLE) vkDestroyFence(ctx.device, f.fence, nullptr);
      if (f.queries != VK_NULL_HANDLE) vkDestroyQueryPool(ctx.device, f.queries, nullptr);
      // Destroying the pool also frees the command buffer allocated from it, so that one needs no
      // call of its own.
      if (f.pool != VK_NULL_HANDLE) vkDestroyCommandPool(ctx.device, f.pool, nullptr);
      destroy_gpu_buffer(f.staging);
      destroy_gpu_buffer(f.readback);
      f = FrameInFlight{};
    }
    if (utility_fence_ != VK_NULL_HANDLE) vkDestroyFence(ctx.device, utility_fence_, nullptr);
    if (utility_pool_ != VK_NULL_HANDLE) vkDestroyCommandPool(ctx.device, utility_pool_, nullptr);
    destroy_gpu_buffer(utility_readback_);
    for (GpuBuffer& b : buffers_) destroy_gpu_buffer(b);
    for (VkPipeline p : {sprites_, compose_, capture_, upscale_})
      if (p != VK_NULL_HANDLE) vkDestroyPipeline(ctx.device, p, nullptr);
    for (u32 i = 0; i < 4; ++i)
      for (VkPipeline p : {clear_3d_[i], polygons_3d_[i], final_3d_[i]})
        if (p != VK_NULL_HANDLE) vkDestroyPipeline(ctx.device, p, nullptr);
    if (descriptor_pool_ != VK_NULL_HANDLE) vkDestroyDescriptorPool(ctx.device, descriptor_pool_, nullptr);
    if (pipeline_layout_ != VK_NULL_HANDLE) vkDestroyPipelineLayout(ctx.device, pipeline_layout_, nullptr);
    if (set_layout_ != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(ctx.device, set_layout_, nullptr);
  }
  // Done even when Vulkan is already shut down: the handles are then worthless and are just
  // forgotten.
  utility_fence_ = VK_NULL_HANDLE;
  utility_pool_ = VK_NULL_HANDLE;
  utility_commands_ = VK_NULL_HANDLE;
  sprites_ = compose_ = capture_ = upscale_ = VK_NULL_HANDLE;
  std::fill(std::begin(clear_3d_), std::end(clear_3d_), VK_NULL_HANDLE);
  std::fill(std::begin(polygons_3d_), std::end(polygons_3d_), VK_NULL_HANDLE);
  std::fill(std::begin(final_3d_), std::end(final_3d_), VK_NULL_HANDLE);
  descriptor_pool_ = VK_NULL_HANDLE;
  pipeline_layout_ = VK_NULL_HANDLE;
  set_layout_ = VK_NULL_HANDLE;
  // Swapping with an empty vector gives the memory back, which clear would not do.
  std::vector<double>().swap(cpu_ms_);
  std::vector<double>().swap(gpu_ms_);
  std::vector<double>().swap(gpu_ms_3d_);
  converted_list_.reset();
}

void VulkanComposer::fill_staging(FrameInFlight& f, const video::FrameInput& input, const u8* vram,
                                  const std::vector<u32>& pages, u32 scale) {
  // Writes straight into mapped staging memory, so the GPU must have finished with this frame;
  // compose_frame waits for it first.
  u8* out = static_cast<u8*>(f.staging.mapped);
  std::memcpy(out + staging::kLineRegisters, input.engine_a, 0xC000);
  u32* versions = reinterpret_cast<u32*>(out + staging::kLineVersions);
  for (u32 line = 0; line < kVideoLines; ++line) {
    versions[4 * line + 0] = input.line_versions[line];
    versions[4 * line + 1] = input.line_versions[kVideoLines + line];
    versions[4 * line + 2] = input.line_vram_map[line];
    versions[4 * line + 3] = input.powcnt1[line];
  }
  if (!input.display_fifo.empty()) std::memcpy(out + staging::kFifo, input.display_fifo.data(), 0x18000);
  for (std::size_t i = 0; i < input.vram_maps.size(); ++i)
    std::memcpy(out + staging::kPageMaps + i * kPageMapBytes, input.vram_maps[i].page, kPageMapBytes);
  for (std::size_t i = 0; i < input.palettes.size(); ++i)
    std::memcpy(out + staging::kPalettes + i * kVersionBytes, input.palettes[i].data(), kVersionBytes);
  for (std::size_t i = 0; i < input.oams.size(); ++i)
    std::memcpy(out + staging::kOams + i * kVersionBytes, input.oams[i].data(), kVersionBytes);

  // The changed pages, contiguous runs in one region each.
  regions_.clear();
  u64 taken = 0;
  // With whole_upload_ set the entire VRAM goes up in one region and the page list is ignored. The
  // flag is cleared below, after which the mirror is kept current by the pages callers report as
  // changed.
  if (whole_upload_) {
    std::memcpy(out + staging::kVramPages, vram, kVramSize);
    regions_.push_back({.srcOffset = staging::kVramPages, .dstOffset = 0, .size = kVramSize});
    ++full_vram_uploads_;
  } else {
    // One bit for each page, three words for 164 pages. It makes a page listed twice go up once.
    u64 seen[3] = {};
    for (u32 page : pages) {
      if (page_bit(seen, page)) continue;
      seen[page / 64] |= u64{1} << (page % 64);
      const u64 source = staging::kVramPages + taken, destination = u64{page} * kPageBytes;
      std::memcpy(out + source, vram + destination, kPageBytes);
      VkBufferCopy* last = regions_.empty() ? nullptr : &regions_.back();
      // Sources are always packed back to back, so in effect the destination decides. Pages 5, 6
      // and 9 give two regions: 0x2000 bytes to 0x5000 and 0x1000 bytes to 0x9000. The order of
      // the list matters: 6 before 5 is not merged.
      if (last != nullptr && last->srcOffset + last->size == source && last->dstOffset + last->size == destination)
        last->size += kPageBytes;
      else
        regions_.push_back({.srcOffset = source, .dstOffset = destination, .size = kPageBytes});
      taken += kPageBytes;
    }
    vram_pages_uploaded_ += taken / kPageBytes;
    vram_bytes_uploaded_ += taken;
  }
  whole_upload_ = false;
  palette_versions_uploaded_ += input.palettes.size();
  oam_versions_uploaded_ += input.oams.size();
  // Reset for each frame so that record copies no polygons unless stage_polygons converts a list
  // this time.
  polygon_bytes_ = 0;
  if (f.uses_3d) stage_polygons(f, input, scale);
  // Mapped memory need not be coherent, so the writes are flushed before the submission that reads
  // them.
  vk_check(vulkan_context().allocator->flush(f.staging.allocation, 0, staging::kSize), "vmaFlushAllocation");
}

void VulkanComposer::stage_polygons(FrameInFlight& f, const video::FrameInput& input, u32 s) {
  u8* out = static_cast<u8*>(f.staging.mapped);
  const u32 n = input.polygons != nullptr ? static_cast<u32>(input.polygons->size()) : 0;
  // The same list at the same scale is still in the polygon buffer.
  const bool cached = polygon_list_uploads_ != 0 && input.polygons == converted_list_ && s == converted_scale_;
  // The list is recognised by its pointer, not its contents, so a list must not change once it has
  // been passed in. The scale belongs to the test because vertex positions are converted for one
  // scale.
  if (!cached) {
    u32* records = reinterpret_cast<u32*>(out + staging::kPolygons);
    for (u32 i = 0; i < n; ++i) convert_polygon((*input.polygons)[i], s, records + std::size_t{i} * kGpuPolygonWords);
    // Keeping the list here also keeps it alive, so a new list cannot take its address and be
    // mistaken for it.
    converted_list_ = input.polygons;
    converted_scale_ = s;
    polygon_bytes_ = u64{n} * kGpuPolygonWords * 4;
    ++polygon_list_uploads_;
  }
  // The registers are staged for every 3D frame, as they may change while the polygon list stays
  // the same.
  fill_3d_registers(input.render_registers, n, reinterpret_cast<u32*>(out + staging::kRegisters3d));
  ++frames_with_3d_;
  polygons_in_all_frames_ += n;
  most_polygons_ = std::max<u64>(most_polygons_, n);
}

void VulkanComposer::dispatch(VkCommandBuffer commands, VkPipeline pipeline, const char* name, u64 frame,
                              u32 checkpoint, u32 x, u32 y, u32 z) {
  // The dispatch is noted on the CPU and marked in the command stream before it is recorded, so a
  // GPU fault can be related to the pass by name and frame.
  record_dispatch(name, frame, x, y, z);
  set_gpu_checkpoint(commands, checkpoint);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vkCmdDispatch(commands, x, y, z);
}

void VulkanComposer::record(FrameInFlight& f, const video::FrameInput& input, u32 s, bool want_output) {
  VkCommandBuffer cb = f.commands;
  begin_one_submission(cb);
  // The frame submitted before may still be running and uses the same device buffers, so its work
  // must finish before the copies overwrite them.
  barrier(cb);
  if (timestamps_) {
    // Queries must be reset before they are written again, and the reset is recorded on the GPU
    // ahead of the first timestamp.
    vkCmdResetQueryPool(cb, f.queries, 0, 3);
    vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, f.queries, 0);
  }
  if (!regions_.empty())
    vkCmdCopyBuffer(cb, f.staging.buffer, buffers_[kVramMirror].buffer, static_cast<u32>(regions_.size()),
                    regions_.data());
  const bool fifo = !input.display_fifo.empty();
  copy(cb, f.staging, staging::kLineRegisters, buffers_[kLineRegisters], 0, 0xC000);
  copy(cb, f.staging, staging::kLineVersions, buffers_[kLineVersions], 0, 0xC00);
  copy(cb, f.staging, staging::kPageMaps, buffers_[kPageMaps], 0, input.vram_maps.size() * kPageMapBytes);
  copy(cb, f.staging, staging::kPalettes, buffers_[kVersions], 0, input.palettes.size() * kVersionBytes);
  // The OAM versions start at 0x80000, right behind room for 256 palette versions of 2048 bytes.
  // compose_frame refuses more than 256 of either.
  copy(cb, f.staging, staging::kOams, buffers_[kVersions], 0x80000, input.oams.size() * kVersionBytes);
  if (fifo) copy(cb, f.staging, staging::kFifo, buffers_[kFifo], 0, 0x18000);
  if (f.uses_3d) {
    copy(cb, f.staging, staging::kPolygons, buffers_[kPolygonList], 0, polygon_bytes_);
    copy(cb, f.staging, staging::kRegisters3d, buffers_[kRegisters3d], 0, 384);
  }
  // The flags collect over a whole frame, so they start from zero each time.
  vkCmdFillBuffer(cb, buffers_[kProblemFlags].buffer, 0, 16, 0);
  barrier(cb);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout_, 0, 1, &descriptor_set_, 0, nullptr);
  ComposerPushConstants push{.capture_control = input.dispcapcnt,
                             .capture_active = input.capture ? 1u : 0u,
                             .fifo_present = fifo ? 1u : 0u,
                             .first_line = 0,
                             .scale = s};
  vkCmdPushConstants(cb, pipeline_layout_, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
  if (f.uses_3d) {
    const u32 i = s - 1;
    // Rounds the plane's pixel count up to blocks of 64. The count always leaves a remainder of 4,
    // so adding 60 is enough: at scale 1, 258 * 194 = 50052 pixels and 50112 / 64 = 783 blocks.
    dispatch(cb, clear_3d_[i], "3d clear", f.frame, kCheckpoint3dClear, ((256 * s + 2) * (192 * s + 2) + 60) / 64, 1,
             1);
    barrier(cb);
    dispatch(cb, polygons_3d_[i], "3d polygons", f.frame, kCheckpoint3dPolygons, 192 * s, 1, 1);
    barrier(cb);
    dispatch(cb, final_3d_[i], "3d final", f.frame, kCheckpoint3dFinal, 16 * s, 12 * s, 1);
    barrier(cb);
  }
  if (timestamps_) vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, f.queries, 1);
  // With a capture the frame is drawn in two parts. The captured lines come first, then the
  // capture writes into the VRAM mirror, and the remaining lines are drawn from the changed VRAM.
  // A height of 64 gives 1 and 4 groups for sprites and compose, then 2 and 8 for the rest;
  // without a capture it is 3 and 12 at once.
  const u32 c = input.capture ? capture_height(input.dispcapcnt) : 192;
  dispatch(cb, sprites_, "sprites", f.frame, kCheckpointSprites, c / 64, 2, 1);
  barrier(cb);
  dispatch(cb, compose_, "compose", f.frame, kCheckpointCompose, 16, c / 16, 2);
  if (input.capture) {
    barrier(cb);
    dispatch(cb, capture_, "capture", f.frame, kCheckpointCapture, 1, 1, 1);
    ++captures_;
    if (c < 192) {
      barrier(cb);
      push.first_line = c;
      // Push constants are fixed at the moment they are recorded, so the new first line reaches
      // just the dispatches after this call.
      vkCmdPushConstants(cb, pipeline_layout_, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
      dispatch(cb, sprites_, "sprites", f.frame, kCheckpointSprites, (192 - c) / 64, 2, 1);
      barrier(cb);
      dispatch(cb, compose_, "compose", f.frame, kCheckpointCompose, 16, (192 - c) / 16, 2);
    }
  }
  barrier(cb);
  // At scale 1 the upscale buffers are placeholders, or hold nothing wanted, and the pass is left
  // out.
  if (s >= 2) {
    dispatch(cb, upscale_, "upscale", f.frame, kCheckpointUpscale, 16 * s, 12 * s, 2);
    barrier(cb);
  }
  if (timestamps_) vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, f.queries, 2);
  // The problem flags are read back for every frame; the pictures and VRAM just when the caller
  // wants the output, since those copies are far larger.
  copy(cb, buffers_[kProblemFlags], 0, f.readback, readback::kProblems, 16);
  if (want_output) {
    copy(cb, buffers_[kOutputPixels], 0, f.readback, readback::kOutput, 0x90000);
    if (f.uses_3d) copy(cb, buffers_[kImage3d], 0, f.readback, readback::kImage3d, 0x30000);
    if (input.capture) copy(cb, buffers_[kVramMirror], 0, f.readback, readback::kVram, kVramSize);
  }
  last_slot_bytes_ = 0;
  if (ring_ != nullptr) {
    // May wait up to kTimeoutMs for a free slot. slot_written_ then tells submit to signal the
    // ring's timeline and compose_frame to publish the slot.
    slot_ = ring_->acquire(static_cast<s64>(kTimeoutMs));
    slot_written_ = true;
    const GpuBuffer slot_buffer{.buffer = slot_.buffer, .size = 0};
    copy(cb, buffers_[kOutputPixels], 0, slot_buffer, 0, 0x60000);
    last_slot_bytes_ = 0x60000;
    if (s >= 2) {
      // The slot holds the two native screens in its first 0x60000 bytes and the scaled ones
      // behind them. At scale 2 these take 384 * 512 * 8 = 1572864 bytes.
      const u64 large = u64{192} * s * 256 * s * 8;
      copy(cb, buffers_[kScreensLarge], 0, slot_buffer, 0x60000, large);
      last_slot_bytes_ += large;
    }
  }
  host_read_barrier(cb);
  vk_check(vkEndCommandBuffer(cb), "vkEndCommandBuffer");
}

void VulkanComposer::submit(FrameInFlight& f) {
  const VkCommandBufferSubmitInfo command{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO,
                                          .commandBuffer = f.commands};
  const VkSemaphoreSubmitInfo signal{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                     .semaphore = ring_ != nullptr ? ring_->timeline() : VK_NULL_HANDLE,
                                     .value = slot_.timeline_value,
                                     .stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT};
  const VkSubmitInfo2 info{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2,
                           .commandBufferInfoCount = 1,
                           .pCommandBufferInfos = &command,
                           .signalSemaphoreInfoCount = slot_written_ ? 1u : 0u,
                           .pSignalSemaphoreInfos = &signal};
  {
    QueueLock lock(QueueUser::composer);
    vk_check(vkQueueSubmit2(vulkan_context().queue, 1, &info, f.fence), "vkQueueSubmit2");
  }
  // Set after the submission has succeeded, so read_back_frame never waits on a fence that nothing
  // will signal.
  f.submitted = true;
}

void VulkanComposer::read_back_frame(FrameInFlight& f, ComposeResult& out) {
  // Returning here makes the call harmless for a frame that was never submitted or has already
  // been read.
  if (!f.submitted) return;
  wait_for_fence(f.fence, kTimeoutMs, "the composer's frame");
  const VulkanContext& ctx = vulkan_context();
  // There is room for three frames, as many as one compose_frame call can finish: the earlier use
  // of its own slot, the other slot and the new frame.
  ReadBackFrame& entry = out.frames[std::min<u32>(out.count, 2)];
  out.count = std::min<u32>(out.count + 1, 3);
  // The CPU may hold old cache lines for this memory, so it is invalidated after the fence and
  // before the first read.
  vk_check(ctx.allocator->invalidate(f.readback.allocation, 0, readback::kSize), "vmaInvalidateAllocation");
  const u32* words = static_cast<const u32*>(f.readback.mapped);
  entry = ReadBackFrame{.frame = f.frame, .problem_bits = words[0], .sprite_limit_lines = {words[1], words[2]}};
  if (timestamps_) {
    u64 ticks[3] = {};
    vk_check(
        vkGetQueryPoolResults(ctx.device, f.queries, 0, 3, sizeof ticks, ticks, sizeof(u64), VK_QUERY_RESULT_64_BIT),
        "vkGetQueryPoolResults");
    const u32 bits = ctx.timestamp_valid_bits;
    // Timestamps wrap at the number of valid bits, and the mask keeps differences right across a
    // wrap. With 36 bits, a start of 0xFFFFFFFF0 and an end of 0x10 give 0x20. 64 bits are handled
    // apart because a shift by 64 is undefined.
    const u64 mask = bits >= 64 ? ~u64{0} : (u64{1} << bits) - 1;
    const double tick_seconds = static_cast<double>(ctx.timestamp_period) * 1e-9;
    entry.gpu_seconds = static_cast<double>((ticks[2] - ticks[0]) & mask) * tick_seconds;
    entry.gpu_seconds_3d = static_cast<double>((ticks[1] - ticks[0]) & mask) * tick_seconds;
    if (f.uses_3d) {
      ++frames_timed_3d_;
      append_limited(gpu_ms_3d_, entry.gpu_seconds_3d * 1000);
    }
    gpu_seconds_ += entry.gpu_seconds;
    ++gpu_timed_frames_;
    append_limited(gpu_ms_, entry.gpu_seconds * 1000);
  }
  f.submitted = false;
}

void VulkanComposer::fill_output(const FrameInFlight& f, const video::FrameInput& input, const ComposeResult& out,
                                 video::FrameOutput& output) {
  // Relies on read_back_frame having waited for this frame and invalidated its memory.
  const u8* bytes = static_cast<const u8*>(f.readback.mapped);
  const auto pixels = [&](std::vector<u32>& to, u64 offset) {
    to.resize(kScreenPixels);
    std::memcpy(to.data(), bytes + offset, std::size_t{kScreenPixels} * 4);
  };
  pixels(output.top, readback::kOutput);
  pixels(output.bottom, readback::kOutput + 0x30000);
  pixels(output.before_brightness, readback::kOutput + 0x60000);
  // The last entry must belong to `f`, which holds because compose_frame reads `f` back last.
  const ReadBackFrame& last = out.frames[out.count - 1];
  output.problem_flags = last.problem_bits;
  output.sprite_limit_lines[0] = last.sprite_limit_lines[0];
  output.sprite_limit_lines[1] = last.sprite_limit_lines[1];
  // The caller may reuse one output object, so the optional pictures are cleared when this frame
  // has none and nothing of an earlier frame remains.
  if (f.uses_3d)
    pixels(output.image_3d, readback::kImage3d);
  else
    output.image_3d.clear();
  if (input.capture)
    output.vram_after_capture.assign(bytes + readback::kVram, bytes + readback::kVram + kVramSize);
  else
    output.vram_after_capture.clear();
  output.problems.clear();
  for (u32 bit = 0; bit < 32; ++bit)
    if ((last.problem_bits & (1u << bit)) != 0) output.problems.emplace_back(composition_problem_name(1u << bit));
  // The page list is not gathered on this path, so it is reported as all zero.
  std::fill(std::begin(output.pages_read), std::end(output.pages_read), 0);
  ++frames_read_back_;
}

ComposeResult VulkanComposer::compose_frame(const video::FrameInput& input, u64 frame,
                                            const std::vector<u32>& dirty_pages, video::FrameOutput* output) {
  const auto start = std::chrono::steady_clock::now();
  ComposeResult out;
  // The frame's own VRAM copy is used when it has the full size, the plain pointer when there is
  // no copy. A copy of any other size leads to null and is refused below.
  const u8* vram = input.own_vram.size() == kVramSize ? input.own_vram.data()
                   : input.own_vram.empty()           ? input.vram
                                                      : nullptr;
  if (vram == nullptr || (!input.display_fifo.empty() && input.display_fifo.size() != kScreenPixels))
    fail("frame {}: missing VRAM or incomplete display FIFO", frame);
  if (input.vram_maps.size() > 256 || input.palettes.size() > 256 || input.oams.size() > 256)
    fail("frame {}: more than 256 page maps, palette or OAM versions", frame);
  // Every refusal comes before a frame in flight changes.
  for (u32 page : dirty_pages)
    if (page >= kVramPages) fail("frame {}: invalid VRAM page {}", frame, page);
  const bool uses_3d = frame_uses_3d(input);
  if (uses_3d && input.polygons != nullptr && input.polygons->size() > kMaxGpuPolygons)
    fail("frame {}: {} polygons", frame, input.polygons->size());

  // Two frames take turns. After the switch next_ names the other one, which is the older
  // submission.
  FrameInFlight& f = frames_[next_];
  next_ ^= 1;
  // Waits for this slot's previous submission, if any, and reports it in `out`. So without an
  // output a frame's result normally arrives two calls later.
  read_back_frame(f, out);
  // Reset after the wait, as a fence must be unsignalled when it is submitted again.
  vk_check(vkResetFences(vulkan_context().device, 1, &f.fence), "vkResetFences");
  f.frame = frame;
  f.uses_3d = uses_3d;
  u32 s = 1;
  // Frames without 3D are composed at scale 1. Otherwise the ring's current scale is used when
  // there is one, read once so that staging, recording and publishing agree.
  if (uses_3d)
    s = held_scale(ring_ != nullptr ? std::min(ring_->scale.load(), ring_->max_scale()) : scale_, max_scale_);
  fill_staging(f, input, vram, dirty_pages, s);
  record(f, input, s, output != nullptr);
  submit(f);
  // Published after the submission, so whoever takes the slot waits for a timeline value that is
  // already due to be signalled.
  if (slot_written_) {
    ring_->publish(slot_, frame, s);
    slot_written_ = false;
  }
  ++frames_composed_;
  // The caller wants this frame now, so the call waits for the GPU. The older frame is read first,
  // which keeps the results in order and leaves `f` as the last entry.
  if (output != nullptr) {
    read_back_frame(frames_[next_], out);
    read_back_frame(f, out);
    fill_output(f, input, out, *output);
  }
  out.cpu_seconds = seconds_since(start);
  cpu_seconds_ += out.cpu_seconds;
  append_limited(cpu_ms_, out.cpu_seconds * 1000);
  return out;
}

ComposeResult VulkanComposer::drain() {
  ComposeResult out;
  // next_ names the older of the two frames, so the results come out in the order of submission.
  read_back_frame(frames_[next_], out);
  read_back_frame(frames_[next_ ^ 1], out);
  return out;
}

void VulkanComposer::read_vram(u32 offset, u32 length, u8* destination) {
  // The sum is made in 64 bits, as in 32 bits a large offset plus length could wrap around and
  // pass the check.
  if (u64{offset} + length > kVramSize) fail("read_vram: 0x{:x}+0x{:x} is outside VRAM", offset, length);
  if (length == 0) return;
  if (destination == nullptr) fail("read_vram: missing destination");
  begin_one_submission(utility_commands_);
  // Earlier frames on the same queue may still be writing the mirror, for instance by a capture;
  // the copy must come after them.
  barrier(utility_commands_);
  copy(utility_commands_, buffers_[kVramMirror], offset, utility_readback_, 0, length);
  host_read_barrier(utility_commands_);
  vk_check(vkEndCommandBuffer(utility_commands_), "vkEndCommandBuffer");
  submit_utility();
  const VulkanContext& ctx = vulkan_context();
  wait_for_fence(utility_fence_, kTimeoutMs, "reading back VRAM");
  vk_check(vkResetFences(ctx.device, 1, &utility_fence_), "vkResetFences");
  vk_check(ctx.allocator->invalidate(utility_readback_.allocation, 0, length), "vmaInvalidateAllocation");
  std::memcpy(destination, utility_readback_.mapped, length);
}

bool VulkanComposer::vram_mirror_matches(const u8* vram, u32& first_difference) {
  std::vector<u8> mirror(kVramSize, 0);
  // Stalls until the GPU has finished the copy. `vram` must hold kVramSize bytes, and
  // first_difference is left untouched when everything matches.
  read_vram(0, kVramSize, mirror.data());
  for (u32 i = 0; i < kVramSize; ++i)
    if (mirror[i] != vram[i]) {
      first_difference = i;
      return false;
    }
  return true;
}

void VulkanComposer::write_stats(JsonWriter& w) {
  write_vulkan_stats(w);
  // The means cover all counted frames, while the quantiles below cover the samples kept, the
  // first 65536 at the most. In a long run the two can therefore describe different spans. No
  // frames gives 0 instead of a division by zero.
  const double mean_cpu = frames_composed_ == 0 ? 0 : cpu_seconds_ * 1000 / static_cast<double>(frames_composed_);
  const double mean_gpu = gpu_timed_frames_ == 0 ? 0 : gpu_seconds_ * 1000 / static_cast<double>(gpu_timed_frames_);
  w.key("gpu_composer").begin_object();
  w.field("frames", frames_composed_)
      .field("frames_read_back", frames_read_back_)
      .field("full_vram_uploads", full_vram_uploads_)
      .field("vram_pages_uploaded", vram_pages_uploaded_)
      .field("vram_bytes_uploaded", vram_bytes_uploaded_)
      .field("captures", captures_)
      .field("palette_versions_uploaded", palette_versions_uploaded_)
      .field("oam_versions_uploaded", oam_versions_uploaded_);
  w.key("cpu_ms_per_frame").begin_object();
  w.key("mean").number(mean_cpu);
  w.key("median").number(quantile(cpu_ms_, 0.5));
  w.key("p99").number(quantile(cpu_ms_, 0.99));
  w.end_object();
  w.key("gpu_3d").begin_object();
  w.field("frames_with_3d", frames_with_3d_)
      .field("polygon_list_uploads", polygon_list_uploads_)
      .field("polygons_in_all_frames", polygons_in_all_frames_)
      .field("most_polygons_in_a_frame", most_polygons_)
      .field("frames_timed", frames_timed_3d_);
  w.key("gpu_ms_median").number(quantile(gpu_ms_3d_, 0.5));
  w.key("gpu_ms_p99").number(quantile(gpu_ms_3d_, 0.99));
  w.key("gpu_ms_max").number(quantile(gpu_ms_3d_, 1));
  w.end_object();
  w.key("gpu_ms_per_frame").begin_object();
  w.field("frames_timed", gpu_timed_frames_);
  w.key("mean").number(mean_gpu);
  w.key("median").number(quantile(gpu_ms_, 0.5));
  w.key("p99").number(quantile(gpu_ms_, 0.99));
  w.end_object();
  w.end_object();
}

std::unique_ptr<GpuComposer> make_gpu_composer(const ComposerOptions& options) {
  // Construction may throw when Vulkan or one of its resources cannot be set up; the caller then
  // gets the exception, not a null pointer.
  return std::make_unique<VulkanComposer>(options);
}

void install_gpu_composer() { set_gpu_composer_factory(&make_gpu_composer); }

}  // namespace mvale
