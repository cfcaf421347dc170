#pragma once
// The frame's display write log replayed over the registers of the previous VBlank:
// both engines' registers on each visible line, with POWCNT1 and the VRAMCNT state in
// force, the window Y latches and the affine reference points advanced line by line.
#include <array>
#include <vector>

#include "common/types.h"
#include "video/frame_records.h"

namespace mvale {

using VramcntState = std::array<u8, 9>;

// A write takes effect from the line after the one it was logged on; lines 192-262
// (the previous VBlank) come first. Writes logged on line 191 belong to the next frame.
void replay_line_registers(const u8 base[2 * kRegisterBlock], const std::vector<video::DisplayWrite>& log,
                           u8 latches[2], video::FrameInput& out, u32& dispcapcnt, u16 powcnt1, u8 vramcnt[9],
                           u16 powcnt1_lines[kVideoLines], std::vector<VramcntState>& states,
                           u8 line_state[kVideoLines]);

}  // namespace mvale
