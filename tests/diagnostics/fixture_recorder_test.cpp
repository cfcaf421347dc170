// The installed fixture run in process with the recorder's switches: state hashes two
// runs share, where a script's key press makes them part, the snapshots the list asks
// for, the reference scenes' frames pictured, and a snapshot folder that cannot be made.
#include <gtest/gtest.h>

#include <cstring>
#include <format>
#include <map>
#include <memory>
#include <regex>

#include "../cartridge/common/capture.h"
#include "../cartridge/common/recorder.h"
#include "../common/json_member.h"
#include "../common/test_support.h"
#include "common/bytes.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/sha256.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "cpu/stop.h"
#include "run/machine_run.h"
#include "setup/module.h"
#include "system/frame_road.h"
#include "video/line_replay.h"
#include "video/reference_renderer.h"
#include "video/vram_bank_map.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;
using testing_support::member;

const std::filesystem::path kGame(MVALE_FIXTURE_GAME);
// The block lies in main RAM. run() copies these bytes out at the end, and capture_field() can
// read only fields that fall inside them.
constexpr u32 kResults = 0x02153000, kResultsSize = 0x3A50;
// The cartridge build's manifest folder sits beside the ROM; the tests look up symbols and result
// fields there by name.
const std::filesystem::path kRom = std::filesystem::path(MVALE_BINARY_DIR) / "tests/cartridge/out/fixture.nds";

std::string read_text(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path, 1 << 26);
  return {bytes.begin(), bytes.end()};
}

// A game folder of its own: the fixture's extraction and knowledge.
InstallPaths game_copy(const std::filesystem::path& folder) {
  // Runs write their reports and snapshots below the copy, so they neither change the installed
  // fixture nor see each other's files. The folder data/local has to exist first, because a
  // recursive copy creates its target folder but not that folder's parents.
  const auto options = std::filesystem::copy_options::recursive;
  std::filesystem::create_directories(folder / "data/local");
  std::filesystem::copy(kGame / "data/local/rom", folder / "data/local/rom", options);
  std::filesystem::copy(kGame / "knowledge", folder / "knowledge", options);
  return InstallPaths{folder / "roms", kRom, folder / "data/local", folder / "knowledge"};
}

// Holds what outlives a run. The machine's memory is gone once run_machine returns, so the hash
// and the results block are taken while it still exists.
struct Ran {
  JsonValue summary;
  std::string hashes;  // state_hashes.tsv
  std::filesystem::path local;
  std::string memory_sha256;  // the DS memory as the run left it
  Bytes results;              // the results block as the run left it
};

// Runs the fixture once in its own copy of the game and gathers the outcome. The config is taken
// by value because the function points it at a link of its own.
Ran run(const std::filesystem::path& folder, RunConfig config) {
  tables_install(setup::load_module(kGame));
  const InstallPaths paths = game_copy(folder);
  Ran ran;
  PlayLink link;
  // Every run starts from the same save image, 262144 bytes of 0xFF, so a difference between two
  // runs cannot come from the save.
  link.first_save_image.assign(0x40000, 0xFF);
  link.user = &ran;
  // The lambda captures nothing and reaches the result through the user pointer. It is the last
  // chance to read the DS memory.
  link.on_machine_detached = [](Machine& m, void* user) {
    Ran& r = *static_cast<Ran*>(user);
    r.memory_sha256 = to_hex(sha256(ByteSpan(m.ds_memory->host(), kDsMemorySize)));
    // The host pointer stands for guest address 0x02000000, so the block starts 0x153000 bytes
    // into it.
    const u8* block = m.ds_memory->host() + (kResults - 0x02000000);
    r.results.assign(block, block + kResultsSize);
  };
  // The config holds only a pointer, so the link has to stay alive until run_machine has returned.
  config.play_link = &link;
  JsonWriter out;
  // run_machine adds members to an object that is already open. Without the begin and end around
  // it the text would not parse.
  out.begin_object();
  run_machine(paths, config, out);
  out.end_object();
  ran.summary = parse_json(out.text());
  ran.local = paths.local_data_folder;
  const std::filesystem::path tsv = paths.local_data_folder / "reports/state_hashes.tsv";
  // A run without hashing leaves no such file, and the empty string then says so.
  if (std::filesystem::exists(tsv)) ran.hashes = read_text(tsv);
  return ran;
}

// The snapshot list is a comma-separated text of frame numbers and tags such as
// "first-display,60"; empty asks for none.
RunConfig hashed(u64 frames, const std::string& snapshots = "") {
  RunConfig config;
  config.frames = frames;
  config.state_hashes = true;
  config.snapshot_list = snapshots;
  return config;
}

// Drops the newlines, and the final one does not open another line: "a\nb\n" gives two entries.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> list;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    list.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

// Hashes are compared between two equal runs, and the final memory also with a run that records
// nothing. The first part shows that the run is deterministic, the second that recording does not
// disturb it.
TEST(FixtureRecorder, TwoRunsHashAlikeAndHashingChangesNothing) {
  const std::filesystem::path folder = fresh_folder();
  const Ran first = run(folder / "one", hashed(120, "first-display,60"));
  const Ran second = run(folder / "two", hashed(120, "first-display,60"));
  ASSERT_FALSE(first.hashes.empty());
  EXPECT_EQ(first.hashes, second.hashes);
  const std::vector<std::string> rows = lines(first.hashes);
  // One header and one row for each of the 120 frames.
  ASSERT_EQ(rows.size(), 121u);
  EXPECT_EQ(rows[0] + "\n", "frame\tvirtual_cycle\tmain_ram\tshared_wram\tarm7_wram\tvram\tpalette\toam\tio\tall\n");
  // Row i has to begin with frame i, so frames count from 1 without gaps. After the cycle count
  // come eight 16-digit hashes, one for each column from main_ram to all.
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_TRUE(std::regex_match(rows[i], std::regex(std::to_string(i) + "\t[0-9]+(\t[0-9a-f]{16}){8}"))) << rows[i];
  const JsonValue& hashes = member(first.summary, "state_hashes");
  EXPECT_EQ(member(hashes, "frames").number, 120);
  EXPECT_EQ(member(hashes, "series_sha256").string,
            member(member(second.summary, "state_hashes"), "series_sha256").string);
  // The recorder only reads: a run without it ends in the same state.
  RunConfig plain;
  plain.frames = 120;
  const Ran third = run(folder / "three", plain);
  EXPECT_TRUE(third.hashes.empty());
  EXPECT_EQ(third.memory_sha256, first.memory_sha256);
  EXPECT_EQ(second.memory_sha256, first.memory_sha256);
}

TEST(FixtureRecorder, AKeyPressPartsTheRunsWhereItEntersAndWhereItIsStored) {
  const std::filesystem::path folder = fresh_folder();
  // The scripts differ in the press line alone, so whatever differs between the two runs comes
  // from the key.
  write_text_file(folder / "press.txt", "mvale-input-script 1\nat 30\npress a 5\n");
  write_text_file(folder / "idle.txt", "mvale-input-script 1\nat 30\n");
  RunConfig config = hashed(40);
  config.script_path = display_path(folder / "press.txt");
  const Ran pressed = run(folder / "pressed", config);
  config.script_path = display_path(folder / "idle.txt");
  const Ran idle = run(folder / "idle", config);
  const TsvTable a = parse_tsv(pressed.hashes), b = parse_tsv(idle.hashes);
  ASSERT_EQ(a.rows.size(), 40u);
  ASSERT_EQ(b.rows.size(), 40u);
  // Gives the frame number of the first row in which the named column differs, or 0 when it never
  // does. Frames start at 1, so 0 cannot be mistaken for one. The column's index is looked up in
  // the first table and used for both.
  auto first_difference = [&](const char* column) {
    const std::size_t c = static_cast<std::size_t>(tsv_column(a, column));
    for (std::size_t i = 0; i < a.rows.size(); ++i)
      if (a.rows[i][c] != b.rows[i][c]) return std::stoul(a.rows[i][0]);
    return 0ul;
  };
  // Rows 0 to 28 are frames 1 to 29, which have to match in every column, the cycle count
  // included.
  for (std::size_t i = 0; i < 29; ++i) EXPECT_EQ(a.rows[i], b.rows[i]) << "frame " << i + 1;
  EXPECT_EQ(first_difference("io"), 30u);
  EXPECT_EQ(first_difference("all"), 30u);
  // The ARM9's main loop counts the frames with A held during the frame's lines.
  EXPECT_EQ(first_difference("main_ram"), 30u);
  EXPECT_NE(member(member(pressed.summary, "state_hashes"), "series_sha256").string,
            member(member(idle.summary, "state_hashes"), "series_sha256").string);
}

// Goes from the summary to the manifests, from there to the files, and finally to single bytes
// that the fixture is known to have put on screen in frames 60 and 64.
TEST(FixtureRecorder, SnapshotsHoldTheFrameTheirManifestsDescribe) {
  const std::filesystem::path folder = fresh_folder();
  const Ran ran = run(folder, hashed(70, "first-display,60,64"));
  const JsonValue& snapshots = member(ran.summary, "snapshots");
  ASSERT_EQ(snapshots.array.size(), 3u);
  // The first display is the 3D scene's, before frames 60 and 64.
  EXPECT_EQ(member(snapshots.array[0], "tag").string, "first-display");
  // The list names no number for the first display, so its frame is read from the snapshot and
  // then checked against what the summary recorded separately.
  const u64 display = static_cast<u64>(member(snapshots.array[0], "frame").number);
  EXPECT_LT(display, 60u);
  EXPECT_EQ(member(member(member(ran.summary, "first_frame"), "first_display_enabled_frame"), "upper_screen").number,
            static_cast<double>(display));
  for (const JsonValue& snapshot : snapshots.array) {
    const std::filesystem::path dir = path_from_utf8(member(snapshot, "directory").string);
    const JsonValue manifest = parse_json(read_text(dir / "manifest.json"));
    // Sums the sizes of the files the manifest lists, which has to equal the size the summary
    // gives for the snapshot.
    u64 total = 0;
    for (const JsonValue& file : member(manifest, "files").array) {
      const Bytes bytes = read_file(dir / member(file, "file").string, 1 << 20);
      EXPECT_EQ(member(file, "sha256").string, to_hex(sha256(bytes)));
      EXPECT_EQ(member(file, "bytes").number, static_cast<double>(bytes.size()));
      total += bytes.size();
    }
    EXPECT_EQ(member(snapshot, "bytes").number, static_cast<double>(total));
    const Bytes state = read_file(dir / "state.bin", 1 << 20);
    // The offsets read below and in rebuilt_frame() depend on this fixed layout: the mark at 0,
    // the version at 8, the frame at 12 and POWCNT1 at 28.
    ASSERT_EQ(state.size(), 80u);
    EXPECT_EQ(std::string(state.begin(), state.begin() + 8), "NDSNAP03");
    EXPECT_EQ(load_u32(state, 8), 3u);
    EXPECT_EQ(load_u64(state, 12), static_cast<u64>(member(snapshot, "frame").number));
    // The mask 0x020F also takes in bits 2 and 3, the 3D rendering and geometry engines.
    EXPECT_EQ(load_u16(state, 28) & 0x020F, 0x020F);  // POWCNT1: the LCDs and both 2D engines
  }

  // Frame 60, the main loop's 58: the exercise's tile set in bank A, the palette entry changed
  // at line 40 and the DMA's at line 80, and BG0HOFS written on line 80.
  const std::filesystem::path dir = ran.local / "snapshots/frame_000060_frame";
  const TsvTable symbols = read_tsv(kRom.parent_path() / "manifest/symbols.tsv");
  // The tile data's address changes whenever the cartridge is built differently, so it is looked
  // up by symbol; 0 means that the symbol was not found.
  u32 tiles = 0;
  for (const auto& row : symbols.rows)
    if (row.size() >= 4 && row[3] == "recorder_tiles") tiles = static_cast<u32>(std::stoul(row[1], nullptr, 16));
  ASSERT_NE(tiles, 0u);
  const Bytes image = read_file(kGame / "data/local/rom/arm9/binary_unpacked.bin", 1 << 24);
  const Bytes bank_a = read_file(dir / "vram_bank_a.bin", 1 << 20);
  // The image begins at guest address 0x02000000, so a symbol's address less that base is its
  // place in the file. The first 128 bytes have to have arrived in bank A unchanged.
  for (u32 i = 0; i < 128; ++i) EXPECT_EQ(bank_a[RECORDER_TILE_BASE + i], image.at(tiles - 0x02000000 + i)) << i;
  const Bytes state = read_file(dir / "state.bin", 1 << 20);
  // Three palette versions: the one the frame began with and one for each of the two changes.
  ASSERT_EQ(load_u32(state, 48), 3u);
  const Bytes versions = read_file(dir / "line_versions.bin", 1 << 20);
  // A line's entry names the palette version it was drawn with. A change made on a line counts
  // from the next one, so the line of the write still has version 0 and the line after it has 1.
  EXPECT_EQ(versions[RECORDER_PALETTE_LINE], 0);
  EXPECT_EQ(versions[RECORDER_PALETTE_LINE + 1], 1);
  EXPECT_EQ(versions[RECORDER_SCROLL_LINE + 1], 2);
  // The guest stores its own frame count as a colour. 58 & 0x1F is 26 in entry 1, at byte 2; 58 <<
  // 5 is 0x740 in entry 2, at byte 4.
  EXPECT_EQ(load_u16(read_file(dir / "palette_v1.bin", 1 << 20), 2), 58 & 0x1F);
  EXPECT_EQ(load_u16(read_file(dir / "palette_v2.bin", 1 << 20), 4), 58 << 5);
  const Bytes writes = read_file(dir / "display_writes.bin", 1 << 20);
  bool scrolled = false;
  // Each record is 12 bytes: the line at 0, the register's offset at 2 and the value at 8. Offset
  // 0x10 is BG0HOFS, and the value sought is the main loop's count, 58.
  for (std::size_t at = 0; at + 12 <= writes.size(); at += 12)
    scrolled = scrolled || (load_u16(writes, at + 2) == 0x10 && load_u16(writes, at) == RECORDER_SCROLL_LINE &&
                            load_u32(writes, at + 8) == 58);
  EXPECT_TRUE(scrolled);
  const Bytes dma = read_file(dir / "dma_log.bin", 1 << 20);
  ASSERT_EQ(dma.size() % 20, 0u);
  bool palette_dma = false;
  // Each record is 20 bytes, with the line at 0 and the destination at 12. Address 0x05000004 is
  // palette entry 2, the same one checked in palette_v2.bin above.
  for (std::size_t at = 0; at + 20 <= dma.size(); at += 20)
    palette_dma = palette_dma || (load_u32(dma, at + 12) == 0x05000004 && load_u16(dma, at) == RECORDER_SCROLL_LINE);
  EXPECT_TRUE(palette_dma);

  // Frame 64 of the video scene: its backdrop changed at line 10, engine A's BG0 scrolled line by line.
  const std::filesystem::path scene = ran.local / "snapshots/frame_000064_frame";
  // Machine frame 64 is the main loop's 62, two behind as in frame 60, so the backdrop in entry 0
  // is 0x4210 + 62 = 0x424E.
  EXPECT_EQ(load_u16(read_file(scene / "palette_v1.bin", 1 << 20), 0), 0x4210 + 62);
  const Bytes scene_writes = read_file(scene / "display_writes.bin", 1 << 20);
  bool line_scroll = false;
  for (std::size_t at = 0; at + 12 <= scene_writes.size(); at += 12)
    line_scroll = line_scroll || (load_u16(scene_writes, at + 2) == 0x10 && load_u16(scene_writes, at) == 50 &&
                                  load_u32(scene_writes, at + 8) == 50);
  EXPECT_TRUE(line_scroll);
  // The timer took 17 distinct reloads: 16 are recorded.
  bool sixteen = false;
  for (const JsonValue& timer : member(ran.summary, "timer_writes").array)
    sixteen = sixteen || (member(timer, "cpu").string == "arm9" && member(timer, "timer").number == 1 &&
                          member(timer, "distinct_writes").array.size() == 16);
  EXPECT_TRUE(sixteen);
}

// Does not use run(), because the watch list has to be written between copying the game and
// starting the machine.
TEST(FixtureRecorder, WatchRowsFollowTheResultsBlock) {
  const std::filesystem::path folder = fresh_folder();
  tables_install(setup::load_module(kGame));
  const InstallPaths paths = game_copy(folder);
  // The main loop's frame count, the current-thread word and the record it points at, and no RAM.
  write_text_file(paths.knowledge_folder / "hints/watch.tsv",
                  "name\tcpu\taddress\tthrough_pointer\twidth\tevidence\n"
                  "frames\tarm9\t0x02153004\t0\t4\tthe main loop\n"
                  "thread\tarm9\t0x02153EA0\t0\t4\n"
                  "thread record\tarm9\t0x02153EA0\t1\t4\n"
                  "nothing\tarm9\t0x01FFFFFF\t0\t1\n");
  RunConfig config;
  config.frames = 30;
  PlayLink link;
  link.first_save_image.assign(0x40000, 0xFF);
  config.play_link = &link;
  JsonWriter out;
  out.begin_object();
  run_machine(paths, config, out);
  out.end_object();
  const JsonValue summary = parse_json(out.text());
  const JsonValue& watch = member(summary, "watch");
  ASSERT_EQ(watch.array.size(), 4u);
  EXPECT_EQ(member(watch.array[0], "evidence").string, "the main loop");
  const JsonValue& frames = member(watch.array[0], "runs");
  ASSERT_GT(frames.array.size(), 20u);  // one run a frame once the loop counts
  // The count changes every frame, so its last run covers frame 30 alone and its value is one more
  // than that of the run before.
  const JsonValue& last = frames.array.back();
  EXPECT_EQ(member(last, "first_frame").number, 30);
  EXPECT_EQ(member(last, "last_frame").number, 30);
  EXPECT_EQ(std::stoul(member(frames.array[frames.array.size() - 2], "value").string) + 1,
            std::stoul(member(last, "value").string));
  EXPECT_TRUE(member(watch.array[2], "through_pointer").boolean);
  // This row follows the pointer found at its address; the test asks only that some value was
  // recorded, not which.
  EXPECT_FALSE(member(watch.array[2], "runs").array.empty());
  const JsonValue& nothing = member(watch.array[3], "runs");
  // Address 0x01FFFFFF is one byte below main RAM. The value stays "unset" throughout, so a single
  // run spans frames 1 to 30.
  ASSERT_EQ(nothing.array.size(), 1u);
  EXPECT_EQ(member(nothing.array[0], "value").string, "unset");
  EXPECT_EQ(member(nothing.array[0], "first_frame").number, 1);
  EXPECT_EQ(member(nothing.array[0], "last_frame").number, 30);
}

TEST(FixtureRecorder, TheReferenceScenesFramesArePictured) {
  const std::filesystem::path folder = fresh_folder();
  std::filesystem::create_directories(folder / "knowledge");
  RunConfig config;
  // Two frames more than the last one to be pictured, so a picture taken past the search range
  // would be noticed.
  config.frames = 14;
  config.screenshot_at = "refs";
  config.video.reference = true;
  config.video.png_folder = folder / "pictures";
  // The catalogue goes into the copy's knowledge folder before the run.
  tables_install(setup::load_module(kGame));
  const InstallPaths paths = game_copy(folder / "game");
  // Only our own search range matters for the pictures. Both ends count, so [10, 12] is three
  // frames with two screens each, six files in all; the reference's frame 40 is never reached.
  write_text_file(paths.knowledge_folder / "references.json",
                  R"({"references": [{"id": "boot", "reference": {"frame": 40, "directory": "boot"},
                      "ours": {"search": [10, 12]}}]})");
  PlayLink link;
  link.first_save_image.assign(0x40000, 0xFF);
  config.play_link = &link;
  JsonWriter out;
  out.begin_object();
  run_machine(paths, config, out);
  std::vector<std::string> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "pictures"))
    pictures.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(pictures,
            (std::vector<std::string>{"frame_000010_bottom.png", "frame_000010_top.png", "frame_000011_bottom.png",
                                      "frame_000011_top.png", "frame_000012_bottom.png", "frame_000012_top.png"}));
}

TEST(FixtureRecorder, ASnapshotFolderBlockedByAFileEndsTheRunWithItsError) {
  const std::filesystem::path folder = fresh_folder();
  tables_install(setup::load_module(kGame));
  const InstallPaths paths = game_copy(folder);
  // A plain file now has the name of the folder that the snapshot of frame 5 needs, so creating
  // the folder has to fail.
  write_text_file(paths.local_data_folder / "snapshots", "in the way");
  RunConfig config = hashed(20, "5");
  PlayLink link;
  link.first_save_image.assign(0x40000, 0xFF);
  config.play_link = &link;
  JsonWriter out;
  out.begin_object();
  // The error has to come out of run_machine, and its message has to name the call that failed.
  const std::string message = failure_of([&] { run_machine(paths, config, out); });
  EXPECT_NE(message.find("create_directories"), std::string::npos) << message;
}

// The capture scene (tests/cartridge/common/capture.h): its fields by name, the frame a
// snapshot holds rebuilt from the snapshot's files alone, and a run through the scene.
constexpr u64 kPastTheCaptureScene = 446;

// Finds the field's guest address in the manifest and reads it from the copied results block;
// index steps through an array of 32-bit words. Address 0x02153004, for example, would be byte 4
// of the block.
u32 capture_field(const Ran& ran, const std::string& field, u32 index = 0) {
  for (const auto& row : read_tsv(kRom.parent_path() / "manifest/results.tsv").rows)
    if (row.size() >= 3 && row[0] == "capture" && row[1] == field)
      return load_u32(ran.results, static_cast<u32>(std::stoul(row[2], nullptr, 16)) - kResults + 4 * index);
  // This failure does not end the test, so the caller goes on with a 0.
  ADD_FAILURE() << "no capture field " << field;
  return 0;
}

// Turns a snapshot's files back into the renderer's input, with nothing taken from the run itself.
// Structures are copied byte for byte, so the files have to match their layout in memory.
video::FrameInput rebuilt_frame(const std::filesystem::path& dir) {
  const auto file = [&](const std::string& name) { return read_file(dir / name, 1 << 20); };
  const Bytes state = file("state.bin");
  video::FrameInput fi;
  // One array holds both engines' registers as they stood when the frame began, engine A's block
  // first and engine B's right behind it.
  u8 base[2 * kRegisterBlock];
  const Bytes base_a = file("regs_base_engine_a.bin"), base_b = file("regs_base_engine_b.bin");
  std::memcpy(base, base_a.data(), kRegisterBlock);
  std::memcpy(base + kRegisterBlock, base_b.data(), kRegisterBlock);
  const Bytes writes = file("display_writes.bin");
  std::vector<video::DisplayWrite> log(writes.size() / sizeof(video::DisplayWrite));
  std::memcpy(log.data(), writes.data(), writes.size());
  u8 latches[2] = {state[44], state[45]};
  // The nine VRAMCNT values are at bytes 56 to 64 of the state, one for each bank.
  u8 vramcnt[9];
  std::memcpy(vramcnt, state.data() + 56, 9);
  std::vector<VramcntState> states;
  u32 dispcapcnt = 0;
  // Plays the logged writes over the starting registers to get each line's values. It also fills
  // in the bank states that the frame passed through and the map from lines to them, so it has to
  // run before the VRAM maps are built.
  replay_line_registers(base, log, latches, fi, dispcapcnt, load_u16(state, 66), vramcnt, fi.powcnt1, states,
                        fi.line_vram_map);
  fi.dispcapcnt = dispcapcnt;
  // Bit 31 of DISPCAPCNT is the capture enable.
  fi.capture = (dispcapcnt >> 31) != 0;
  fi.vram_maps.resize(states.size());
  // One map for each bank state, in the same order, since the line map refers to them by index.
  for (std::size_t i = 0; i < states.size(); ++i) vram_bank_map(states[i].data(), fi.vram_maps[i]);
  fi.own_vram.assign(kVramSize, 0);
  for (u32 bank = 0; bank < 9; ++bank) {
    const Bytes bytes = file(std::format("vram_bank_{}.bin", static_cast<char>('a' + bank)));
    // Each of the banks a to i goes to its own fixed place, whatever the guest had it mapped to;
    // the mapping is held in the VRAM maps alone.
    std::copy(bytes.begin(), bytes.end(), fi.own_vram.begin() + kBankOffsets[bank]);
  }
  // The state has the number of palette versions at 48 and of OAM versions at 52, and there is one
  // file for each.
  fi.palettes.resize(load_u32(state, 48));
  for (std::size_t i = 0; i < fi.palettes.size(); ++i) {
    const Bytes bytes = file(std::format("palette_v{}.bin", i));
    std::copy(bytes.begin(), bytes.end(), fi.palettes[i].begin());
  }
  fi.oams.resize(load_u32(state, 52));
  for (std::size_t i = 0; i < fi.oams.size(); ++i) {
    const Bytes bytes = file(std::format("oam_v{}.bin", i));
    std::copy(bytes.begin(), bytes.end(), fi.oams[i].begin());
  }
  const Bytes versions = file("line_versions.bin");
  std::memcpy(fi.line_versions, versions.data(), sizeof fi.line_versions);
  const Bytes polygons = file("gx_polygons.bin");
  auto list = std::make_shared<std::vector<gx::Polygon>>(polygons.size() / sizeof(gx::Polygon));
  std::memcpy(list->data(), polygons.data(), polygons.size());
  fi.polygons = list;
  const Bytes registers = file("gx_render_regs.bin");
  std::memcpy(&fi.render_registers, registers.data(), sizeof(RenderRegisters));
  return fi;
}

// Adds up 32-bit words and wraps on overflow, so the size has to be a multiple of 4.
u32 word_sum(const Bytes& bytes, u32 offset, u32 size) {
  u32 sum = 0;
  for (u32 at = offset; at < offset + size; at += 4) sum += load_u32(bytes, at);
  return sum;
}

// Ties three accounts of the captures together: what the guest counted and summed, what the run
// reported, and what the reference renderer makes of the snapshots. An error in any one of them
// breaks the agreement.
TEST(FixtureRecorder, TheCaptureScenesReadBacksAreWhatItsSnapshotsRebuildAndCapture) {
  const std::filesystem::path folder = fresh_folder();
  std::string frames;
  // Lists frames 421 to 445, so every capture the scene is expected to make has its snapshot.
  for (u64 f = 421; f < kPastTheCaptureScene; ++f) frames += (frames.empty() ? "" : ",") + std::to_string(f);
  RunConfig config;
  config.frames = kPastTheCaptureScene;
  config.snapshot_list = frames;
  config.video.reference = 1;
  config.video.frame_hash_path = folder / "hashes.tsv";
  config.video.frame_tsv_path = folder / "frames.tsv";
  const Ran ran = run(folder / "game", config);
  const JsonValue& video = member(ran.summary, "video");
  EXPECT_EQ(member(video, "frames_with_problems").number, 0);
  const JsonValue& capture = member(video, "display_capture");
  EXPECT_EQ(member(capture, "captures").number, CAPTURE_COUNT);
  EXPECT_EQ(member(capture, "guest_accesses_to_the_destination_while_a_capture_wrote_it").number, 0);
  EXPECT_EQ(member(capture, "first_such_access").string, "");
  EXPECT_FALSE(member(capture, "lazy").boolean);
  // The guest's own counts, apart from those in the summary. No late start and no store into a
  // destination means that the read-backs below can be compared exactly.
  EXPECT_EQ(capture_field(ran, "captures"), CAPTURE_COUNT);
  EXPECT_EQ(capture_field(ran, "readbacks"), CAPTURE_COUNT);
  EXPECT_EQ(capture_field(ran, "late_starts"), 0u);
  EXPECT_EQ(capture_field(ran, "select_stores"), 0u);

  // A capture started in the VBlank of main-loop frame f captures machine frame f + offset.
  const u64 offset = kPastTheCaptureScene - load_u32(ran.results, 4);
  const TsvTable rows = read_tsv(folder / "frames.tsv");
  const std::size_t frame_column = static_cast<std::size_t>(tsv_column(rows, "frame"));
  const std::size_t capture_column = static_cast<std::size_t>(tsv_column(rows, "display_capture"));
  std::vector<u64> captured, expected;
  for (const auto& row : rows.rows)
    if (row[capture_column] == "1") captured.push_back(std::stoull(row[frame_column]));
  for (u32 i = 0; i < CAPTURE_COUNT; ++i) expected.push_back(capture_field(ran, "started_in", i) + offset);
  // Compares the whole lists, so a missing, extra or shifted capture fails as well.
  EXPECT_EQ(captured, expected);

  std::map<u64, std::pair<std::string, std::string>> hashes;
  for (const auto& row : read_tsv(folder / "hashes.tsv").rows) hashes[std::stoull(row[0])] = {row[1], row[2]};
  for (u32 i = 0; i < CAPTURE_COUNT; ++i) {
    const u64 frame = expected[i];
    const video::FrameInput fi = rebuilt_frame(ran.local / std::format("snapshots/frame_{:06}_frame", frame));
    ASSERT_TRUE(fi.capture) << frame;
    video::FrameOutput out;
    render_reference_frame(fi, out);
    ASSERT_TRUE(out.problems.empty()) << frame << ": " << out.problems.front();
    // The snapshot holds VRAM as the visible lines began, so the rebuilt frame is the run's.
    EXPECT_EQ(hashes[frame].first, std::format("{:016x}", screen_hash(out.top))) << frame;
    EXPECT_EQ(hashes[frame].second, std::format("{:016x}", screen_hash(out.bottom))) << frame;
    // Only the base of the LCDC area is taken off. Address 0x06848000, for instance, would become
    // 0x48000 in the rebuilt VRAM.
    const u32 at = capture_field(ran, "read_address", i) - 0x06800000;  // LCDC: banks A-D from 0
    const u32 sum = word_sum(out.vram_after_capture, at, CAPTURE_READ_BYTES);
    // The guest read the captured picture back twice, by CPU and by DMA, and both sums have to
    // equal the one taken from the rebuilt VRAM after the capture.
    EXPECT_EQ(capture_field(ran, "cpu_sums", i), sum) << frame;
    EXPECT_EQ(capture_field(ran, "dma_sums", i), sum) << frame;
  }

  // The scene's frames as they were looked at and recorded (tests/diagnostics/capture_hashes.tsv).
  const TsvTable kept = read_tsv(std::filesystem::path(MVALE_SOURCE_DIR) / "tests/diagnostics/capture_hashes.tsv");
  // Without this an empty or cut-off table would let the loop pass while checking little or
  // nothing.
  EXPECT_GT(kept.rows.size(), 10u);
  for (const auto& row : kept.rows) {
    const u64 frame = std::stoull(row[0]);
    EXPECT_EQ(hashes[frame].first, row[1]) << "top of frame " << frame;
    EXPECT_EQ(hashes[frame].second, row[2]) << "bottom of frame " << frame;
  }
}

TEST(FixtureRecorder, TwoScriptRunsThroughTheCaptureSceneHashAlike) {
  const std::filesystem::path folder = fresh_folder();
  // The press begins at frame 410, ahead of the captures, so scripted input and display capture
  // are both in play.
  write_text_file(folder / "press.txt", "mvale-input-script 1\nat 410\npress a 40\n");
  RunConfig config = hashed(kPastTheCaptureScene);
  config.video.reference = 1;
  config.script_path = display_path(folder / "press.txt");
  const Ran first = run(folder / "one", config);
  const Ran second = run(folder / "two", config);
  // A header and 446 rows: both runs reached the end, so the equal hashes cover the entire scene.
  EXPECT_EQ(lines(first.hashes).size(), kPastTheCaptureScene + 1);
  EXPECT_EQ(first.hashes, second.hashes);
  EXPECT_EQ(member(member(member(first.summary, "video"), "display_capture"), "captures").number, CAPTURE_COUNT);
}

// Shared by the two tests below, which differ only in the survey switch: with it the conflicting
// store is counted, without it the run stops.
RunConfig holding_select() {
  RunConfig config;
  config.frames = kPastTheCaptureScene;
  config.video.reference = 1;
  config.script_path = std::string(MVALE_SOURCE_DIR) + "/tests/cartridge/scripts/capture_store.txt";
  return config;
}

TEST(FixtureRecorder, AStoreIntoACapturesDestinationIsCountedInASurvey) {
  RunConfig config = holding_select();
  config.survey = true;
  const Ran ran = run(fresh_folder(), config);
  // The guest confirms that it made the store, so the count of 1 in the summary is known to have a
  // cause.
  EXPECT_EQ(capture_field(ran, "select_stores"), 1u);
  const JsonValue& capture = member(member(ran.summary, "video"), "display_capture");
  EXPECT_EQ(member(capture, "guest_accesses_to_the_destination_while_a_capture_wrote_it").number, 1);
  // The guest's number for the first capture's frame, moved to the machine's count by the same
  // offset as in the read-back test.
  const u64 frame = capture_field(ran, "started_in", 0) + kPastTheCaptureScene - load_u32(ran.results, 4);
  EXPECT_EQ(member(capture, "first_such_access").string,
            std::format("frame {}: the ARM9 wrote guest address 0x{:08x} while a display capture was writing its "
                        "destination",
                        frame, capture_field(ran, "store_address")));
  // The survey carries on after the conflict, so every capture is still made.
  EXPECT_EQ(member(capture, "captures").number, CAPTURE_COUNT);
}

TEST(FixtureRecorder, AStoreIntoACapturesDestinationStopsAReferenceRun) {
  // Here the run ends the process instead of returning. The address is fixed in the pattern
  // because no results block comes back to read it from; 0x06848000 is 0x8000 bytes into bank C as
  // LCDC memory.
  EXPECT_EXIT(run(fresh_folder(), holding_select()), testing::ExitedWithCode(kStopExitCode),
              "\"reason\": \"unsupported_video\".*frame [0-9]+: the ARM9 wrote guest address 0x06848000 while a "
              "display capture was writing its destination");
}

}  // namespace
}  // namespace mvale
