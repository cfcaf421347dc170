#pragma once
// The video emulation's state on the machine: the run's video options, the counters
// of the run report's "video" object, and the VideoState the display register
// handlers, the per-line tracking and the frame road share (the frame records they
// build are video/frame_records.h).
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"
#include "video/frame_records.h"

namespace mvale {

class Machine;
class GpuComposer;
class PresentRing;

inline constexpr u32 kWriteLogCapacity = 65536;

// The run's video options (members of the machine's configuration).
struct VideoOptions {
  bool render = false;  // the GPU composer renders every frame (a play run sets it)
  bool reference = false;
  bool compare = false;
  bool vulkan_validation = false;
  std::set<u64> png_frames;
  std::filesystem::path png_folder;
  std::filesystem::path frame_hash_path;
  std::filesystem::path frame_tsv_path;
  std::set<u64> vram_hash_frames;
  bool eager_capture = false;
  s32 render_scale = 1;
  PresentRing* present_ring = nullptr;
  bool recording = false;
  std::string snapshot_list;
};

struct VramHash {
  u64 frame = 0;
  std::string sha256_first_16;
};

// The counters of the run report's "video" object.
struct VideoStats {
  u64 frames_tracked = 0;
  u64 frames_rendered = 0;
  u64 frames_with_problems = 0;
  u64 extra_palette_versions = 0;
  u64 extra_oam_versions = 0;
  u64 frames_with_palette_changes_on_a_line = 0;
  u64 frames_with_oam_changes_on_a_line = 0;
  u64 most_versions_in_a_frame = 0;
  u64 pages_uploaded_in_total = 0;
  u64 pages_written_on_visible_lines = 0;
  u64 frames_written_on_visible_lines = 0;
  u64 frames_with_a_visible_line_write_to_a_page_the_composition_read = 0;
  u64 frames_where_that_cannot_be_told_gpu_only = 0;
  u64 gpu_frames = 0;
  u64 captures = 0;
  u64 captures_left_on_the_gpu = 0;
  u64 syncs = 0;
  u64 syncs_caused_by_a_guest_access = 0;
  u64 pages_synced = 0;
  u64 most_pages_owned_at_once = 0;
  double sync_seconds_total = 0;
  double sync_seconds_longest = 0;
  u64 guest_accesses_to_the_destination_while_a_capture_wrote_it = 0;
  u64 first_access_frame = 0;
  std::string first_such_access;
  u64 frames_with_shadow_polygons = 0;
  u64 frames_where_a_carried_stencil_could_differ = 0;
  u64 lines_with_a_carried_mask = 0;
  u64 lines_reading_a_stale_row = 0;
  std::string shadow_first;
  u64 frames_with_vram_bank_remaps_on_a_line = 0;
  u64 register_writes_logged = 0;
  u64 frames_with_register_writes_on_visible_lines = 0;
  u64 mismatches_between_gpu_and_reference = 0;
  u64 frames_where_the_obj_time_limit_cut_sprites = 0;
  double tracking_seconds = 0;
  double reference_seconds = 0;
  double gpu_cpu_side_seconds = 0;
  double gpu_seconds = 0;
  double comparison_seconds = 0;
  std::vector<std::string> problems;  // the first 16, "frame {}: {}"
  u64 mid_frame_vram_writes_proved_harmless = 0;
  std::vector<std::string> mid_frame_vram_writes_proved_harmless_frames;
  std::vector<std::string> survey_notes;
  std::string first_mismatch;
  std::string first_mismatch_difference;
};

inline constexpr std::size_t kStatsTexts = 16;

// The stop a frame ends with: a frame that cannot be rendered exactly, or the renderers disagreeing.
enum class VideoStopKind : u8 { unsupported_video, video_mismatch };

// A byte vector on 32-byte boundaries (the VRAM copy is compared and uploaded in wide units).
template <class T>
struct Aligned32 {
  using value_type = T;
  Aligned32() = default;
  template <class U>
  Aligned32(const Aligned32<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{32})); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{32}); }
  template <class U>
  bool operator==(const Aligned32<U>&) const {
    return true;
  }
};

struct VideoState {
  VideoState();
  ~VideoState();
  VideoState(const VideoState&) = delete;
  VideoState& operator=(const VideoState&) = delete;

  bool tracking = false;
  bool reference = false;
  bool gpu = false;
  bool compare = false;
  bool verify_mirror = false;
  std::set<u64> png_frames;
  std::filesystem::path png_folder;
  std::filesystem::path frame_hash_path;
  bool frame_hashes = false;
  std::string frame_hash_text;
  std::filesystem::path frame_tsv_path;
  std::string frame_tsv_text;
  u64 last_gx_commands = 0;
  std::vector<u8, Aligned32<u8>> vram;
  std::vector<u32> changed_pages;
  std::vector<u32> pages_not_composed;  // changed in frames the GPU did not compose
  u8 base_registers[2 * kRegisterBlock] = {};
  u8 base_vramcnt[9] = {};
  u16 base_powcnt1 = 0x820F;
  u8 window_latches[2] = {};
  u8 window_latches_before[2] = {};
  std::vector<video::DisplayWrite> write_log;
  std::unique_ptr<video::FrameInput> input;
  u32 palette_version = 0;
  u32 oam_version = 0;
  bool frame_open = false;
  bool log_overflowed = false;
  bool lazy_capture = false;
  u64 gpu_pages[3] = {};
  u64 gpu_page_count = 0;
  Bytes sync_buffer;
  u64 capture_pages[3] = {};
  u64 capture_page_count = 0;
  std::set<u64> vram_hash_frames;
  std::vector<VramHash> vram_hashes;
  std::string pending_stop;
  VideoStopKind pending_stop_kind = VideoStopKind::unsupported_video;
  video::FrameOutput reference_output;
  video::FrameOutput gpu_output;
  video::FrameOutput end_of_frame_output;
  std::unique_ptr<GpuComposer> composer;
  VideoStats stats;
};

// Appends one write to the frame's display write log (when tracking).
void log_display_write(Machine& m, Cpu source_cpu, u16 reg, u8 width, u32 value);
// The display register handlers' entry to the log.
void record_display_register_write(Machine& m, Cpu source_cpu, u16 reg, u8 width, u32 value);

// The emulation thread's current machine and video state, for the GPU fault hook.
Machine* video_thread_machine();
VideoState* video_thread_state();
void set_video_thread_record(Machine* m, VideoState* v);

}  // namespace mvale
