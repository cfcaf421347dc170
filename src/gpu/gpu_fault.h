#pragma once
// The one failure path of GPU work: every failed Vulkan call, GPU wait, resource limit
// and stalled present ring becomes one line of text, handed to the calling thread's
// fault hook (the emulation thread stops its run there) and thrown as mvale::Failure.
#include <string>

#include "common/types.h"
#include "gpu/vulkan.h"

namespace mvale {

// Called by gpu_fault before it throws; the emulation thread's hook does not return.
using GpuFaultHook = void (*)(const std::string& text);

// One noted compute dispatch; `name` is a static text, never owned.
struct DispatchRecord {
  const char* name;
  u64 frame;
  u32 groups[3];
};

// How many dispatches each thread remembers for its fault texts.
inline constexpr u32 kDispatchRingSize = 24;

// Checkpoint markers of the composer's passes (the diagnostic checkpoints of devices
// that offer them).
inline constexpr u32 kCheckpointSprites = 1;
inline constexpr u32 kCheckpointCompose = 2;
inline constexpr u32 kCheckpointCapture = 3;
inline constexpr u32 kCheckpointUpscale = 4;
inline constexpr u32 kCheckpoint3dClear = 10;
inline constexpr u32 kCheckpoint3dPolygons = 11;
inline constexpr u32 kCheckpoint3dFinal = 12;

// "{what}: {detail}; last dispatches: ..." plus the checkpoints the GPU reached; calls the
// thread's hook, then throws the same text.
[[noreturn]] void gpu_fault(const char* what, const std::string& detail);

// "{call} returned {result}" with the device-lost note: the detail of a failed call.
std::string vk_result_detail(const char* call, VkResult result);

[[noreturn]] void vk_fault(VkResult result, const char* call);

// Anything but VK_SUCCESS is a fault, positive codes (VK_NOT_READY, VK_SUBOPTIMAL_KHR) too.
inline void vk_check(VkResult result, const char* call) {
  if (result != VK_SUCCESS) [[unlikely]]
    vk_fault(result, call);
}

// Waits for one fence; a time-out or an error is a fault named `what`.
void wait_for_fence(VkFence fence, u64 timeout_ms, const char* what);

// Marks a GPU wait (a fence, the ring) of a thread that has a fault hook, the run's
// emulation thread, for as long as it lasts: the run's watchdog counts such a wait as
// progress, since the wait is bounded and ends in a fault of its own.
class GpuWaitScope {
 public:
  GpuWaitScope();
  ~GpuWaitScope();
  GpuWaitScope(const GpuWaitScope&) = delete;
  GpuWaitScope& operator=(const GpuWaitScope&) = delete;

 private:
  bool counted_;
};

// How many such waits are under way now.
u32 hooked_gpu_waits();

// Notes a dispatch on the calling thread: five stores, no allocation, no lock.
void record_dispatch(const char* name, u64 frame, u32 x, u32 y, u32 z);

// Records a diagnostic checkpoint when the device offers them; otherwise nothing.
void set_gpu_checkpoint(VkCommandBuffer commands, u32 code);

// The calling thread's last dispatches, oldest first, or "none".
std::string last_dispatches();

// Sets the calling thread's hook; null clears it.
void set_gpu_fault_hook(GpuFaultHook hook);

// Forgets the calling thread's dispatches (a fresh start of Vulkan).
void reset_dispatch_count();

}  // namespace mvale
