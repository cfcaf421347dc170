/*
 * Formats the frame hashes and the VBlank lateness as tab-separated text held in memory, one row
 * per entry in the order given; empty input leaves just the header line.
 */
#include "app/frame_hashes.h"

#include <format>
#include <iterator>

#include "system/frame_road.h"

namespace mvale {

std::string frame_hash_table(std::span<const FrameHash> hashes) {
  std::string text = kFrameHashHeader;
  for (const FrameHash& h : hashes)
    std::format_to(std::back_inserter(text), "{}\t{:016x}\t{:016x}\n", h.frame, h.top, h.bottom);
  return text;
}

std::string pacing_trace_table(std::span<const float> lateness_us) {
  std::string text = "vblank\tlate_us\n";
  for (std::size_t i = 0; i < lateness_us.size(); ++i)
    std::format_to(std::back_inserter(text), "{}\t{:.1f}\n", i + 1, lateness_us[i]);
  return text;
}

}  // namespace mvale
