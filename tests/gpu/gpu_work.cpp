/*
 * Records short command buffers, submits them to the context's queue and waits for them with a
 * fence. One pool, one command buffer and one fence serve all submissions of a GpuWork, so it has
 * at most one piece of work in flight, and pending_ says whether there is one. A submit first
 * waits out the work before it, and the destructor does the same before it destroys anything. The
 * Vulkan context has to be up from construction to destruction. The free functions only record
 * barriers, so they belong inside a record callback.
 */
#include "gpu_work.h"

#include "gpu/gpu_fault.h"
#include "gpu/vulkan_context.h"

namespace mvale::testing_support {

GpuWork::GpuWork() {
  const VulkanContext& ctx = vulkan_context();
  // The reset flag lets vkBeginCommandBuffer reset the buffer implicitly; without it, submit could
  // not record the same buffer twice.
  const VkCommandPoolCreateInfo pool{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                     .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
                                     .queueFamilyIndex = ctx.queue_family};
  vk_check(vkCreateCommandPool(ctx.device, &pool, nullptr, &pool_), "vkCreateCommandPool (test)");
  const VkCommandBufferAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                             .commandPool = pool_,
                                             .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                             .commandBufferCount = 1};
  vk_check(vkAllocateCommandBuffers(ctx.device, &allocate, &commands_), "vkAllocateCommandBuffers (test)");
  // Created unsignalled, so a wait before the first submission would never end; pending_ keeps
  // wait and the destructor away from it until then.
  const VkFenceCreateInfo fence{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  vk_check(vkCreateFence(ctx.device, &fence, nullptr, &fence_), "vkCreateFence (test)");
}

GpuWork::~GpuWork() {
  const VulkanContext& ctx = vulkan_context();
  // The fence and the command buffer may not be destroyed while the queue still uses them.
  // Destroying the pool frees the command buffer with it.
  if (pending_) vkWaitForFences(ctx.device, 1, &fence_, VK_TRUE, UINT64_MAX);
  vkDestroyFence(ctx.device, fence_, nullptr);
  vkDestroyCommandPool(ctx.device, pool_, nullptr);
}

void GpuWork::submit(QueueUser user, const std::function<void(VkCommandBuffer)>& record, Timeline wait,
                     Timeline signal) {
  const VulkanContext& ctx = vulkan_context();
  // The parameter named wait hides the method, hence this->. Resetting the fence or recording
  // again is only allowed once the earlier work has ended.
  if (pending_) this->wait();
  vk_check(vkResetFences(ctx.device, 1, &fence_), "vkResetFences (test)");
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  vk_check(vkBeginCommandBuffer(commands_, &begin), "vkBeginCommandBuffer (test)");
  record(commands_);
  vk_check(vkEndCommandBuffer(commands_), "vkEndCommandBuffer (test)");
  const VkCommandBufferSubmitInfo command_info{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO,
                                               .commandBuffer = commands_};
  // Filled in even for a null semaphore; the count of 0 in the submit info then keeps Vulkan from
  // reading it.
  const VkSemaphoreSubmitInfo wait_info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                        .semaphore = wait.semaphore,
                                        .value = wait.value,
                                        .stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT};
  const VkSemaphoreSubmitInfo signal_info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO,
                                          .semaphore = signal.semaphore,
                                          .value = signal.value,
                                          .stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT};
  const VkSubmitInfo2 submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2,
                             .waitSemaphoreInfoCount = wait.semaphore ? 1u : 0u,
                             .pWaitSemaphoreInfos = &wait_info,
                             .commandBufferInfoCount = 1,
                             .pCommandBufferInfos = &command_info,
                             .signalSemaphoreInfoCount = signal.semaphore ? 1u : 0u,
                             .pSignalSemaphoreInfos = &signal_info};
  {
    // A VkQueue needs external synchronisation between threads. The lock covers the submit alone,
    // so recording and waiting do not hold up other users of the queue.
    QueueLock lock(user);
    vk_check(vkQueueSubmit2(ctx.queue, 1, &submit, fence_), "vkQueueSubmit2 (test)");
  }
  pending_ = true;
}

void GpuWork::wait(u64 timeout_ms) {
  if (!pending_) return;
  wait_for_fence(fence_, timeout_ms, "the test's GPU work");
  pending_ = false;
}

void GpuWork::run(QueueUser user, const std::function<void(VkCommandBuffer)>& record, Timeline wait_for,
                  Timeline signal) {
  submit(user, record, wait_for, signal);
  wait();
}

void memory_barrier(VkCommandBuffer commands, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
  const VkMemoryBarrier2 barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
                                 .srcStageMask = src_stage,
                                 .srcAccessMask = src_access,
                                 .dstStageMask = dst_stage,
                                 .dstAccessMask = dst_access};
  const VkDependencyInfo dependency{
      .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO, .memoryBarrierCount = 1, .pMemoryBarriers = &barrier};
  vkCmdPipelineBarrier2(commands, &dependency);
}

void transfer_to_host_barrier(VkCommandBuffer commands) {
  // A signalled fence alone does not make transfer writes visible to host reads; this barrier has
  // to be recorded after the copies.
  memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
}

}  // namespace mvale::testing_support
