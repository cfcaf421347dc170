#pragma once
// What the frame benchmarks share: the busiest 2D frame they draw (four BGs an engine,
// 128 sprites of which a third affine, both windows, alpha blending), and the median and
// worst of a list of milliseconds.
#include <algorithm>
#include <chrono>
#include <vector>

#include "video/frame_records.h"
#include "video/vram_bank_map.h"

namespace mvale {

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
  double median, worst;
};

inline Figures figures(std::vector<double> ms) {
  if (ms.empty()) return {0, 0};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

inline video::FrameInput busiest_frame() {
  video::FrameInput in;
  in.own_vram.resize(kVramSize);
  u32 seed = 0x12345678;
  for (u8& b : in.own_vram) {
    seed = seed * 1664525 + 1013904223;
    b = static_cast<u8>(seed >> 24);
  }
  const u8 banks[9] = {0x81, 0x82, 0x84, 0x84, 0, 0, 0, 0, 0};
  vram_bank_map(banks, in.vram_maps[0]);
  for (u32 i = 0; i < 2048; ++i) in.palettes[0][i] = static_cast<u8>(i * 37);
  for (u32 e = 0; e < 2; ++e) {
    u8* oam = in.oams[0].data() + e * 0x400;
    for (u32 n = 0; n < 128; ++n) {
      const bool affine = n % 3 == 0;
      const u16 a0 = static_cast<u16>((n * 13) % 160 | (affine ? 0x300 : 0) | (n % 5 == 0 ? 0x400 : 0));
      const u16 a1 = static_cast<u16>(((n * 29) % 256) | (affine ? (n % 32) << 9 : 0) | 2u << 14);
      const u16 a2 = static_cast<u16>((n * 16) % 1024 | (n % 4) << 10);
      const u16 a3 = static_cast<u16>(n % 4 == 0 || n % 4 == 3 ? 0xF0 : 0x30);
      const u16 words[4] = {a0, a1, a2, a3};
      for (u32 i = 0; i < 4; ++i) {
        oam[n * 8 + 2 * i] = static_cast<u8>(words[i]);
        oam[n * 8 + 2 * i + 1] = static_cast<u8>(words[i] >> 8);
      }
    }
  }
  for (u32 y = 0; y < kVideoLines; ++y) {
    for (video::LineRegisters* lines : {in.engine_a, in.engine_b}) {
      video::LineRegisters& r = lines[y];
      r.dispcnt = 0x00017F10;  // mode 0, four BGs, OBJ 1D, windows 0 and 1
      for (u32 i = 0; i < 4; ++i) r.bgcnt[i] = i | (i * 4) << 8 | (i == 2 ? 0x80 : 0) | (i & 1) << 2;
      for (u32 i = 0; i < 4; ++i) r.bg_offsets[i] = (y * (i + 1)) & 0x1FF;
      r.window_h = 0x20A0'1060;
      r.window_control = 0x001F'3F2F;
      r.blend = 0x0808'3F41;
      r.window_latches = 3;
    }
  }
  return in;
}

}  // namespace mvale
