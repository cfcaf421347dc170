#pragma once
// The frame records a renderer sees and fills. During the visible lines the machine
// only records what the two 2D engines will need (changed VRAM pages, the palette and
// OAM versions each line saw, every display register write with its line); at each
// VBlank the frame road turns that into one self-contained FrameInput, which is all a
// renderer sees, and the renderer fills a FrameOutput.
#include <array>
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

// Whether page p is set in a 164-page bitmap.
inline bool page_bit(const u64 bits[3], u32 p) { return ((bits[p / 64] >> (p % 64)) & 1) != 0; }

}  // namespace mvale
