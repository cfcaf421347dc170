/*
 * Checks the creation and destruction of GPU buffers, the limit on device-local memory, and the
 * two pure functions that choose a memory type and round a mapped range. The buffer tests run on a
 * real device and watch the allocator's counters, which must return to zero once the buffers are
 * destroyed. One test sends bytes through upload, device and readback memory in turn. The failure
 * tests check that a refused buffer leaves its record empty and the earlier buffers untouched. The
 * allocator tests at the end need no device, as they work on hand-made tables.
 */
#include "gpu/gpu_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../common/test_support.h"
#include "gpu/gpu_fault.h"
#include "gpu/vulkan_context.h"
#include "gpu_test_support.h"
#include "gpu_work.h"

namespace mvale {
namespace {

using testing_support::failure_of;

// Usable as both source and target of a copy, so the same flags serve for each link of a copy
// chain.
constexpr u32 kTransfer = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

using GpuBufferTest = testing_support::GpuTest;

TEST_F(GpuBufferTest, DeviceBuffersAreUnmappedAndHostKindsMappedForTheirLife) {
  GpuBuffer device, upload, readback;
  create_gpu_buffer(device, 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, GpuMemory::device, "storage");
  create_gpu_buffer(upload, 4096, kTransfer, GpuMemory::upload, "staging");
  create_gpu_buffer(readback, 100, kTransfer, GpuMemory::readback, "readback");
  EXPECT_NE(device.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(device.mapped, nullptr);
  EXPECT_NE(upload.mapped, nullptr);
  EXPECT_NE(readback.mapped, nullptr);
  EXPECT_EQ(device.size, 16u);
  EXPECT_EQ(readback.size, 100u);
  EXPECT_EQ(vulkan_context().allocator->live_allocations(), 3u);
  // lavapipe's one heap is device-local, so the host kinds count towards the limit too.
  EXPECT_GE(device_local_block_bytes(), 16u + 4096 + 100);

  destroy_gpu_buffer(device);
  EXPECT_EQ(device.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(device.allocation, nullptr);
  EXPECT_EQ(device.size, 0u);
  destroy_gpu_buffer(device);  // an empty record stays empty
  destroy_gpu_buffer(upload);
  destroy_gpu_buffer(readback);
  EXPECT_EQ(vulkan_context().allocator->live_allocations(), 0u);
  EXPECT_EQ(device_local_block_bytes(), 0u);
}

// The bytes go from upload to device to readback memory, since device memory isn't mapped and can
// be checked just by copying it out. Each hand-over needs its own step: a flush after the CPU's
// write, a barrier between the two copies, a barrier towards the host, and an invalidate before
// the CPU reads.
TEST_F(GpuBufferTest, BytesWrittenIntoAnUploadBufferComeBackThroughTheGpuUnchanged) {
  constexpr u64 kSize = 1 << 20;
  GpuBuffer upload, device, readback;
  create_gpu_buffer(upload, kSize, kTransfer, GpuMemory::upload, "staging");
  create_gpu_buffer(device, kSize, kTransfer, GpuMemory::device, "storage");
  create_gpu_buffer(readback, kSize, kTransfer, GpuMemory::readback, "readback");
  std::vector<u8> bytes(kSize);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(28);
  for (u8& b : bytes) b = static_cast<u8>(random());
  std::memcpy(upload.mapped, bytes.data(), kSize);
  const GpuAllocator& allocator = *vulkan_context().allocator;
  ASSERT_EQ(allocator.flush(upload.allocation, 0, kSize), VK_SUCCESS);
  {
    testing_support::GpuWork work;
    work.run(QueueUser::composer, [&](VkCommandBuffer commands) {
      const VkBufferCopy all{0, 0, kSize};
      vkCmdCopyBuffer(commands, upload.buffer, device.buffer, 1, &all);
      // Without this barrier the second copy could read the device buffer before the first copy's
      // writes are visible.
      testing_support::memory_barrier(commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                                      VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
      vkCmdCopyBuffer(commands, device.buffer, readback.buffer, 1, &all);
      testing_support::transfer_to_host_barrier(commands);
    });
  }
  ASSERT_EQ(allocator.invalidate(readback.allocation, 0, kSize), VK_SUCCESS);
  EXPECT_EQ(std::memcmp(readback.mapped, bytes.data(), kSize), 0);
  destroy_gpu_buffer(upload);
  destroy_gpu_buffer(device);
  destroy_gpu_buffer(readback);
}

std::string g_hook_text;
void keeping_hook(const std::string& text) { g_hook_text = text; }

TEST_F(GpuBufferTest, PassingTwoGibibytesOfDeviceLocalMemoryIsAVramFaultThatLeavesNoBuffer) {
  // Up to exactly the limit is allowed.
  GpuBuffer big, rest;
  // Leaves 1 MiB below the limit, so that the next buffer can fill the remainder exactly.
  create_gpu_buffer(big, kDeviceLocalLimit - (1 << 20), kTransfer, GpuMemory::device, "big");
  const u64 held = device_local_block_bytes();
  // Must hold before the subtraction below: the values are unsigned, and a count above the limit
  // would wrap to a huge size.
  ASSERT_LE(held, kDeviceLocalLimit);
  create_gpu_buffer(rest, kDeviceLocalLimit - held, kTransfer, GpuMemory::device, "rest");
  ASSERT_EQ(device_local_block_bytes(), kDeviceLocalLimit);

  set_gpu_fault_hook(keeping_hook);
  GpuBuffer over;
  // Sixteen bytes are enough to pass a limit that is already reached. The readback kind is refused
  // as well, because its memory is device-local here.
  const std::string text = failure_of([&] { create_gpu_buffer(over, 16, kTransfer, GpuMemory::readback, "over"); });
  // The hook is removed before the checks, so it doesn't outlive this test.
  set_gpu_fault_hook(nullptr);
  EXPECT_EQ(
      text,
      "VRAM: the allocator holds more than 2 GiB of device-local memory (the run's limit); last dispatches: none");
  EXPECT_EQ(g_hook_text, text);
  EXPECT_EQ(over.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(over.allocation, nullptr);
  EXPECT_EQ(over.mapped, nullptr);
  EXPECT_EQ(over.size, 0u);
  // The earlier buffers stay as they were.
  EXPECT_EQ(device_local_block_bytes(), kDeviceLocalLimit);
  EXPECT_EQ(vulkan_context().allocator->live_allocations(), 2u);
  EXPECT_NE(big.buffer, VK_NULL_HANDLE);
  destroy_gpu_buffer(big);
  destroy_gpu_buffer(rest);
}

TEST_F(GpuBufferTest, AFailedAllocationIsAVulkanFaultNamingTheBuffer) {
  GpuBuffer huge;
  // More than any heap: the driver refuses the memory (or the buffer) itself.
  const std::string text =
      failure_of([&] { create_gpu_buffer(huge, u64{1} << 40, kTransfer, GpuMemory::device, "present slot"); });
  EXPECT_EQ(text.rfind("Vulkan: present slot returned -", 0), 0u) << text;
  EXPECT_EQ(huge.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(vulkan_context().allocator->live_allocations(), 0u);
}

// A type's place in the list becomes its index, and so its bit in the allowed mask. All types are
// put in heap 0.
VkPhysicalDeviceMemoryProperties memory_types(std::initializer_list<VkMemoryPropertyFlags> types) {
  VkPhysicalDeviceMemoryProperties p{};
  for (VkMemoryPropertyFlags flags : types) p.memoryTypes[p.memoryTypeCount++] = {flags, 0};
  p.memoryHeapCount = 1;
  return p;
}

TEST(GpuAllocator, EachKindTakesTheAllowedTypeWithTheMostOfItsPreferredFlags) {
  constexpr VkMemoryPropertyFlags L = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, V = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                  C = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, H = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  const VkPhysicalDeviceMemoryProperties discrete = memory_types({L, V | C, V | H, V | C | H, L | V | C});
  const VkPhysicalDeviceMemoryProperties lavapipe = memory_types({L | V | C | H});
  const struct {
    const VkPhysicalDeviceMemoryProperties& types;
    // Bit i allows type i. Taking 4 out of the mask forbids type 2, so readback moves on to type
    // 3.
    u32 allowed;
    GpuMemory kind;
    // Ties go to the lowest index: upload takes type 1, although type 4 is also visible and
    // coherent. The answer is -1 when no allowed type fits, as when upload may use just type 0,
    // which the CPU can't see.
    int chosen;
  } cases[] = {
      {discrete, ~0u, GpuMemory::device, 0},         {discrete, ~0u, GpuMemory::upload, 1},
      {discrete, ~0u, GpuMemory::readback, 2},       {discrete, ~0u & ~4u, GpuMemory::readback, 3},
      {discrete, 1u, GpuMemory::upload, -1},         {discrete, 0x10u, GpuMemory::device, 4},
      {discrete, ~0u, static_cast<GpuMemory>(7), 0},  // any other kind is device
      {lavapipe, ~0u, GpuMemory::device, 0},         {lavapipe, ~0u, GpuMemory::upload, 0},
      {lavapipe, ~0u, GpuMemory::readback, 0},       {lavapipe, 0u, GpuMemory::device, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_memory_type(c.types, c.allowed, c.kind), c.chosen)
        << static_cast<u32>(c.kind) << " allowed 0x" << std::hex << c.allowed;
}

// Vulkan wants a range to start on a multiple of the atom size and to have such a length or reach
// the end of the memory. With atoms of 64, bytes 70 to 80 become 64 to 128. For 0 to 961 the end
// would round up to 1024, past the 1000 bytes there are, so the length becomes VK_WHOLE_SIZE,
// which is also accepted as an input length.
TEST(GpuAllocator, FlushAndInvalidateRangesAreRoundedOutToTheAtomSize) {
  const GpuAllocation memory{.memory = VK_NULL_HANDLE, .size = 1000};
  const struct {
    u64 offset, size, start, length;
  } cases[] = {
      {10, 20, 0, 64},
      {70, 10, 64, 64},
      {0, 960, 0, 960},
      // reaching or rounded past the end: up to the end of the memory
      {0, 961, 0, VK_WHOLE_SIZE},
      {900, 100, 896, VK_WHOLE_SIZE},
      {128, VK_WHOLE_SIZE, 128, VK_WHOLE_SIZE},
      {500, 5000, 448, VK_WHOLE_SIZE},
  };
  for (const auto& c : cases) {
    const VkMappedMemoryRange range = mapped_memory_range(memory, 64, c.offset, c.size);
    EXPECT_EQ(range.offset, c.start) << c.offset << "+" << c.size;
    EXPECT_EQ(range.size, c.length) << c.offset << "+" << c.size;
  }
}

}  // namespace
}  // namespace mvale
