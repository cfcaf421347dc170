/*
 * Checks how a GPU failure becomes an exception whose text names the place, the reason and the
 * last dispatches. The hook and the dispatch ring belong to a thread, so the tests start a second
 * thread to show that neither leaks across. Results that the driver won't produce on demand are
 * forced by swapping Vulkan's global function pointers for fakes, which have to be put back before
 * a test ends.
 */
#include "gpu/gpu_fault.h"

#include <gtest/gtest.h>

#include <thread>

#include "../common/test_support.h"
#include "gpu/vulkan_context.h"
#include "gpu_test_support.h"

namespace mvale {
namespace {

using testing_support::failure_of;

std::string g_hook_text;
// Counts the calls, so a test can tell that the hook ran once and that a fault without a hook left
// it alone.
int g_hook_calls = 0;
void keeping_hook(const std::string& text) {
  g_hook_text = text;
  ++g_hook_calls;
}

TEST(GpuFault, TheHookGetsTheTextTheExceptionCarries) {
  set_gpu_fault_hook(keeping_hook);
  const std::string thrown = failure_of([] { gpu_fault("the presenter", "stalled"); });
  EXPECT_EQ(thrown, "the presenter: stalled; last dispatches: none");
  EXPECT_EQ(g_hook_text, thrown);
  EXPECT_EQ(g_hook_calls, 1);
  // Hooks are per thread: another thread has none and just gets the exception.
  std::string other;
  // The thread is joined before the text is read, so the string needs no lock.
  std::thread([&] { other = failure_of([] { gpu_fault("x", "y"); }); }).join();
  EXPECT_EQ(other, "x: y; last dispatches: none");
  EXPECT_EQ(g_hook_calls, 1);
  set_gpu_fault_hook(nullptr);
  EXPECT_EQ(failure_of([] { gpu_fault("x", "y"); }), "x: y; last dispatches: none");
  EXPECT_EQ(g_hook_calls, 1);
}

TEST(GpuFault, TheTextListsTheLast24DispatchesOfTheThreadOldestFirst) {
  // Thirty records pass through a ring of 24, so numbers 0 to 5 drop out and 6 to 29 remain. The
  // null name at 7 lies in the part that is kept and has to print as "?". Numbering goes on from
  // the first record, so this thread's count must be at zero when the test starts.
  for (u32 i = 0; i < 30; ++i) record_dispatch(i == 7 ? nullptr : "compose", 100 + i, i, 2, 1);
  std::string expected;
  for (u32 i = 6; i < 30; ++i)
    expected +=
        std::format("{}#{} frame {} {} ({}x2x1 groups)", i == 6 ? "" : "; ", i, 100 + i, i == 7 ? "?" : "compose", i);
  EXPECT_EQ(last_dispatches(), expected);
  EXPECT_EQ(failure_of([] { gpu_fault("Vulkan", "lost"); }), "Vulkan: lost; last dispatches: " + expected);
  // Other threads keep their own rings.
  std::string other;
  std::thread([&] {
    record_dispatch("sprites", 5, 32, 24, 1);
    other = last_dispatches();
  }).join();
  EXPECT_EQ(other, "#0 frame 5 sprites (32x24x1 groups)");
  // The ring outlives the test, and later tests on this thread expect "none".
  reset_dispatch_count();
  EXPECT_EQ(last_dispatches(), "none");
}

// Positive results such as VK_SUBOPTIMAL_KHR are faults too, so a caller that can live with one
// has to look at the result itself rather than pass it to vk_check.
TEST(GpuFault, VkCheckTurnsEveryResultButSuccessIntoAFault) {
  EXPECT_EQ(failure_of([] { vk_check(VK_SUCCESS, "vkQueueSubmit2 (presenter)"); }), "");
  const struct {
    VkResult result;
    const char* text;
  } cases[] = {
      {VK_NOT_READY, "Vulkan: vkQueueSubmit2 (presenter) returned 1; last dispatches: none"},
      {VK_TIMEOUT, "Vulkan: vkQueueSubmit2 (presenter) returned 2; last dispatches: none"},
      {VK_SUBOPTIMAL_KHR, "Vulkan: vkQueueSubmit2 (presenter) returned 1000001003; last dispatches: none"},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, "Vulkan: vkQueueSubmit2 (presenter) returned -2; last dispatches: none"},
      {VK_ERROR_DEVICE_LOST,
       "Vulkan: vkQueueSubmit2 (presenter) returned -4 (VK_ERROR_DEVICE_LOST: the device was lost); last dispatches: "
       "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of([&] { vk_check(c.result, "vkQueueSubmit2 (presenter)"); }), c.text);
}

// lavapipe has no diagnostic checkpoints: fakes of the two calls stand in for a device that has.
void fake_checkpoint_data(VkQueue, u32* count, VkCheckpointDataNV* points) {
  // Follows Vulkan's two-call pattern: a call without an array asks for the count, and the second
  // call fills the array.
  if (!points) {
    *count = 2;
    return;
  }
  points[0].stage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  // The marker is a small number stored in a pointer and is not meant to be followed. It comes
  // back in the fault text as "checkpoint 1".
  points[0].pCheckpointMarker = reinterpret_cast<void*>(uintptr_t{kCheckpointSprites});
  points[1].stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  points[1].pCheckpointMarker = reinterpret_cast<void*>(uintptr_t{kCheckpoint3dPolygons});
}

std::vector<uintptr_t> g_markers;
void fake_set_checkpoint(VkCommandBuffer, const void* marker) {
  g_markers.push_back(reinterpret_cast<uintptr_t>(marker));
}

using GpuFaultOnDevice = testing_support::GpuTest;

TEST_F(GpuFaultOnDevice, TheCheckpointsTheGpuReachedFollowTheDispatches) {
  VulkanContext& ctx = vulkan_context();
  ASSERT_FALSE(ctx.nv_checkpoints);
  // The real pointers are kept and restored at the end, since later tests use the same globals.
  // Between the swap and the restore there are just EXPECT checks: a failing ASSERT would return
  // early and leave the fakes in place.
  const auto real_data = vkGetQueueCheckpointDataNV;
  const auto real_set = vkCmdSetCheckpointNV;
  vkGetQueueCheckpointDataNV = fake_checkpoint_data;
  vkCmdSetCheckpointNV = fake_set_checkpoint;

  // Without the extension nothing is asked and nothing recorded.
  EXPECT_EQ(failure_of([] { gpu_fault("Vulkan", "lost"); }), "Vulkan: lost; last dispatches: none");
  // A null command buffer will do, because the fake ignores it and the real call isn't reached.
  set_gpu_checkpoint(VK_NULL_HANDLE, kCheckpointCompose);
  EXPECT_TRUE(g_markers.empty());

  // Switching the flag by hand makes the code believe that the device has the extension, which now
  // leads to the fakes.
  ctx.nv_checkpoints = true;
  record_dispatch("sprites", 9, 1, 192, 1);
  EXPECT_EQ(failure_of([] { gpu_fault("Vulkan", "lost"); }),
            "Vulkan: lost; last dispatches: #0 frame 9 sprites (1x192x1 groups); the GPU reached checkpoint 1 at stage "
            "0x800; the GPU reached checkpoint 11 at stage 0x1");
  set_gpu_checkpoint(VK_NULL_HANDLE, kCheckpointCapture);
  EXPECT_EQ(g_markers, std::vector<uintptr_t>{3});

  ctx.nv_checkpoints = false;
  vkGetQueueCheckpointDataNV = real_data;
  vkCmdSetCheckpointNV = real_set;
}

// Set before each call of the fake, which returns it whatever fence or time-out it is given.
VkResult g_fake_wait_result;
VkResult fake_wait(VkDevice, u32, const VkFence*, VkBool32, u64) { return g_fake_wait_result; }

TEST_F(GpuFaultOnDevice, AFenceWaitFaultsOnATimeOutAndOnAnError) {
  const VulkanContext& ctx = vulkan_context();
  VkFence fence = VK_NULL_HANDLE;
  const VkFenceCreateInfo unsignalled{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  ASSERT_EQ(vkCreateFence(ctx.device, &unsignalled, nullptr, &fence), VK_SUCCESS);
  // Nothing ever signals this fence, so a time-out of 0 ms fails at once and the test needn't
  // wait.
  EXPECT_EQ(failure_of([&] { wait_for_fence(fence, 0, "the composer's frame"); }),
            "the composer's frame: the GPU did not finish within 0 ms; last dispatches: none");
  vkDestroyFence(ctx.device, fence, nullptr);
  const VkFenceCreateInfo signalled{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
                                    .flags = VK_FENCE_CREATE_SIGNALED_BIT};
  ASSERT_EQ(vkCreateFence(ctx.device, &signalled, nullptr, &fence), VK_SUCCESS);
  EXPECT_EQ(failure_of([&] { wait_for_fence(fence, 1000, "screen capture"); }), "");

  // A signalled fence would return success, so the errors have to come from a fake. A lost device
  // gets an explanation in the text, other errors just their number. As above, just EXPECT is used
  // until the real function is back.
  const auto real_wait = vkWaitForFences;
  vkWaitForFences = fake_wait;
  g_fake_wait_result = VK_ERROR_DEVICE_LOST;
  EXPECT_EQ(failure_of([&] { wait_for_fence(fence, 1000, "screen capture"); }),
            "screen capture: vkWaitForFences returned -4 (the device was lost); last dispatches: none");
  g_fake_wait_result = VK_ERROR_OUT_OF_HOST_MEMORY;
  EXPECT_EQ(failure_of([&] { wait_for_fence(fence, 1000, "screen capture"); }),
            "screen capture: vkWaitForFences returned -1; last dispatches: none");
  vkWaitForFences = real_wait;
  vkDestroyFence(ctx.device, fence, nullptr);
}

}  // namespace
}  // namespace mvale
