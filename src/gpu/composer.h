#pragma once
// The GPU composer: one emulated frame rendered by compute passes into storage buffers
// (the VRAM mirror, the frame's registers and versions, the screens), two frames in
// flight, the screens copied into a present slot, the results read back when a
// frame's fence has passed. Video reaches it only through the factory it installs.
#include <memory>
#include <vector>

#include "common/json_writer.h"
#include "common/types.h"
#include "gpu/gpu_buffer.h"
#include "gpu/present_ring.h"
#include "gpu/vulkan.h"
#include "video/gpu_composer.h"

namespace mvale {

inline constexpr u32 kComposerBindings = 18;

// Byte offsets of a frame's staging buffer.
namespace staging {
inline constexpr u64 kLineRegisters = 0x000000;
inline constexpr u64 kLineVersions = 0x00C000;
inline constexpr u64 kFifo = 0x00CC00;
inline constexpr u64 kPageMaps = 0x024C00;
inline constexpr u64 kPalettes = 0x074C00;
inline constexpr u64 kOams = 0x0F4C00;
inline constexpr u64 kVramPages = 0x174C00;
inline constexpr u64 kPolygons = 0x218C00;
inline constexpr u64 kRegisters3d = 0x2F8C00;
inline constexpr u64 kSize = 3116416;
}  // namespace staging

// Byte offsets of a frame's readback buffer.
namespace readback {
inline constexpr u64 kProblems = 0x000000;
inline constexpr u64 kOutput = 0x000010;
inline constexpr u64 kVram = 0x090010;
inline constexpr u64 kImage3d = 0x134010;
inline constexpr u64 kSize = 1458192;
}  // namespace readback

struct ComposerPushConstants {
  u32 capture_control;
  u32 capture_active;
  u32 fifo_present;
  u32 first_line;
  u32 scale;
};
static_assert(sizeof(ComposerPushConstants) == 20);

// The 96 words of the "3D registers" buffer for a frame's latched registers.
void fill_3d_registers(const RenderRegisters& registers, u32 polygon_count, u32 out[96]);

inline constexpr u32 kGpuPolygonWords = 112;
inline constexpr u32 kMaxGpuPolygons = 2048;

// A polygon as the 3D polygon pass reads it at scale s: above scale 1 its vertices come
// from their 4 fraction bits and its top and bottom vertex are chosen again.
void convert_polygon(const gx::Polygon& polygon, u32 scale, u32 out[kGpuPolygonWords]);

class VulkanComposer final : public GpuComposer {
 public:
  explicit VulkanComposer(const ComposerOptions& options);
  ~VulkanComposer() override;
  VulkanComposer(const VulkanComposer&) = delete;
  VulkanComposer& operator=(const VulkanComposer&) = delete;

  ComposeResult compose_frame(const video::FrameInput& input, u64 frame, const std::vector<u32>& dirty_pages,
                              video::FrameOutput* output) override;
  ComposeResult drain() override;
  void set_present_ring(PresentRing* ring) override { ring_ = ring; }
  void read_vram(u32 offset, u32 length, u8* destination) override;
  bool vram_mirror_matches(const u8* vram, u32& first_difference) override;
  void write_stats(JsonWriter& w) override;

  u32 max_scale() const { return max_scale_; }
  u32 scale() const { return scale_; }
  // The VRAM copy regions of the last frame composed (source, destination, size).
  const std::vector<VkBufferCopy>& vram_regions() const { return regions_; }
  // The bytes the last frame copied into its present slot (0 without a ring).
  u64 last_slot_bytes() const { return last_slot_bytes_; }
  // Polygon lists converted so far.
  u64 polygon_conversions() const { return polygon_list_uploads_; }

 private:
  struct FrameInFlight {
    GpuBuffer staging;
    GpuBuffer readback;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkQueryPool queries = VK_NULL_HANDLE;
    bool submitted = false;
    u64 frame = 0;
    bool uses_3d = false;
  };

  void create_composer_pipelines();
  VkPipeline create_compute_pipeline(const u32* words, std::size_t count, const char* name, u32 scale);
  void create_buffers();
  void create_frame(FrameInFlight& f);
  void clear_buffers();
  void release();
  void fill_staging(FrameInFlight& f, const video::FrameInput& input, const u8* vram, const std::vector<u32>& pages,
                    u32 scale);
  void stage_polygons(FrameInFlight& f, const video::FrameInput& input, u32 scale);
  void record(FrameInFlight& f, const video::FrameInput& input, u32 scale, bool want_output);
  void dispatch(VkCommandBuffer commands, VkPipeline pipeline, const char* name, u64 frame, u32 checkpoint, u32 x,
                u32 y, u32 z);
  void submit(FrameInFlight& f);
  void read_back_frame(FrameInFlight& f, ComposeResult& out);
  void fill_output(const FrameInFlight& f, const video::FrameInput& input, const ComposeResult& out,
                   video::FrameOutput& output);
  void submit_utility();

  u32 max_scale_ = 1;
  u32 scale_ = 1;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkDescriptorSet descriptor_set_ = VK_NULL_HANDLE;
  VkPipeline sprites_ = VK_NULL_HANDLE, compose_ = VK_NULL_HANDLE, capture_ = VK_NULL_HANDLE, upscale_ = VK_NULL_HANDLE;
  VkPipeline clear_3d_[4] = {}, polygons_3d_[4] = {}, final_3d_[4] = {};
  GpuBuffer buffers_[kComposerBindings];
  std::vector<VkBufferCopy> regions_;
  FrameInFlight frames_[2];
  u32 next_ = 0;
  PresentRing* ring_ = nullptr;
  PresentSlot slot_{};
  bool slot_written_ = false;
  u64 last_slot_bytes_ = 0;
  bool whole_upload_ = true;
  // The polygon-list cache: the last list converted, kept alive, and its scale.
  std::shared_ptr<const std::vector<gx::Polygon>> converted_list_;
  u32 converted_scale_ = 0;
  u64 polygon_bytes_ = 0;  // converted records the frame being recorded uploads
  bool timestamps_ = false;
  GpuBuffer utility_readback_;
  VkCommandPool utility_pool_ = VK_NULL_HANDLE;
  VkCommandBuffer utility_commands_ = VK_NULL_HANDLE;
  VkFence utility_fence_ = VK_NULL_HANDLE;

  // Statistics.
  u64 frames_composed_ = 0, vram_pages_uploaded_ = 0, vram_bytes_uploaded_ = 0, captures_ = 0, frames_read_back_ = 0,
      full_vram_uploads_ = 0, palette_versions_uploaded_ = 0, oam_versions_uploaded_ = 0;
  u64 frames_with_3d_ = 0, polygon_list_uploads_ = 0, polygons_in_all_frames_ = 0, most_polygons_ = 0,
      frames_timed_3d_ = 0, gpu_timed_frames_ = 0;
  double cpu_seconds_ = 0, gpu_seconds_ = 0;
  std::vector<double> cpu_ms_, gpu_ms_, gpu_ms_3d_;
};

// The factory video calls; set by install_gpu_composer.
std::unique_ptr<GpuComposer> make_gpu_composer(const ComposerOptions& options);
void install_gpu_composer();

}  // namespace mvale
