/*
 * Fits the DS screens into a window and maps points both ways. arrange sets them out unrotated in
 * DS pixels; compute_screen_layout finds the scale at which the rotated whole fits, centres it,
 * and has place turn each screen into an origin and two axis vectors in window pixels.
 * screen_to_window applies those vectors and project reverses them, so mapping a point needs just
 * the placement. Nothing is kept between calls.
 */
#include "app/screen_layout.h"

#include <algorithm>
#include <cmath>

namespace mvale {
namespace {

constexpr float kScreenWidth = 256;
constexpr float kScreenHeight = 192;

// One screen of the arrangement: its content offset and its own size factor.
struct Arranged {
  bool shown = false;
  float x0 = 0;
  float y0 = 0;
  float factor = 1;
};

// Width and height span both screens and the gap, before rotation. The defaults are the size of
// one screen, which the single and separate layouts keep.
struct Arrangement {
  Arranged top;
  Arranged bottom;
  s32 width = 256;
  s32 height = 192;
};

Arrangement arrange(const LayoutSettings& layout, s32 window) {
  // A negative gap counts as none, so the screens cannot overlap.
  const s32 g = std::max(layout.gap, 0);
  const float gf = static_cast<float>(g);
  Arrangement a;
  switch (layout.kind) {
    case kLayoutVertical:
      a.top = {true, 0, 0, 1};
      a.bottom = {true, 0, kScreenHeight + gf, 1};
      a.height = 384 + g;
      break;
    case kLayoutHorizontal: {
      const Arranged left{true, 0, 0, 1};
      const Arranged right{true, kScreenWidth + gf, 0, 1};
      a.top = layout.horizontal_top_right ? right : left;
      a.bottom = layout.horizontal_top_right ? left : right;
      a.width = 512 + g;
      break;
    }
    case kLayoutFocus: {
      // The small screen is drawn at half size, 128 x 96, which makes the width 256 + gap + 128:
      // 392 for a gap of 8.
      const Arranged large{true, 0, 0, 1};
      const Arranged small{true, kScreenWidth + gf, 0, 0.5f};
      a.top = layout.focus_top ? large : small;
      a.bottom = layout.focus_top ? small : large;
      a.width = 384 + g;
      break;
    }
    case kLayoutSingle: (layout.single_top ? a.top : a.bottom) = {true, 0, 0, 1}; break;
    case kLayoutSeparate: (window == 0 ? a.top : a.bottom) = {true, 0, 0, 1}; break;
    // An unknown kind shows neither screen but still has a size, so the divisions by it stay
    // valid.
    default: break;
  }
  return a;
}

// Rotation counts clockwise quarter turns, and the origin is where the screen's own (0, 0) corner
// lands. With one turn, scale 1, no offset and the vertical layout without a gap, h is 384: the
// top screen starts at (384, 0) and the bottom one at (192, 0), to its left.
ScreenPlacement place(const Arranged& screen, float s, float ox, float oy, float w, float h, s32 rotation) {
  ScreenPlacement p;
  if (!screen.shown) return p;
  // The factor shrinks the screen's pixels but not its offset, which is already in units of the
  // whole arrangement; hence the origins below use `s`.
  const float k = s * screen.factor;
  p.visible = true;
  p.scale = k;
  switch (rotation & 3) {
    case 0:
      p.origin_x = ox + s * screen.x0;
      p.origin_y = oy + s * screen.y0;
      p.x_axis[0] = k;
      p.y_axis[1] = k;
      break;
    case 1:
      p.origin_x = ox + s * (h - screen.y0);
      p.origin_y = oy + s * screen.x0;
      p.x_axis[1] = k;
      p.y_axis[0] = -k;
      break;
    case 2:
      p.origin_x = ox + s * (w - screen.x0);
      p.origin_y = oy + s * (h - screen.y0);
      p.x_axis[0] = -k;
      p.y_axis[1] = -k;
      break;
    default:
      p.origin_x = ox + s * screen.y0;
      p.origin_y = oy + s * (w - screen.x0);
      p.x_axis[1] = -k;
      p.y_axis[0] = k;
      break;
  }
  return p;
}

// The screen point of a window point, by projection onto the screen's axes;
// false when the placement cannot be inverted.
bool project(const ScreenPlacement& p, float wx, float wy, float& sx, float& sy) {
  if (!std::isfinite(wx) || !std::isfinite(wy) || !p.visible) return false;
  const float x_len = p.x_axis[0] * p.x_axis[0] + p.x_axis[1] * p.x_axis[1];
  const float y_len = p.y_axis[0] * p.y_axis[0] + p.y_axis[1] * p.y_axis[1];
  if (x_len <= 0 || y_len <= 0) return false;
  const float dx = wx - p.origin_x;
  const float dy = wy - p.origin_y;
  // The axes are perpendicular, so each coordinate is a dot product over the squared length. At
  // scale 2, unrotated, a dx of 20 gives 20 * 2 / 4 = 10.
  sx = (dx * p.x_axis[0] + dy * p.x_axis[1]) / x_len;
  sy = (dx * p.y_axis[0] + dy * p.y_axis[1]) / y_len;
  return true;
}

}  // namespace

ScreenLayout compute_screen_layout(s32 pixel_width, s32 pixel_height, const LayoutSettings& layout, s32 window) {
  ScreenLayout result;
  result.width = pixel_width;
  result.height = pixel_height;
  const Arrangement a = arrange(layout, window);
  const bool odd = (layout.rotation & 1) != 0;
  const float w = static_cast<float>(a.width);
  const float h = static_cast<float>(a.height);
  const float rotated_w = odd ? h : w;
  const float rotated_h = odd ? w : h;
  const float pw = static_cast<float>(pixel_width);
  const float ph = static_cast<float>(pixel_height);
  // The tighter direction decides. A vertical layout without a gap in 800 x 600 gives min(3.125,
  // 1.5625) = 1.5625; whole-number scaling makes that 1, with the origin at (272, 108).
  float s = std::max(std::min(pw / rotated_w, ph / rotated_h), 0.0f);
  // Below one the scale stays fractional even with whole-number scaling: a small
  // window still shows the screens.
  const bool whole = layout.integer_scale && s >= 1;
  if (whole) s = std::floor(s);
  float ox = 0.5f * (pw - s * rotated_w);
  float oy = 0.5f * (ph - s * rotated_h);
  if (whole) {
    // An odd remainder would centre on half a pixel; flooring keeps the edges of full-size DS
    // pixels on window pixels.
    ox = std::floor(ox);
    oy = std::floor(oy);
  }
  result.scale = s;
  // A window without area has scale 0, and both placements stay as constructed.
  if (!(s > 0)) return result;
  result.top = place(a.top, s, ox, oy, w, h, layout.rotation);
  result.bottom = place(a.bottom, s, ox, oy, w, h, layout.rotation);
  return result;
}

void layout_content_size(const LayoutSettings& layout, s32 window, s32& width, s32& height) {
  const Arrangement a = arrange(layout, window);
  const bool odd = (layout.rotation & 1) != 0;
  // An odd number of quarter turns swaps the sides: 512 x 192 becomes 192 x 512.
  width = odd ? a.height : a.width;
  height = odd ? a.width : a.height;
}

void screen_to_window(const ScreenPlacement& p, float sx, float sy, float& wx, float& wy) {
  wx = p.origin_x + sx * p.x_axis[0] + sy * p.y_axis[0];
  wy = p.origin_y + sx * p.x_axis[1] + sy * p.y_axis[1];
}

// Writes sx and sy only on success, so the caller's values survive a miss.
bool window_to_screen(const ScreenPlacement& p, float wx, float wy, float& sx, float& sy) {
  float x = 0;
  float y = 0;
  if (!project(p, wx, wy, x, y)) return false;
  if (x < 0 || x >= kScreenWidth || y < 0 || y >= kScreenHeight) return false;
  sx = x;
  sy = y;
  return true;
}

void window_to_screen_clamped(const ScreenPlacement& p, float wx, float wy, float& sx, float& sy) {
  float x = 0;
  float y = 0;
  // A point that cannot be projected becomes the top left corner, so the outputs are set on every
  // call.
  if (!project(p, wx, wy, x, y)) x = y = 0;
  // The floats nearest 255.999 and 191.999, so that truncation never reaches 256 or 192.
  sx = std::clamp(x, 0.0f, 255.999f);
  sy = std::clamp(y, 0.0f, 191.999f);
}

// Steps 0, 1, 2, 3, 4 and back to 0; a kind above 4 also gives 0.
u8 next_layout(u8 kind) { return kind < kLayoutSeparate ? static_cast<u8>(kind + 1) : kLayoutVertical; }

const char* layout_name(u8 kind) {
  static constexpr const char* kNames[] = {"vertical", "horizontal", "focus", "single"};
  return kind < 4 ? kNames[kind] : "separate";
}

const char* filter_name(u8 filter) {
  if (filter == 0) return "nearest";
  if (filter == 1) return "sharp bilinear";
  return "bilinear";
}

}  // namespace mvale
