#pragma once
// The image files a windowed run writes from what it presents: screenshots (F12,
// --screenshot-at), the screens of --screens frames and whole windows of --window-shots
// frames. The presenter thread only hands the captures over; the main thread writes.
#include <string>

#include "common/types.h"
#include "gpu/presenter.h"

namespace mvale {

// A window as presented in a --window-shots frame; `window` is the presenter's id.
struct WindowShot {
  u64 frame = 0;
  s32 window = 0;
  WindowCapture capture;
};

// "marrowvale_{timestamp}_frame{frame}": the stacked screenshot's name without ".png".
std::string screenshot_base_name(const std::string& timestamp, u64 frame);
// "window_frame_{:06}_window{}.png".
std::string window_shot_name(u64 frame, s32 window);

// Both screens of a capture, the top one above the bottom one (256 x 384).
std::vector<u32> stacked_screens(const ScreenCapture& capture);

}  // namespace mvale
