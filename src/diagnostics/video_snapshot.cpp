/*
 * Collects the inputs of one composed frame in memory as named byte blocks, then writes each block
 * to a folder and lists it in a JSON manifest. write_snapshot draws on three sources: the
 * machine's live registers, the video state with its frame input, and the recorder's logs.
 * add_snapshot_file copies each block, so the file loop works from the same bytes for writing,
 * hashing and counting. The manifest is written after the data files, and the recorder gets its
 * entry last, so a failure on the way leaves no record of the snapshot.
 */
#include "diagnostics/video_snapshot.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <format>

#include "common/bytes.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "common/sha256.h"
#include "diagnostics/run_recorder.h"
#include "diagnostics/video_state_record.h"
#include "system/machine.h"

namespace mvale {
namespace {

// The banks lie back to back: each offset is the one before plus that bank's size, as in 0x90000 +
// 0x4000 = 0x94000 for the sixth and seventh. The last ends at 0xA4000. Both tables are indexed by
// bank, A first, and must change together.
constexpr u32 kBankOffsets[9] = {0x00000, 0x20000, 0x40000, 0x60000, 0x80000, 0x90000, 0x94000, 0x98000, 0xA0000};
constexpr u32 kBankSizes[9] = {0x20000, 0x20000, 0x20000, 0x20000, 0x10000, 0x4000, 0x4000, 0x8000, 0x4000};
constexpr u32 kGxControlSize = 0x400;

// These texts go into the manifest as they stand and are the reader's description of the format,
// so a change to what write_snapshot stores needs the matching text changed too.
constexpr const char* kTaken =
    "at the start of the VBlank that ends this frame's visible lines: the inputs the frame was composed from (VRAM as "
    "the lines began, the palette and OAM versions, the registers at the previous VBlank and the log of writes since) "
    "and the other video state";
// The offsets here mirror the put_le and memcpy calls that fill `state` in write_snapshot. Bytes
// 39, 46-47 and 65 are written by none of them and stay zero.
constexpr const char* kWhatState =
    "80 bytes: 'NDSNAP03', u32 version 3 at 8, u64 frame at 12, u64 virtual cycle at 20, u16 POWCNT1 at 28 and u8 "
    "VRAMCNT_A-I at 30-38 (both as this frame ends), u32 DISPCAPCNT at 40 (at line 0 of the frame), the two engines' "
    "window Y latches at 44-45 (before the frame), u32 palette version count at 48, u32 OAM version count at 52, u8 "
    "VRAMCNT_A-I at 56-64 and u16 POWCNT1 at 66 as the previous VBlank left them (the state the frame's register log "
    "starts from), u32 sizeof(Polygon) at 68, u32 polygon count at 72, u32 sizeof(RenderRegisters) at 76";
constexpr const char* kWhatRegsA =
    "the 0x70 bytes of engine A's registers at this VBlank (address 0x04000000 + offset); DISPSTAT and VCOUNT are not "
    "2D registers and are not here";
constexpr const char* kWhatRegsB =
    "the 0x70 bytes of engine B's registers at this VBlank (address 0x04001000 + offset)";
constexpr const char* kWhatBaseA =
    "engine A's registers at the previous VBlank (the state the frame's register log starts from)";
constexpr const char* kWhatBaseB = "engine B's registers at the previous VBlank";
constexpr const char* kWhatBank =
    "the bank's raw bytes as they were when the visible lines began (the renderers' input), whatever its mapping (see "
    "manifest vram_banks)";
constexpr const char* kWhatPalette0 =
    "2048 bytes: engine A's BG palette 0x000 and OBJ palette 0x200 (256 colours of 15 bits each), engine B's BG 0x400 "
    "and OBJ 0x600, at line 0";
constexpr const char* kWhatPaletteLater = "a later palette version: the contents from the first scanline that used it";
constexpr const char* kWhatOam0 =
    "2048 bytes: 128 OBJ attribute entries of 8 bytes for engine A (0x000-0x3FF) and for engine B (0x400-0x7FF), at "
    "line 0";
constexpr const char* kWhatOamLater = "a later OAM version";
constexpr const char* kWhatLineVersions =
    "384 bytes: for each scanline 0-191 the palette version, then for each the OAM version, that scanline is drawn "
    "with";
constexpr const char* kWhatPolygons =
    "the polygon list the rendering engine draws this frame (the one the last SWAP_BUFFERS handed over), as raw "
    "video/gx Polygon structs of the size state.bin gives: drawing order, 9-bit colours, 12.4 texture coordinates, Z "
    "and W";
constexpr const char* kWhatRenderRegs =
    "the registers the renderer latched with that list (raw video/gx RenderRegisters): DISP3DCNT, alpha reference, "
    "clear colour and depth, fog, edge and toon tables";
constexpr const char* kWhatGxControl =
    "0x400 bytes, byte i is the 3D control register byte at 0x04000000 + i (EDGE_COLOR 0x330, ALPHA_TEST_REF 0x340, "
    "CLEAR_COLOR 0x350, CLEAR_DEPTH 0x354, CLRIMAGE_OFFSET 0x356, FOG_COLOR 0x358, FOG_OFFSET 0x35C, FOG_TABLE 0x360, "
    "TOON_TABLE 0x380, DISP_1DOT_DEPTH 0x610 stored at 0x210); DISP3DCNT is in regs_engine_a.bin at 0x60";
constexpr const char* kWhatGxSinceSwap =
    "records of 8 bytes (u32 command id, u32 parameter): the geometry commands the engine executed since the previous "
    "SWAP_BUFFERS, in order (commands without a parameter have 0)";
constexpr const char* kWhatGxPrevious =
    "the same records for the stream that ended with the previous SWAP_BUFFERS (the last record is that SWAP_BUFFERS, "
    "id 0x50): the commands that produced the picture the swap shows";
constexpr const char* kWhatDisplayWrites =
    "records of 12 bytes (u16 scanline, u16 register offset: 0x000-0x06F engine A, 0x1000-0x106F engine B, 0x2000 "
    "POWCNT1, 0x2100 + bank VRAMCNT, u8 width in bytes, u8 source 0 ARM9 / 1 ARM7 / 2 DMA, u16 reserved, u32 value): "
    "every 2D register write since the previous VBlank, in order; scanline 192-262 is the previous VBlank (it sets "
    "this frame up), 0-191 this frame's visible lines. A write takes effect on the next scanline";
constexpr const char* kWhatDmaLog =
    "records of 20 bytes (u16 scanline, u8 cpu 0 ARM9 / 1 ARM7, u8 channel, u32 control, u32 source, u32 destination, "
    "u32 units): every DMA transfer since the previous VBlank";

// The geometry engine's image of its write-only 3D control registers.
const u8* gx_control_image(const Machine& m) {
  // A block of zeros stands in when there is no geometry engine, so the caller can copy
  // kGxControlSize bytes either way. It is static because the pointer outlives the call.
  static const u8 kNone[kGxControlSize] = {};
  return m.geometry_engine != nullptr ? m.geometry_engine->control_regs : kNone;
}

template <class T>
std::size_t byte_size(const std::vector<T>& list) {
  // Size in bytes of the elements as they lie in memory; the logs are dumped raw, so any padding
  // inside a record is part of the file.
  return list.size() * sizeof(T);
}

}  // namespace

void add_snapshot_file(std::vector<SnapshotFile>& files, std::string name, std::string what, const void* data,
                       std::size_t size) {
  // The reference stays valid because nothing else is appended to the vector before the function
  // returns.
  SnapshotFile& file = files.emplace_back();
  file.name = std::move(name);
  file.what = std::move(what);
  // With size 0 the data pointer is not touched and may be null, as it is for an empty polygon
  // list; the entry still exists and yields an empty file.
  if (size != 0) {
    const u8* bytes = static_cast<const u8*>(data);
    file.bytes.assign(bytes, bytes + size);
  }
}

void write_snapshot(Machine& m, RunRecorder& r, const std::string& tag) {
  const VideoState& v = *m.video;
  const video::FrameInput& fi = *v.input;
  // The frame number is padded to at least six digits: frame 42 with tag "a" gives frame_000042_a.
  // A second snapshot with the same frame and tag goes to the same folder.
  const std::filesystem::path folder = r.snapshot_folder / std::format("frame_{:06}_{}", m.frames, tag);
  std::filesystem::create_directories(folder);

  // A frame may come without a polygon list; it then counts as an empty one.
  const u64 polygon_count = fi.polygons != nullptr ? fi.polygons->size() : 0;
  // Zero-filled first, so the gaps between fields have a fixed value and equal states give equal
  // files.
  u8 state[kSnapshotStateSize] = {};
  // Copies eight characters and leaves out the terminating zero, since the version follows
  // directly at offset 8.
  std::copy_n("NDSNAP03", 8, state);
  put_le32(state + 8, kSnapshotVersion);
  // 64-bit values go out as two little-endian halves, low half first: a frame number of
  // 0x100000002 stores 2 at offset 12 and 1 at offset 16, which reads back as one little-endian
  // u64.
  put_le32(state + 12, static_cast<u32>(m.frames));
  put_le32(state + 16, static_cast<u32>(m.frames >> 32));
  put_le32(state + 20, static_cast<u32>(m.clock));
  put_le32(state + 24, static_cast<u32>(m.clock >> 32));
  // The value of the last visible line, so it includes changes made during the frame. Its
  // counterpart at offset 66 is the value before the frame, from which the write log is replayed.
  put_le16(state + 28, fi.powcnt1[kVideoLines - 1]);
  std::memcpy(state + 30, m.vramcnt, 9);
  put_le32(state + 40, fi.dispcapcnt);
  state[44] = v.window_latches_before[0];
  state[45] = v.window_latches_before[1];
  put_le32(state + 48, static_cast<u32>(fi.palettes.size()));
  put_le32(state + 52, static_cast<u32>(fi.oams.size()));
  std::memcpy(state + 56, v.base_vramcnt, 9);
  put_le16(state + 66, v.base_powcnt1);
  // The polygon and render register files are raw structs, so their sizes are stored to let a
  // reader step through them and notice a changed layout.
  put_le32(state + 68, sizeof(gx::Polygon));
  put_le32(state + 72, static_cast<u32>(polygon_count));
  put_le32(state + 76, sizeof(RenderRegisters));

  // VRAM as the visible lines began: the frame's own copy when a capture made one.
  const u8* vram = fi.own_vram.size() == kVramSize ? fi.own_vram.data() : fi.vram;
  // Last resort when the frame input has neither a full copy nor a pointer: the machine's VRAM as
  // it is now.
  if (vram == nullptr) vram = m.ds_memory->host() + kDsVram;

  std::vector<SnapshotFile> files;
  // The fixed files number 22, five of registers and state, nine banks and eight others, so with
  // the versions added the vector does not reallocate.
  files.reserve(32 + fi.palettes.size() + fi.oams.size());
  add_snapshot_file(files, "state.bin", kWhatState, state, sizeof(state));
  add_snapshot_file(files, "regs_engine_a.bin", kWhatRegsA, m.display_regs.bytes, kRegisterBlock);
  // In the live register block engine B starts at 0x1000. In base_registers its block follows
  // engine A's directly, at kRegisterBlock, so the two sources need different offsets.
  add_snapshot_file(files, "regs_engine_b.bin", kWhatRegsB, m.display_regs.bytes + 0x1000, kRegisterBlock);
  add_snapshot_file(files, "regs_base_engine_a.bin", kWhatBaseA, v.base_registers, kRegisterBlock);
  add_snapshot_file(files, "regs_base_engine_b.bin", kWhatBaseB, v.base_registers + kRegisterBlock, kRegisterBlock);
  for (u32 bank = 0; bank < 9; ++bank)
    add_snapshot_file(files, std::format("vram_bank_{}.bin", static_cast<char>('a' + bank)), kWhatBank,
                      vram + kBankOffsets[bank], kBankSizes[bank]);
  for (std::size_t i = 0; i < fi.palettes.size(); ++i)
    add_snapshot_file(files, std::format("palette_v{}.bin", i), i == 0 ? kWhatPalette0 : kWhatPaletteLater,
                      fi.palettes[i].data(), fi.palettes[i].size());
  for (std::size_t i = 0; i < fi.oams.size(); ++i)
    add_snapshot_file(files, std::format("oam_v{}.bin", i), i == 0 ? kWhatOam0 : kWhatOamLater, fi.oams[i].data(),
                      fi.oams[i].size());
  add_snapshot_file(files, "line_versions.bin", kWhatLineVersions, fi.line_versions, sizeof(fi.line_versions));
  add_snapshot_file(files, "gx_polygons.bin", kWhatPolygons, polygon_count != 0 ? fi.polygons->data() : nullptr,
                    polygon_count * sizeof(gx::Polygon));
  add_snapshot_file(files, "gx_render_regs.bin", kWhatRenderRegs, &fi.render_registers, sizeof(RenderRegisters));
  add_snapshot_file(files, "gx_control.bin", kWhatGxControl, gx_control_image(m), kGxControlSize);
  add_snapshot_file(files, "gx_commands_since_swap.bin", kWhatGxSinceSwap, r.gx_since_swap.data(),
                    byte_size(r.gx_since_swap));
  add_snapshot_file(files, "gx_commands_previous_frame.bin", kWhatGxPrevious, r.gx_previous_frame.data(),
                    byte_size(r.gx_previous_frame));
  add_snapshot_file(files, "display_writes.bin", kWhatDisplayWrites, v.write_log.data(), byte_size(v.write_log));
  add_snapshot_file(files, "dma_log.bin", kWhatDmaLog, r.dma_log.data(), byte_size(r.dma_log));

  JsonWriter w;
  w.begin_object();
  w.field("format", "mvale-video-snapshot");
  w.field("version", kSnapshotVersion);
  w.field("frame", m.frames);
  w.field("virtual_cycle", m.clock);
  // One frame is 560190 cycles, 263 scanlines of 2130. A clock 408960 cycles into a frame gives
  // 408960 / 2130 = 192, the first line after the visible ones.
  w.field("scanline", (m.clock % 560190) / 2130);
  w.field("tag", tag.c_str());
  w.field("taken", kTaken);
  w.key("files").begin_array();
  u64 total = 0;
  for (const SnapshotFile& file : files) {
    // The file is written before its manifest entry is made, and the hash is taken from the same
    // bytes in memory, not read back from disk.
    write_file(folder / file.name, file.bytes);
    w.begin_object()
        .field("file", file.name.c_str())
        .field("bytes", static_cast<u64>(file.bytes.size()))
        .field("sha256", to_hex(sha256(file.bytes)).c_str())
        .field("what", file.what.c_str())
        .end_object();
    total += file.bytes.size();
  }
  w.end_array();
  w.key("dma_log_overflowed").boolean(r.dma_overflowed);
  w.key("geometry_stream_overflowed").boolean(r.gx_overflowed);
  w.key("video_state").raw(video_state_json(m));
  w.end_object();
  write_text_file(folder / "manifest.json", w.text());
  // `total` counts the data files and leaves out the manifest itself.
  r.snapshots.push_back({m.frames, tag, display_path(folder), total});
}

}  // namespace mvale
