/*
 * Gives a new frame input one entry in each versioned table, so its zeroed per-line indices are
 * valid, and a new output full-size black screens.
 */
#include "video/frame_records.h"

#include <cstring>

namespace mvale {
namespace video {

FrameInput::FrameInput() {
  for (u16& value : powcnt1) value = 0x820F;
  VramPageMap empty;
  // Filling with 0xFF bytes makes every entry kNoPage.
  std::memset(empty.page, 0xFF, sizeof empty.page);
  std::memset(empty.lcdc, 0, sizeof empty.lcdc);
  vram_maps.push_back(empty);
  palettes.emplace_back().fill(0);
  oams.emplace_back().fill(0);
}

FrameOutput::FrameOutput() : top(kScreenPixels, 0), bottom(kScreenPixels, 0), before_brightness(kScreenPixels, 0) {}

}  // namespace video

}  // namespace mvale
