#pragma once
// The ring of composed frames between the composer (emulation thread) and the presenter
// (presenter thread). It owns four present slots and never touches their pixels: the
// composer's GPU work writes a slot and signals the ring's timeline semaphore with the
// slot's value, the presenter's GPU work waits for that value before it reads. On the
// CPU side the ring only tracks which slot is free, written, published or held.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/types.h"
#include "gpu/gpu_buffer.h"
#include "gpu/vulkan.h"

namespace mvale {

enum class SlotState : u8 { free = 0, written = 1, published = 2, held = 3 };

inline constexpr u32 kPresentSlots = 4;

// Two screens of 256 x 192 pixels at 4 bytes, and above scale 1 both again at the
// internal resolution.
u64 present_slot_bytes(u32 max_scale);

struct PresentSlot {
  u32 slot;
  u64 timeline_value;
  VkBuffer buffer;
};

struct PresentFrame {
  u32 slot;
  u64 timeline_value;
  u64 frame;
  u32 scale;
  VkBuffer buffer;
};

struct PresentRingStats {
  u64 published;
  u64 dropped;
  u64 taken;
};

class PresentRing {
 public:
  // A max_scale of 0 becomes 1, one above 4 becomes 4. A failure tears down what was made.
  PresentRing(bool scripted, u32 max_scale);
  ~PresentRing();
  PresentRing(const PresentRing&) = delete;
  PresentRing& operator=(const PresentRing&) = delete;

  // Composer side: a slot to write. Normal ring: the lowest free slot, else the
  // published one taken back (dropped), else a wait. Scripted ring: waits until the
  // previous frame was taken. A time-out is a GPU fault.
  PresentSlot acquire(s64 timeout_ms);
  // Composer side, after the submission that writes the slot and signals its value.
  void publish(const PresentSlot& slot, u64 frame, u32 frame_scale);
  // Presenter side: the newest published frame, or false after the time-out or a close.
  bool take_newest(PresentFrame& out, u32 timeout_ms);
  // Presenter side, once its GPU work that read the slot has completed.
  void release(u32 slot);
  // Wakes a waiting take_newest.
  void close();
  PresentRingStats stats();

  bool scripted() const { return scripted_; }
  u32 max_scale() const { return max_scale_; }
  VkSemaphore timeline() const { return timeline_; }
  const GpuBuffer& slot_buffer(u32 slot) const { return slots_[slot]; }
  SlotState slot_state(u32 slot);

  // The scale the composer renders at; set by the App, read by the composer each frame.
  std::atomic<u32> scale{1};

 private:
  void destroy_resources();

  bool scripted_;
  u32 max_scale_;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  GpuBuffer slots_[kPresentSlots];
  SlotState state_[kPresentSlots]{};
  u64 frame_[kPresentSlots]{};
  u64 timeline_value_[kPresentSlots]{};
  u32 slot_scale_[kPresentSlots]{};
  u64 next_value_ = 1;
  s32 published_slot_ = -1;
  bool wake_ = false;
  std::mutex mutex_;
  std::condition_variable condition_;
  u64 published_ = 0;
  u64 dropped_ = 0;
  u64 taken_ = 0;
};

}  // namespace mvale
