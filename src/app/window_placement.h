#pragma once
// Where a new game window opens and how large: the pure part, over display rectangles
// in window points, so that it can be checked without a display.
#include <optional>
#include <utility>

#include "common/types.h"

namespace mvale {

struct PointRect {
  s32 x = 0;
  s32 y = 0;
  s32 width = 0;
  s32 height = 0;
};

// Left and top edges inside, right and bottom outside.
bool holds_point(const PointRect& r, s32 x, s32 y);

// The layout's natural size, doubled when twice of it still leaves room on the usable area.
std::pair<s32, s32> opening_size(s32 content_width, s32 content_height, const PointRect& usable);

// A remembered place on the display whose usable area is `bounds`: none when the point lies
// outside it, else the point pulled in so that a window of the given size fits where it can.
std::optional<std::pair<s32, s32>> fit_remembered_place(s32 x, s32 y, s32 width, s32 height, const PointRect& bounds);

// The touch-screen window beside the main window: right of it, else left of it, with a gap of
// 16, else overlapping it by 32 from its left; top aligned; held to the usable area.
std::pair<s32, s32> place_beside(const PointRect& main, s32 width, s32 height, const PointRect& bounds);

}  // namespace mvale
