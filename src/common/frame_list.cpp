/*
 * Expands the text of a frame list option into a sorted set of frame numbers. Each comma-separated
 * item is cut into first, last and step, checked, charged to a budget shared by the whole list,
 * and then inserted. An empty text gives an empty set, and a bad item throws with the option's
 * name.
 */
#include "common/frame_list.h"

#include <string_view>

#include "common/failure.h"
#include "common/tsv.h"

namespace mvale {
namespace {

// A frame number: decimal or 0x hexadecimal, digits only, above 0.
bool frame_number(std::string_view text, u64& value) {
  bool ok = false;
  value = parse_number(text, &ok);
  return ok && value != 0;
}

}  // namespace

std::set<u64> parse_frame_list(const char* option, const std::string& value) {
  std::set<u64> frames;
  u64 budget = kFrameListBudget;
  const std::string_view list(value);
  if (list.empty()) return frames;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = list.find(',', at);
    const bool last_item = comma == std::string_view::npos;
    if (last_item) comma = list.size();
    const std::string_view item = list.substr(at, comma - at);
    // This also catches a comma at the end: after "5," the next item starts at the end of the list
    // and is empty.
    if (item.empty()) fail("{}: empty frame list item", option);

    const std::size_t dash = item.find('-');
    std::string_view first = item.substr(0, dash);
    std::string_view last, step;
    bool has_last = false, has_step = false;
    if (dash != std::string_view::npos) {
      std::string_view rest = item.substr(dash + 1);
      const std::size_t slash = rest.find('/');
      has_last = true;
      last = rest.substr(0, slash);
      if (slash != std::string_view::npos) {
        has_step = true;
        step = rest.substr(slash + 1);
      }
    }
    u64 first_frame = 0, last_frame = 0, step_frames = 1;
    if (!frame_number(first, first_frame) || (has_last && !frame_number(last, last_frame)) ||
        (has_step && !frame_number(step, step_frames))) {
      fail("{}: invalid frame list item '{}'", option, item);
    }
    if (!has_last) last_frame = first_frame;
    // The order test comes first so that the subtraction cannot wrap. Dividing before adding one
    // keeps the count from overflowing, and once the budget is 0 every further item is refused.
    if (last_frame < first_frame || (last_frame - first_frame) / step_frames >= budget) {
      fail("{}: reversed or oversized frame range '{}'", option, item);
    }
    // "1-10/4" costs 9 / 4 + 1 = 3 for frames 1, 5 and 9. Repeated frames are charged again though
    // the set keeps one.
    budget -= (last_frame - first_frame) / step_frames + 1;
    for (u64 frame = first_frame;; frame += step_frames) {
      frames.insert(frame);
      if (last_frame - frame < step_frames) break;  // the next step would pass LAST (or wrap)
    }
    if (last_item) return frames;
    at = comma + 1;
  }
}

}  // namespace mvale
