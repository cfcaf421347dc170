#include "gpu/gpu_buffer.h"

#include <algorithm>
#include <format>

#include "gpu/gpu_fault.h"
#include "gpu/vulkan_context.h"

namespace mvale {

DeviceLocalMemory device_local_memory() {
  const VulkanContext& ctx = vulkan_context();
  DeviceLocalMemory sum{0, 0};
  if (!ctx.allocator) return sum;
  const GpuHeapBudgets budgets = ctx.allocator->heap_budgets();
  for (u32 h = 0; h < ctx.memory_properties.memoryHeapCount; ++h) {
    if (!(ctx.memory_properties.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)) continue;
    sum.block_bytes += budgets[h].block_bytes;
    sum.largest_budget = std::max(sum.largest_budget, budgets[h].budget);
  }
  return sum;
}

void create_gpu_buffer(GpuBuffer& out, u64 size, u32 usage, GpuMemory kind, const char* name) {
  out = {VK_NULL_HANDLE, nullptr, nullptr, size};
  VulkanContext& ctx = vulkan_context();
  if (!ctx.allocator) gpu_fault("Vulkan", std::format("{}: Vulkan is not started", name));
  const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                .size = size,
                                .usage = usage,
                                .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
  const VkResult result = ctx.allocator->create_buffer(info, kind, &out.buffer, &out.allocation, &out.mapped);
  if (result != VK_SUCCESS) {
    out = {};
    gpu_fault("Vulkan", vk_result_detail(name, result));
  }
  // Host-visible memory counts too when its heap is device-local.
  if (device_local_block_bytes() > kDeviceLocalLimit) {
    // Released before the fault leaves, so that even a hook that ends the run leaves the
    // record empty and the earlier buffers as they were.
    destroy_gpu_buffer(out);
    gpu_fault("VRAM", "the allocator holds more than 2 GiB of device-local memory (the run's limit)");
  }
}

void destroy_gpu_buffer(GpuBuffer& buffer) {
  if (buffer.buffer) vulkan_context().allocator->destroy_buffer(buffer.buffer, buffer.allocation);
  buffer = {};
}

}  // namespace mvale
