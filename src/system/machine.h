#pragma once
// The emulated DS of one run: both CPUs, the virtual clock and its event queue, one
// record per device, and the run's counters. It lives on the emulation thread; only
// `stop` and `published_rounds` are shared.
//
// A device is three things together in src/system: its record, a plain struct of
// its state and counters (`CardSlot` in card.h, `MathUnit` in math_unit.h), one
// member of the Machine below; its registrar `<device>_registers(rows)`, declared
// beside the record and appending the device's rows of the I/O register table
// (built with io_row, io_merged and io_ignored, handlers reaching their state as
// `m.<member>`), called once from build_io_table; and its file <device>.cpp, which
// holds the handlers, the registrar, and the device's scheduler events (an
// EventSource handled by a `<device>_event(m, arg)`). Nothing outside a record is
// device state: the Machine's own fields are the CPUs, the clock, the boot's
// tables and the run's counters.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/microphone.h"
#include "audio/spu.h"
#include "common/types.h"
#include "cpu/arena.h"
#include "cpu/machine.h"
#include "system/bios.h"
#include "system/card.h"
#include "system/display_registers.h"
#include "system/display_status.h"
#include "system/dma.h"
#include "system/event_queue.h"
#include "system/geometry_engine.h"
#include "system/input_queue.h"
#include "system/interrupts.h"
#include "system/io_table.h"
#include "system/ipc.h"
#include "system/ipc_fifo.h"
#include "system/keypad.h"
#include "system/math_unit.h"
#include "system/memory_control.h"
#include "system/overlay_history.h"
#include "system/power_control.h"
#include "system/ram_watch.h"
#include "system/rtc.h"
#include "system/run_observer.h"
#include "system/script_player.h"
#include "system/seams.h"
#include "system/spi.h"
#include "system/timers.h"
#include "system/touch_trace.h"
#include "system/video_state.h"

namespace mvale {

class FramePacer;
struct ProgramImage;
struct Wifi;

// One row of the shipped bindings table, with the counters the exports keep.
struct BindingRow {
  Cpu cpu = Cpu::arm9;
  u32 address = 0;
  std::string kind;
  std::string name;
  std::map<std::string, std::string> data;
  u64 calls = 0;
  u64 condition_matched = 0;
};

// A CPU's thread-switch hints: where the one context-load call returns, where saved
// contexts resume, and the modes (as a bit mask) they resume in.
struct ThreadSwitchHint {
  bool present = false;
  u32 load_return = 0;
  u32 save_resume = 0;
  u32 mode_mask = 0;
};

// One start-up or overlay image check, in the order they ran.
struct ImageCheck {
  std::string what;
  bool ok = true;
  u64 bytes = 0;
  std::string detail;
};

// The firmware's owner settings (what the front end's settings give).
struct OwnerProfile {
  std::u16string nickname = u"Player";
  std::u16string message;
  u8 favourite_colour = 0;
  u8 birthday_month = 1;
  u8 birthday_day = 1;
  u8 language = 1;
  u32 rtc_offset = 0;
};

// The run's machine options.
struct MachineConfig {
  bool survey = false;                 // record unmodelled I/O instead of stopping
  u64 frame_limit = 0;                 // 0: none
  u64 memory_limit = u64{1024} << 20;  // private bytes
  s64 rtc_start = 0;                   // seconds from 2000-01-01 00:00:00, for a run that is not live
  u64 touch_trace_first = 1;
  u64 touch_trace_last = 1'000'000;
  bool profile = false;  // time the I/O handlers
  Bytes backup_image;    // the save's 256 KiB of backup flash, moved into the card at boot
  OwnerProfile owner;    // read by the firmware synthesis
  bool live = false;     // a play run: the RTC follows the host clock
  s64 clock_offset = 0;  // the settings' RTC offset in seconds
  const std::atomic<s64>* shared_clock_offset = nullptr;  // the App's current offset; null: clock_offset
  std::string script_path;                                // UTF-8; empty: no input script
  std::filesystem::path touch_trace_path;                 // empty: no touch trace
  VideoOptions video;
  // The run recorder's members (the recorder reads them).
  bool state_hash_switch = false;
  std::string snapshot_list;                    // frames, "first-display", "first-swap"; comma-separated
  std::filesystem::path report_folder;          // receives state_hashes.tsv
  std::filesystem::path snapshot_folder;        // requested snapshots go below it
  std::filesystem::path watch_file;             // missing: no watch rows
  std::atomic<u32>* capture_request = nullptr;  // the front end's F9 words; null outside a windowed run
  const std::atomic<s32>* pixel_pick = nullptr;
  std::filesystem::path capture_folder;
};

class Machine : public MachineCore {
 public:
  explicit Machine(const MachineConfig& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  MachineConfig config;
  std::unique_ptr<DsMemory> ds_memory;  // MachineCore::memory points here

  // The devices.
  InterruptControl irq;
  PowerControl power;
  MemoryControl memory_control;
  DisplayStatus display;
  IpcSync ipc_sync;
  PerCpu<IpcFifo> ipc_fifo;  // each CPU's send FIFO
  Timers timers;
  Dma dma;
  MathUnit math;
  Keypad keypad;
  SpiBus spi;  // with the power management chip, the firmware flash and the touch controller
  Rtc rtc;
  Microphone microphone;
  Spu spu;                     // the sound chip, stepped by system/sound.cpp
  std::shared_ptr<Wifi> wifi;  // made on first access
  ScriptPlayer script;
  TouchTimeline touch_timeline;
  TouchTrace touch_trace;
  CardSlot card;
  BiosCalls bios;
  DisplayRegisters display_regs;      // indexed by address - 0x04000000
  std::unique_ptr<VideoState> video;  // the frame road's record
  std::unique_ptr<GeometryEngine> geometry_engine;
  GeometryCounters geometry;

  s32 running_cpu = -1;
  host::Fiber* root_fiber = nullptr;
  u64 clock = 0;
  u64 progress = 0;
  u64 frames = 0;
  std::atomic<u64> published_rounds{0};  // read by the watchdog thread
  std::atomic<u8> stop{0};               // bit 0 ends the run loop; written by the App

  FramePacer* pacer = nullptr;        // not owned
  SaveWriter* save_writer = nullptr;  // not owned
  InputQueue* input_queue = nullptr;  // not owned; null in a script run

  PerCpu<u32> io_pc = {};
  RunObserver* observer = nullptr;  // not owned; null: the run is not recorded

  u64 host_start_ns = 0;
  RamWatch ram_watch;

  // The I/O register table (fixed for the machine's life) and its fast index.
  std::vector<IoRegister> io_table;
  PerCpu<u16[kIoFastSize]> io_fast = {};
  bool io_fast_filled = false;
  u64 io_handler_ticks = 0;
  u64 io_timed_accesses = 0;
  // A profiled run's time-stamp counter ticks: the whole loop, the CPU slices, the
  // events (the sound mixer's steps among them).
  u64 loop_ticks = 0;
  u64 slice_ticks = 0;
  u64 event_ticks = 0;
  u64 mixer_ticks = 0;

  // The sound chip's counters (its time is mixer_ticks).
  u64 sound_mixer_steps = 0;
  u64 sound_channel_starts = 0;
  u64 sound_steps_taken_with_the_master_disabled = 0;
  u64 sound_capture_starts = 0;

  std::map<std::string, u32> system_state;
  std::vector<SurveyEntry> survey;

  PerCpu<u32> entry = {};
  PerCpu<ThreadSwitchHint> thread_switch;
  std::vector<BindingRow> bindings;
  std::vector<ImageCheck> image_checks;
  const std::vector<ProgramImage>* images = nullptr;  // the boot record's, for the image checks
  const Bytes* firmware_image = nullptr;              // for the SPI firmware flash
  u32 logo_window_start = 0;
  Bytes logo_window;
  OverlayHistory overlays;

  double host_seconds = 0;
  u64 rounds = 0;
  u64 advances = 0;
  EventQueue events;
  s64 last_memory_check_ns = 0;  // host time of the last private-bytes query
};

// Destroys and frees the machine `owner` holds, if any.
void delete_machine(std::unique_ptr<Machine>& owner);

// Writes 0xDD into the unused upper halves of the palette and OAM pages.
void fill_canaries(Machine& m);
// Bytes of those halves that are no longer 0xDD.
u64 count_canary_violations(const Machine& m);

// Adds one to the count of an equal entry, or appends the entry with count 1.
void survey_unimplemented(Machine& m, const SurveyEntry& entry);

// Whether the CPU's slice of the run loop is the one in progress.
inline bool cpu_running(const Machine& m, Cpu cpu) { return m.running_cpu == static_cast<s32>(cpu_slot(cpu)); }

}  // namespace mvale
