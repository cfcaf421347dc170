/*
 * Makes pictures with known pixels for presentation tests and puts ready-made ones into a present
 * ring. The frame functions build video inputs, registers and VRAM included, for a renderer to
 * draw, while test_slot_words gives finished pixels that need no renderer. SlotWriter copies such
 * pixels into a ring slot on the GPU. It has a single upload buffer, command buffer and fence, so
 * each publish first waits for the copy before it.
 */
#include "present_frames.h"

#include <cstring>

#include "common/failure.h"
#include "gpu/gpu_fault.h"
#include "gpu/queue_lock.h"
#include "gpu/vulkan_context.h"
#include "video/vram_bank_map.h"

namespace mvale {
namespace {

constexpr u32 kWidth = 256;
constexpr u32 kHeight = 192;
constexpr u32 kScreenWords = kWidth * kHeight;
constexpr u64 kTimeoutMs = 10000;

// Each channel must be 0 to 31; nothing is masked, so a larger value would spill into the next
// channel.
constexpr u16 bgr(u32 r, u32 g, u32 b) { return static_cast<u16>(r | (g << 5) | (b << 10)); }

// Engine A's picture: a red corner, one-pixel checks, then two gradients.
u16 picture_a(u32 x, u32 y) {
  if (x < 8 && y < 8) return bgr(31, 0, 0);
  // The lowest bit of x ^ y flips with each step in either direction, which makes checks one pixel
  // wide.
  if (y < 64) return ((x ^ y) & 1) != 0 ? bgr(31, 31, 31) : bgr(0, 0, 0);
  // Both shifts stay in a channel's range: x >> 3 and (y - 64) >> 1 run from 0 to 31.
  if (y < 128) return bgr(x >> 3, (y - 64) >> 1, 31 - (x >> 3));
  return bgr((y - 128) >> 1, (x >> 3) ^ 7, (x & 1) != 0 ? 31 : 0);
}

// Engine B's bitmap: a green corner, yellow and blue checks, then a gradient with
// one-pixel diagonals.
u16 picture_b(u32 x, u32 y) {
  if (x < 8 && y < 8) return bgr(0, 31, 0);
  if (y < 64) return ((x ^ y) & 1) != 0 ? bgr(31, 31, 0) : bgr(0, 0, 31);
  return bgr(y >> 3, x >> 3, ((x + y) & 1) != 0 ? 31 : 8);
}

void put_half(video::FrameInput& input, u32 at, u16 value) {
  input.own_vram[at] = static_cast<u8>(value);
  input.own_vram[at + 1] = static_cast<u8>(value >> 8);
}

video::FrameInput with_banks(const u8 (&vramcnt)[9]) {
  video::FrameInput input;
  input.own_vram.assign(kVramSize, 0);
  // Only map 0 is filled. The frames below leave the per-line map choice at its default and count
  // on it naming this one.
  const std::string problem = vram_bank_map(vramcnt, input.vram_maps[0]);
  if (!problem.empty()) fail("present frames: {}", problem);
  return input;
}

}  // namespace

video::FrameInput solid_frame() {
  video::FrameInput input = with_banks({0x81, 0x89, 0x91, 0x80, 0, 0, 0, 0, 0});
  for (u32 line = 0; line < kVideoLines; ++line) {
    input.engine_a[line].dispcnt = 0x00010000;  // graphics, no background: the backdrop alone
    input.engine_b[line].dispcnt = 0x00010000;
  }
  input.palettes[0][0] = static_cast<u8>(kSolidTop);
  input.palettes[0][1] = static_cast<u8>(kSolidTop >> 8);
  // Engine B's palette starts at 0x400, so this entry is its backdrop, stored low byte first like
  // the one above.
  input.palettes[0][0x400] = static_cast<u8>(kSolidBottom);
  input.palettes[0][0x401] = static_cast<u8>(kSolidBottom >> 8);
  return input;
}

video::FrameInput pattern_frame() {
  // Bank A for the LCDC picture, bank C as engine B's background memory.
  video::FrameInput input = with_banks({0x80, 0, 0x84, 0, 0, 0, 0, 0, 0});
  // Banks A and B, 0x20000 bytes each, come before bank C in the VRAM array.
  constexpr u32 kBankC = 0x40000;
  for (u32 line = 0; line < kVideoLines; ++line) {
    input.engine_a[line].dispcnt = 0x00020000;  // VRAM display of bank A
    video::LineRegisters& b = input.engine_b[line];
    b.dispcnt = 0x00010805;  // mode 5, BG3 on, graphics
    b.bgcnt[3] = 0x4084;     // 256 x 256 direct-colour bitmap at offset 0
    b.affine[1] = {.pa_pb = 0x0100, .pc_pd = 0x01000000, .x = 0, .y = static_cast<s32>(line << 8)};
  }
  for (u32 y = 0; y < kHeight; ++y)
    for (u32 x = 0; x < kWidth; ++x) {
      put_half(input, (y * kWidth + x) * 2, picture_a(x, y));
      // Bit 15 makes a direct-colour pixel opaque; without it the backdrop would show through.
      put_half(input, kBankC + (y * kWidth + x) * 2, static_cast<u16>(picture_b(x, y) | 0x8000));
    }
  return input;
}

// Gives each pixel of both large screens its own colour. The low bytes of x and y fill red and
// green, and blue holds the screen and the higher bits: screen 1, x 300, y 500 gives blue 0xCA and
// the word 0xFFCAF42C. Unique up to 1024 x 1024.
u32 large_pixel(u32 screen, u32 x, u32 y) {
  const u32 b = 0x80 + screen * 0x40 + ((x >> 8) & 3) * 8 + ((y >> 8) & 3) * 2;
  return 0xFF000000u | (b << 16) | ((y & 0xFF) << 8) | (x & 0xFF);
}

std::vector<u32> test_slot_words(u32 scale) {
  std::vector<u32> words(size_t{2} * kScreenWords);
  std::fill(words.begin(), words.begin() + kScreenWords, kSmallTop);
  std::fill(words.begin() + kScreenWords, words.end(), kSmallBottom);
  // At scale 1 a slot is just the two small screens; from 2 on, both large screens follow them.
  if (scale < 2) return words;
  for (u32 screen = 0; screen < 2; ++screen)
    for (u32 y = 0; y < kHeight * scale; ++y)
      for (u32 x = 0; x < kWidth * scale; ++x) words.push_back(large_pixel(screen, x, y));
  return words;
}

SlotWriter::SlotWriter(PresentRing& ring) : ring_(ring) {
  const VulkanContext& ctx = vulkan_context();
  // Sized for the ring's largest scale, so one buffer serves each publish.
  create_gpu_buffer(upload_, present_slot_bytes(ring.max_scale()), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, GpuMemory::upload,
                    "test slot upload");
  const VkCommandPoolCreateInfo pool{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                     .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
                                     .queueFamilyIndex = ctx.queue_family};
  vk_check(vkCreateCommandPool(ctx.device, &pool, nullptr, &pool_), "vkCreateCommandPool (slot writer)");
  const VkCommandBufferAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                             .commandPool = pool_,
                                             .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                             .commandBufferCount = 1};
  vk_check(vkAllocateCommandBuffers(ctx.device, &allocate, &commands_), "vkAllocateCommandBuffers (slot writer)");
  // Created signalled, so the first publish, or a destructor with no publish before it, does not
  // wait for a copy that was never submitted.
  const VkFenceCreateInfo fence{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, .flags = VK_FENCE_CREATE_SIGNALED_BIT};
  vk_check(vkCreateFence(ctx.device, &fence, nullptr, &fence_), "vkCreateFence (slot writer)");
}

SlotWriter::~SlotWriter() {
  const VulkanContext& ctx = vulkan_context();
  // The GPU may still be using the buffers, so nothing is destroyed before the last copy ends.
  // Destroying the pool also frees its command buffer.
  vkWaitForFences(ctx.device, 1, &fence_, VK_TRUE, UINT64_MAX);
  vkDestroyFence(ctx.device, fence_, nullptr);
  vkDestroyCommandPool(ctx.device, pool_, nullptr);
  destroy_gpu_buffer(upload_);
}

void SlotWriter::publish(u64 frame, u32 scale, std::span<const u32> words, s64 acquire_timeout_ms) {
  const VulkanContext& ctx = vulkan_context();
  const u64 bytes = words.size_bytes();
  if (bytes > upload_.size) fail("the slot writer was given {} bytes for a slot of {}", bytes, upload_.size);
  // The upload buffer is reused: the previous copy must have read it.
  wait_for_fence(fence_, kTimeoutMs, "the slot writer's last copy");
  std::memcpy(upload_.mapped, words.data(), bytes);
  // Needed where the memory is not host-coherent: the GPU might otherwise read old bytes.
  vk_check(ctx.allocator->flush(upload_.allocation, 0, bytes), "vmaFlushAllocation");
  const PresentSlot slot = ring_.acquire(acquire_timeout_ms);
  vk_check(vkResetCommandBuffer(commands_, 0), "vkResetCommandBuffer (slot writer)");
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  vk_check(vkBeginCommandBuffer(commands_, &begin), "vkBeginCommandBuffer (slot writer)");
  const VkBufferCopy copy{.srcOffset = 0, .dstOffset = 0, .size = bytes};
  vkCmdCopyBuffer(commands_, upload_.buffer, slot.buffer, 1, &copy);
  vk_check(vkEndCommandBuffer(commands_), "vkEndCommandBuffer (slot writer)");
  // Reset only now, just before the submit. If an earlier step throws, the fence is still
  // signalled and the destructor's endless wait returns.
  vk_check(vkResetFences(ctx.device, 1, &fence_), "vkResetFences (slot writer)");
  const VkCommandBufferSubmitInfo command{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO,
                                          .commandBuffer = commands_};
  // Signalled when the copy is done, so whoever waits for this value finds the slot complete.
  const VkSemaphoreSubmitInfo signal{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                     .semaphore = ring_.timeline(),
                                     .value = slot.timeline_value,
                                     .stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT};
  const VkSubmitInfo2 submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2,
                             .commandBufferInfoCount = 1,
                             .pCommandBufferInfos = &command,
                             .signalSemaphoreInfoCount = 1,
                             .pSignalSemaphoreInfos = &signal};
  {
    // Vulkan wants access to a queue serialised between threads; the lock covers only the submit.
    QueueLock lock(QueueUser::composer);
    vk_check(vkQueueSubmit2(ctx.queue, 1, &submit, fence_), "vkQueueSubmit2 (slot writer)");
  }
  // The copy may still be running here, so a reader must wait for the slot's timeline value.
  ring_.publish(slot, frame, scale);
}

}  // namespace mvale
