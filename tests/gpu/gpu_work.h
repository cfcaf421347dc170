#pragma once
// Small GPU work for the tests and the benchmark: one command buffer recorded, submitted
// under the queue lock (optionally waiting for and signalling timeline values) and
// waited for with a fence.
#include <functional>

#include "common/types.h"
#include "gpu/queue_lock.h"
#include "gpu/vulkan.h"

namespace mvale::testing_support {

// A timeline semaphore and a value to wait for or to signal; a null semaphore is none.
struct Timeline {
  VkSemaphore semaphore = VK_NULL_HANDLE;
  u64 value = 0;
};

class GpuWork {
 public:
  GpuWork();
  ~GpuWork();
  GpuWork(const GpuWork&) = delete;
  GpuWork& operator=(const GpuWork&) = delete;

  // Records `record` into the command buffer and submits it; returns at once.
  void submit(QueueUser user, const std::function<void(VkCommandBuffer)>& record, Timeline wait = {},
              Timeline signal = {});
  // Waits for the last submission.
  void wait(u64 timeout_ms = 10000);
  // submit, then wait.
  void run(QueueUser user, const std::function<void(VkCommandBuffer)>& record, Timeline wait_for = {},
           Timeline signal = {});

 private:
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  bool pending_ = false;
};

// One global memory barrier.
void memory_barrier(VkCommandBuffer commands, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access);

// Makes transfer writes of the recorded commands visible to the host.
void transfer_to_host_barrier(VkCommandBuffer commands);

}  // namespace mvale::testing_support
