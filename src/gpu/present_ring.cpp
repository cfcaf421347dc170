/*
 * Hands finished frames from a composer to a presenter through a fixed set of GPU buffers. A slot
 * goes from free to written in acquire, to published in publish, to held in take_newest and back
 * to free in release. At most one slot is published at a time: a newer frame replaces one not yet
 * taken, except that a scripted acquire waits until it has been taken. One mutex guards all slot
 * state, and one condition variable serves both sides, hence notify_all throughout.
 */
#include "gpu/present_ring.h"

#include <chrono>
#include <format>

#include "common/failure.h"
#include "gpu/gpu_fault.h"
#include "gpu/queue_lock.h"
#include "gpu/vulkan_context.h"

namespace mvale {
namespace {

using Clock = std::chrono::steady_clock;

constexpr u64 kScreenBytes = u64{256} * 192 * 4;

// now + ms, saturating at the clock's largest value; ms <= 0 means no waiting.
Clock::time_point deadline_after(s64 ms) {
  const Clock::time_point now = Clock::now();
  if (ms <= 0) return now;
  // The room left is measured before adding, since now + ms could overflow the clock's range.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (ms >= room.count()) return Clock::time_point::max();
  return now + std::chrono::milliseconds(ms);
}

// Returns whether ready held at the end. It is tested even when the deadline has already passed,
// so a zero time-out works as a poll.
template <typename Ready>
bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, Clock::time_point deadline,
              Ready ready) {
  if (deadline == Clock::time_point::max()) {
    condition.wait(lock, ready);
    return true;
  }
  return condition.wait_until(lock, deadline, ready);
}

}  // namespace

// Scale 1 needs 2 * 196608 = 393216 bytes. Scale 2 adds 512 * 384 * 8 = 1572864, giving 1966080.
// The u64 factors keep the product out of 32-bit arithmetic.
u64 present_slot_bytes(u32 max_scale) {
  if (max_scale <= 1) return 2 * kScreenBytes;
  return 2 * kScreenBytes + u64{256} * max_scale * (u64{192} * max_scale) * 8;
}

PresentRing::PresentRing(bool scripted, u32 max_scale)
    : scripted_(scripted),
      max_scale_(max_scale == 0  ? 1
                 : max_scale > 4 ? 4
                                 : max_scale) {
  // Tested before anything is made, so this throw has nothing to release.
  if (!vulkan_initialised()) fail("the present ring needs Vulkan to be started first");
  const VulkanContext& ctx = vulkan_context();
  const VkSemaphoreTypeCreateInfo type{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                       .semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE,
                                       .initialValue = 0};
  const VkSemaphoreCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = &type};
  vk_check(vkCreateSemaphore(ctx.device, &info, nullptr, &timeline_), "vkCreateSemaphore (timeline)");
  // A constructor that throws runs no destructor: what was made goes here.
  try {
    for (GpuBuffer& slot : slots_)
      create_gpu_buffer(
          slot, present_slot_bytes(max_scale_),
          VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
          GpuMemory::device, "present slot");
  } catch (...) {
    destroy_resources();
    throw;
  }
}

PresentRing::~PresentRing() {
  // After shutdown_vulkan the device and everything on it are gone already.
  if (!vulkan_initialised()) return;
  {
    // vkDeviceWaitIdle requires that no other thread uses the device's queues meanwhile, so the
    // queue lock is held around it. The wait comes before destruction because the GPU may still be
    // using a slot.
    QueueLock lock(QueueUser::presenter);
    vkDeviceWaitIdle(vulkan_context().device);
  }
  destroy_resources();
}

// Also works on a half-built ring: slots not yet created are empty records, and a null semaphore
// is skipped.
void PresentRing::destroy_resources() {
  for (GpuBuffer& slot : slots_) destroy_gpu_buffer(slot);
  if (timeline_) vkDestroySemaphore(vulkan_context().device, timeline_, nullptr);
  timeline_ = VK_NULL_HANDLE;
}

// Picks a slot for the next frame and marks it written, so no later acquire can pick it until it
// is freed. A wait that runs out ends in a fault, not in a return value.
PresentSlot PresentRing::acquire(s64 timeout_ms) {
  const GpuWaitScope waiting;
  std::unique_lock lock(mutex_);
  const Clock::time_point deadline = deadline_after(timeout_ms);
  auto lowest_free = [this]() -> int {
    for (u32 i = 0; i < kPresentSlots; ++i)
      if (state_[i] == SlotState::free) return static_cast<int>(i);
    return -1;
  };
  int slot = -1;
  if (scripted_) {
    // Both conditions matter: the previous frame must have been taken, so that none is dropped,
    // and a slot must be free to write.
    if (!wait_for(lock, condition_, deadline, [&] { return published_slot_ < 0 && lowest_free() >= 0; })) {
      // The fault hook may not return, which would leave the mutex locked for the presenter.
      lock.unlock();
      gpu_fault(
          "the presenter",
          std::format("did not take the previous frame within {} ms (a scripted run records every frame)", timeout_ms));
    }
    slot = lowest_free();
  } else {
    slot = lowest_free();
    if (slot < 0 && published_slot_ >= 0) {
      // The presenter never saw it: take it back rather than wait.
      slot = published_slot_;
      state_[slot] = SlotState::free;
      published_slot_ = -1;
      ++dropped_;
    } else if (slot < 0) {
      // Nothing is free or published here, so only a slot given back by release can end the wait.
      if (!wait_for(lock, condition_, deadline, [&] { return lowest_free() >= 0; })) {
        lock.unlock();
        gpu_fault("the presenter", std::format("held every slot of the ring for {} ms", timeout_ms));
      }
      slot = lowest_free();
    }
  }
  state_[slot] = SlotState::written;
  // Values rise by one per acquire, because a timeline semaphore can only be signalled to a
  // greater value than it has.
  const u64 value = next_value_++;
  timeline_value_[slot] = value;
  return {static_cast<u32>(slot), value, slots_[slot].buffer};
}

void PresentRing::publish(const PresentSlot& slot, u64 frame, u32 frame_scale) {
  {
    std::lock_guard lock(mutex_);
    // An older frame nobody took is freed and counted as dropped. The comparison keeps a slot that
    // is already the published one from being counted against itself.
    if (published_slot_ >= 0 && static_cast<u32>(published_slot_) != slot.slot) {
      state_[published_slot_] = SlotState::free;
      ++dropped_;
    }
    state_[slot.slot] = SlotState::published;
    frame_[slot.slot] = frame;
    slot_scale_[slot.slot] = frame_scale;
    published_slot_ = static_cast<s32>(slot.slot);
    ++published_;
  }
  condition_.notify_all();
}

// Returns false on a time-out or a wake-up from close with no frame ready. On true the caller
// holds the slot and must give it back through release.
bool PresentRing::take_newest(PresentFrame& out, u32 timeout_ms) {
  std::unique_lock lock(mutex_);
  wait_for(lock, condition_, deadline_after(timeout_ms), [this] { return published_slot_ >= 0 || wake_; });
  // One call uses up the wake-up. A frame published at the same time is still returned.
  wake_ = false;
  if (published_slot_ < 0) return false;
  const u32 slot = static_cast<u32>(published_slot_);
  out = {slot, timeline_value_[slot], frame_[slot], slot_scale_[slot], slots_[slot].buffer};
  state_[slot] = SlotState::held;
  published_slot_ = -1;
  ++taken_;
  lock.unlock();
  // A scripted composer waits for exactly this.
  condition_.notify_all();
  return true;
}

// The current state is not checked, so call it once for a held slot, when the presenter has
// finished with its buffer.
void PresentRing::release(u32 slot) {
  {
    std::lock_guard lock(mutex_);
    state_[slot] = SlotState::free;
  }
  condition_.notify_all();
}

// Wakes a waiting take_newest. With nobody waiting, the flag stays set and the next call returns
// at once. The ring itself remains usable.
void PresentRing::close() {
  {
    std::lock_guard lock(mutex_);
    wake_ = true;
  }
  condition_.notify_all();
}

// One lock for all three counts, so they belong to the same moment.
PresentRingStats PresentRing::stats() {
  std::lock_guard lock(mutex_);
  return {published_, dropped_, taken_};
}

SlotState PresentRing::slot_state(u32 slot) {
  std::lock_guard lock(mutex_);
  return state_[slot];
}

}  // namespace mvale
