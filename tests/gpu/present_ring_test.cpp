#include "gpu/present_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "../common/test_support.h"
#include "gpu/gpu_fault.h"
#include "gpu/vulkan_context.h"
#include "gpu_test_support.h"
#include "gpu_work.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::GpuWork;
using testing_support::Timeline;

using PresentRingTest = testing_support::GpuTest;

void expect_states(PresentRing& ring, std::initializer_list<SlotState> states) {
  u32 i = 0;
  for (SlotState s : states) {
    EXPECT_EQ(ring.slot_state(i), s) << "slot " << i;
    ++i;
  }
}

void expect_stats(PresentRing& ring, u64 published, u64 dropped, u64 taken) {
  const PresentRingStats s = ring.stats();
  EXPECT_EQ(s.published, published);
  EXPECT_EQ(s.dropped, dropped);
  EXPECT_EQ(s.taken, taken);
}

TEST_F(PresentRingTest, SlotsAreSizedForTheLargestScale) {
  EXPECT_EQ(present_slot_bytes(1), 393216u);
  EXPECT_EQ(present_slot_bytes(2), 393216u + 512u * 384 * 8);
  EXPECT_EQ(present_slot_bytes(4), 6684672u);
  const struct {
    u32 asked, kept;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {7, 4}};
  for (const auto& c : cases) {
    PresentRing ring(false, c.asked);
    EXPECT_EQ(ring.max_scale(), c.kept);
    EXPECT_EQ(ring.scale.load(), 1u);
    for (u32 i = 0; i < kPresentSlots; ++i) {
      EXPECT_EQ(ring.slot_buffer(i).size, present_slot_bytes(c.kept));
      EXPECT_EQ(ring.slot_buffer(i).mapped, nullptr);  // device memory
    }
    EXPECT_NE(ring.timeline(), VK_NULL_HANDLE);
  }
  EXPECT_EQ(vulkan_context().allocator->live_allocations(), 0u);
}

TEST_F(PresentRingTest, WithAnIdlePresenterFramesAlternateBetweenTwoSlotsAndTheUntakenAreDropped) {
  PresentRing ring(false, 1);
  for (u64 frame = 1; frame <= 6; ++frame) {
    const PresentSlot slot = ring.acquire(10'000);
    EXPECT_EQ(slot.slot, (frame - 1) % 2);
    EXPECT_EQ(slot.timeline_value, frame);  // the first acquired slot carries value 1
    EXPECT_EQ(slot.buffer, ring.slot_buffer(slot.slot).buffer);
    EXPECT_EQ(ring.slot_state(slot.slot), SlotState::written);
    ring.publish(slot, frame, 1);
    expect_stats(ring, frame, frame - 1, 0);
  }
  // Two publishes with no take between: the first slot is free again.
  expect_states(ring, {SlotState::free, SlotState::published, SlotState::free, SlotState::free});
  PresentFrame out{};
  ASSERT_TRUE(ring.take_newest(out, 0));
  EXPECT_EQ(out.slot, 1u);
  EXPECT_EQ(out.frame, 6u);
  EXPECT_EQ(out.timeline_value, 6u);
  EXPECT_EQ(ring.slot_state(1), SlotState::held);
  expect_stats(ring, 6, 5, 1);
  ring.release(1);
  EXPECT_EQ(ring.slot_state(1), SlotState::free);
}

TEST_F(PresentRingTest, WhenThePresenterHoldsThreeSlotsThePublishedOneIsTakenBackAtOnce) {
  PresentRing ring(false, 1);
  PresentFrame out{};
  for (u64 frame = 1; frame <= 3; ++frame) {
    ring.publish(ring.acquire(10'000), frame, 2);
    ASSERT_TRUE(ring.take_newest(out, 0));
    EXPECT_EQ(out.scale, 2u);
  }
  ring.publish(ring.acquire(10'000), 4, 1);
  expect_states(ring, {SlotState::held, SlotState::held, SlotState::held, SlotState::published});
  const auto start = std::chrono::steady_clock::now();
  const PresentSlot slot = ring.acquire(10'000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(slot.slot, 3u);
  EXPECT_EQ(slot.timeline_value, 5u);
  expect_stats(ring, 4, 1, 3);
  // Every slot taken: the composer waits for a release, then fails after its time-out.
  EXPECT_EQ(failure_of([&] { ring.acquire(20); }),
            "the presenter: held every slot of the ring for 20 ms; last dispatches: none");
  std::thread presenter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ring.release(1);
  });
  EXPECT_EQ(ring.acquire(10'000).slot, 1u);
  presenter.join();
}

TEST_F(PresentRingTest, AScriptedRingGivesNoSlotUntilThePreviousFrameIsTaken) {
  PresentRing ring(true, 1);
  ring.publish(ring.acquire(10'000), 1, 1);
  std::thread presenter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PresentFrame out{};
    EXPECT_TRUE(ring.take_newest(out, 1000));
  });
  const PresentSlot second = ring.acquire(10'000);
  EXPECT_EQ(ring.stats().taken, 1u);  // acquire returned only after the take
  presenter.join();
  EXPECT_EQ(second.slot, 1u);
  EXPECT_EQ(second.timeline_value, 2u);
  ring.publish(second, 2, 1);
  expect_stats(ring, 2, 0, 1);
  // Nobody takes frame 2: the composer's 10 s wait ends in a fault (its hook sees it too).
  static std::string hook_text;
  set_gpu_fault_hook([](const std::string& text) { hook_text = text; });
  const std::string text = failure_of([&] { ring.acquire(10'000); });
  set_gpu_fault_hook(nullptr);
  EXPECT_EQ(text,
            "the presenter: did not take the previous frame within 10000 ms (a scripted run records every frame); last "
            "dispatches: none");
  EXPECT_EQ(hook_text, text);
  // The ring's mutex was let go before the fault: the presenter can still take.
  PresentFrame out{};
  EXPECT_TRUE(ring.take_newest(out, 0));
  EXPECT_EQ(out.frame, 2u);
}

TEST_F(PresentRingTest, TakeNewestWaitsForAFrameOrAClose) {
  PresentRing ring(false, 1);
  PresentFrame out{};
  EXPECT_FALSE(ring.take_newest(out, 0));
  bool result = true;
  std::thread presenter([&] { result = ring.take_newest(out, 60'000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  ring.close();
  presenter.join();
  EXPECT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A close before a publish does not hide the frame, and the take clears it.
  ring.close();
  ring.publish(ring.acquire(10'000), 7, 1);
  ASSERT_TRUE(ring.take_newest(out, 0));
  EXPECT_EQ(out.frame, 7u);
  EXPECT_FALSE(ring.take_newest(out, 0));
  // A publish from another thread ends a waiting take with that frame.
  std::thread composer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ring.publish(ring.acquire(10'000), 8, 1);
  });
  EXPECT_TRUE(ring.take_newest(out, 60'000));
  EXPECT_EQ(out.frame, 8u);
  composer.join();
}

TEST_F(PresentRingTest, ARingThatCannotBeMadeWholeLeavesNothingBehind) {
  // Room for two slots under the device-local limit, not for the third.
  GpuBuffer filler;
  create_gpu_buffer(filler, kDeviceLocalLimit - 5 * present_slot_bytes(4) / 2, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                    GpuMemory::device, "filler");
  const u64 before = device_local_block_bytes();
  EXPECT_EQ(
      failure_of([] { PresentRing ring(false, 4); }),
      "VRAM: the allocator holds more than 2 GiB of device-local memory (the run's limit); last dispatches: none");
  EXPECT_EQ(device_local_block_bytes(), before);
  EXPECT_EQ(vulkan_context().allocator->live_allocations(), 1u);
  destroy_gpu_buffer(filler);
  // The semaphore went too: the validation layer would name it at the device's end.
}

// The composer's side of one frame: a fill of the whole slot with the frame's word,
// signalling the slot's timeline value.
u32 frame_word(u64 frame) { return 0xA5000000u | static_cast<u32>(frame); }

void compose(GpuWork& work, PresentRing& ring, u64 frame) {
  const PresentSlot slot = ring.acquire(10'000);
  work.submit(
      QueueUser::composer,
      [&](VkCommandBuffer commands) { vkCmdFillBuffer(commands, slot.buffer, 0, VK_WHOLE_SIZE, frame_word(frame)); },
      {}, Timeline{ring.timeline(), slot.timeline_value});
  ring.publish(slot, frame, 1);
}

// The presenter's side: every frame taken is copied out after the timeline reached its
// value and compared byte for byte; returns the frames seen, in order.
std::vector<u64> present_until(PresentRing& ring, std::atomic<bool>& composer_done) {
  GpuWork work;
  GpuBuffer readback;
  const u64 size = present_slot_bytes(ring.max_scale());
  create_gpu_buffer(readback, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GpuMemory::readback, "test readback");
  std::vector<u64> seen;
  std::vector<u32> expected(size / 4);
  PresentFrame frame{};
  while (ring.take_newest(frame, 20) || !composer_done) {
    if (frame.timeline_value == 0) continue;
    work.run(
        QueueUser::presenter,
        [&](VkCommandBuffer commands) {
          const VkBufferCopy all{0, 0, size};
          vkCmdCopyBuffer(commands, frame.buffer, readback.buffer, 1, &all);
          testing_support::transfer_to_host_barrier(commands);
        },
        Timeline{ring.timeline(), frame.timeline_value});
    vk_check(vulkan_context().allocator->invalidate(readback.allocation, 0, size), "invalidate (test)");
    std::fill(expected.begin(), expected.end(), frame_word(frame.frame));
    EXPECT_EQ(std::memcmp(readback.mapped, expected.data(), size), 0) << "frame " << frame.frame;
    seen.push_back(frame.frame);
    ring.release(frame.slot);
    frame = {};
  }
  // Whatever is still published was never taken.
  destroy_gpu_buffer(readback);
  return seen;
}

void run_frames(PresentRing& ring, u64 frames, std::vector<u64>& seen) {
  std::atomic<bool> done{false};
  std::thread presenter([&] { seen = present_until(ring, done); });
  {
    GpuWork work;
    for (u64 frame = 1; frame <= frames; ++frame) compose(work, ring, frame);
    work.wait();
  }
  done = true;
  presenter.join();
}

TEST_F(PresentRingTest, ScriptedFramesAllReachThePresenterWithTheComposersBytes) {
  PresentRing ring(true, 1);
  std::vector<u64> seen;
  run_frames(ring, 40, seen);
  std::vector<u64> all(40);
  for (u64 i = 0; i < 40; ++i) all[i] = i + 1;
  EXPECT_EQ(seen, all);
  expect_stats(ring, 40, 0, 40);
  expect_states(ring, {SlotState::free, SlotState::free, SlotState::free, SlotState::free});
}

TEST_F(PresentRingTest, NormalFramesReachThePresenterNewestFirstAndTheRestAreCountedDropped) {
  PresentRing ring(false, 2);
  std::vector<u64> seen;
  run_frames(ring, 120, seen);
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  const PresentRingStats stats = ring.stats();
  EXPECT_EQ(stats.published, 120u);
  EXPECT_EQ(stats.taken, seen.size());
  // The last frame may still be published, never taken.
  EXPECT_EQ(stats.published, stats.dropped + stats.taken + (seen.back() == 120 ? 0 : 1));
}

}  // namespace
}  // namespace mvale
