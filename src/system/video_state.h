#pragma once
// The video emulation's records. During the visible lines nothing is drawn: the
// machine only records what the two 2D engines will need (changed VRAM pages, the
// palette and OAM versions each line saw, every display register write with its
// line). At each VBlank the frame road turns that into one self-contained
// FrameInput, which is all a renderer sees; it fills a FrameOutput.
#include <array>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"
#include "video/gx_records.h"

namespace mvale {

class Machine;
class GpuComposer;
class PresentRing;

inline constexpr u32 kVramSize = 0xA4000;
inline constexpr u32 kVramPages = kVramSize / 0x1000;  // 164 pages of 4 KiB
inline constexpr u32 kVideoLines = 192;
inline constexpr u32 kScreenPixels = 256 * 192;
inline constexpr u32 kWriteLogCapacity = 65536;
inline constexpr u32 kRegisterBlock = 0x70;  // one engine's register bytes

namespace video {

// One engine's registers on one visible line; the GPU composer uploads 384 of them
// (engine A's lines, then engine B's) as they are, so the word order is fixed.
struct LineRegisters {
  u32 word[32] = {};
};
static_assert(sizeof(LineRegisters) == 128);

// Which VRAM array offset backs each 16 KiB page of each of the ten regions.
struct VramPageMap {
  u32 page[10][32];
  u8 lcdc[4];  // banks A-D in LCDC mode
};
static_assert(sizeof(VramPageMap) == 1284);

inline constexpr u32 kNoPage = 0xFFFFFFFF;
inline constexpr u32 kRegionPages[10] = {32, 16, 8, 8, 2, 1, 2, 1, 32, 8};

// One display register write; the same 12 bytes are the snapshot's display_writes.bin.
struct DisplayWrite {
  u16 scanline = 0;  // 0-262
  u16 reg = 0;       // 0x000-0x06F engine A, 0x1000-0x106F engine B, 0x2000 POWCNT1, 0x2100 + bank VRAMCNT
  u8 width = 0;
  u8 source = 0;  // 0 the ARM9, 1 the ARM7, 2 a DMA transfer
  u16 reserved = 0;
  u32 value = 0;  // as stored, after the write mask
};
static_assert(sizeof(DisplayWrite) == 12);

inline constexpr u16 kLogPowcnt1 = 0x2000;
inline constexpr u16 kLogVramcnt = 0x2100;

using VersionBlock = std::array<u8, 2048>;

struct FrameInput {
  FrameInput();

  LineRegisters engine_a[kVideoLines];
  LineRegisters engine_b[kVideoLines];
  const u8* vram = nullptr;  // the VRAM the frame is drawn from, unless own_vram is filled
  Bytes own_vram;            // empty or exactly 0xA4000 bytes
  std::vector<VersionBlock> palettes;
  std::vector<VersionBlock> oams;
  u8 line_versions[2 * kVideoLines] = {};  // palette version per line, then OAM version
  std::vector<VramPageMap> vram_maps;
  u8 line_vram_map[kVideoLines] = {};
  u16 powcnt1[kVideoLines];
  u32 dispcapcnt = 0;
  bool capture = false;
  std::shared_ptr<const std::vector<gx::Polygon>> polygons;
  RenderRegisters render_registers;
  std::vector<u16> display_fifo;  // empty or 256 x 192 colours
  std::vector<std::string> problems;

  // The VRAM the frame is drawn from (null when it has none).
  const u8* frame_vram() const { return !own_vram.empty() ? own_vram.data() : vram; }
};

struct FrameOutput {
  FrameOutput();
  FrameOutput(FrameOutput&&) = default;
  FrameOutput& operator=(FrameOutput&&) = default;

  std::vector<u32> top;  // RGBA8888, red in the low byte
  std::vector<u32> bottom;
  std::vector<u32> before_brightness;  // engine A before master brightness, 6-bit channels
  std::vector<u32> image_3d;           // empty when the frame draws no 3D
  Bytes vram_after_capture;            // empty when no capture ran
  std::vector<std::string> problems;
  u32 sprite_limit_lines[2] = {};
  u32 problem_flags = 0;
  u64 pages_read[3] = {};
};

}  // namespace video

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
  u8 pending_stop_kind = 0;  // 0 UnsupportedVideo, 1 VideoMismatch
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

// Whether page p is set in a 164-page bitmap.
inline bool page_bit(const u64 bits[3], u32 p) { return ((bits[p / 64] >> (p % 64)) & 1) != 0; }

}  // namespace mvale
