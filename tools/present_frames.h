#pragma once
// The frames `marrowvale-tool present` shows, and the writer that fills a present
// slot directly for the scales the composer is not asked to render. Every pixel of
// them is known, so that the presented windows can be checked pixel by pixel.
#include <span>
#include <vector>

#include "common/types.h"
#include "gpu/gpu_buffer.h"
#include "gpu/present_ring.h"
#include "gpu/vulkan.h"
#include "video/frame_records.h"

namespace mvale {

// The colours of "solid" (15-bit BGR): one per screen.
inline constexpr u16 kSolidTop = 31 | (16 << 5) | (4 << 10);
inline constexpr u16 kSolidBottom = 2 | (20 << 5) | (31 << 10);

// Each screen its backdrop colour alone.
video::FrameInput solid_frame();

// Engine A shows VRAM bank A as a picture (top screen), engine B a direct-colour
// bitmap background (bottom screen): one-pixel checks, gradients and a marked corner.
video::FrameInput pattern_frame();

// The slot words the test writer publishes for a frame scale of 2 or more: the
// screens at scale 1 in two flat greys, then the large screens, whose pixels tell
// their own position (large_pixel).
std::vector<u32> test_slot_words(u32 scale);
u32 large_pixel(u32 screen, u32 x, u32 y);  // RGBA8, red in the low byte
inline constexpr u32 kSmallTop = 0xFF202020;
inline constexpr u32 kSmallBottom = 0xFF303030;

// Fills acquired slots of a ring from the CPU: one upload, one copy that signals the
// slot's timeline value, then the publish.
class SlotWriter {
 public:
  explicit SlotWriter(PresentRing& ring);
  ~SlotWriter();
  SlotWriter(const SlotWriter&) = delete;
  SlotWriter& operator=(const SlotWriter&) = delete;

  void publish(u64 frame, u32 scale, std::span<const u32> words, s64 acquire_timeout_ms = 10000);

 private:
  PresentRing& ring_;
  GpuBuffer upload_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
};

}  // namespace mvale
