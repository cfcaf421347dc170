#pragma once
// How far one renderer's output is from the reference's for the same frame input.
#include <string>

#include "common/json_writer.h"
#include "common/types.h"
#include "video/frame_records.h"

namespace mvale {

struct DifferingPixel {
  u32 screen = 0;  // 0 top, 1 bottom
  u32 x = 0;
  u32 y = 0;
  u32 reference = 0;
  u32 other = 0;
};

struct FrameDifference {
  u32 pixels_top = 0;
  u32 pixels_bottom = 0;
  u32 pixels_before_brightness = 0;
  u32 vram_bytes_after_capture = 0;
  u32 pixels_3d_image = 0;
  bool problem_flags_differ = false;
  bool problem_presence_differs = false;
  bool problem_text_differs = false;
  bool invalid_output_size = false;
  bool sprite_limit_counts_differ = false;
  s32 bounding_box_top[4] = {-1, -1, -1, -1};
  s32 bounding_box_bottom[4] = {-1, -1, -1, -1};
  DifferingPixel first_differing_pixels[8];
  u32 first_count = 0;

  bool differs() const;
};

FrameDifference compare_frames(const video::FrameOutput& reference, const video::FrameOutput& other);
std::string describe_difference(const FrameDifference& difference);
void write_difference_json(JsonWriter& json, const FrameDifference& difference);

// The frame road's seam: whether two outputs differ, with the description and the JSON.
bool frames_differ(const video::FrameOutput& reference, const video::FrameOutput& other, std::string& description,
                   std::string& json);

}  // namespace mvale
