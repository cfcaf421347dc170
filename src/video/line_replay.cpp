/*
 * Rebuilds the registers that each visible line is drawn with, from a starting register block and
 * a log of timed writes. One pass walks the 263 scanlines in log order: writes logged on earlier
 * lines go into a working copy, the window latches are tested, and from the first visible line on
 * a snapshot is stored for both engines before the affine reference points step on. The latches
 * and the VRAMCNT bytes are updated in the caller's arrays, so they come back holding the state at
 * the end of the pass.
 */
#include "video/line_replay.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace mvale {
namespace {

constexpr u32 kFirstVisibleOrdinal = 71;  // scanlines 192-262 are ordinals 0-70
constexpr u32 kOrdinals = 263;
constexpr u32 kRefOffsets[4] = {0x28, 0x2C, 0x38, 0x3C};  // BG2X, BG2Y, BG3X, BG3Y

u32 ordinal(const video::DisplayWrite& w) { return w.scanline >= 192 ? w.scanline - 192u : w.scanline + 71u; }

u32 load32(const u8* regs, u32 offset) {
  u32 v;
  std::memcpy(&v, regs + offset, 4);
  return v;
}
u16 load16(const u8* regs, u32 offset) {
  u16 v;
  std::memcpy(&v, regs + offset, 2);
  return v;
}
s32 reference_point(const u8* regs, u32 offset) {
  // Sign-extends a 28-bit value: bit 27 moves up to bit 31 and the arithmetic shift copies it
  // down, so 0x08000000 becomes -0x08000000.
  return static_cast<s32>((load32(regs, offset) & 0x0FFFFFFFu) << 4) >> 4;
}

struct Working {
  u8 regs[2][kRegisterBlock];
  s32 ref[2][4];
  u16 powcnt1;
  u8* vramcnt;
};

void apply(Working& s, const video::DisplayWrite& w) {
  if (w.reg < video::kLogPowcnt1) {
    const u32 engine = w.reg >= 0x1000 ? 1 : 0;
    const u32 offset = w.reg & 0xFFFu;
    if (w.width == 0 || offset >= kRegisterBlock) return;
    // Limited to four bytes and to the end of the block, so neither the shift of the value nor the
    // store runs past its end.
    const u32 bytes = std::min<u32>(std::min<u32>(w.width, 4), kRegisterBlock - offset);
    for (u32 i = 0; i < bytes; ++i) s.regs[engine][offset + i] = static_cast<u8>(w.value >> (8 * i));
    // Writing to a reference register reloads the running point from the whole register, dropping
    // the steps added so far; a 16-bit write at 0x2A matches 0x28.
    for (u32 r = 0; r < 4; ++r)
      if ((offset & 0xFFCu) == kRefOffsets[r]) s.ref[engine][r] = reference_point(s.regs[engine], kRefOffsets[r]);
  } else if (w.reg == video::kLogPowcnt1) {
    s.powcnt1 = static_cast<u16>(w.value);
  } else if (w.reg >= video::kLogVramcnt && w.reg <= video::kLogVramcnt + 8) {
    s.vramcnt[w.reg - video::kLogVramcnt] = static_cast<u8>(w.value);
  }
}

void update_latch(u8& latch, const u8* regs, u32 y) {
  for (u32 n = 0; n < 2; ++n) {
    const u16 winv = load16(regs, 0x44 + 2 * n);
    const u32 bottom = winv & 0xFF, top = winv >> 8;
    if (bottom == y) latch = static_cast<u8>(latch & ~(1u << n));
    if (top == y && top != bottom) latch = static_cast<u8>(latch | (1u << n));
  }
}

void write_line(video::LineRegisters& line, const u8* regs, const s32 ref[4], u8 latch) {
  line.dispcnt = load32(regs, 0x00);
  for (u32 n = 0; n < 4; ++n) {
    line.bgcnt[n] = load16(regs, 0x08 + 2 * n);
    line.bg_offsets[n] = (load16(regs, 0x10 + 4 * n) & 0x1FFu) | (load16(regs, 0x12 + 4 * n) & 0x1FFu) << 16;
  }
  for (u32 n = 0; n < 2; ++n) {
    video::BgAffine& affine = line.affine[n];
    affine.pa_pb = load32(regs, 0x20 + 0x10 * n);
    affine.pc_pd = load32(regs, 0x24 + 0x10 * n);
    affine.x = ref[std::size_t{2} * n];
    affine.y = ref[std::size_t{2} * n + 1];
  }
  line.window_h = load32(regs, 0x40);
  line.window_v = load32(regs, 0x44);
  line.window_control = load32(regs, 0x48);
  line.mosaic = load32(regs, 0x4C);
  line.blend = load32(regs, 0x50);
  line.bldy = regs[0x54] & 0x1Fu;
  line.master_bright = load32(regs, 0x6C);
  line.window_latches = latch;
  std::fill(std::begin(line.zero), std::end(line.zero), 0u);
}

void advance_reference_points(s32 ref[4], const u8* regs) {
  const u32 steps[4] = {0x22, 0x26, 0x32, 0x36};  // BG2PB, BG2PD, BG3PB, BG3PD
  // The addition is unsigned so that a sum past the s32 range wraps instead of being undefined.
  for (u32 r = 0; r < 4; ++r)
    ref[r] = static_cast<s32>(static_cast<u32>(ref[r]) + static_cast<u32>(static_cast<s16>(load16(regs, steps[r]))));
}

}  // namespace

void replay_line_registers(const u8 base[2 * kRegisterBlock], const std::vector<video::DisplayWrite>& log,
                           u8 latches[2], video::FrameInput& out, u32& dispcapcnt, u16 powcnt1, u8 vramcnt[9],
                           u16 powcnt1_lines[kVideoLines], std::vector<VramcntState>& states,
                           u8 line_state[kVideoLines]) {
  states.clear();
  Working s;
  std::memcpy(s.regs, base, sizeof s.regs);
  s.powcnt1 = powcnt1;
  s.vramcnt = vramcnt;
  for (u32 e = 0; e < 2; ++e)
    for (u32 r = 0; r < 4; ++r) s.ref[e][r] = reference_point(s.regs[e], kRefOffsets[r]);

  // A log is in time order, so its ordinals rise; only an unordered one needs an order of its own.
  const bool ordered =
      std::is_sorted(log.begin(), log.end(), [](const auto& a, const auto& b) { return ordinal(a) < ordinal(b); });
  std::vector<u32> order;
  if (!ordered) {
    order.resize(log.size());
    std::iota(order.begin(), order.end(), 0u);
    // Stable, so that of several writes on one scanline the last one logged still wins.
    std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return ordinal(log[a]) < ordinal(log[b]); });
  }
  auto entry = [&](std::size_t i) -> const video::DisplayWrite& { return ordered ? log[i] : log[order[i]]; };

  std::size_t next = 0;
  u32 current = 0;
  for (u32 t = 0; t < kOrdinals; ++t) {
    while (next < log.size() && ordinal(entry(next)) < t) apply(s, entry(next++));
    const u32 y = (t < kFirstVisibleOrdinal ? t + 192 : t - kFirstVisibleOrdinal) % 256;
    for (u32 e = 0; e < 2; ++e) update_latch(latches[e], s.regs[e], y);
    if (t == kFirstVisibleOrdinal) {
      dispcapcnt = load32(s.regs[0], 0x64);
      VramcntState first;
      std::memcpy(first.data(), vramcnt, 9);
      states.push_back(first);
      current = 0;
    }
    if (t < kFirstVisibleOrdinal) continue;
    const u32 line = t - kFirstVisibleOrdinal;
    powcnt1_lines[line] = s.powcnt1;
    // Compares with the latest state only, so going back to an earlier setting adds a new entry.
    // At most one entry is added per line, which keeps the index at 191 or below.
    if (std::memcmp(states[current].data(), vramcnt, 9) != 0) {
      VramcntState changed;
      std::memcpy(changed.data(), vramcnt, 9);
      current = static_cast<u32>(states.size());
      states.push_back(changed);
    }
    line_state[line] = static_cast<u8>(std::min<u32>(current, 255));
    write_line(out.engine_a[line], s.regs[0], s.ref[0], latches[0]);
    write_line(out.engine_b[line], s.regs[1], s.ref[1], latches[1]);
    for (u32 e = 0; e < 2; ++e) advance_reference_points(s.ref[e], s.regs[e]);
  }
}

}  // namespace mvale
