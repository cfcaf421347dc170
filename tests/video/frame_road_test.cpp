// The frame road on a running machine: hand-written guest functions write display
// registers, palette and VRAM at chosen lines, the test renderer and the fake
// composer stand in for the renderers.
#include <gtest/gtest.h>

#include <cstring>
#include <format>
#include <functional>
#include <regex>
#include <thread>

#include "../common/guest_tables.h"
#include "../common/test_support.h"
#include "../system/machine_support.h"
#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "cpu/dispatch.h"
#include "cpu/layout.h"
#include "cpu/runtime.h"
#include "system/cpu_fibers.h"
#include "system/display_capture.h"
#include "system/scheduler.h"
#include "system/video_stats.h"
#include "system/video_tracking.h"
#include "video_support.h"

namespace mvale {
namespace {

using testing_support::fake_composer;
using testing_support::MachineTest;

// Serves both as the address the dispatch table resolves to guest_entry and as the program counter
// handed to io_write.
constexpr u32 kGuest = 0x02000000;
constexpr u32 kDispcnt = 0x04000000;
constexpr u32 kBg0cnt = 0x04000008;
constexpr u32 kBg1cnt = 0x0400000A;
constexpr u32 kBg0hofs = 0x04000010;

// What the guest body does; the entry below runs it and then parks for good.
std::function<void(Context&, Machine&)> g_body;
// Values a guest body notes while it runs, for state that is gone or changed once the run ends.
// SetUp empties it before each test.
std::vector<u64> g_seen;

std::string text_of(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path, 1 << 24);
  return std::string(bytes.begin(), bytes.end());
}

// A time already past returns at once. The test also guards the subtraction, which is unsigned and
// would otherwise become a huge wait.
void wait_until(Machine& m, u64 time) {
  if (time > m.clock) cpu_timed_wait(m, Cpu::arm9, time - m.clock);
}

u32 guest_entry(Context& c) {
  Machine& m = *current_machine();
  g_body(c, m);
  // A body may finish long before the frame limit. Waiting a frame at a time keeps the clock
  // moving until the run ends by itself.
  for (;;) cpu_timed_wait(m, Cpu::arm9, kCyclesPerFrame);
}

const DispatchEntry kEntries[] = {{kGuest, &guest_entry}};

// Built once and kept for the life of the program, because SetUp installs a pointer to it.
const GuestTables& tables() {
  static const GuestTables t = testing_support::build_guest_tables({.arm9 = kEntries});
  return t;
}

// Frames and lines count from 0 here, while the statistics and messages count frames from 1:
// line_time(1, 5) falls in what they call frame 2. The default offset lands 100 cycles into the
// line, clear of its edge.
u64 line_time(u64 frame, u64 line, u64 offset = 100) {
  return frame * kCyclesPerFrame + line * kCyclesPerLine + offset;
}

// Goes straight to host memory, so nothing enters the register log; the change is picked up when a
// line is tracked. Engine B's palette starts at 0x400.
void set_palette(Machine& m, u32 offset, u16 colour) {
  std::memcpy(m.ds_memory->host() + kDsPalette + offset, &colour, 2);
}

// Both engines show BG0 as stripes that every line scrolls: the line's number (engine
// A) or twice it (engine B) is written to BG0HOFS during the line before it.
void scroller(Context& c, Machine& m) {
  io_write(c, kDispcnt, 4, 0x10100, kGuest);
  io_write(c, kDispcnt + 0x1000, 4, 0x10100, kGuest);
  io_write(c, kBg0cnt, 2, 0x0200, kGuest);
  set_palette(m, 0x000, 0x7C00);
  set_palette(m, 0x002, 0x03FF);
  set_palette(m, 0x400, 0x03E0);
  set_palette(m, 0x402, 0x001F);
  for (u64 frame = 0;; ++frame) {
    for (u64 line = 0; line < 192; ++line) {
      wait_until(m, line_time(frame, line));
      // Stored during this line and in effect on the next, hence line + 1. Adding the frame number
      // makes each frame's picture differ from the one before.
      io_write(c, kBg0hofs, 2, static_cast<u32>(line + 1 + frame), kGuest + 4);
      io_write(c, kBg0hofs + 0x1000, 2, static_cast<u32>(2 * (line + 1)), kGuest + 8);
      if (line == 100) set_palette(m, 0x002, static_cast<u16>(0x03FF ^ frame));
    }
    // In the VBlank: one VRAM page changes, for the next frame's line 0.
    wait_until(m, line_time(frame, 200));
    // Pages are 4 KiB and the four pages 10 to 13 take turns, so a test can tell from the page
    // number which VBlank a change came from: guest frame 1 touches page 11.
    m.ds_memory->host()[kDsVram + (10 + frame % 4) * 0x1000] = static_cast<u8>(frame + 1);
  }
}

// Puts a real machine under each test with renderer and composer switched off, so a test must ask
// for what it needs. Tests set a config, call run with a guest body and then read the statistics;
// the machine stays alive after run for that purpose.
class FrameRoad : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    tables_install(&tables());
    g_seen.clear();
    testing_support::use_no_renderer();
    set_gpu_composer_factory(nullptr);
  }
  void TearDown() override {
    // The machine goes first, so none is still alive when the renderer and the composer factory
    // are switched back.
    machine.reset();
    testing_support::use_built_renderer();
    set_gpu_composer_factory(nullptr);
  }
  // Makes a new machine each time, so counters start from zero when a test calls it twice. The
  // body must be stored before the CPU starts, since guest_entry calls it through g_body. The call
  // returns at the frame limit, or ends the process if the machine stops.
  void run(const MachineConfig& config, std::function<void(Context&, Machine&)> body) {
    make(config);
    g_body = std::move(body);
    machine->entry[Cpu::arm9] = kGuest;
    start_cpu(*machine, Cpu::arm9);
    run_emulation(*machine);
  }
  VideoState& video() { return *machine->video; }
  std::string video_json() {
    JsonWriter w;
    w.begin_object();
    write_video_stats(*machine, w);
    w.end_object();
    return w.text();
  }
};

// Asking for the per-frame table is enough to turn tracking on, with no renderer needed. Tests
// that pass 0 frames call the tracking functions by hand instead of running.
MachineConfig tracking_config(u64 frames) {
  MachineConfig config;
  config.frame_limit = frames;
  config.video.frame_tsv_path = testing_support::fresh_folder() / "frames.tsv";
  return config;
}

TEST_F(FrameRoad, WritesAreStampedWithTheLineTheyHappenedOn) {
  run(tracking_config(2), [](Context& c, Machine& m) {
    wait_until(m, line_time(0, 200, 7));
    io_write(c, kBg1cnt, 2, 0x0101, kGuest);
    g_seen.push_back(m.video->write_log.back().scanline);
    wait_until(m, kCyclesPerFrame - 1);  // the last cycle of the frame
    io_write(c, kBg1cnt, 2, 0x0202, kGuest);
    g_seen.push_back(m.video->write_log.back().scanline);
  });
  EXPECT_EQ(g_seen, (std::vector<u64>{200, 262}));
  // Both belong to the frame that followed, in effect from its line 0.
  EXPECT_EQ(video().input->engine_a[0].bgcnt[1], 0x0202u);
  EXPECT_EQ(video().stats.frames_tracked, 2u);
  EXPECT_EQ(video().stats.frames_with_register_writes_on_visible_lines, 0u);
}

// Without an output that needs tracking, a register write must leave the log empty.
TEST_F(FrameRoad, AnUntrackedRunLogsNothing) {
  MachineConfig config;
  config.frame_limit = 2;
  run(config, [](Context& c, Machine& m) {
    wait_until(m, line_time(0, 50));
    io_write(c, kBg1cnt, 2, 0x0101, kGuest);
    g_seen.push_back(m.video->write_log.size());
  });
  EXPECT_EQ(g_seen, std::vector<u64>{0});
  EXPECT_EQ(video().stats.register_writes_logged, 0u);
  EXPECT_EQ(video().stats.frames_tracked, 0u);
}

// Fills the log exactly in frame 2, then writes once more. After the loop the log is full with no
// overflow; the extra write is dropped and only raises the flag. The four noted values are size,
// flag, size, flag.
void overflow(Context& c, Machine& m) {
  wait_until(m, line_time(1, 5));
  for (u32 i = 0; i < kWriteLogCapacity; ++i) io_write(c, kBg0hofs, 2, i, kGuest);
  g_seen.push_back(m.video->write_log.size());
  g_seen.push_back(m.video->log_overflowed);
  io_write(c, kBg0hofs, 2, 7, kGuest);
  g_seen.push_back(m.video->write_log.size());
  g_seen.push_back(m.video->log_overflowed);
}

constexpr const char* kOverflowText =
    "frame 2: the log of 2D register writes overflowed (65,536 writes in one frame): the frame cannot be rebuilt";

// A survey notes the problem and goes on. Frame 2 gets a row marked unrendered, so the table keeps
// a row for it, while frames 1 and 3 are rendered as usual, which makes 2. The flag must therefore
// be cleared again before frame 3.
TEST_F(FrameRoad, TheLogKeepsItsLastPlaceAndASurveyRunGoesOnPastTheOverflow) {
  MachineConfig config = tracking_config(3);
  config.survey = true;
  config.video.reference = true;
  config.video.frame_hash_path = testing_support::fresh_folder() / "hashes.tsv";
  testing_support::use_test_renderer();
  run(config, &overflow);
  EXPECT_EQ(g_seen, (std::vector<u64>{65536, 0, 65536, 1}));
  const VideoStats& st = video().stats;
  EXPECT_EQ(st.frames_with_problems, 1u);
  ASSERT_EQ(st.problems.size(), 1u);
  EXPECT_EQ(st.problems[0], kOverflowText);
  EXPECT_EQ(st.frames_rendered, 2u);
  EXPECT_NE(video().frame_hash_text.find("\n2\tunrendered\tunrendered\n"), std::string::npos);
  EXPECT_EQ(video().frame_hash_text.find("\n3\tunrendered"), std::string::npos);
}

TEST_F(FrameRoad, AnOverflowStopsTheRunAtTheEndOfItsFrame) {
  MachineConfig config = tracking_config(5);
  config.video.reference = true;
  config.video.frame_hash_path = testing_support::fresh_folder() / "hashes.tsv";
  testing_support::use_test_renderer();
  const std::filesystem::path hashes = config.video.frame_hash_path;
  // The expected text is matched as a regular expression, and its parentheses would form a group
  // instead of matching themselves, so each gets a backslash first. The stop's value is the frame
  // number, 2.
  EXPECT_EXIT(run(config, &overflow), testing::ExitedWithCode(kStopExitCode),
              std::string("\"reason\": \"unsupported_video\".*\"value\": \"0x00000002\".*") +
                  std::regex_replace(kOverflowText, std::regex(R"([()])"), R"(\$&)"));
}

// A stop ends the process without the normal end of run, so the tables are written from the stop
// hook. EXPECT_EXIT runs its statement in a child process; the parent then reads the files the
// child left, through the paths both share.
TEST_F(FrameRoad, TheTablesOfAStoppedRunHoldItsFramesUpToTheStop) {
  MachineConfig config = tracking_config(5);
  config.video.reference = true;
  config.video.frame_hash_path = testing_support::fresh_folder() / "hashes.tsv";
  testing_support::use_test_renderer();
  EXPECT_EXIT(
      {
        stop_set_hook([](const std::string&) { write_video_tables_on_stop(*current_machine()); });
        run(config, &overflow);
      },
      testing::ExitedWithCode(kStopExitCode), "unsupported_video");
  const std::string hashes = text_of(config.video.frame_hash_path);
  EXPECT_TRUE(std::regex_match(
      hashes, std::regex("frame\ttop\tbottom\n1\t[0-9a-f]{16}\t[0-9a-f]{16}\n2\tunrendered\tunrendered\n")))
      << hashes;
  const std::string frames = text_of(config.video.frame_tsv_path);
  // Three line ends: the header, frame 1 and the frame that stopped the run.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), 3);
  EXPECT_NE(frames.find("\n2\t"), std::string::npos);
}

// The input starts with one version and each round adds another, so 255 versions take 254 rounds
// and 256 take 255. Rendering is called directly, without running a CPU, and the refusal is read
// from pending_stop.
TEST_F(FrameRoad, TwoHundredFiftyFivePaletteVersionsAreAcceptedAndOneMoreIsNot) {
  for (u32 versions : {255u, 256u}) {
    MachineConfig config = tracking_config(0);
    testing_support::use_test_renderer();
    config.video.reference = true;
    make(config);
    Machine& m = *machine;
    std::vector<u8> vram(kVramSize);
    for (u32 k = 1; k < versions; ++k) {
      set_palette(m, 0, static_cast<u16>(k));
      // The lines run from 1 to 191 and then start over, as there are more versions than lines.
      // Colour k differs from the one before it, so each call finds a change.
      track_video_line(m, 1 + (k - 1) % 191);
    }
    EXPECT_EQ(video().input->palettes.size(), versions);
    // No frame has run, so the number is set by hand; the refusal names it.
    m.frames = 1;
    render_video_frame(m);
    if (versions == 255) {
      EXPECT_TRUE(video().pending_stop.empty()) << video().pending_stop;
      EXPECT_EQ(video().stats.most_versions_in_a_frame, 255u);
    } else {
      EXPECT_EQ(video().pending_stop, "frame 1: more than 255 palette or OAM versions in one frame");
    }
    EXPECT_EQ(video().stats.extra_palette_versions, versions - 1);
    // Emptied so that the refused frame leaves no stop pending when the machine is replaced or
    // taken down.
    video().pending_stop.clear();
  }
}

// A list whose shadow mask is the last polygon of its lines: on hardware the stencil would
// carry to the next line, here it is cleared; the survey counts those lines once a frame.
TEST_F(FrameRoad, TheShadowStencilSurveyCountsTheListsFrames) {
  make(tracking_config(0));
  Machine& m = *machine;
  gx::Polygon mask{};
  mask.attr = 0x001F0030;  // mode 3, polygon ID 0
  mask.shadow_mask = 1;
  mask.vertex_count = 3;
  mask.y_top = 10;
  mask.y_bottom = 20;
  gx::Polygon plain = mask;
  plain.shadow_mask = 0;
  plain.attr = 0x001F0000;
  plain.y_top = 50;  // on lines of its own: it ends no carry
  plain.y_bottom = 60;
  m.geometry_engine->published_list = std::make_shared<const std::vector<gx::Polygon>>(std::vector{plain, mask, mask});
  // The same published list is shown for two frames and must count in each, as the numbers are
  // kept per frame and not per list.
  for (u64 frame : {3u, 4u}) {
    m.frames = frame;
    render_video_frame(m);
  }
  const VideoStats& st = video().stats;
  EXPECT_EQ(st.frames_with_shadow_polygons, 2u);
  EXPECT_EQ(st.frames_where_a_carried_stencil_could_differ, 2u);
  EXPECT_EQ(st.lines_with_a_carried_mask, 18u);
  EXPECT_EQ(st.lines_reading_a_stale_row, 0u);
  EXPECT_NE(video_json().find("\"first\": \"frame 3, line 11\""), std::string::npos) << video_json();
  EXPECT_NE(video().frame_tsv_text.find("\n4\t"), std::string::npos);
  // Cuts frame 4's row at its tabs. The + 1 steps over the line end that the search text begins
  // with. The last field has no tab after it and is left out, which does no harm for the columns
  // used here.
  const std::vector<std::string> row4 = [&] {
    const std::string& t = video().frame_tsv_text;
    const std::size_t at = t.find("\n4\t") + 1;
    std::vector<std::string> fields;
    std::size_t start = at;
    for (std::size_t i = at; i < t.size() && t[i] != '\n'; ++i)
      if (t[i] == '\t') {
        fields.push_back(t.substr(start, i - start));
        start = i + 1;
      }
    return fields;
  }();
  ASSERT_GE(row4.size(), 5u);
  EXPECT_EQ(row4[3], "3") << "polygons";
  EXPECT_EQ(row4[4], "2") << "shadow polygons";
}

// Two separate machines must produce identical text, so nothing that varies between runs may reach
// the hashes. Six frames keep the frame number to one digit, as the pattern expects.
TEST_F(FrameRoad, TheFrameHashTableIsTheSameInTwoRuns) {
  testing_support::use_test_renderer();
  std::string tables[2];
  for (std::string& table : tables) {
    MachineConfig config = tracking_config(6);
    config.video.reference = true;
    config.video.frame_hash_path = testing_support::fresh_folder() / "hashes.tsv";
    run(config, &scroller);
    video_json();
    table = text_of(config.video.frame_hash_path);
  }
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_TRUE(std::regex_match(tables[0], std::regex("frame\ttop\tbottom\n(([1-6])\t[0-9a-f]{16}\t[0-9a-f]{16}\n){6}")))
      << tables[0];
  // The scroll changes every frame, so no two rows are alike.
  EXPECT_NE(tables[0].substr(17, 33), tables[0].substr(51, 33));
}

TEST_F(FrameRoad, TheLineRegistersHoldWhatTheLineBeforeWrote) {
  testing_support::use_test_renderer();
  MachineConfig config = tracking_config(3);
  config.video.reference = true;
  run(config, &scroller);
  const video::FrameInput& fi = *video().input;       // frame 3: the guest's frame 2
  EXPECT_EQ(fi.engine_a[0].bg_offsets[0], 192u + 1);  // line 191 of frame 2 wrote 192 + 1
  EXPECT_EQ(fi.engine_a[1].bg_offsets[0], 1u + 2);
  EXPECT_EQ(fi.engine_a[150].bg_offsets[0], 150u + 2);
  EXPECT_EQ(fi.engine_b[150].bg_offsets[0], 300u);
  EXPECT_EQ(fi.palettes.size(), 2u);
  EXPECT_EQ(fi.line_versions[100], 0);
  EXPECT_EQ(fi.line_versions[101], 1);
}

// One frame is listed out of 121, so exactly two files may appear, one per screen, with the frame
// number padded to six digits.
TEST_F(FrameRoad, PngFramesShowTheScroll) {
  testing_support::use_fake_composer();
  MachineConfig config = tracking_config(121);
  config.video.png_frames = {120};
  config.video.png_folder = testing_support::fresh_folder();
  run(config, &scroller);
  for (const char* screen : {"top", "bottom"}) {
    const std::filesystem::path png = config.video.png_folder / std::format("frame_000120_{}.png", screen);
    ASSERT_TRUE(std::filesystem::exists(png)) << png;
    EXPECT_GT(std::filesystem::file_size(png), 200u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.video.png_folder), {}), 2);
  std::printf("PNG frames in %s\n", config.video.png_folder.c_str());
}

TEST_F(FrameRoad, VramHashesForTheListedFramesAndTheLast) {
  testing_support::use_fake_composer();
  MachineConfig config = tracking_config(8);
  // Frame 20 lies beyond the limit of 8 and is not reached. The last frame gets a hash though it
  // is not listed, so the result is 3, 5 and 8.
  config.video.vram_hash_frames = {3, 5, 20};
  run(config, &scroller);
  const std::string json = video_json();
  ASSERT_EQ(video().vram_hashes.size(), 3u);
  for (const VramHash& hash : video().vram_hashes)
    EXPECT_TRUE(std::regex_match(hash.sha256_first_16, std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(video().vram_hashes[0].frame, 3u);
  EXPECT_EQ(video().vram_hashes[1].frame, 5u);
  EXPECT_EQ(video().vram_hashes[2].frame, 8u);
  EXPECT_NE(video().vram_hashes[0].sha256_first_16, video().vram_hashes[1].sha256_first_16);
  EXPECT_NE(json.find("\"renderers\": \"gpu\""), std::string::npos);
}

// The composer is handed the VRAM pages that changed since the frame it last composed. Entry i of
// its lists belongs to frame i + 1, so entry 2 is frame 3, which sees page 11 from the VBlank of
// guest frame 1.
TEST_F(FrameRoad, TheGpuRoadGetsTheChangedPagesAndIsDrainedAtTheEnd) {
  testing_support::use_fake_composer();
  MachineConfig config = tracking_config(6);
  config.video.render = true;
  run(config, &scroller);
  const testing_support::FakeComposer& fake = fake_composer();
  EXPECT_EQ(fake.frames, (std::vector<u64>{1, 2, 3, 4, 5, 6}));
  // The guest changed page 10 + frame % 4 in each VBlank, seen at the next line 0.
  EXPECT_EQ(fake.changed_pages[2], std::vector<u32>{11});
  EXPECT_EQ(fake.changed_pages[3], std::vector<u32>{12});
  EXPECT_EQ(fake.read_back, std::vector<bool>(6, false));  // nothing needs the pixels
  EXPECT_EQ(fake.drains, 1u);
  // Problems come back two frames late, so two frames are still outstanding at the end and must be
  // collected before the numbers are read.
  EXPECT_EQ(fake.drained, 2u);
  EXPECT_EQ(video().stats.gpu_frames, 6u);
  EXPECT_TRUE(video().lazy_capture);
  const std::string json = video_json();
  EXPECT_NE(json.find("\"gpu_composer\""), std::string::npos);
  EXPECT_NE(json.find("\"per_frame_ms\""), std::string::npos);
}

// Frame 3 starts a capture into a bank not given to LCDC, and validation refuses it. Its changed
// page must not be lost: the GPU gets page 11 together with page 12 in frame 4. Dropping the list
// with the refused frame would leave the GPU's VRAM out of date.
TEST_F(FrameRoad, PagesOfAFrameTheGpuDidNotComposeReachItWithTheNextOne) {
  testing_support::use_fake_composer();
  MachineConfig config = tracking_config(5);
  config.survey = 1;
  config.video.render = 1;
  run(config, [](Context& c, Machine& m) {
    for (u64 frame = 0;; ++frame) {
      wait_until(m, line_time(frame, 200));
      m.ds_memory->host()[kDsVram + (10 + frame % 4) * 0x1000] = static_cast<u8>(frame + 1);
      if (frame == 1) io_write(c, 0x04000064, 4, 0x80000000, kGuest);  // frame 3 is refused
    }
  });
  const testing_support::FakeComposer& fake = fake_composer();
  ASSERT_EQ(fake.frames, (std::vector<u64>{1, 2, 4, 5}));
  EXPECT_EQ(fake.changed_pages[2], (std::vector<u32>{11, 12}));
  EXPECT_EQ(fake.changed_pages[3], std::vector<u32>{13});
}

// The first pass uses the composer alone, the second the reference renderer alone. The tables must
// match, so a hash may not depend on who made the picture. Hashing needs the pixels on the CPU,
// hence a read-back for each frame.
TEST_F(FrameRoad, AGpuOnlyRunHashesTheComposersPicturesAsTheReferenceWould) {
  std::string tables[2];
  for (int pass = 0; pass < 2; ++pass) {
    MachineConfig config = tracking_config(6);
    config.video.frame_hash_path = testing_support::fresh_folder() / "hashes.tsv";
    if (pass == 0) {
      testing_support::use_fake_composer();
    } else {
      testing_support::use_test_renderer();
      config.video.reference = true;
    }
    run(config, &scroller);
    tables[pass] = video().frame_hash_text;
    if (pass == 0) EXPECT_EQ(fake_composer().read_back, std::vector<bool>(6, true));  // the hashes need the pixels
  }
  EXPECT_EQ(tables[0], tables[1]);
}

TEST_F(FrameRoad, AGpuProblemReadBackTwoFramesLaterStopsWithItsFrame) {
  testing_support::use_fake_composer();
  // The bits set for frame 4 arrive while frame 6 is being handled. The stop's value therefore
  // says 6, while its text names frame 4, the one that has the problem.
  fake_composer().problem_bits[4] = 0x14;
  MachineConfig config = tracking_config(20);
  config.video.render = true;
  EXPECT_EXIT(run(config, &scroller), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"unsupported_video\".*\"value\": \"0x00000006\".*frame 4: engine A: a BG reads an "
              "extended palette slot with no VRAM bank mapped there");
}

// A lost device is no fault of the frame's content, so it stops with a reason of its own instead
// of unsupported_video.
TEST_F(FrameRoad, AGpuFaultThroughTheHookStopsWithGpuFault) {
  testing_support::use_fake_composer();
  fake_composer().fault_frame = 3;
  MachineConfig config = tracking_config(20);
  config.video.render = true;
  EXPECT_EXIT(run(config, &scroller), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"gpu_fault\".*the device was lost while composing");
}

// Engine A shows BG0 from bank A; during line 50 of the second frame the guest stores
// into VRAM at `offset` (the screen block's first entry is at 0x1000), undone in the VBlank.
std::function<void(Context&, Machine&)> mid_frame_store(u32 offset) {
  return [offset](Context& c, Machine& m) {
    io_write(c, 0x04000240, 1, 0x81, kGuest);  // VRAMCNT_A: engine A BG
    io_write(c, kDispcnt, 4, 0x10100, kGuest);
    io_write(c, kBg0cnt, 2, 0x0200, kGuest);
    set_palette(m, 0, 0x7C00);
    set_palette(m, 2, 0x03FF);
    wait_until(m, line_time(1, 50));
    // A direct store shows up later as a changed page, with no record of the line it happened on.
    // That missing line is what the tests below turn on.
    m.ds_memory->host()[kDsVram + offset] = 1;
    wait_until(m, line_time(1, 200));
    // Restored outside the visible lines, so frame 3 starts from the old bytes and only frame 2 is
    // affected.
    m.ds_memory->host()[kDsVram + offset] = 0;
  };
}

// The store hits an entry the picture uses, so rendering with the old and the new bytes gives
// different pixels and neither is known to be right. A survey keeps this as a note with the pixel
// counts, not as a problem, so frames_with_problems stays 0.
TEST_F(FrameRoad, AMidFrameStoreThatChangesThePictureIsNotedInASurvey) {
  testing_support::use_test_renderer();
  MachineConfig config = tracking_config(3);
  config.survey = true;
  config.video.reference = true;
  run(config, mid_frame_store(0x1000));
  const VideoStats& st = video().stats;
  EXPECT_EQ(st.frames_with_a_visible_line_write_to_a_page_the_composition_read, 1u);
  EXPECT_EQ(st.pages_written_on_visible_lines, 1u);
  ASSERT_EQ(st.survey_notes.size(), 1u);
  EXPECT_EQ(st.survey_notes[0],
            "frame 2: VRAM was written during the visible lines on 1 page(s) the composition read (the first at VRAM "
            "array offset 0x1000, bank A): the line of the write is not known and the frame differs by it (47616 top "
            "and 0 bottom pixels differ), so it cannot be rendered exactly");
  EXPECT_EQ(st.frames_with_problems, 0u);
  EXPECT_EQ(st.mid_frame_vram_writes_proved_harmless, 0u);
}

// Outside a survey the same store ends the run, with the frame number as the value.
TEST_F(FrameRoad, AMidFrameStoreThatChangesThePictureStopsTheRun) {
  testing_support::use_test_renderer();
  MachineConfig config = tracking_config(5);
  config.video.reference = true;
  EXPECT_EXIT(run(config, mid_frame_store(0x1000)), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"unsupported_video\".*\"value\": \"0x00000002\".*frame 2: VRAM was written during the "
              "visible lines on 1 page");
}

// Three runs, three outcomes. A byte on a page the picture read but did not use is proved
// harmless; a page nothing read is counted as written but needs no proof; and without the
// reference renderer the question cannot be settled, which has a counter of its own.
TEST_F(FrameRoad, AMidFrameStoreOutsideWhatTheCompositionReadCostsNoSecondRender) {
  testing_support::use_test_renderer();
  MachineConfig config = tracking_config(3);
  config.video.reference = true;
  run(config, mid_frame_store(0x1002));  // the same page, a byte the picture does not show
  EXPECT_EQ(video().stats.mid_frame_vram_writes_proved_harmless, 1u);
  ASSERT_EQ(video().stats.mid_frame_vram_writes_proved_harmless_frames.size(), 1u);
  EXPECT_EQ(video().stats.mid_frame_vram_writes_proved_harmless_frames[0],
            "frame 2: 1 page(s), the first at VRAM array offset 0x1000 (bank A)");
  run(config, mid_frame_store(0x64000));  // bank D, which nothing reads
  EXPECT_EQ(video().stats.pages_written_on_visible_lines, 1u);
  EXPECT_EQ(video().stats.mid_frame_vram_writes_proved_harmless, 0u);
  EXPECT_EQ(video().stats.frames_with_a_visible_line_write_to_a_page_the_composition_read, 0u);
  testing_support::use_fake_composer();
  config.video.reference = false;
  config.video.render = true;
  run(config, mid_frame_store(0x1000));
  EXPECT_EQ(video().stats.frames_where_that_cannot_be_told_gpu_only, 1u);
}

// A 128x128 capture of engine A's red backdrop into bank D (LCDC), started in the VBlank
// before frame 3; `during` runs on frame 3's line 100, `after` in the VBlank that ends it.
constexpr u32 kBankD = 0x60000;
// The picture takes 128 x 128 x 2 = 0x8000 bytes, which is eight 4 KiB pages. The page counts in
// the tests below rest on this size.
constexpr u32 kCaptureD = 0x80030010;  // bank D, 128x128, source A, EVA 16

// Builds a guest body around two optional hooks; an empty one is skipped. The control is written
// in the VBlank of guest frame 1, so the capture runs in guest frame 2, which messages call frame
// 3. The hooks are moved into the returned function because it outlives this call.
std::function<void(Context&, Machine&)> capturing(std::function<void(Context&, Machine&)> during,
                                                  std::function<void(Context&, Machine&)> after = {}) {
  return [during = std::move(during), after = std::move(after)](Context& c, Machine& m) {
    wait_until(m, line_time(1, 200));
    io_write(c, 0x04000243, 1, 0x80, kGuest);  // VRAMCNT_D: LCDC
    // No background is switched on, so each pixel is the backdrop colour set below.
    io_write(c, kDispcnt, 4, 0x10000, kGuest);
    set_palette(m, 0, 0x001F);
    io_write(c, 0x04000064, 4, kCaptureD, kGuest);
    wait_until(m, line_time(2, 100));
    if (during) during(c, m);
    wait_until(m, line_time(2, 200));
    if (after) after(c, m);
  };
}

// A pointer into the ARM9's own view of memory, where a protected page faults, so the access goes
// the way the guest's would. It is volatile so that the compiler keeps an access whose result
// nobody uses.
volatile u16* arm9_vram(u32 address) { return reinterpret_cast<volatile u16*>(guest_base(Cpu::arm9) + address); }

// DMA3, 16 words from bank D's start into main RAM, now.
void dma_from_bank_d(Context& c) {
  io_write(c, 0x040000D4, 4, 0x06860000, kGuest);
  io_write(c, 0x040000D8, 4, 0x02100000, kGuest);
  // The control word goes last, since it starts the transfer: 16 words of 4 bytes, 64 bytes in
  // all.
  io_write(c, 0x040000DC, 4, 0x84000010, kGuest);
}

// Protection is kept per 4 KiB page of the whole DS memory, so the start of VRAM has to be added
// before dividing.
bool page_protected(Machine& m, u32 vram_offset) {
  return m.ds_memory->page_protected((kDsVram + vram_offset) / 0x1000);
}

// The destination is protected while the capture runs and released once its pixels land at the
// VBlank. The eight pages end at +0x7FFF, so +0x7000 is still covered and +0x8000 is not. The
// expected word is the red 0x001F with bit 15 set, which marks it opaque.
TEST_F(FrameRoad, ACaptureIsProtectedDuringItsFrameAndLandsInGuestVramAtItsVblank) {
  testing_support::use_built_renderer();
  MachineConfig config = tracking_config(4);
  config.video.reference = 1;
  static bool during_protected[3], after_protected;
  static u16 after_word;
  run(config, capturing(
                  [](Context&, Machine& m) {
                    during_protected[0] = page_protected(m, kBankD);
                    during_protected[1] = page_protected(m, kBankD + 0x7000);
                    during_protected[2] = page_protected(m, kBankD + 0x8000);  // past the 32 KiB written
                  },
                  [](Context&, Machine& m) {
                    after_protected = page_protected(m, kBankD);
                    after_word = *arm9_vram(0x06860000);
                  }));
  EXPECT_TRUE(during_protected[0]);
  EXPECT_TRUE(during_protected[1]);
  EXPECT_FALSE(during_protected[2]);
  EXPECT_FALSE(after_protected) << "released at the next frame road";
  EXPECT_EQ(after_word, 0x801F) << "the red backdrop, opaque";
  // The last pixel, 127 x 128 + 127, at byte 0x7FFE: the video side's own copy has to match guest
  // memory up to the end.
  EXPECT_EQ(le16(video().vram.data() + kBankD + 2 * (127 * 128 + 127)), 0x801F) << "the VRAM copy has it too";
  const VideoStats& st = video().stats;
  EXPECT_EQ(st.captures, 1u);
  EXPECT_EQ(st.frames_with_problems, 0u);
  EXPECT_EQ(st.guest_accesses_to_the_destination_while_a_capture_wrote_it, 0u);
  // The start bit is cleared when the capture is done; otherwise the next frame would capture
  // again.
  EXPECT_EQ(machine->display_regs.load(0x64, 4), kCaptureD & 0x7FFFFFFF) << "a capture lasts one frame";
}

// On hardware the result would depend on how far the capture had got, which a whole-frame renderer
// cannot tell. The store faults on the protected page, and the stop names the CPU, the address and
// the frame.
TEST_F(FrameRoad, AnArm9StoreIntoTheDestinationStopsAReferenceRun) {
  testing_support::use_built_renderer();
  MachineConfig config = tracking_config(4);
  config.video.reference = 1;
  EXPECT_EXIT(run(config, capturing([](Context&, Machine&) { *arm9_vram(0x06860010) = 1; })),
              testing::ExitedWithCode(kStopExitCode),
              "\"cpu\": \"arm9\".*\"reason\": \"unsupported_video\".*\"address\": \"0x06860010\".*\"value\": "
              "\"0x00000003\".*frame 3: the ARM9 wrote guest address 0x06860010 while a display capture was writing "
              "its destination");
}

// A DMA transfer is carried out by the emulator's own code, so the message names the host and not
// the ARM9. The address is the first one of the transfer's source.
TEST_F(FrameRoad, ADmaReadOfTheDestinationIsTheHostsAndStopsAReferenceRun) {
  testing_support::use_built_renderer();
  MachineConfig config = tracking_config(4);
  config.video.reference = 1;
  EXPECT_EXIT(run(config, capturing([](Context& c, Machine&) { dma_from_bank_d(c); })),
              testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"unsupported_video\".*frame 3: the host read guest address 0x06860000 while a display "
              "capture was writing its destination");
}

// In a survey the first access is counted and the pages are released, so the later store and read
// go through without a fault and the count stays at 1. The stored 1 does not survive: the capture
// lands at the VBlank and writes over it.
TEST_F(FrameRoad, ASurveyCountsTheFirstAccessAndTheLaterOnesDoNotFault) {
  testing_support::use_built_renderer();
  MachineConfig config = tracking_config(4);
  config.survey = 1;
  config.video.reference = 1;
  static u16 read_back;
  run(config, capturing([](Context& c, Machine& m) {
        dma_from_bank_d(c);
        *arm9_vram(0x06860010) = 1;  // the pages were released: no second fault
        wait_until(m, line_time(2, 101));
        read_back = *arm9_vram(0x06861000);
      }));
  const VideoStats& st = video().stats;
  EXPECT_EQ(st.guest_accesses_to_the_destination_while_a_capture_wrote_it, 1u);
  EXPECT_EQ(st.first_access_frame, 3u);
  EXPECT_EQ(st.first_such_access,
            "frame 3: the host read guest address 0x06860000 while a display capture was writing its destination");
  EXPECT_EQ(read_back, 0) << "read without a fault, before the capture landed";
  EXPECT_EQ(st.captures, 1u);
  EXPECT_EQ(le16(machine->ds_memory->host() + kDsVram + kBankD + 0x10), 0x801F) << "the capture is still applied";
}

// The handler answers false for a page that is not VRAM, so that another owner can take the fault,
// and true to have the access tried again. A VRAM page no capture holds is simply retried and not
// counted.
TEST_F(FrameRoad, TheVramPageOwnerTakesOnlyVramPagesAndStopsOnTheAccessorsCpu) {
  testing_support::use_built_renderer();
  MachineConfig config;
  config.video.reference = 1;
  make(config);
  ProtectionFault fault;
  fault.offset = kDsMainRam + 0x1000;  // protected, but no VRAM page
  EXPECT_FALSE(handle_vram_page_fault(*machine, fault));
  fault.offset = kDsVram + 0x5000;  // a VRAM page no capture holds: retried
  EXPECT_TRUE(handle_vram_page_fault(*machine, fault));
  EXPECT_EQ(video().stats.guest_accesses_to_the_destination_while_a_capture_wrote_it, 0u);
  // Bit 5 is the page of offset 0x5000 used above. The same fault now meets a capture, and the
  // stop is reported under the CPU that made the access.
  video().capture_pages[0] = u64{1} << 5;
  video().capture_page_count = 1;
  fault.accessor = ProtectionFault::Accessor::arm7;
  fault.guest_address = 0x06005000;
  EXPECT_EXIT(handle_vram_page_fault(*machine, fault), testing::ExitedWithCode(kStopExitCode),
              "\"cpu\": \"arm7\".*\"reason\": \"unsupported_video\".*frame 1: the ARM7 read guest address "
              "0x06005000 while a display capture was writing its destination");
}

// With nothing that needs the pixels on the CPU, a capture stays on the GPU and its pages remain
// protected after the VBlank. The bytes are fetched on first use. Here that is a DMA, whose range
// check synchronises before the transfer and so without any fault.
TEST_F(FrameRoad, ALazyCaptureStaysOnTheGpuUntilADmaNeedsIt) {
  testing_support::use_fake_composer();
  MachineConfig config = tracking_config(5);
  config.video.render = 1;
  static bool held_after;
  static u32 moved;
  run(config, capturing({}, [](Context& c, Machine& m) {
        held_after = page_protected(m, kBankD);
        // The mirror stands for the GPU's VRAM and is filled after the capture. The DMA can
        // therefore deliver these bytes only if they were fetched late. Bytes 1, 2, 3, 4 read as a
        // little-endian word give 0x04030201.
        for (u32 i = 0; i < 0x40; ++i) testing_support::fake_composer().mirror[kBankD + i] = static_cast<u8>(i + 1);
        wait_until(m, line_time(3, 10));
        dma_from_bank_d(c);  // the range check gives the held pages back first, outside the handler
        std::memcpy(&moved, m.ds_memory->host() + 0x100000, 4);
      }));
  EXPECT_TRUE(video().lazy_capture);
  EXPECT_TRUE(held_after);
  EXPECT_EQ(moved, 0x04030201u);
  EXPECT_EQ(fake_composer().reads_in_a_handler, std::vector<bool>{false}) << "no read-back inside the handler";
  const VideoStats& st = video().stats;
  EXPECT_EQ(st.captures, 1u);
  EXPECT_EQ(st.captures_left_on_the_gpu, 1u);
  EXPECT_EQ(st.most_pages_owned_at_once, 8u);
  EXPECT_EQ(st.syncs, 1u);
  EXPECT_EQ(st.syncs_caused_by_a_guest_access, 1u) << "the guest's DMA asked for the bytes";
  EXPECT_EQ(st.pages_synced, 8u);
  EXPECT_EQ(video().gpu_page_count, 0u);
  EXPECT_FALSE(page_protected(*machine, kBankD));
}

// A capture into bank D left on the GPU at the VBlank of frame 2, the mirror's bytes of
// the bank then set to a pattern of their own; `read` runs in the VBlank after.
void capture_then(Machine& m, Context& c, void (*read)(Context&, Machine&)) {
  // Makes the capturing body and calls it at once, from inside a guest body that is already
  // running. The reader is a plain function pointer, so the lambdas passed here can capture
  // nothing and share data through statics.
  capturing({}, [read](Context& c2, Machine& m2) {
    std::vector<u8>& mirror = testing_support::fake_composer().mirror;
    // Neighbouring bytes differ, so a read at the wrong offset shows. Byte 0x2346 becomes 0x46 x 5
    // + 1 = 0x15F, cut to 0x5F.
    for (u32 i = 0; i < 0x20000; ++i) mirror[kBankD + i] = static_cast<u8>(i * 5 + 1);
    read(c2, m2);
  })(c, m);
}

// Held pages belong to physical VRAM, so the fault must be recognised through whichever address
// and CPU the bank is reached by, including after a remap. These loads come from guest code, where
// the handler may fetch the bytes itself and let the load run again.
TEST_F(FrameRoad, GuestCodeReadingAHeldPageGetsTheCapturedBytesFromOneSync) {
  testing_support::make_test_guest_code();
  struct Case {
    const char* what;
    u32 vramcnt_d;  // where bank D is before the read (0x80: LCDC, as it was captured)
    Cpu cpu;
    u32 address;  // the guest address read: bank D's byte 0x2346
  };
  static const Case cases[] = {
      {"the ARM9 through LCDC", 0x80, Cpu::arm9, 0x06862346},
      {"the ARM9 after a remap to engine A's BG", 0x81, Cpu::arm9, 0x06002346},
      {"the ARM7 after a remap to its VRAM", 0x82, Cpu::arm7, 0x06002346},
  };
  for (const Case& k : cases) {
    testing_support::use_fake_composer();
    MachineConfig config = tracking_config(5);
    config.video.render = 1;
    static const Case* current;
    static u16 seen[2];
    static bool protected_between;
    current = &k;
    run(config, [](Context& c, Machine& m) {
      capture_then(m, c, [](Context& c2, Machine& m2) {
        // The bank moves after the capture, so the page is held under its physical place while the
        // guest reads it at a new address.
        io_write(c2, 0x04000243, 1, current->vramcnt_d, kGuest);
        const u64 at = guest_base(current->cpu) + current->address;
        seen[0] = testing_support::guest_load16(at);
        // A different page from the one just read, so it tells whether a single fault gave back
        // the whole picture or just its own page.
        protected_between = page_protected(m2, kBankD + 0x1000);
        seen[1] = testing_support::guest_load16(at + 0x4000);  // a page the same sync gave back: no second fault
      });
    });
    const std::vector<u8>& mirror = fake_composer().mirror;
    EXPECT_EQ(seen[0], le16(mirror.data() + kBankD + 0x2346)) << k.what;
    EXPECT_EQ(seen[1], le16(mirror.data() + kBankD + 0x6346)) << k.what;
    EXPECT_FALSE(protected_between) << k.what << ": every held page is synchronised at once";
    // One read-back in the list, and it was made inside the fault handler, unlike the DMA's.
    EXPECT_EQ(fake_composer().reads_in_a_handler, std::vector<bool>{true}) << k.what;
    EXPECT_EQ(le16(video().vram.data() + kBankD + 0x2346), seen[0]) << k.what << ": the VRAM copy has them too";
    const VideoStats& st = video().stats;
    EXPECT_EQ(st.syncs, 1u) << k.what;
    EXPECT_EQ(st.syncs_caused_by_a_guest_access, 1u) << k.what;
    EXPECT_EQ(st.pages_synced, 8u) << k.what << ": the 128x128 picture, 32 KiB";
    EXPECT_EQ(video().gpu_page_count, 0u) << k.what;
  }
}

// A page can be on the GPU from an earlier capture and at the same time be the target of the one
// now running. One store then has two consequences, a counted access and a synchronisation, and
// each must happen once.
TEST_F(FrameRoad, AStoreIntoAPageBothHeldAndUnderTheFramesCaptureIsCountedOnceAndSyncedOnce) {
  testing_support::make_test_guest_code();
  testing_support::use_fake_composer();
  MachineConfig config = tracking_config(5);
  config.video.render = 1;
  static bool held_and_capturing;
  run(config, [](Context& c, Machine& m) {
    capturing({}, [](Context& c2, Machine& m2) {
      // Written in the VBlank after the first capture, so the next frame captures into pages that
      // have not been fetched yet.
      io_write(c2, 0x04000064, 4, kCaptureD, kGuest);  // frame 3 captures into the held pages again
      wait_until(m2, line_time(3, 100));
      held_and_capturing =
          page_bit(m2.video->gpu_pages, kBankD / 0x1000 + 2) && page_bit(m2.video->capture_pages, kBankD / 0x1000 + 2);
      testing_support::guest_store16(guest_base(Cpu::arm9) + 0x06862000, 0x1234);
      testing_support::guest_store16(guest_base(Cpu::arm9) + 0x06864000, 0x5678);  // released by the first: no fault
    })(c, m);
  });
  EXPECT_TRUE(held_and_capturing);
  const VideoStats& st = video().stats;
  EXPECT_EQ(st.guest_accesses_to_the_destination_while_a_capture_wrote_it, 1u);
  EXPECT_EQ(st.first_such_access,
            "frame 4: the ARM9 wrote guest address 0x06862000 while a display capture was writing its destination");
  EXPECT_EQ(st.syncs, 1u);
  EXPECT_EQ(st.syncs_caused_by_a_guest_access, 1u);
  // The sync gave the old bytes back, but the second capture still completes and takes the same
  // eight pages again.
  EXPECT_EQ(st.captures, 2u);
  EXPECT_EQ(st.captures_left_on_the_gpu, 2u);
  EXPECT_EQ(video().gpu_page_count, 8u) << "frame 3's capture holds them again";
}

// This store is compiled C++ and not guest code. Such code has to synchronise before it touches
// guest memory, so the handler stops instead of fetching the bytes, and names the program counter
// so the caller can be found.
TEST_F(FrameRoad, HostCodeThatDidNotSynchroniseAHeldPageStopsNamingItsPc) {
  testing_support::use_fake_composer();
  MachineConfig config = tracking_config(5);
  config.video.render = 1;
  EXPECT_EXIT(run(config, capturing({},
                                    [](Context&, Machine& m) {
                                      wait_until(m, line_time(3, 10));
                                      *arm9_vram(0x06860020) = 1;
                                    })),
              testing::ExitedWithCode(kStopExitCode),
              "\"cpu\": \"arm9\".*\"reason\": \"unsupported_video\".*\"address\": \"0x06860020\".*frame 4: host code "
              "at pc 0x[0-9a-f]+, outside the game module, wrote guest address 0x06860020 through the ARM9 mapping "
              "without synchronising the display captures first: the page holds a capture only the GPU has");
}

// The load is guest code but runs on a thread of its own, and fetching captures is reserved for
// the emulation thread. The join makes sure the access happens before the body goes on.
TEST_F(FrameRoad, AnotherThreadReadingAHeldPageStopsNamingTheThread) {
  testing_support::make_test_guest_code();
  testing_support::use_fake_composer();
  MachineConfig config = tracking_config(5);
  config.video.render = 1;
  EXPECT_EXIT(run(config, capturing({},
                                    [](Context&, Machine& m) {
                                      wait_until(m, line_time(3, 10));
                                      // Guest code, but not on the emulation thread.
                                      std::thread([] {
                                        testing_support::guest_load16(guest_base(Cpu::arm9) + 0x06860040);
                                      }).join();
                                    })),
              testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"unsupported_video\".*frame 4: thread [0-9]+, not the emulation thread, read guest "
              "address 0x06860040 through the ARM9 mapping without synchronising the display captures first");
}

TEST_F(FrameRoad, ASyncReadsEachRunOfHeldPagesOnceAndNeedsItsBuffer) {
  testing_support::use_fake_composer();
  MachineConfig config;
  config.video.render = 1;
  make(config);
  VideoState& v = video();
  std::vector<u8>& mirror = testing_support::fake_composer().mirror;
  for (u32 i = 0; i < kVramSize; ++i) mirror[i] = static_cast<u8>(i * 7 + 3);
  // Three neighbours, one page apart from them, and one in the last of the three 64-bit words: 163
  // = 2 x 64 + 35. Neighbours must be joined into one read, here 0x3000 bytes from 0x3000.
  for (u32 p : {3u, 4u, 5u, 10u, 163u}) {
    v.gpu_pages[p / 64] |= u64{1} << (p % 64);
    // The bit, the protection and the count below describe the same pages and have to be kept in
    // step when set by hand.
    machine->ds_memory->protect_physical(kDsVram + p * 0x1000, 0x1000, true);
  }
  v.gpu_page_count = 5;
  // Page 4 is both held and under a capture. Its bytes are fetched with the others, yet it must
  // stay protected, or an access during the capture would go unnoticed.
  v.capture_pages[0] = u64{1} << 4;  // the frame's own destination stays protected
  v.capture_page_count = 1;
  // Forgets earlier reads, so that the list compared below comes from this one call.
  testing_support::fake_composer().reads.clear();
  video_sync_captures(*machine);
  EXPECT_EQ(testing_support::fake_composer().reads,
            (std::vector<std::pair<u32, u32>>{{0x3000, 0x3000}, {0xA000, 0x1000}, {0xA3000, 0x1000}}));
  // The first and last byte of the joined run, the single page, and the last byte of the last
  // page.
  for (u32 at : {0x3000u, 0x5FFFu, 0xA000u, 0xA3FFFu}) {
    EXPECT_EQ(machine->ds_memory->host()[kDsVram + at], mirror[at]) << at;
    EXPECT_EQ(v.vram[at], mirror[at]) << at;
  }
  EXPECT_EQ(machine->ds_memory->host()[kDsVram + 0x6000], 0) << "a page the GPU did not hold";
  EXPECT_EQ(v.gpu_page_count, 0u);
  EXPECT_EQ(v.gpu_pages[0] | v.gpu_pages[1] | v.gpu_pages[2], 0u);
  EXPECT_TRUE(page_protected(*machine, 0x4000));
  EXPECT_FALSE(page_protected(*machine, 0x3000));
  EXPECT_EQ(v.stats.syncs, 1u);
  EXPECT_EQ(v.stats.pages_synced, 5u);
  EXPECT_GE(v.stats.sync_seconds_total, v.stats.sync_seconds_longest);
  // With no page held the call returns without a read and without counting a sync, so callers may
  // make it freely.
  video_sync_captures(*machine);  // nothing held: nothing read
  EXPECT_EQ(testing_support::fake_composer().reads.size(), 3u);
  EXPECT_EQ(v.stats.syncs, 1u);

  v.gpu_pages[0] = 1;
  v.gpu_page_count = 1;
  // The buffer belongs to runs that capture lazily. A held page without one means the bookkeeping
  // is broken, so it ends in a Failure instead of a read into nothing.
  v.sync_buffer.clear();
  EXPECT_EQ(testing_support::failure_of([&] { video_sync_captures(*machine); }),
            "video_sync_captures: no buffer (a capture owned pages in a run that does not capture lazily)");
}

// Tracking alone draws no picture, so there is nothing a capture could write. The run stops over
// the control write instead of leaving the guest with old VRAM.
TEST_F(FrameRoad, StartingACaptureWithNoRendererStopsTheRun) {
  EXPECT_EXIT(run(tracking_config(3),
                  [](Context& c, Machine& m) {
                    wait_until(m, line_time(1, 20));
                    io_write(c, 0x04000064, 4, 0x80000000, kGuest);
                  }),
              testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"unimplemented_register_bit\".*display capture is started and no renderer is running: "
              "the capture unit needs one \\(run with --render or --reference\\)");
}

// Captures stay lazy only when the GPU renders and nothing else wants pixels or VRAM on the CPU:
// hashes, PNG files, snapshots, a recording, the reference or the eager option each turn that off.
// VRAM hashes alone keep it. PNG frames use the GPU unless the reference is asked for.
TEST_F(FrameRoad, TheOptionsDecideTrackingRenderersAndTheCaptureMode) {
  testing_support::use_test_renderer();
  testing_support::use_fake_composer();
  struct Case {
    const char* what;
    void (*set)(VideoOptions&);
    bool tracking, gpu, reference, lazy;
  };
  const Case cases[] = {
      {"nothing", [](VideoOptions&) {}, false, false, false, false},
      {"a per-frame table only", [](VideoOptions& o) { o.frame_tsv_path = "t.tsv"; }, true, false, false, false},
      {"PNG frames only render on the GPU", [](VideoOptions& o) { o.png_frames = {5}; }, true, true, false, false},
      {"PNG frames with the reference", [](VideoOptions& o) { o.png_frames = {5}, o.reference = true; }, true, false,
       true, false},
      {"render", [](VideoOptions& o) { o.render = true; }, true, true, false, true},
      {"render, eager", [](VideoOptions& o) { o.render = true, o.eager_capture = true; }, true, true, false, false},
      {"render, compare", [](VideoOptions& o) { o.render = true, o.compare = true; }, true, true, true, false},
      {"render, hashes", [](VideoOptions& o) { o.render = true, o.frame_hash_path = "h.tsv"; }, true, true, false,
       false},
      {"render, a PNG", [](VideoOptions& o) { o.render = true, o.png_frames = {1}; }, true, true, false, false},
      {"render, snapshots", [](VideoOptions& o) { o.render = true, o.snapshot_list = "1"; }, true, true, false, false},
      {"render, recording", [](VideoOptions& o) { o.render = true, o.recording = true; }, true, true, false, false},
      {"VRAM hashes", [](VideoOptions& o) { o.vram_hash_frames = {2}; }, true, true, false, true},
  };
  for (const Case& c : cases) {
    MachineConfig config;
    c.set(config.video);
    make(config);
    EXPECT_EQ(video().tracking, c.tracking) << c.what;
    EXPECT_EQ(video().gpu, c.gpu) << c.what;
    // The composer must exist exactly when the GPU is used, so a run without it sets up no device.
    EXPECT_EQ(video().composer != nullptr, c.gpu) << c.what;
    EXPECT_EQ(video().reference, c.reference) << c.what;
    EXPECT_EQ(video().lazy_capture, c.lazy) << c.what;
  }
}

// SetUp has removed both factories, as in a program built without them. Making the machine must
// fail with a clear text then, and not at the first frame; reaching FAIL means it was accepted.
TEST_F(FrameRoad, ARunWithoutTheReferenceRendererOrComposerIsRefused) {
  MachineConfig config;
  config.video.reference = true;
  try {
    make(config);
    FAIL() << "made a machine";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "the CPU reference renderer is not built in this program");
  }
  // Back to the defaults, or the reference asked for above would be refused first and hide the
  // composer's message.
  config.video = {};
  config.video.render = true;
  try {
    make(config);
    FAIL() << "made a machine";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "the GPU composer is not built in this program");
  }
}

}  // namespace
}  // namespace mvale
