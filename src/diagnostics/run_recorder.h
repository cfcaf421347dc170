#pragma once
// The run recorder: what one machine run keeps for its end-of-run reports and its
// video snapshots that no device keeps by itself (frame times, counter marks, watched
// guest variables, first display and first swap, distinct timer values, the last card
// read, state hashes, and around snapshots the DMA log and the geometry streams).
// It lives on the emulation thread: configured from the machine's configuration, the
// machine's observer through the run (every VBlank and the device hooks), read after
// the run loop.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"
#include "diagnostics/state_hash.h"
#include "system/event_queue.h"
#include "system/run_observer.h"

namespace mvale {

class Machine;
struct DmaChannel;
struct MachineConfig;

struct WatchRun {
  u32 value = 0;  // kWatchUnset: the address did not read
  u64 first_frame = 0;
  u64 last_frame = 0;
};

inline constexpr u32 kWatchUnset = 0xFFFFFFFF;
inline constexpr std::size_t kWatchRunLimit = 256;
// Each row keeps room for its runs from the start: a larger table is refused at load.
inline constexpr std::size_t kWatchRowLimit = 4096;

struct WatchRow {
  std::string name;
  std::string evidence;
  Cpu cpu = Cpu::arm9;
  u32 address = 0;
  u32 width = 4;
  bool through_pointer = false;
  std::vector<WatchRun> runs;
};

struct TimerWrite {
  u16 reload = 0;   // 0 in a control entry
  u16 control = 0;  // 0 in a reload entry
  u64 first_frame = 0;
  u64 times = 0;
  bool is_reload = false;
};

inline constexpr std::size_t kTimerWriteLimit = 16;

// Written unchanged as the records of a snapshot's dma_log.bin.
struct DmaRecord {
  u16 scanline = 0;
  u8 cpu = 0;
  u8 channel = 0;
  u32 control = 0;
  u32 source = 0;
  u32 destination = 0;
  u32 units = 0;
};
static_assert(sizeof(DmaRecord) == 20);

// One geometry command parameter word (a command without parameters: one record with 0).
struct GxCommandRecord {
  u32 command = 0;
  u32 parameter = 0;
};
static_assert(sizeof(GxCommandRecord) == 8);

struct FrameMark {
  u64 frame = 0;
  u64 scheduler_rounds = 0;
  u64 slices = 0;
  u64 events = 0;
  u64 events_by_source[kEventSourceCount] = {};  // indexed by EventSource
  double host_seconds = 0;
};

struct SnapshotRecord {
  u64 frame = 0;
  std::string tag;
  std::string directory;
  u64 bytes = 0;  // the data files; manifest.json is not counted
};

inline constexpr std::size_t kFrameTimeCapacity = 65536;
inline constexpr std::size_t kMarkCapacity = 1024;
inline constexpr std::size_t kDmaLogCapacity = 16384;
inline constexpr std::size_t kGxStreamCapacity = 1048576;
inline constexpr std::size_t kGxStreamCaptureCapacity = 262144;

struct RunRecorder final : RunObserver {
  // Reads the recorder's members of the machine's configuration; throws Failure.
  void configure(const MachineConfig& c);
  void on_vblank(Machine& m) override;
  void on_dma_transfer(Machine& m, Cpu cpu, u32 channel, const DmaChannel& state, u32 units) override {
    record_dma_transfer(m, cpu, channel, state, units);
  }
  void on_geometry_command(Machine& m, u32 command, std::span<const u32> parameters) override;
  void on_timer_write(Machine& m, Cpu cpu, u32 timer, u16 reload, u16 control, bool is_reload) override {
    record_timer_write(m, cpu, timer, reload, control, is_reload);
  }
  void on_card_read(Machine& m) override { record_card_read(m); }

  // The device hooks.
  void record_dma_transfer(Machine& m, Cpu cpu, u32 channel, const DmaChannel& state, u32 units);
  // Every executed geometry command with its first parameter (or 0); while `recording`,
  // again for each further parameter word.
  void record_geometry_command(Machine& m, u32 command, u32 parameter);
  void record_timer_write(Machine& m, Cpu cpu, u32 timer, u16 reload, u16 control, bool is_reload);
  void record_card_read(Machine& m);

  bool hash_states = false;
  bool recording = false;
  std::vector<u64> snapshot_frames;
  bool want_first_display = false;
  bool want_first_swap = false;
  std::filesystem::path report_folder;
  std::filesystem::path snapshot_folder;
  bool capture_armed = false;
  bool keep_recording = false;
  u64 capture_frame = 0;
  std::vector<WatchRow> watches;
  s64 first_swap_frame = -1;
  s64 first_swap_vblank_frame = -1;
  u64 first_swap_cycle = 0;
  bool swap_pending = false;
  s64 first_display_upper = -1;
  s64 first_display_lower = -1;
  std::string video_state_at_first_display;
  std::string video_state_at_first_swap;
  u64 last_card_read_frame = 0;
  PerCpu<std::vector<TimerWrite>[4]> timer_writes;
  std::vector<StateHashRow> state_hash_rows;
  std::vector<DmaRecord> dma_log;
  std::vector<GxCommandRecord> gx_since_swap;
  std::vector<GxCommandRecord> gx_previous_frame;
  bool gx_overflowed = false;
  bool dma_overflowed = false;
  std::vector<SnapshotRecord> snapshots;
  std::vector<FrameMark> marks;
  std::vector<double> frame_seconds;
};

// Appends "+" and the name to a non-empty tag, else sets the tag to the name.
void append_snapshot_tag(std::string& tag, const char* name);

// The snapshot list's frames and words into the recorder; throws Failure for a bad piece.
void parse_snapshot_list(RunRecorder& r, const std::string& list);
// The rows of watch.tsv; a missing file gives none; throws Failure.
std::vector<WatchRow> load_watch_table(const std::filesystem::path& path);
// The watched value now: kWatchUnset when the address (or the pointer) leads outside main RAM.
u32 read_watch_value(const Machine& m, const WatchRow& row);

}  // namespace mvale
