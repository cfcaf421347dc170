/*
 * Collects a run's history through device hooks and a per-VBlank step. The hooks append DMA,
 * geometry, timer and card events; on_vblank samples times and watches, detects the first display
 * and the first swap, serves capture requests and writes snapshots. The `recording` flag gates the
 * DMA log and geometry streams, and the capacity reserved in configure is their size limit, so
 * configure has to run before the hooks. Within a VBlank the order matters: snapshots are written
 * before the DMA log is emptied for the next frame.
 */
#include "diagnostics/run_recorder.h"

#include <algorithm>
#include <cstring>
#include <format>

#include "common/failure.h"
#include "common/file.h"
#include "common/text.h"
#include "common/tsv.h"
#include "cpu/layout.h"
#include "diagnostics/video_snapshot.h"
#include "diagnostics/video_state_record.h"
#include "host/clock.h"
#include "system/frame_road.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kMainRamStart = 0x02000000;
constexpr u32 kMainRamEnd = 0x03000000;  // the mirrors end here
// Set in the answer to a capture request together with the frame number: frame 500 is answered as
// 0x800001F4.
constexpr u32 kCaptureDone = 0x80000000;

double host_seconds_now(const Machine& m) {
  return static_cast<double>(static_cast<u64>(host::monotonic_ns()) - m.host_start_ns) / 1e9;
}

u32 scanline_of(u64 cycle) { return static_cast<u32>((cycle % kCyclesPerFrame) / kCyclesPerLine); }

// Does no range check; read_watch_value makes sure the address lies in main RAM. The copy goes
// into a zeroed word, so narrow reads are zero-extended, and memcpy allows unaligned addresses.
u32 view_read(const Machine&, Cpu cpu, u32 address, u32 width) {
  const u8* view = reinterpret_cast<const u8*>(cpu == Cpu::arm7 ? layout::kArm7Base : layout::kArm9Base);
  u32 value = 0;
  std::memcpy(&value, view + address, width);
  return value;
}

// Whether a screen shows its engine's picture: the LCDs, the engine's power and a display mode.
bool shows_picture(const Machine& m, bool engine_a) {
  const u16 powcnt1 = m.power.powcnt1;
  const u32 dispcnt = m.display_regs.load(engine_a ? 0 : 0x1000, 4);
  // POWCNT1 bit 0 enables the LCDs, bit 1 powers engine A and bit 9 engine B. DISPCNT bits 16 and
  // 17 hold the display mode, where 0 means display off.
  return (powcnt1 & 1) != 0 && ((powcnt1 >> (engine_a ? 1 : 9)) & 1) != 0 && ((dispcnt >> 16) & 3) != 0;
}

u32 watch_number(const std::string& field) {
  const u64 value = parse_number(field);
  // Checked before the cast, which would otherwise silently drop the upper bits.
  if (value > 0xFFFFFFFF) fail("invalid number '{}'", field);
  return static_cast<u32>(value);
}

// The F9 capture into the front end's folder, with the probe pixel; answers the request word.
void take_f9_capture(Machine& m, RunRecorder& r, u64 frame) {
  video_sync_captures(m);
  std::filesystem::path requested = m.config.capture_folder;
  // The capture goes to the front end's folder, so the recorder's own folder is swapped out for
  // the call and restored on both the normal and the throwing path; later scheduled snapshots
  // depend on it.
  std::swap(r.snapshot_folder, requested);
  try {
    write_snapshot(m, r, "f9");
  } catch (...) {
    std::swap(r.snapshot_folder, requested);
    throw;
  }
  std::swap(r.snapshot_folder, requested);
  if (m.config.pixel_pick != nullptr) {
    // A negative value means no pixel is picked. Otherwise bits 0-7 are x, bits 8-15 are y, and
    // 0x10000 or above means the bottom screen: 0x1402A is x 42, y 64 on the bottom.
    const s32 pick = m.config.pixel_pick->load(std::memory_order_acquire);
    if (pick >= 0) {
      const u32 word = static_cast<u32>(pick);
      write_text_file(m.config.capture_folder / std::format("frame_{:06}_f9", frame) / "pixel.tsv",
                      std::format("screen\tx\ty\n{}\t{}\t{}\n", word < 0x10000 ? "top" : "bottom", word & 0xFF,
                                  (word >> 8) & 0xFF));
    }
  }
  r.capture_armed = false;
  // Recording stops only if this capture started it; a run with scheduled snapshots still needs
  // its logs.
  if (!r.keep_recording) r.recording = false;
  // Stored last and with release order, so a thread that loads this answer with acquire order also
  // sees the writes made before it. It also replaces the request value 1, which would otherwise
  // arm another capture at the next VBlank.
  m.config.capture_request->store(static_cast<u32>(frame) | kCaptureDone, std::memory_order_release);
}

// Run-length encodes the value over frames: 5, 5, 7 in frames 1 to 3 become the runs {5, 1, 2} and
// {7, 3, 3}. Once the row holds kWatchRunLimit runs, a differing value adds nothing.
void watch_step(const Machine& m, WatchRow& row, u64 frame) {
  const u32 value = read_watch_value(m, row);
  if (!row.runs.empty() && row.runs.back().value == value) {
    row.runs.back().last_frame = frame;
  } else if (row.runs.size() < kWatchRunLimit) {
    row.runs.push_back({value, frame, frame});
  }
}

}  // namespace

void append_snapshot_tag(std::string& tag, const char* name) {
  if (!tag.empty()) tag += '+';
  tag += name;
}

void parse_snapshot_list(RunRecorder& r, const std::string& list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string piece = list.substr(start, end - start);
    // When no comma is left, end is the list's size, so this steps past it and ends the loop. An
    // empty list yields one empty piece, which is skipped, as are doubled commas.
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == "first-swap") {
      r.want_first_swap = true;
    } else if (piece == "first-display") {
      r.want_first_display = true;
    } else {
      bool ok = false;
      const u64 frame = parse_number(piece, &ok);
      if (!ok || frame == 0)
        fail("--snapshot: '{}' is neither a frame number (from 1) nor first-display nor first-swap", piece);
      r.snapshot_frames.push_back(frame);
    }
  }
}

std::vector<WatchRow> load_watch_table(const std::filesystem::path& path) {
  std::vector<WatchRow> rows;
  if (path.empty() || !std::filesystem::exists(path)) return rows;
  const TsvTable table = read_tsv(path);
  const int name = tsv_column(table, "name"), cpu = tsv_column(table, "cpu"), address = tsv_column(table, "address"),
            pointer = tsv_column(table, "through_pointer"), width = tsv_column(table, "width"),
            evidence = tsv_column(table, "evidence");
  // The evidence column is optional and therefore not tested. The others must be known to be
  // non-negative before `at` casts them to an unsigned index.
  if (name < 0 || cpu < 0 || address < 0 || pointer < 0 || width < 0)
    fail("watch.tsv: needs the columns name, cpu, address, through_pointer and width");
  if (table.rows.size() > kWatchRowLimit)
    fail("watch.tsv has {} rows: a run watches at most {}", table.rows.size(), kWatchRowLimit);
  auto at = [](int column) { return static_cast<std::size_t>(column); };
  // A row must reach the rightmost required column: with those columns at 0 to 4, it needs 5
  // fields.
  const std::size_t needed = at(std::max({name, cpu, address, pointer, width})) + 1;
  for (const std::vector<std::string>& fields : table.rows) {
    if (fields.size() < needed) fail("incomplete watch.tsv row");
    WatchRow& row = rows.emplace_back();
    row.name = fields[at(name)];
    // Any text other than "arm7" selects the ARM9.
    row.cpu = fields[at(cpu)] == "arm7" ? Cpu::arm7 : Cpu::arm9;
    row.address = watch_number(fields[at(address)]);
    row.through_pointer = fields[at(pointer)] == "1";
    row.width = watch_number(fields[at(width)]);
    if (row.width != 1 && row.width != 2 && row.width != 4)
      fail("watch.tsv: width must be 1, 2 or 4 (row '{}')", row.name);
    if (evidence >= 0 && at(evidence) < fields.size()) row.evidence = fields[at(evidence)];
    // Reserved to the limit that watch_step respects, so adding a run during emulation does not
    // reallocate. At 24 bytes a run, a full table of 4096 rows takes about 24 MiB.
    row.runs.reserve(kWatchRunLimit);
  }
  return rows;
}

u32 read_watch_value(const Machine& m, const WatchRow& row) {
  // The last address at which the read still fits: 0x02FFFFFC for a pointer, 0x02FFFFFE for a
  // direct 2-byte value. Subtracting the width from the end avoids an overflow in address + width.
  const u32 last = row.through_pointer ? kMainRamEnd - 4 : kMainRamEnd - row.width;
  if (row.address < kMainRamStart || row.address > last) return kWatchUnset;
  if (!row.through_pointer) return view_read(m, row.cpu, row.address, row.width);
  const u32 p = view_read(m, row.cpu, row.address, 4);
  // The guest may hold null or garbage in the pointer, so the target is checked again, this time
  // with the width of the value itself.
  if (p < kMainRamStart || p > kMainRamEnd - row.width) return kWatchUnset;
  return view_read(m, row.cpu, p, row.width);
}

void RunRecorder::configure(const MachineConfig& c) {
  hash_states = c.state_hash_switch;
  report_folder = c.report_folder;
  snapshot_folder = c.snapshot_folder;
  // The reservations in this function are more than an optimisation for the DMA and geometry logs:
  // their hooks compare size with capacity and drop records once full, so without a reservation
  // nothing would be logged.
  frame_seconds.reserve(kFrameTimeCapacity);
  marks.reserve(kMarkCapacity);
  if (hash_states) state_hash_rows.reserve(65536);
  for (auto& cpu_lists : timer_writes)
    for (std::vector<TimerWrite>& list : cpu_lists) list.reserve(kTimerWriteLimit);
  parse_snapshot_list(*this, c.snapshot_list);
  watches = load_watch_table(c.watch_file);
  // Needs the parsed snapshot list above. keep_recording remembers this initial decision, because
  // `recording` itself can be switched on and off by an F9 capture.
  recording = want_first_display || want_first_swap || !snapshot_frames.empty();
  keep_recording = recording;
  if (recording) {
    dma_log.reserve(kDmaLogCapacity);
    gx_since_swap.reserve(kGxStreamCapacity);
    gx_previous_frame.reserve(kGxStreamCapacity);
  } else if (c.capture_request != nullptr) {
    // Recording stays off until a capture is requested, but the storage is claimed now, with a
    // smaller geometry limit. Both geometry buffers get the same size because they trade places at
    // each buffer swap.
    dma_log.reserve(kDmaLogCapacity);
    gx_since_swap.reserve(kGxStreamCaptureCapacity);
    gx_previous_frame.reserve(kGxStreamCaptureCapacity);
  }
}

void RunRecorder::on_vblank(Machine& m) {
  const u64 frame = m.frames;
  if (frame_seconds.size() < kFrameTimeCapacity) frame_seconds.push_back(host_seconds_now(m));
  if (frame % 100 == 0 && marks.size() < kMarkCapacity) {
    FrameMark& mark = marks.emplace_back();
    mark.frame = frame;
    mark.scheduler_rounds = m.rounds;
    mark.slices = m.slots[Cpu::arm9].slices + m.slots[Cpu::arm7].slices;
    mark.events = m.events.handled;
    std::copy(std::begin(m.events.by_source), std::end(m.events.by_source), mark.events_by_source);
    mark.host_seconds = host_seconds_now(m);
  }
  for (WatchRow& row : watches) watch_step(m, row, frame);

  bool first_display_now = false;
  // POWCNT1 bit 15 puts engine A on the upper screen; when it is clear, engine A drives the lower
  // one.
  const bool a_on_top = (m.power.powcnt1 & 0x8000) != 0;
  for (s64* screen : {&first_display_upper, &first_display_lower}) {
    const bool engine_a = screen == &first_display_upper ? a_on_top : !a_on_top;
    // Each screen keeps its first frame only. The video state is taken once, for whichever screen
    // lights up first.
    if (*screen != -1 || !shows_picture(m, engine_a)) continue;
    *screen = static_cast<s64>(frame);
    if (video_state_at_first_display.empty()) {
      video_state_at_first_display = video_state_json(m);
      first_display_now = true;
    }
  }
  bool first_swap_now = false;
  // A swap command takes effect at the following VBlank, so record_geometry_command only sets this
  // flag and the first effective frame is noted here.
  if (swap_pending) {
    if (first_swap_vblank_frame == -1) {
      first_swap_vblank_frame = static_cast<s64>(frame);
      video_state_at_first_swap = video_state_json(m);
      first_swap_now = true;
    }
    swap_pending = false;
  }
  if (hash_states) state_hash_rows.push_back(state_hash_row(m));

  std::atomic<u32>* request = m.config.capture_request;
  // The value 1 is a request. Once armed, the word is not consulted again until the capture has
  // been answered.
  if (request != nullptr && (capture_armed || request->load(std::memory_order_acquire) == 1)) {
    if (!capture_armed) {
      capture_armed = true;
      // A request seen at frame 100 is served at frame 103, which lets the freshly started logs
      // cover whole frames before they are written.
      capture_frame = frame + 3;
      // Logs that are already running are left alone, since scheduled snapshots use them.
      // Otherwise leftovers of an earlier capture are cleared.
      if (!recording) {
        recording = true;
        dma_log.clear();
        gx_since_swap.clear();
        gx_previous_frame.clear();
        dma_overflowed = false;
        gx_overflowed = false;
      }
    } else if (frame >= capture_frame) {
      take_f9_capture(m, *this, frame);
    }
  }

  if (recording) {
    // Reasons that fall on the same VBlank share one snapshot with a joined tag, such as
    // "frame+first-swap".
    std::string tag;
    if (std::find(snapshot_frames.begin(), snapshot_frames.end(), frame) != snapshot_frames.end())
      append_snapshot_tag(tag, "frame");
    if (first_display_now && want_first_display) append_snapshot_tag(tag, "first-display");
    if (first_swap_now && want_first_swap) append_snapshot_tag(tag, "first-swap");
    if (!tag.empty()) write_snapshot(m, *this, tag);
    // Cleared only after the snapshot, so the log holds the transfers since the previous VBlank.
    // The geometry streams are not touched here; buffer swaps delimit them.
    dma_log.clear();
    dma_overflowed = false;
  }
}

void RunRecorder::record_dma_transfer(Machine& m, Cpu cpu, u32 channel, const DmaChannel& d, u32 units) {
  if (!recording) return;
  // At the reserved capacity the record is dropped and the flag raised, so the vector does not
  // grow during emulation.
  if (dma_log.size() == dma_log.capacity()) {
    dma_overflowed = true;
    return;
  }
  dma_log.push_back({static_cast<u16>(scanline_of(m.clock)), static_cast<u8>(cpu_slot(cpu)), static_cast<u8>(channel),
                     d.control, d.current_source, d.current_destination, units});
}

void RunRecorder::record_geometry_command(Machine& m, u32 command, u32 parameter) {
  constexpr u32 kSwapBuffers = 0x50;
  // Runs before the recording test, so the first swap is known in runs without snapshots too.
  if (command == kSwapBuffers) {
    if (first_swap_frame == -1) {
      first_swap_frame = static_cast<s64>(m.frames);
      first_swap_cycle = m.clock;
    }
    swap_pending = true;
  }
  if (!recording) return;
  if (gx_since_swap.size() == gx_since_swap.capacity())
    gx_overflowed = true;
  else
    gx_since_swap.push_back({command, parameter});
  if (command == kSwapBuffers) {
    // The finished stream, with the swap command as its last record unless it overflowed, becomes
    // the previous frame. Exchanging the vectors keeps both reservations, and clear() leaves the
    // capacity as it is.
    std::swap(gx_previous_frame, gx_since_swap);
    gx_since_swap.clear();
  }
}

void RunRecorder::on_geometry_command(Machine& m, u32 command, std::span<const u32> parameters) {
  // The first call is unconditional so that swaps are noticed. While recording, a command with two
  // parameters yields two records with the same command number.
  record_geometry_command(m, command, parameters.empty() ? 0 : parameters[0]);
  if (recording)
    for (std::size_t i = 1; i < parameters.size(); ++i) record_geometry_command(m, command, parameters[i]);
}

void RunRecorder::record_timer_write(Machine& m, Cpu cpu, u32 timer, u16 reload, u16 control, bool is_reload) {
  std::vector<TimerWrite>& list = timer_writes[cpu][timer & 3];
  for (TimerWrite& entry : list) {
    // Only the register the entry stands for is compared. Writing reload 0xF000 three times leaves
    // one entry with times 3; in a full list new values are dropped, but known ones still count.
    if (entry.is_reload == is_reload && (is_reload ? entry.reload == reload : entry.control == control)) {
      ++entry.times;
      return;
    }
  }
  if (list.size() < kTimerWriteLimit) list.push_back({reload, control, m.frames, 1, is_reload});
}

// Overwritten at each read, so after the run it holds the last one, where frame_cost_json
// separates loading from steady frames.
void RunRecorder::record_card_read(Machine& m) { last_card_read_frame = m.frames; }

}  // namespace mvale
