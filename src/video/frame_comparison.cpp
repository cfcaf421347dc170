// The comparison of two renderer outputs of the same frame input, its one-line text
// and its JSON object.
#include "video/frame_comparison.h"

#include <algorithm>
#include <format>

namespace mvale {
namespace {

// Subtracts the smaller from the larger because the sizes are unsigned: 5 and 8 give 3, where a
// plain a - b would wrap to a huge value.
u32 length_difference(std::size_t a, std::size_t b) { return static_cast<u32>(a > b ? a - b : b - a); }

// Counts positions with unequal values and adds the length difference, so each element missing
// from the shorter vector is one difference. An absent 3D image against a full one counts 49152;
// two empty vectors count 0.
template <class T>
u32 count_differences(const std::vector<T>& a, const std::vector<T>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  u32 count = length_difference(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) count += a[i] != b[i] ? 1 : 0;
  return count;
}

// Sets pixels to one screen's count and grows box, held as left, top, right, bottom, all
// inclusive. The box must come in as -1 values. Pixels past the end of the shorter output are
// counted but reach neither the box nor the list of first pixels, since they have no partner to
// compare.
void compare_screen(const std::vector<u32>& reference, const std::vector<u32>& other, u32 screen, u32& pixels,
                    s32 box[4], FrameDifference& d) {
  if (reference.size() != kScreenPixels || other.size() != kScreenPixels) d.invalid_output_size = true;
  const std::size_t n = std::min(reference.size(), other.size());
  pixels = length_difference(reference.size(), other.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (reference[i] == other[i]) continue;
    ++pixels;
    // The screens are stored row by row, 256 pixels each: index 257 is x 1, y 1.
    const s32 x = static_cast<s32>(i % 256), y = static_cast<s32>(i / 256);
    // A negative left edge means no differing pixel yet, so the first one sets all four edges.
    // Taking the minimum with -1 instead would keep the left and top at -1 for good.
    if (box[0] < 0) {
      box[0] = box[2] = x;
      box[1] = box[3] = y;
    } else {
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
    // Both screens share these eight entries and one counter, so eight differing pixels on the top
    // screen leave no room for the bottom one.
    if (d.first_count < 8)
      d.first_differing_pixels[d.first_count++] = {screen, static_cast<u32>(x), static_cast<u32>(y), reference[i],
                                                   other[i]};
  }
}

// An optional output may be empty, meaning it was not produced; otherwise it must have its full
// size.
template <class T>
bool optional_size_wrong(const std::vector<T>& v, std::size_t full) {
  return !v.empty() && v.size() != full;
}

void write_box(JsonWriter& json, const char* name, const s32 box[4]) {
  // No differing pixel was compared, so the key is left out entirely rather than written with -1
  // values.
  if (box[0] < 0) return;
  json.key(name).begin_array();
  for (u32 i = 0; i < 4; ++i) json.raw(std::to_string(box[i]));
  json.end_array();
}

}  // namespace

// The boxes and the pixel list need no test of their own: they are filled only where a screen's
// pixel count rises. A wrong size counts as a difference even when both outputs share it and every
// pixel matches.
bool FrameDifference::differs() const {
  return pixels_top != 0 || pixels_bottom != 0 || pixels_before_brightness != 0 || vram_bytes_after_capture != 0 ||
         pixels_3d_image != 0 || problem_flags_differ || problem_presence_differs || problem_text_differs ||
         invalid_output_size || sprite_limit_counts_differ;
}

FrameDifference compare_frames(const video::FrameOutput& reference, const video::FrameOutput& other) {
  FrameDifference d;
  // The top screen goes first, which puts its pixels ahead of the bottom's in the list and decides
  // which pixel the description names.
  compare_screen(reference.top, other.top, 0, d.pixels_top, d.bounding_box_top, d);
  compare_screen(reference.bottom, other.bottom, 1, d.pixels_bottom, d.bounding_box_bottom, d);
  if (reference.before_brightness.size() != kScreenPixels || other.before_brightness.size() != kScreenPixels)
    d.invalid_output_size = true;
  d.pixels_before_brightness = count_differences(reference.before_brightness, other.before_brightness);
  if (optional_size_wrong(reference.vram_after_capture, kVramSize) ||
      optional_size_wrong(other.vram_after_capture, kVramSize))
    d.invalid_output_size = true;
  d.vram_bytes_after_capture = count_differences(reference.vram_after_capture, other.vram_after_capture);
  if (optional_size_wrong(reference.image_3d, kScreenPixels) || optional_size_wrong(other.image_3d, kScreenPixels))
    d.invalid_output_size = true;
  d.pixels_3d_image = count_differences(reference.image_3d, other.image_3d);
  d.problem_flags_differ = reference.problem_flags != other.problem_flags;
  // Presence and text exclude each other: when just one side reports problems, only presence is
  // set, and the text flag is left for two non-empty lists that differ.
  d.problem_presence_differs = reference.problems.empty() != other.problems.empty();
  d.problem_text_differs = !d.problem_presence_differs && reference.problems != other.problems;
  d.sprite_limit_counts_differ = reference.sprite_limit_lines[0] != other.sprite_limit_lines[0] ||
                                 reference.sprite_limit_lines[1] != other.sprite_limit_lines[1];
  return d;
}

std::string describe_difference(const FrameDifference& d) {
  std::string text = std::format(
      "{} pixels on the top screen, {} on the bottom screen, {} of the composed screen before brightness, {} of the "
      "3D image, {} VRAM bytes differ",
      d.pixels_top, d.pixels_bottom, d.pixels_before_brightness, d.pixels_3d_image, d.vram_bytes_after_capture);
  if (d.problem_flags_differ) text += "; the problem flags differ";
  if (d.problem_presence_differs) text += "; one reports a problem";
  if (d.problem_text_differs) text += ", different problems reported";
  if (d.invalid_output_size) text += ", invalid output size";
  if (d.sprite_limit_counts_differ) text += "; the sprite limit counts differ";
  // The list can be empty although pixels were counted, for example when one output's screens are
  // empty, so entry 0 is read only after this test.
  if (d.first_count > 0) {
    const DifferingPixel& p = d.first_differing_pixels[0];
    text += std::format("; first: {} screen ({}, {}): the reference has 0x{:08x}, the other 0x{:08x}",
                        p.screen == 0 ? "top" : "bottom", p.x, p.y, p.reference, p.other);
  }
  return text;
}

void write_difference_json(JsonWriter& json, const FrameDifference& d) {
  json.begin_object();
  json.key("differs").boolean(d.differs());
  json.field("pixels_top", d.pixels_top);
  json.field("pixels_bottom", d.pixels_bottom);
  json.field("pixels_before_brightness", d.pixels_before_brightness);
  json.field("pixels_3d_image", d.pixels_3d_image);
  json.field("vram_bytes_after_capture", d.vram_bytes_after_capture);
  json.key("problem_flags_differ").boolean(d.problem_flags_differ);
  json.key("problem_presence_differs").boolean(d.problem_presence_differs);
  json.key("problem_text_differs").boolean(d.problem_text_differs);
  json.key("invalid_output_size").boolean(d.invalid_output_size);
  json.key("sprite_limit_counts_differ").boolean(d.sprite_limit_counts_differ);
  write_box(json, "bounding_box_top", d.bounding_box_top);
  write_box(json, "bounding_box_bottom", d.bounding_box_bottom);
  json.key("first_differing_pixels").begin_array();
  for (u32 i = 0; i < d.first_count; ++i) {
    const DifferingPixel& p = d.first_differing_pixels[i];
    json.begin_object();
    json.field("screen", p.screen == 0 ? "top" : "bottom");
    json.field("x", p.x);
    json.field("y", p.y);
    // Pixels go out as fixed eight-digit hex text with red in the last two digits: opaque red is
    // 0xff0000ff.
    json.field("reference", std::format("0x{:08x}", p.reference).c_str());
    json.field("other", std::format("0x{:08x}", p.other).c_str());
    json.end_object();
  }
  json.end_array();
  json.end_object();
}

// Returns false for equal frames and then leaves description and json untouched, so a caller that
// reuses the strings must not read them after a false result.
bool frames_differ(const video::FrameOutput& reference, const video::FrameOutput& other, std::string& description,
                   std::string& json) {
  const FrameDifference d = compare_frames(reference, other);
  if (!d.differs()) return false;
  description = describe_difference(d);
  JsonWriter writer;
  write_difference_json(writer, d);
  json = writer.text();
  return true;
}

}  // namespace mvale
