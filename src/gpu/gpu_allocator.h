#pragma once
// The device memory allocator: one vkAllocateMemory per buffer (the subsystem makes a
// few dozen long-lived buffers, so sub-allocation buys nothing), the memory type chosen
// by the buffer's kind, host kinds mapped for their whole life, and the bytes held per
// heap counted for the budgets and the run's device-local limit.
#include <array>
#include <mutex>

#include "common/types.h"
#include "gpu/vulkan.h"

namespace mvale {

// What a buffer's memory is for.
enum class GpuMemory : u32 {
  device = 0,    // the GPU's own: DEVICE_LOCAL preferred
  upload = 1,    // the CPU writes, the GPU reads: HOST_VISIBLE, COHERENT preferred
  readback = 2,  // the GPU writes, the CPU reads: HOST_VISIBLE, CACHED preferred
};

// One buffer's memory.
struct GpuAllocation {
  VkDeviceMemory memory;
  u64 size;
  u32 type_index;
  u32 heap_index;
  bool coherent;
  void* mapped;
};

struct GpuHeapBudget {
  u64 block_bytes;       // memory this allocator holds in the heap
  u64 allocation_bytes;  // of it, memory given to buffers (here the same)
  u64 usage;             // the heap's use by the whole process, as the driver reports it
  u64 budget;            // what the process may use of the heap
};

using GpuHeapBudgets = std::array<GpuHeapBudget, VK_MAX_MEMORY_HEAPS>;

class GpuAllocator {
 public:
  // `memory_budget`: the device extension VK_EXT_memory_budget is enabled.
  GpuAllocator(VkPhysicalDevice physical_device, VkDevice device, bool memory_budget);
  GpuAllocator(const GpuAllocator&) = delete;
  GpuAllocator& operator=(const GpuAllocator&) = delete;

  // The buffer and its memory, bound; host kinds come back mapped. On failure nothing is
  // left and the result says why.
  VkResult create_buffer(const VkBufferCreateInfo& info, GpuMemory kind, VkBuffer* buffer, GpuAllocation** allocation,
                         void** mapped);
  void destroy_buffer(VkBuffer buffer, GpuAllocation* allocation);

  // One entry per memory heap of the device; the rest are zero.
  GpuHeapBudgets heap_budgets() const;

  // Makes CPU writes visible to the GPU, and GPU writes to the CPU, over a byte range
  // (rounded out to nonCoherentAtomSize); nothing to do for coherent memory.
  VkResult flush(const GpuAllocation* allocation, u64 offset, u64 size) const;
  VkResult invalidate(const GpuAllocation* allocation, u64 offset, u64 size) const;

  // Buffers alive (every one must be destroyed before the device is).
  u64 live_allocations() const;

 private:
  VkPhysicalDevice physical_device_;
  VkDevice device_;
  bool memory_budget_;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  u64 atom_size_ = 1;
  mutable std::mutex mutex_;
  std::array<u64, VK_MAX_MEMORY_HEAPS> heap_bytes_{};
  u64 live_ = 0;
};

// The range that flush and invalidate hand to Vulkan: rounded out to the atom size, and
// to the end of the memory when it reaches past it.
VkMappedMemoryRange mapped_memory_range(const GpuAllocation& allocation, u64 atom_size, u64 offset, u64 size);

// The memory type for a kind among the allowed types (`type_bits`), or -1 when none fits:
// the required flags must be present, then the most preferred flags win, then the
// lowest index.
int choose_memory_type(const VkPhysicalDeviceMemoryProperties& properties, u32 type_bits, GpuMemory kind);

}  // namespace mvale
