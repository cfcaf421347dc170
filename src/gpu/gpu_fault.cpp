/*
 * Turns a GPU failure into one text, gives it to the calling thread's hook and throws it. The text
 * draws on a per-thread ring of recent dispatches, which record_dispatch fills without locking
 * because no other thread touches it. Fence waits end in the same path on time-out or error. The
 * one state shared between threads is an atomic count of waits by threads that have a hook.
 */
#include "gpu/gpu_fault.h"

#include <atomic>
#include <format>
#include <vector>

#include "common/failure.h"
#include "gpu/vulkan_context.h"

namespace mvale {
namespace {

// Per thread and zero at thread start; nothing frees them.
thread_local GpuFaultHook t_hook = nullptr;
// Counts dispatches since the last reset and is not a ring position; the remainder gives the slot,
// so dispatch 50 goes to slot 2 of 24.
thread_local u64 t_dispatch_count = 0;
thread_local DispatchRecord t_dispatches[kDispatchRingSize];
// Relaxed order is enough, since the count guards no other data.
std::atomic<u32> g_hooked_waits{0};

const char* device_lost_note(VkResult result, bool short_form) {
  if (result != VK_ERROR_DEVICE_LOST) return "";
  return short_form ? " (the device was lost)" : " (VK_ERROR_DEVICE_LOST: the device was lost)";
}

}  // namespace

// After 30 dispatches first is 6, so the text runs from #6 to #29; the six before them have been
// overwritten.
std::string last_dispatches() {
  const u64 n = t_dispatch_count;
  const u64 first = n < kDispatchRingSize ? 0 : n - kDispatchRingSize;
  std::string text;
  for (u64 i = first; i < n; ++i) {
    const DispatchRecord& d = t_dispatches[i % kDispatchRingSize];
    std::format_to(std::back_inserter(text), "{}#{} frame {} {} ({}x{}x{} groups)", i == first ? "" : "; ", i, d.frame,
                   d.name ? d.name : "?", d.groups[0], d.groups[1], d.groups[2]);
  }
  return text.empty() ? "none" : text;
}

void gpu_fault(const char* what, const std::string& detail) {
  std::string text = std::format("{}: {}; last dispatches: {}", what, detail, last_dispatches());
  // No queue lock: the caller may hold it, and the checkpoint data is read-only state.
  const VulkanContext& ctx = vulkan_context();
  if (ctx.queue && ctx.nv_checkpoints && vkGetQueueCheckpointDataNV) {
    // The usual two calls: the first asks for the count, the second fills the array, which is then
    // cut to the number actually returned.
    u32 count = 0;
    vkGetQueueCheckpointDataNV(ctx.queue, &count, nullptr);
    std::vector<VkCheckpointDataNV> points(count, VkCheckpointDataNV{.sType = VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV});
    if (count) vkGetQueueCheckpointDataNV(ctx.queue, &count, points.data());
    points.resize(count);
    for (const VkCheckpointDataNV& p : points)
      std::format_to(std::back_inserter(text), "; the GPU reached checkpoint {} at stage 0x{:x}",
                     reinterpret_cast<uintptr_t>(p.pCheckpointMarker), static_cast<u32>(p.stage));
  }
  // The hook comes before the throw and may never return, so callers should release locks and
  // resources before they raise a fault.
  if (t_hook) t_hook(text);
  throw Failure(text);
}

std::string vk_result_detail(const char* call, VkResult result) {
  return std::format("{} returned {}{}", call, static_cast<s32>(result), device_lost_note(result, false));
}

void vk_fault(VkResult result, const char* call) { gpu_fault("Vulkan", vk_result_detail(call, result)); }

// counted_ keeps the decision made here, so the destructor subtracts exactly when this added, even
// if the hook changes in between.
GpuWaitScope::GpuWaitScope() : counted_(t_hook != nullptr) {
  if (counted_) g_hooked_waits.fetch_add(1, std::memory_order_relaxed);
}

GpuWaitScope::~GpuWaitScope() {
  if (counted_) g_hooked_waits.fetch_sub(1, std::memory_order_relaxed);
}

u32 hooked_gpu_waits() { return g_hooked_waits.load(std::memory_order_relaxed); }

void wait_for_fence(VkFence fence, u64 timeout_ms, const char* what) {
  constexpr u64 kNsPerMs = 1'000'000;
  // Saturates instead of wrapping, as a wrapped product could turn a huge time-out into a short
  // one.
  const u64 timeout_ns = timeout_ms > UINT64_MAX / kNsPerMs ? UINT64_MAX : timeout_ms * kNsPerMs;
  VkResult result;
  {
    // The inner block ends the scope before any fault is raised, so a hook that does not return
    // cannot leave the wait counted.
    const GpuWaitScope waiting;
    result = vkWaitForFences(vulkan_context().device, 1, &fence, VK_TRUE, timeout_ns);
  }
  if (result == VK_SUCCESS) return;
  if (result == VK_TIMEOUT) gpu_fault(what, std::format("the GPU did not finish within {} ms", timeout_ms));
  gpu_fault(what,
            std::format("vkWaitForFences returned {}{}", static_cast<s32>(result), device_lost_note(result, true)));
}

void record_dispatch(const char* name, u64 frame, u32 x, u32 y, u32 z) {
  t_dispatches[t_dispatch_count % kDispatchRingSize] = {name, frame, {x, y, z}};
  ++t_dispatch_count;
}

void set_gpu_checkpoint(VkCommandBuffer commands, u32 code) {
  if (!vulkan_context().nv_checkpoints) return;
  // The marker's pointer value is the code itself.
  vkCmdSetCheckpointNV(commands, reinterpret_cast<const void*>(static_cast<uintptr_t>(code)));
}

void set_gpu_fault_hook(GpuFaultHook hook) { t_hook = hook; }

// The old entries stay in the ring, but last_dispatches reads only those below the count.
void reset_dispatch_count() { t_dispatch_count = 0; }

}  // namespace mvale
