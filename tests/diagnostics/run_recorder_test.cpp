// The run recorder on a machine: its configuration and refusals, the watch rows, the
// device hooks with their limits, first display and first swap, and the F9 capture.
#include "diagnostics/run_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <format>

#include "../common/test_support.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "recorded_machine.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;
using testing_support::RecordedMachineTest;

// The limit passed for the file is 16 MiB, 1 << 24 bytes.
std::string read_text(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path, 1 << 24);
  return {bytes.begin(), bytes.end()};
}

class Recorder : public RecordedMachineTest {
 protected:
  // One VBlank of frame `frame` as the line event calls it.
  void vblank(u64 frame) {
    // The recorder takes the frame number from the machine, so it must be set before the call.
    // Tests may therefore skip frames freely.
    machine->frames = frame;
    recorder.on_vblank(*machine);
  }
  // Writes straight into the host's memory without a bus access by either processor. The mask
  // turns an address into an offset within 4 MiB: 0x02153004 becomes 0x153004.
  void poke32(u32 address, u32 value) { std::memcpy(machine->ds_memory->host() + (address & 0x3FFFFF), &value, 4); }
};

TEST_F(Recorder, TheSnapshotListGivesFramesAndWords) {
  struct Case {
    const char* list;
    std::vector<u64> frames;
    bool first_display, first_swap;
  };
  // Empty items between commas are skipped, hexadecimal numbers are accepted, and a frame named
  // twice stays in the list twice.
  for (const Case& c : {Case{"5,,first-swap,", {5}, false, true}, Case{"0x10", {16}, false, false},
                        Case{"first-display,60,60", {60, 60}, true, false}, Case{"", {}, false, false}}) {
    MachineConfig config;
    config.snapshot_list = c.list;
    make_recorded(config);
    const RunRecorder& r = recorder;
    EXPECT_EQ(r.snapshot_frames, c.frames) << c.list;
    EXPECT_EQ(r.want_first_display, c.first_display) << c.list;
    EXPECT_EQ(r.want_first_swap, c.first_swap) << c.list;
    EXPECT_EQ(r.recording, !c.frames.empty() || c.first_display || c.first_swap) << c.list;
    // Holds what the list asked for, so that the end of an F9 capture knows whether to go on
    // recording.
    EXPECT_EQ(r.keep_recording, r.recording);
    // The room for the stream is reserved at configuration, because recording never lets the
    // buffer grow.
    if (r.recording) EXPECT_EQ(r.gx_since_swap.capacity(), kGxStreamCapacity);
  }
}

TEST_F(Recorder, ConfigurationRefusals) {
  const std::filesystem::path folder = fresh_folder();
  struct Case {
    const char* snapshot_list;
    const char* watch;  // watch.tsv's text, null: no file
    const char* message;
  };
  // Items of the snapshot list are neither trimmed nor matched without regard to case. The first
  // watch table lacks a column, the second a field in its row. The message for a bad number shows
  // it without its 0x.
  const Case cases[] = {
      {"0", nullptr, "--snapshot: '0' is neither a frame number (from 1) nor first-display nor first-swap"},
      {" 5", nullptr, "--snapshot: ' 5' is neither a frame number (from 1) nor first-display nor first-swap"},
      {"first-Swap", nullptr,
       "--snapshot: 'first-Swap' is neither a frame number (from 1) nor first-display nor first-swap"},
      {"", "name\tcpu\taddress\twidth\n", "watch.tsv: needs the columns name, cpu, address, through_pointer and width"},
      {"", "name\tcpu\taddress\tthrough_pointer\twidth\nlives\tarm9\t0x02000000\t0\n", "incomplete watch.tsv row"},
      {"", "name\tcpu\taddress\tthrough_pointer\twidth\nlives\tarm9\t0x0200000G\t0\t4\n", "invalid number '0200000G'"},
      {"", "name\tcpu\taddress\tthrough_pointer\twidth\nlives\tarm9\t0x02000000\t0\t3\n",
       "watch.tsv: width must be 1, 2 or 4 (row 'lives')"},
  };
  for (const Case& c : cases) {
    MachineConfig config;
    config.snapshot_list = c.snapshot_list;
    config.watch_file = folder / "hints" / "watch.tsv";
    // Clears away the table of the case before, so that a case without one really runs without a
    // file.
    std::filesystem::remove_all(folder / "hints");
    if (c.watch != nullptr) write_text_file(config.watch_file, c.watch);
    EXPECT_EQ(failure_of([&] { make_recorded(config); }), c.message);
  }
  // As many rows as a run keeps room for, and one more.
  for (const std::size_t rows : {kWatchRowLimit, kWatchRowLimit + 1}) {
    std::string text = "name\tcpu\taddress\tthrough_pointer\twidth\n";
    for (std::size_t i = 0; i < rows; ++i) text += std::format("w{}\tarm9\t0x02000000\t0\t4\n", i);
    MachineConfig config;
    config.watch_file = folder / "hints" / "watch.tsv";
    write_text_file(config.watch_file, text);
    // An empty message means the configuration was accepted: 4096 rows pass, 4097 are refused.
    EXPECT_EQ(failure_of([&] { make_recorded(config); }),
              rows > kWatchRowLimit ? "watch.tsv has 4097 rows: a run watches at most 4096" : "");
  }
  // No watch.tsv, nor its folder, is no error.
  MachineConfig config;
  config.watch_file = folder / "no such folder" / "watch.tsv";
  EXPECT_EQ(failure_of([&] { make_recorded(config); }), "");
  EXPECT_TRUE(recorder.watches.empty());
}

TEST_F(Recorder, WatchRowsRecordRunsOfValues) {
  const std::filesystem::path file = fresh_folder() / "watch.tsv";
  // The optional evidence column stands between the required ones, so columns must be found by
  // their headings and not by position.
  write_text_file(file,
                  "name\tevidence\tcpu\taddress\tthrough_pointer\twidth\n"
                  "frames\tthe main loop's count\tarm9\t0x02153004\t0\t4\n"
                  "low byte\t\tarm7\t0x02153004\t0\t1\n"
                  "through\t\tarm9\t0x02100000\t1\t2\n"
                  "outside\t\tarm9\t0x01FFFFFF\t0\t1\n"
                  "at the end\t\tarm9\t0x02FFFFFD\t0\t4\n");
  MachineConfig config;
  config.watch_file = file;
  make_recorded(config);
  poke32(0x02100000, 0x02153004);  // the pointer leads to the frame count
  for (u64 frame = 1; frame <= 6; ++frame) {
    // 0x108 is chosen so that the rows differ by width: the 4-byte row sees 0x108, the 1-byte row
    // only the low byte 8.
    poke32(0x02153004, frame < 4 ? 7 : 0x108);
    // The pointer is followed anew at each vblank, so the row becomes unset from frame 5 while the
    // value it used to reach stays the same.
    if (frame == 5) poke32(0x02100000, 0x01000000);  // now outside main RAM
    vblank(frame);
  }
  const std::vector<WatchRow>& rows = recorder.watches;
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].evidence, "the main loop's count");
  EXPECT_EQ(rows[1].cpu, Cpu::arm7);
  // Plain arrays can be compared and printed by the test library.
  auto runs = [](const WatchRow& row) {
    std::vector<std::array<u64, 3>> list;
    for (const WatchRun& run : row.runs) list.push_back({run.value, run.first_frame, run.last_frame});
    return list;
  };
  using Runs = std::vector<std::array<u64, 3>>;
  EXPECT_EQ(runs(rows[0]), (Runs{{7, 1, 3}, {0x108, 4, 6}}));
  EXPECT_EQ(runs(rows[1]), (Runs{{7, 1, 3}, {8, 4, 6}}));
  EXPECT_EQ(runs(rows[2]), (Runs{{7, 1, 3}, {0x108, 4, 4}, {kWatchUnset, 5, 6}}));
  // The address is one byte below main RAM, which begins at 0x02000000. Such a row still gets a
  // run, with the unset marker as its value.
  EXPECT_EQ(runs(rows[3]), (Runs{{kWatchUnset, 1, 6}}));
  EXPECT_EQ(runs(rows[4]), (Runs{{kWatchUnset, 1, 6}}));  // 4 bytes would cross 0x03000000
}

TEST_F(Recorder, AWatchRowKeepsAtMost256Runs) {
  WatchRow row;
  row.address = 0x02000000;
  recorder.watches.push_back(row);
  // Each frame has a new value and so needs a new run. Frames 1 to 256 fill the row, and 257 to
  // 300 find no room.
  for (u64 frame = 1; frame <= 300; ++frame) {
    poke32(0x02000000, static_cast<u32>(frame));
    vblank(frame);
  }
  // A full row still compares with its last run and extends it, here from frame 256 to 301. The
  // last run of a full row therefore does not prove that its value held in between.
  poke32(0x02000000, 256);  // the last recorded run's value again
  vblank(301);
  const std::vector<WatchRun>& runs = recorder.watches[0].runs;
  ASSERT_EQ(runs.size(), 256u);
  EXPECT_EQ(runs.back().value, 256u);
  EXPECT_EQ(runs.back().last_frame, 301u);
}

TEST_F(Recorder, TimerWritesKeepSixteenDistinctValuesATimer) {
  machine->frames = 9;
  // 0x04000104 is the reload register of timer 1. Of the values 0x1000 to 0x1010 the first sixteen
  // are kept, so the last one kept is 0x100F.
  for (u32 value = 0; value < 17; ++value) write(arm9(), 0x04000104, 2, 0x1000 + value);
  // A value already in the list only raises its count, even when the list is full: one write above
  // and three here make 4.
  for (int i = 0; i < 3; ++i) write(arm9(), 0x04000104, 2, 0x1003);
  write(arm9(), 0x04000104, 2, 0x1010);  // the 17th again: still not recorded
  // The record holds the control value after masking, 0xFFFF & 0xC3 = 0xC3, and not what was
  // written.
  write(arm7(), 0x04000102, 2, 0xFFFF);  // timer 0's control keeps 0xC3
  const auto& list = recorder.timer_writes[Cpu::arm9][1];
  ASSERT_EQ(list.size(), kTimerWriteLimit);
  EXPECT_EQ(list[3].reload, 0x1003);
  EXPECT_EQ(list[3].times, 4u);
  EXPECT_EQ(list[3].first_frame, 9u);
  EXPECT_TRUE(list[3].is_reload);
  EXPECT_EQ(list[15].reload, 0x100F);
  const auto& control = recorder.timer_writes[Cpu::arm7][0];
  ASSERT_EQ(control.size(), 1u);
  EXPECT_FALSE(control[0].is_reload);
  EXPECT_EQ(control[0].control, 0xC3);
  EXPECT_EQ(control[0].reload, 0);
}

TEST_F(Recorder, GeometryStreamsChangePlacesAtTheSwapAndDropWhenFull) {
  RunRecorder& r = recorder;
  machine->frames = 12;
  machine->clock = 4444;
  // 0x50 is the swap command. Its first frame and cycle are noted even when nothing is being
  // recorded, while the stream stays empty.
  r.record_geometry_command(*machine, 0x50, 0);  // not recording: only the first swap
  EXPECT_EQ(r.first_swap_frame, 12);
  EXPECT_EQ(r.first_swap_cycle, 4444u);
  EXPECT_TRUE(r.gx_since_swap.empty());
  r.recording = true;
  r.gx_since_swap = {};
  r.gx_previous_frame = {};
  r.gx_since_swap.reserve(3);
  r.gx_previous_frame.reserve(3);
  // reserve may give more room than asked for, and the recorder stops at the real capacity, so the
  // test counts with that and not with 3.
  const std::size_t capacity = r.gx_since_swap.capacity();
  // Filling the last place is not yet an overflow; only the command after it is.
  for (u32 i = 0; i < capacity; ++i) r.record_geometry_command(*machine, 0x20, i);
  EXPECT_FALSE(r.gx_overflowed);
  // The swap finds no room for itself, but must still hand the stream over. Otherwise the full
  // buffer would never empty and later frames would be lost as well.
  r.record_geometry_command(*machine, 0x50, 1);  // dropped, and still handed over
  EXPECT_TRUE(r.gx_overflowed);
  EXPECT_EQ(r.gx_previous_frame.size(), capacity);
  EXPECT_TRUE(r.gx_since_swap.empty());
  // The next frame fits again: the stream handed over holds both commands, with the swap as the
  // last one of the frame it ends.
  r.record_geometry_command(*machine, 0x10, 2);
  r.record_geometry_command(*machine, 0x50, 0);
  ASSERT_EQ(r.gx_previous_frame.size(), 2u);
  EXPECT_EQ(r.gx_previous_frame[1].command, 0x50u);
  EXPECT_EQ(r.first_swap_frame, 12);
  // A swap takes effect at the next vblank, which notes the frame, takes the video state and
  // clears the pending mark.
  vblank(13);
  EXPECT_EQ(r.first_swap_vblank_frame, 13);
  EXPECT_FALSE(r.video_state_at_first_swap.empty());
  EXPECT_FALSE(r.swap_pending);
}

TEST_F(Recorder, TheDmaLogRecordsWhileRecordingUpToItsCapacity) {
  RunRecorder& r = recorder;
  DmaChannel d;
  d.control = 0x8400;
  d.current_source = 0x02001000;
  d.current_destination = 0x05000000;
  r.record_dma_transfer(*machine, Cpu::arm9, 3, d, 8);
  EXPECT_TRUE(r.dma_log.empty());
  r.recording = true;
  r.dma_log.reserve(2);
  machine->clock = 2130 * 10 + 5;
  // Runs one transfer past the capacity. The bound is read again on each pass, so the loop relies
  // on the recorder never letting the log grow.
  for (std::size_t i = 0; i <= r.dma_log.capacity(); ++i) r.record_dma_transfer(*machine, Cpu::arm7, 3, d, 8);
  EXPECT_TRUE(r.dma_overflowed);
  ASSERT_FALSE(r.dma_log.empty());
  const DmaRecord& e = r.dma_log[0];
  EXPECT_EQ(e.scanline, 10);
  EXPECT_EQ(e.cpu, 1);
  EXPECT_EQ(e.channel, 3);
  EXPECT_EQ(e.control, 0x8400u);
  EXPECT_EQ(e.source, 0x02001000u);
  EXPECT_EQ(e.destination, 0x05000000u);
  EXPECT_EQ(e.units, 8u);
}

TEST_F(Recorder, BothScreensShowingAtOneVblankTakeOneVideoState) {
  Machine& m = *machine;
  // Neither screen shows anything yet, so both stay at -1.
  vblank(1);
  EXPECT_EQ(recorder.first_display_upper, -1);
  m.power.powcnt1 = 0x820F;
  // The display controls of the two engines lie 0x1000 apart. Both are set before the same vblank,
  // so both screens first show in frame 2 and share the state taken there.
  m.display_regs.store(0, 4, 0x00010000);
  m.display_regs.store(0x1000, 4, 0x00010000);
  vblank(2);
  EXPECT_EQ(recorder.first_display_upper, 2);
  EXPECT_EQ(recorder.first_display_lower, 2);
  const JsonValue state = parse_json(recorder.video_state_at_first_display);
  EXPECT_EQ(state.members[0].value.number, 2);
  // Switching a screen off again does not change the frame already noted as its first.
  m.display_regs.store(0x1000, 4, 0);
  vblank(3);
  EXPECT_EQ(recorder.first_display_lower, 2);
}

TEST_F(Recorder, MarksAndFrameTimesStopAtTheirCapacity) {
  RunRecorder& r = recorder;
  // The expression moves to the next hundred: 1 gives 100, while 100 and 199 both give 200. All
  // 1036 calls thus carry a multiple of 100.
  for (u64 frame = 1; frame <= 1025 * 100; frame += 99) vblank(frame - frame % 100 + 100);
  EXPECT_EQ(r.marks.size(), kMarkCapacity);
  EXPECT_EQ(r.frame_seconds.capacity(), kFrameTimeCapacity);
  // Fills the list directly, because running that many vblanks would take long. The next vblank
  // must then add nothing.
  r.frame_seconds.resize(kFrameTimeCapacity);
  vblank(7);
  EXPECT_EQ(r.frame_seconds.size(), kFrameTimeCapacity);
}

TEST_F(Recorder, AnF9RequestIsCapturedThreeFramesLater) {
  const std::filesystem::path folder = fresh_folder();
  // The word carries the request both ways: 1 asks for a capture, and the recorder answers with
  // the captured frame's number and the top bit set.
  std::atomic<u32> request{0};
  // Packs x in the low byte, y in the next one and the lower screen as 0x10000, which pixel.tsv
  // gives back as bottom, 5, 7. A negative value means no pixel.
  std::atomic<s32> pick{5 | 7 << 8 | 0x10000};
  MachineConfig config;
  config.capture_request = &request;
  config.pixel_pick = &pick;
  config.capture_folder = folder / "debug";
  config.snapshot_folder = folder / "snapshots";
  make_recorded(config);
  RunRecorder& r = recorder;
  // A run that can be asked for a capture reserves its own size of stream from the start, though
  // it is not recording yet.
  EXPECT_EQ(r.gx_since_swap.capacity(), kGxStreamCaptureCapacity);
  vblank(39);
  EXPECT_FALSE(r.recording);
  request = 1;
  // Vblank 40 sees the request and starts recording; the capture follows at 40 + 3 = 43. Until
  // then the request word stays at 1.
  vblank(40);
  EXPECT_TRUE(r.capture_armed);
  EXPECT_TRUE(r.recording);
  vblank(41);
  vblank(42);
  EXPECT_EQ(request.load(), 1u);
  vblank(43);
  EXPECT_EQ(request.load(), 43u | 0x80000000u);
  EXPECT_FALSE(r.recording);
  EXPECT_FALSE(r.capture_armed);
  // The capture goes to its own folder, and the folder for snapshots must be unchanged afterwards.
  EXPECT_EQ(r.snapshot_folder, folder / "snapshots");
  EXPECT_TRUE(std::filesystem::exists(folder / "debug/frame_000043_f9/manifest.json"));
  EXPECT_EQ(read_text(folder / "debug/frame_000043_f9/pixel.tsv"), "screen\tx\ty\nbottom\t5\t7\n");
  ASSERT_EQ(r.snapshots.size(), 1u);
  EXPECT_EQ(r.snapshots[0].tag, "f9");

  // Without a pointer over a screen: the capture without pixel.tsv.
  pick = -1;
  request = 1;
  // The capture falls due by frame number and not by the count of vblanks, so frames 51 and 52 can
  // be left out.
  vblank(50);
  vblank(53);
  EXPECT_EQ(request.load(), 53u | 0x80000000u);
  EXPECT_TRUE(std::filesystem::exists(folder / "debug/frame_000053_f9/state.bin"));
  EXPECT_FALSE(std::filesystem::exists(folder / "debug/frame_000053_f9/pixel.tsv"));
}

TEST_F(Recorder, AnF9CaptureLeavesTheSnapshotsRecording) {
  const std::filesystem::path folder = fresh_folder();
  std::atomic<u32> request{0};
  MachineConfig config;
  config.capture_request = &request;
  config.capture_folder = folder / "debug";
  config.snapshot_folder = folder / "snapshots";
  // A frame in the list means the recorder is recording before F9 is pressed.
  config.snapshot_list = "100";
  make_recorded(config);
  RunRecorder& r = recorder;
  // Stands for commands already gathered when the request comes. Arming must not clear them, or
  // the stream would lose its beginning.
  r.record_geometry_command(*machine, 0x10, 1);
  request = 1;
  vblank(40);
  EXPECT_EQ(r.gx_since_swap.size(), 1u);  // not emptied
  vblank(43);
  // Without the list, recording would stop here, as in the test above. Frame 100 is still to come,
  // so it has to go on.
  EXPECT_TRUE(r.recording);
  EXPECT_EQ(request.load(), 43u | 0x80000000u);
  vblank(100);
  ASSERT_EQ(r.snapshots.size(), 2u);
  EXPECT_EQ(r.snapshots[1].tag, "frame");
  EXPECT_TRUE(std::filesystem::exists(folder / "snapshots/frame_000100_frame/manifest.json"));
}

TEST(RecorderTags, TagsJoinWithAPlus) {
  // A frame can be wanted for several reasons at once, and its one tag then names them all. The
  // plus goes only between two names, so the first has none before it.
  std::string tag;
  append_snapshot_tag(tag, "frame");
  EXPECT_EQ(tag, "frame");
  append_snapshot_tag(tag, "first-display");
  EXPECT_EQ(tag, "frame+first-display");
}

}  // namespace
}  // namespace mvale
