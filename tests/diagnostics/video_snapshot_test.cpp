// A video snapshot on a machine: its folder, state.bin, the files in order with the
// manifest's sizes and digests, the frame's versions and logs, and its failures.
#include "diagnostics/video_snapshot.h"

#include <gtest/gtest.h>

#include "../common/json_member.h"
#include "../common/test_support.h"
#include "common/bytes.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/sha256.h"
#include "recorded_machine.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;
using testing_support::RecordedMachineTest;
using testing_support::member;

class Snapshot : public RecordedMachineTest {};

TEST_F(Snapshot, TheFolderHoldsTheFrameAndItsManifestAccountsForEveryFile) {
  Machine& m = *machine;
  const std::filesystem::path folder = fresh_folder();
  recorder.snapshot_folder = folder;
  // Seven digits, one more than the padded width of the folder name: the number must be written in
  // full and not cut. The second snapshot below covers padding.
  m.frames = 1234567;
  // Nine whole frames of 560190 cycles, then 192 lines of 2130. The remainder within the frame
  // divided by the line length gives the scanline 192 that the manifest reports.
  m.clock = 560190 * 9 + 2130 * 192;
  video::FrameInput& fi = *m.video->input;
  // A second palette version that differs in one byte. It must raise the version count in
  // state.bin to 2 and add palette_v1.bin to the files, while OAM stays at one version.
  fi.palettes.push_back(fi.palettes[0]);
  fi.palettes[1][2] = 0x1F;
  fi.line_versions[100] = 1;
  fi.powcnt1[191] = 0x0203;
  fi.dispcapcnt = 0x80000001;
  std::vector<u8> vram(kVramSize, 0);
  vram[0x20000] = 0xB1;  // bank B's first byte
  // The frame input holds a plain pointer, so this vector has to stay alive through both snapshots
  // written in this test.
  fi.vram = vram.data();
  m.video->write_log.push_back(
      {.scanline = 80, .reg = 0x10, .width = 2, .source = video::WriteSource::arm9, .value = 0x21});
  m.video->base_vramcnt[0] = 0x81;
  m.video->base_powcnt1 = 0x820F;
  m.vramcnt[3] = 0x84;
  // One record and a raised overflow flag: the log is still written, and the manifest must report
  // that it is not complete.
  recorder.dma_log.push_back({.scanline = 5, .cpu = 0, .channel = 3, .units = 1});
  recorder.dma_overflowed = true;
  write_snapshot(m, recorder, "frame+first-display");

  const std::filesystem::path dir = folder / "frame_1234567_frame+first-display";
  const Bytes state = read_file(dir / "state.bin", 1 << 20);
  ASSERT_EQ(state.size(), 80u);
  EXPECT_EQ(std::string(state.begin(), state.begin() + 8), "NDSNAP03");
  EXPECT_EQ(load_u32(state, 8), 3u);
  EXPECT_EQ(load_u64(state, 12), 1234567u);
  EXPECT_EQ(load_u64(state, 20), m.clock);
  EXPECT_EQ(load_u16(state, 28), 0x0203);
  // The entry of bank index 3, whose value was set in the machine itself; byte 56 below comes from
  // the base values kept by the video part.
  EXPECT_EQ(state[33], 0x84);
  EXPECT_EQ(load_u32(state, 40), 0x80000001u);
  // Palette versions here, OAM versions in the next field; they match the numbered palette and OAM
  // files in the manifest.
  EXPECT_EQ(load_u32(state, 48), 2u);
  EXPECT_EQ(load_u32(state, 52), 1u);
  EXPECT_EQ(state[56], 0x81);
  EXPECT_EQ(load_u16(state, 66), 0x820F);
  EXPECT_EQ(load_u32(state, 68), 488u);
  EXPECT_EQ(load_u32(state, 72), 0u);
  EXPECT_EQ(load_u32(state, 76), 144u);

  const Bytes manifest_bytes = read_file(dir / "manifest.json", 1 << 20);
  const std::string manifest_text(manifest_bytes.begin(), manifest_bytes.end());
  EXPECT_TRUE(manifest_text.ends_with("}\n\n}\n"));  // the video state keeps its final line break
  const JsonValue manifest = parse_json(manifest_text);
  EXPECT_EQ(member(manifest, "format").string, "mvale-video-snapshot");
  EXPECT_EQ(member(manifest, "scanline").number, 192);
  EXPECT_EQ(member(manifest, "tag").string, "frame+first-display");
  EXPECT_TRUE(member(manifest, "dma_log_overflowed").boolean);
  EXPECT_FALSE(member(manifest, "geometry_stream_overflowed").boolean);
  EXPECT_EQ(member(member(manifest, "video_state"), "frame").number, 1234567);
  std::vector<std::string> names;
  u64 total = 0;
  // Each listed file is read back from the disk and compared with its entry, so the sizes and
  // digests are checked against what was really written. The sum is kept for the recorder's entry
  // below.
  for (const JsonValue& file : member(manifest, "files").array) {
    const std::string name = member(file, "file").string;
    names.push_back(name);
    const Bytes bytes = read_file(dir / name, 1 << 20);
    EXPECT_EQ(member(file, "bytes").number, static_cast<double>(bytes.size())) << name;
    EXPECT_EQ(member(file, "sha256").string, to_hex(sha256(bytes))) << name;
    EXPECT_FALSE(member(file, "what").string.empty());
    total += bytes.size();
  }
  const std::vector<std::string> expected = {"state.bin",
                                             "regs_engine_a.bin",
                                             "regs_engine_b.bin",
                                             "regs_base_engine_a.bin",
                                             "regs_base_engine_b.bin",
                                             "vram_bank_a.bin",
                                             "vram_bank_b.bin",
                                             "vram_bank_c.bin",
                                             "vram_bank_d.bin",
                                             "vram_bank_e.bin",
                                             "vram_bank_f.bin",
                                             "vram_bank_g.bin",
                                             "vram_bank_h.bin",
                                             "vram_bank_i.bin",
                                             "palette_v0.bin",
                                             "palette_v1.bin",
                                             "oam_v0.bin",
                                             "line_versions.bin",
                                             "gx_polygons.bin",
                                             "gx_render_regs.bin",
                                             "gx_control.bin",
                                             "gx_commands_since_swap.bin",
                                             "gx_commands_previous_frame.bin",
                                             "display_writes.bin",
                                             "dma_log.bin"};
  // Compares order as well as names. The list depends on the setup: another palette version would
  // insert another file after palette_v1.bin.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read_file(dir / "vram_bank_b.bin", 1 << 20)[0], 0xB1);
  EXPECT_EQ(read_file(dir / "vram_bank_i.bin", 1 << 20).size(), 0x4000u);
  EXPECT_EQ(read_file(dir / "palette_v1.bin", 1 << 20)[2], 0x1F);
  EXPECT_EQ(read_file(dir / "line_versions.bin", 1 << 20)[100], 1);
  // No polygons were given, yet the file exists with zero bytes; the set of files does not shrink
  // when a part is empty.
  EXPECT_TRUE(read_file(dir / "gx_polygons.bin", 1 << 20).empty());
  const Bytes writes = read_file(dir / "display_writes.bin", 1 << 20);
  // One logged write takes 12 bytes, with the scanline at offset 0 and the value at offset 8. The
  // single DMA record below takes 20.
  ASSERT_EQ(writes.size(), 12u);
  EXPECT_EQ(load_u16(writes, 0), 80);
  EXPECT_EQ(load_u32(writes, 8), 0x21u);
  EXPECT_EQ(read_file(dir / "dma_log.bin", 1 << 20).size(), 20u);
  ASSERT_EQ(recorder.snapshots.size(), 1u);
  // The sum covers the files in the manifest's list. The manifest is not in its own list, so its
  // size is not counted.
  EXPECT_EQ(recorder.snapshots[0].bytes, total);
  EXPECT_EQ(recorder.snapshots[0].directory, display_path(dir));

  // A short frame number is padded to six digits, 7 becoming 000007, which keeps the folders in
  // frame order when sorted by name.
  m.frames = 7;
  write_snapshot(m, recorder, "frame");
  EXPECT_TRUE(std::filesystem::exists(folder / "frame_000007_frame/manifest.json"));
}

TEST_F(Snapshot, AFolderBlockedByAFileFailsWithTheFolderError) {
  const std::filesystem::path folder = fresh_folder();
  // A regular file takes the path where the snapshot folder should be, so no directory can be
  // created beneath it.
  write_text_file(folder / "snapshots", "a file where the folder belongs");
  recorder.snapshot_folder = folder / "snapshots";
  machine->frames = 60;
  const std::string message = failure_of([&] { write_snapshot(*machine, recorder, "frame"); });
  // The message must name the call that failed, so the cause is the folder and not a later write
  // of a file inside it.
  EXPECT_NE(message.find("create_directories"), std::string::npos) << message;
  // A failed snapshot leaves no entry with the recorder, so its list does not name a folder that
  // was never made.
  EXPECT_TRUE(recorder.snapshots.empty());
}

}  // namespace
}  // namespace mvale
