// Upload and read-back bandwidth of the GPU buffers beside memcpy of the same size, and
// the present ring's publish-to-take latency (scripted and normal), on whatever Vulkan
// device init_vulkan chooses (lavapipe on a machine without a GPU).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "gpu/gpu_buffer.h"
#include "gpu/gpu_fault.h"
#include "gpu/present_ring.h"
#include "gpu/vulkan_context.h"
#include "gpu_work.h"
#include "host/clock.h"

namespace mvale {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::GpuWork;
using testing_support::Timeline;

// One set of flags serves all three buffers in bandwidth: the device buffer is the target of the
// upload copy and the source of the read-back, so it needs both directions.
constexpr u32 kTransfer = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
constexpr int kRepeats = 12;

// Returns the shortest of kRepeats runs, so a slow first run or an interruption does not count.
// The body must be repeatable, since it runs 12 times.
template <typename Body>
double best_seconds(Body body) {
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    const s64 start = host::monotonic_ns();
    body();
    best = std::min(best, host::seconds_since(start));
  }
  return best;
}

// Decimal gigabytes, although the size column is in MiB: 1 MiB in 100 us gives 1048576 / 0.0001 /
// 1e9, about 10.49 GB/s.
double gb_per_s(u64 bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e9; }

void bandwidth(u64 size) {
  std::vector<u8> source(size), target(size);
  // The factor 131 is odd, so the bytes (7, 138, 13, ...) repeat only after 256, and data shifted
  // by less than that fails the comparison at the end.
  for (u64 i = 0; i < size; ++i) source[i] = static_cast<u8>(i * 131 + 7);
  GpuBuffer upload, device, readback;
  create_gpu_buffer(upload, size, kTransfer, GpuMemory::upload, "bench upload");
  create_gpu_buffer(device, size, kTransfer, GpuMemory::device, "bench device");
  create_gpu_buffer(readback, size, kTransfer, GpuMemory::readback, "bench readback");
  const GpuAllocator& allocator = *vulkan_context().allocator;
  GpuWork work;
  const VkBufferCopy all{0, 0, size};

  const double copy = best_seconds([&] { std::memcpy(target.data(), source.data(), size); });
  const double write = best_seconds([&] {
    std::memcpy(upload.mapped, source.data(), size);
    vk_check(allocator.flush(upload.allocation, 0, size), "flush");
  });
  // Times the whole path: the host write and flush are repeated here, then the GPU copy runs. It
  // must come before the read-back step, which copies out what this leaves in the device buffer.
  const double up = best_seconds([&] {
    std::memcpy(upload.mapped, source.data(), size);
    vk_check(allocator.flush(upload.allocation, 0, size), "flush");
    work.run(QueueUser::composer,
             [&](VkCommandBuffer c) { vkCmdCopyBuffer(c, upload.buffer, device.buffer, 1, &all); });
  });
  const double down = best_seconds([&] {
    work.run(QueueUser::composer, [&](VkCommandBuffer c) {
      vkCmdCopyBuffer(c, device.buffer, readback.buffer, 1, &all);
      testing_support::transfer_to_host_barrier(c);
    });
    // The GPU's writes must be made visible to the host before the memcpy. The barrier does its
    // part in the command buffer, and the invalidate covers mapped memory that is not
    // host-coherent.
    vk_check(allocator.invalidate(readback.allocation, 0, size), "invalidate");
    std::memcpy(target.data(), readback.mapped, size);
  });
  const bool same = std::memcmp(target.data(), source.data(), size) == 0;
  std::printf(
      "%9.2f MiB  memcpy %6.2f GB/s  write into upload %6.2f GB/s  upload to device %6.2f GB/s  "
      "read back %6.2f GB/s%s\n",
      static_cast<double>(size) / (1 << 20), gb_per_s(size, copy), gb_per_s(size, write), gb_per_s(size, up),
      gb_per_s(size, down), same ? "" : "  (READ-BACK DIFFERS)");
  destroy_gpu_buffer(upload);
  destroy_gpu_buffer(device);
  destroy_gpu_buffer(readback);
}

// The composer fills the slot on the GPU, signals its value and publishes; the presenter
// takes, waits on the CPU for the timeline and releases. Latency: publish to take, and
// publish to the presenter seeing the GPU's signal.
void ring_latency(bool scripted, u64 frames) {
  PresentRing ring(scripted, 1);
  // Indexed by frame number, which starts at 1, hence the extra element. It gets its full size
  // before the thread starts, so it never reallocates while the presenter reads it.
  std::vector<Clock::time_point> published(frames + 1);
  std::vector<double> take_us, ready_us;
  std::atomic<bool> done{false};
  std::thread presenter([&] {
    PresentFrame frame{};
    // After done is set the loop goes on until a take fails, so frames still waiting in the ring
    // are measured too.
    while (ring.take_newest(frame, 50) || !done) {
      // The frame is cleared after each release, so a take that brought nothing leaves 0 here and
      // the previous frame is not measured or released twice.
      if (frame.timeline_value == 0) continue;
      const Clock::time_point taken = Clock::now();
      const VkSemaphore timeline = ring.timeline();
      const VkSemaphoreWaitInfo wait{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
                                     .semaphoreCount = 1,
                                     .pSemaphores = &timeline,
                                     .pValues = &frame.timeline_value};
      vk_check(vkWaitSemaphores(vulkan_context().device, &wait, 10'000'000'000), "vkWaitSemaphores (bench)");
      take_us.push_back(std::chrono::duration<double, std::micro>(taken - published[frame.frame]).count());
      ready_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - published[frame.frame]).count());
      ring.release(frame.slot);
      frame = {};
    }
  });
  {
    GpuWork work;
    for (u64 f = 1; f <= frames; ++f) {
      const PresentSlot slot = ring.acquire(10'000);
      work.submit(
          QueueUser::composer,
          [&](VkCommandBuffer c) { vkCmdFillBuffer(c, slot.buffer, 0, VK_WHOLE_SIZE, static_cast<u32>(f)); }, {},
          Timeline{ring.timeline(), slot.timeline_value});
      // Stamped after the submit has returned, which keeps its cost out of the latency, and before
      // publish, so the presenter finds the time in place when it takes the frame.
      published[f] = Clock::now();
      ring.publish(slot, f, 1);
      // Waits only after publishing, so the presenter can take a slot the GPU is still filling;
      // its semaphore wait covers that gap.
      work.wait();
    }
  }
  // Must be set before the join, or the presenter would loop forever. Once joined, the thread's
  // sample vectors can be read here without a lock.
  done = true;
  presenter.join();
  auto pick = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    // With 2000 samples, q 0.99 picks index 1980; q 1.0 would give 2000, one past the end, and is
    // held to 1999, the maximum.
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
  };
  const PresentRingStats stats = ring.stats();
  std::printf(
      "%s ring, %llu frames: taken %llu, dropped %llu; publish to take median %.1f us, p99 %.1f us, max %.1f "
      "us; to GPU-ready median %.1f us, p99 %.1f us\n",
      scripted ? "scripted" : "normal", static_cast<unsigned long long>(frames),
      static_cast<unsigned long long>(stats.taken), static_cast<unsigned long long>(stats.dropped), pick(take_us, 0.5),
      pick(take_us, 0.99), pick(take_us, 1.0), pick(ready_us, 0.5), pick(ready_us, 0.99));
}

// Both measurements release their own buffers, ring and work objects before returning, so nothing
// of theirs is left on the device when it is shut down.
int run() {
  init_vulkan({});
  std::printf("device: %s (%s)\n", vulkan_context().device_name.c_str(), vulkan_context().driver.c_str());
  for (u64 size : {u64{1} << 16, u64{1} << 20, present_slot_bytes(4), u64{64} << 20}) bandwidth(size);
  ring_latency(true, 2000);
  ring_latency(false, 2000);
  shutdown_vulkan();
  return 0;
}

}  // namespace
}  // namespace mvale

int main() {
  try {
    return mvale::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-gpu: %s\n", e.what());
    return 1;
  }
}
