/*
 * Computes window sizes and positions from rectangles alone; each function depends only on its
 * arguments.
 */
#include "app/window_placement.h"

#include <algorithm>

namespace mvale {
namespace {

constexpr s32 kBesideGap = 16;
constexpr s32 kOverlapOffset = 32;

}  // namespace

bool holds_point(const PointRect& r, s32 x, s32 y) {
  // A rectangle of zero width or height holds no point.
  return x >= r.x && y >= r.y && x - r.x < r.width && y - r.y < r.height;
}

std::pair<s32, s32> opening_size(s32 content_width, s32 content_height, const PointRect& usable) {
  // On a usable area of 1000 by 1000 the doubled size may take up to 900 by 850, so a layout of
  // 450 by 425 is still doubled.
  if (2 * content_width <= usable.width * 9 / 10 && 2 * content_height <= usable.height * 85 / 100)
    return {2 * content_width, 2 * content_height};
  return {content_width, content_height};
}

std::optional<std::pair<s32, s32>> fit_remembered_place(s32 x, s32 y, s32 width, s32 height, const PointRect& bounds) {
  if (!holds_point(bounds, x, y)) return std::nullopt;
  // In bounds from 0 to 1000, a window 300 wide remembered at 900 moves to 700. One wider than the
  // bounds starts at their left edge.
  return std::pair{std::min(x, bounds.x + std::max(0, bounds.width - width)),
                   std::min(y, bounds.y + std::max(0, bounds.height - height))};
}

std::pair<s32, s32> place_beside(const PointRect& main, s32 width, s32 height, const PointRect& bounds) {
  s32 x = main.x + kOverlapOffset;
  if (main.x + main.width + width + kBesideGap <= bounds.x + bounds.width)
    x = main.x + main.width + kBesideGap;
  else if (main.x - width - kBesideGap >= bounds.x)
    x = main.x - width - kBesideGap;
  // The max keeps the upper limit from falling below the lower one, which std::clamp requires,
  // when the window is larger than the bounds.
  x = std::clamp(x, bounds.x, bounds.x + std::max(0, bounds.width - width));
  const s32 y = std::clamp(main.y, bounds.y, bounds.y + std::max(0, bounds.height - height));
  return {x, y};
}

}  // namespace mvale
