#pragma once
// Every GPU buffer of the subsystem is made and destroyed here, with a name for its
// failure messages; creation also holds the run to its device-local memory limit.
#include "common/types.h"
#include "gpu/gpu_allocator.h"
#include "gpu/vulkan.h"

namespace mvale {

// A plain record owned by its creator; all zero is an empty buffer.
struct GpuBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  GpuAllocation* allocation = nullptr;
  void* mapped = nullptr;  // the persistent CPU mapping of the host kinds; null for device memory
  u64 size = 0;            // the size asked for
};

// The run's limit on device-local memory: 2 GiB; exactly 2 GiB is allowed.
inline constexpr u64 kDeviceLocalLimit = 0x80000000;

// Fills `out`, or raises a GPU fault ("Vulkan" starting with the buffer's name when the
// allocation fails, "VRAM" when the device-local total passes the limit) leaving `out` empty.
void create_gpu_buffer(GpuBuffer& out, u64 size, u32 usage, GpuMemory kind, const char* name);

// Frees the buffer and its memory and empties the record; an empty record stays empty.
void destroy_gpu_buffer(GpuBuffer& buffer);

// What the allocator holds in the heaps flagged device-local, and the largest budget
// among them (both 0 without an allocator).
struct DeviceLocalMemory {
  u64 block_bytes;
  u64 largest_budget;
};
DeviceLocalMemory device_local_memory();
inline u64 device_local_block_bytes() { return device_local_memory().block_bytes; }

}  // namespace mvale
