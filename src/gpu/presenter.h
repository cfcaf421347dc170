#pragma once
// The presenter: each pass takes the newest composed frame of the present ring and
// draws it into the attached windows, one swap chain per window, with the pointer
// marker, the status badges and the overlay on top. It also reads back the screens
// (screen captures) and whole windows (window captures) for its owner.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"
#include "gpu/gpu_buffer.h"
#include "gpu/present_ring.h"
#include "gpu/vulkan.h"
#include "gpu/window_view.h"

namespace mvale {

// The two DS screens of one presented frame at 256 x 192, red in the low byte, alpha 255.
struct ScreenCapture {
  std::vector<u32> top;
  std::vector<u32> bottom;
  u64 frame = 0;
};

// A window's pixels after everything was drawn, red in the low byte, alpha 255.
struct WindowCapture {
  s32 width = 0;
  s32 height = 0;
  std::vector<u32> pixels;  // rows from the top
};

struct TickResult {
  bool new_frame = false;
  u64 frame = 0;  // the frame taken in this pass
  s32 windows_presented = 0;
};

struct PresenterStats {
  u64 passes = 0;
  u64 presented = 0;  // windows presented
  u64 frames_taken = 0;
  u64 redraws = 0;
  u64 swapchains = 0;
  u64 out_of_date = 0;
  double pass_ms_total = 0;
  double pass_ms_max = 0;
  double present_ms_total = 0;
  double present_ms_max = 0;
  std::string present_mode;
  u32 width = 0;  // of the last swap chain made
  u32 height = 0;
};

// What draws over the screens of the main window (the settings overlay).
class PresenterOverlay {
 public:
  virtual ~PresenterOverlay() = default;
  // Once per pass of the main window, before its recording: (re)makes whatever the
  // overlay keeps per format and image count; true when it has something to draw.
  virtual bool prepare_frame(VkFormat format, u32 image_count) = 0;
  // Records the overlay's drawing into the presenter's command buffer after the
  // presenter's own rendering ended, with its own render pass over `view`. The image
  // is in COLOR_ATTACHMENT_OPTIMAL and must be left so. `swap_chain_generation` grows
  // with every swap chain the presenter makes, so that framebuffers over the old
  // views can be dropped. Called only when prepare_frame answered true in the pass.
  virtual void record_draw(VkCommandBuffer commands, VkImageView view, VkExtent2D extent,
                           u64 swap_chain_generation) = 0;
};

using OneShotScreenCapture = std::function<void(ScreenCapture&&)>;
using PerFrameScreenCapture = std::function<void(const ScreenCapture&)>;
using WindowCapturePredicate = std::function<bool(u64 frame, s32 window)>;
using WindowCaptureConsumer = std::function<void(u64 frame, s32 window, WindowCapture&&)>;

class Presenter {
 public:
  explicit Presenter(PresentRing& ring);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Makes a window's state for its surface (the swap chain follows at its first
  // present); returns its id, 1 for the first window, one more for each later one.
  s32 attach_window(VkSurfaceKHR surface);
  // Waits for the queue and destroys the window's swap chain and state; an unknown
  // id does nothing. The surface stays the caller's.
  void detach_window(s32 id);
  // One presenter pass over the listed windows (matched by window id).
  TickResult& tick(TickResult& out, const std::vector<WindowView>& views, u32 wait_ms, bool redraw);
  // A snapshot taken under the presenter's own mutex; any thread.
  PresenterStats stats();
  void set_window_capture(WindowCapturePredicate predicate, WindowCaptureConsumer consumer);

  // Set by the owner directly, between passes.
  OneShotScreenCapture one_shot_capture;
  PerFrameScreenCapture per_frame_capture;
  PresenterOverlay* overlay = nullptr;  // owned by whoever set it
  bool present_without_frames = false;  // draw windows even when no frame is held
  // Swap chains ask for transfer reads when the surface offers them; tests turn this
  // off to see a swap chain that cannot be read back.
  bool readback_when_offered = true;

  // For tests and diagnostics: the presenter timeline and its last signalled value,
  // whether a frame is held, and the slots waiting for the GPU to pass their value.
  VkSemaphore timeline() const { return timeline_; }
  u64 last_timeline_value() const { return timeline_value_; }
  bool holds_frame() const { return held_; }
  const PresentFrame& held_frame() const { return held_frame_; }
  size_t pending_releases() const { return pending_.size(); }
  u64 swap_chain_generation() const { return generation_; }

 private:
  struct Frame {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkSemaphore acquired = VK_NULL_HANDLE;
  };
  struct Window {
    s32 id = 0;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swap_chain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkExtent2D extent{};
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
    bool vsync = true;
    bool needs_recreate = true;
    bool readback_supported = false;
    VkPipeline pipeline = VK_NULL_HANDLE;
    GpuBuffer readback;
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    std::vector<VkSemaphore> render_done;
    Frame frames[2];
    u32 current = 0;
  };
  struct PendingRelease {
    u32 slot;
    u64 value;
  };

  void release();
  void release_window(Window& w);
  VkPipeline present_pipeline(VkFormat format);
  VkSurfaceFormatKHR choose_surface_format(VkSurfaceKHR surface);
  bool create_swap_chain(Window& w, const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D extent, bool vsync);
  bool present_window(Window& w, const WindowView& view, bool new_frame);
  void record_window(Window& w, const Frame& f, u32 image, const WindowView& view, bool draw_overlay, bool capture);
  void release_finished_slots();
  void capture_screens(bool call_per_frame);
  void refresh_snapshot();

  PresentRing& ring_;
  std::vector<std::unique_ptr<Window>> windows_;
  s32 next_id_ = 1;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  u64 timeline_value_ = 0;
  VkCommandPool capture_pool_ = VK_NULL_HANDLE;
  VkCommandBuffer capture_commands_ = VK_NULL_HANDLE;
  VkFence capture_fence_ = VK_NULL_HANDLE;
  GpuBuffer screens_readback_;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkDescriptorSet sets_[kPresentSlots] = {};
  VkPipeline bgra_pipeline_ = VK_NULL_HANDLE;
  VkPipeline rgba_pipeline_ = VK_NULL_HANDLE;
  bool held_ = false;
  PresentFrame held_frame_{};
  std::vector<PendingRelease> pending_;
  WindowCapturePredicate capture_predicate_;
  WindowCaptureConsumer capture_consumer_;
  u64 generation_ = 0;

  PresenterStats counts_;
  std::mutex stats_mutex_;
  PresenterStats snapshot_;
};

}  // namespace mvale
