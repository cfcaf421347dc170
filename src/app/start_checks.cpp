/*
 * Settles what a run starts with from the parsed command line and the settings, with no state kept
 * between calls. apply_command_line checks the options and writes the given ones into the run's
 * settings; settings_to_save later undoes those same writes field by field. The two are mirror
 * images, so an option that starts to change a setting in the first needs its line in the second,
 * or it would end up in the settings file. The other functions turn option texts into frame, key
 * and script values, refuse malformed text, and choose the render scale.
 */
#include "app/start_checks.h"

#include <algorithm>
#include <stdexcept>

#include "app/screen_layout.h"
#include "common/failure.h"
#include "common/frame_list.h"

namespace mvale {

void apply_command_line(const Options& options, Settings& settings) {
  if (!options.script.empty() && !options.inject.empty())
    fail("--script and --inject are two ways to drive the game: use one");
  // Negative values mark an option as absent and pass.
  if (options.gap > 128 || options.rotation > 3) fail("expected a gap of 0 to 128 and a rotation of 0 to 3");
  if (options.width > 32767 || options.height > 32767) fail("window dimensions exceed 32767");
  LayoutSettings& layout = settings.layout;
  if (!options.layout.empty()) {
    // Searches the kinds from 0 to kLayoutSeparate by name; a kind one past the last means that no
    // name matched.
    u8 kind = 0;
    while (kind <= kLayoutSeparate && options.layout != layout_name(kind)) ++kind;
    if (kind > kLayoutSeparate) fail("--layout '{}': vertical, horizontal, focus, single or separate", options.layout);
    layout.kind = kind;
  }
  // Zero counts as given, because only a negative value means absent: a rotation of 0 overrides a
  // stored 2.
  if (options.rotation >= 0) layout.rotation = options.rotation & 3;
  if (options.gap >= 0) layout.gap = options.gap;
  // Sets the flag of each of the three layouts, so the swap holds whichever kind is chosen.
  // Without the option the stored flags stay as they are.
  if (options.swap) layout.horizontal_top_right = layout.focus_top = layout.single_top = true;
  if (options.integer_scale) layout.integer_scale = *options.integer_scale;
  if (!options.filter.empty()) {
    if (options.filter == "nearest")
      layout.filter = 0;
    else if (options.filter == "sharp")
      layout.filter = 1;
    else if (options.filter == "bilinear")
      layout.filter = 2;
    else
      fail("--filter '{}': nearest, sharp or bilinear", options.filter);
  }
  if (options.vsync) settings.window.vsync = *options.vsync;
  if (options.screenshot_singles) settings.screenshots.singles = true;
  // The width decides for the pair, here and in settings_to_save.
  if (options.width > 0) {
    settings.window.width = options.width;
    settings.window.height = options.height;
  }
}

Settings settings_to_save(const Options& options, const Settings& current, const Settings& file) {
  // Starting from the current settings keeps what changed during the run. With a gap of 8 given
  // and 0 in the file, 0 is saved, while an untouched setting keeps its current value.
  Settings out = current;
  LayoutSettings& layout = out.layout;
  const LayoutSettings& was = file.layout;
  if (!options.layout.empty()) layout.kind = was.kind;
  if (!options.filter.empty()) layout.filter = was.filter;
  if (options.rotation >= 0) layout.rotation = was.rotation;
  if (options.gap >= 0) layout.gap = was.gap;
  if (options.swap) {
    layout.horizontal_top_right = was.horizontal_top_right;
    layout.focus_top = was.focus_top;
    layout.single_top = was.single_top;
  }
  if (options.integer_scale) layout.integer_scale = was.integer_scale;
  if (options.vsync) out.window.vsync = file.window.vsync;
  if (options.screenshot_singles) out.screenshots.singles = file.screenshots.singles;
  if (options.width > 0) {
    out.window.width = file.window.width;
    out.window.height = file.window.height;
  }
  return out;
}

PressKeys parse_press_keys(std::string_view text) {
  PressKeys out;
  if (text.empty()) return out;
  u64 previous = 0;
  // Ends only by the break after the last item, so a trailing comma yields an empty item, which is
  // refused for its missing colon.
  for (std::size_t at = 0;;) {
    std::size_t end = text.find(',', at);
    const std::string_view item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) fail("--press-keys wants FRAME:KEY, not '{}'", item);
    const std::string_view digits = item.substr(0, colon);
    u64 frame = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      // The bound leaves room for one more digit: frame * 10 + 9 cannot pass the largest u64.
      if (c < '0' || c > '9' || frame > (~u64{0} - 9) / 10) {
        ok = false;
        break;
      }
      frame = frame * 10 + static_cast<u64>(c - '0');
    }
    // Equal frames pass, so "5:a,5:b" gives two keys for frame 5, in the order written.
    if (!ok || frame == 0 || frame < previous) fail("--press-keys requires positive frame numbers in order");
    previous = frame;
    out.frames.push_back(frame);
    // Everything after the first colon is the key, further colons included.
    out.keys.emplace_back(item.substr(colon + 1));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

InputScript parse_inject_script(std::string_view text, const std::string& source) {
  InputScript script;
  try {
    script = parse_input_script(text, source);
  } catch (const std::runtime_error& e) {
    throw Failure(e.what());
  }
  if (!script.mic_events.empty())
    fail("--inject supports keyboard and pointer events. Use --script for microphone input.");
  return script;
}

std::set<u64> frame_list_option(const char* option, const std::string& text) {
  if (text.empty()) return {};
  return parse_frame_list(option, text);
}

u32 start_render_scale(const Options& options, const Settings& settings, bool script_mode, u32 max_scale) {
  // An explicit scale wins over script mode and the settings, up to the cap: 8 with a largest
  // scale of 4 gives 4.
  if (options.scale >= 1) return std::min(static_cast<u32>(options.scale), max_scale);
  if (script_mode || settings.enhancements.original) return 1;
  // Must come before the cast below, where a negative scale would become a huge u32 and end up as
  // max_scale.
  if (settings.enhancements.render_scale <= 0) return 1;
  return std::min(static_cast<u32>(settings.enhancements.render_scale), max_scale);
}

}  // namespace mvale
