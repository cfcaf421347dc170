#pragma once
// The frame records a renderer sees and fills. During the visible lines the machine
// only records what the two 2D engines will need (changed VRAM pages, the palette and
// OAM versions each line saw, every display register write with its line); at each
// VBlank the frame road turns that into one self-contained FrameInput, which is all a
// renderer sees, and the renderer fills a FrameOutput.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "video/gx_records.h"

namespace mvale {

inline constexpr u32 kVramSize = 0xA4000;
inline constexpr u32 kVramPages = kVramSize / 0x1000;  // 164 pages of 4 KiB
inline constexpr u32 kVideoLines = 192;
inline constexpr u32 kScreenPixels = 256 * 192;
inline constexpr u32 kRegisterBlock = 0x70;  // one engine's register bytes

namespace video {

// BG2's or BG3's rotation on one line: the matrix's first column steps along the line.
struct BgAffine {
  u32 pa_pb = 0;  // PA in bits 0-15, PB in bits 16-31
  u32 pc_pd = 0;
  s32 x = 0;  // the internal reference point of the line, 28-bit signed with 8 fraction bits
  s32 y = 0;

  s32 pa() const { return static_cast<s16>(pa_pb & 0xFFFF); }
  s32 pc() const { return static_cast<s16>(pc_pd & 0xFFFF); }
};

// One engine's registers on one visible line; the GPU composer uploads 384 of them
// (engine A's lines, then engine B's) as they are, so the word order is fixed. The
// fields with a view of their own are read through it (cpu/io_fields.h).
struct LineRegisters {
  u32 dispcnt = 0;
  u32 bgcnt[4] = {};
  u32 bg_offsets[4] = {};  // HOFS in bits 0-8, VOFS in bits 16-24
  BgAffine affine[2];      // BG2, BG3
  u32 window_h = 0;        // WIN0H, WIN1H as stored
  u32 window_v = 0;        // WIN0V, WIN1V as stored
  u32 window_control = 0;  // WININ, WINOUT as stored
  u32 mosaic = 0;          // and the unused halfword above it
  u32 blend = 0;           // BLDCNT, BLDALPHA as stored
  u32 bldy = 0;            // bits 0-4
  u32 master_bright = 0;   // and the halfword above it
  u32 window_latches = 0;  // bit 0: window 0 covers the line vertically, bit 1: window 1
  u32 zero[7] = {};

  u32 hofs(u32 bg) const { return bg_offsets[bg] & 0x1FF; }
  u32 vofs(u32 bg) const { return (bg_offsets[bg] >> 16) & 0x1FF; }
};
static_assert(sizeof(LineRegisters) == 128);
static_assert(offsetof(LineRegisters, affine) == 0x24);  // words 9, 17, 21 and 24
static_assert(offsetof(LineRegisters, window_h) == 0x44);
static_assert(offsetof(LineRegisters, blend) == 0x54);
static_assert(offsetof(LineRegisters, window_latches) == 0x60);

// Which VRAM array offset backs each 16 KiB page of each of the ten regions.
struct VramPageMap {
  u32 page[10][32];
  u8 lcdc[4];  // banks A-D in LCDC mode
};
static_assert(sizeof(VramPageMap) == 1284);

inline constexpr u32 kNoPage = 0xFFFFFFFF;
inline constexpr u32 kRegionPages[10] = {32, 16, 8, 8, 2, 1, 2, 1, 32, 8};

// Who made a display register write.
enum class WriteSource : u8 { arm9, arm7, dma };

// One display register write; the same 12 bytes are the snapshot's display_writes.bin.
struct DisplayWrite {
  u16 scanline = 0;  // 0-262
  u16 reg = 0;       // 0x000-0x06F engine A, 0x1000-0x106F engine B, 0x2000 POWCNT1, 0x2100 + bank VRAMCNT
  u8 width = 0;
  WriteSource source = WriteSource::arm9;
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

// Whether page p is set in a 164-page bitmap.
inline bool page_bit(const u64 bits[3], u32 p) { return ((bits[p / 64] >> (p % 64)) & 1) != 0; }

}  // namespace mvale
