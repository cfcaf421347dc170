/*
 * Builds the file names of screenshots and window shots and joins two captured screens into one
 * image.
 */
#include "app/screenshots.h"

#include <format>

namespace mvale {

std::string screenshot_base_name(const std::string& timestamp, u64 frame) {
  return std::format("marrowvale_{}_frame{}", timestamp, frame);
}

std::string window_shot_name(u64 frame, s32 window) { return std::format("window_frame_{:06}_window{}.png", frame, window); }

std::vector<u32> stacked_screens(const ScreenCapture& capture) {
  std::vector<u32> pixels;
  pixels.reserve(capture.top.size() + capture.bottom.size());
  // Rows are stored one after another and both screens are equally wide, so appending the bottom
  // one stacks it underneath.
  pixels.insert(pixels.end(), capture.top.begin(), capture.top.end());
  pixels.insert(pixels.end(), capture.bottom.begin(), capture.bottom.end());
  return pixels;
}

}  // namespace mvale
