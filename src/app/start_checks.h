#pragma once
// What the App's start refuses and overrides before anything opens: the pure part of
// the start-up, over the parsed command line and the loaded settings.
#include <deque>
#include <set>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/settings.h"
#include "common/types.h"
#include "system/input_script.h"

namespace mvale {

// Refuses the options that cannot work together or lie out of range, then applies
// the ones given to `settings` (the run's copy of the file's settings).
void apply_command_line(const Options& options, Settings& settings);

// What the settings file gets: the run's settings with every value an option of this run
// set put back to the file's, so that an option never outlives its run.
Settings settings_to_save(const Options& options, const Settings& current, const Settings& file);

// `--press-keys` as FRAME:KEY items, frames above 0 and never going back.
struct PressKeys {
  std::deque<u64> frames;
  std::deque<std::string> keys;
};
PressKeys parse_press_keys(std::string_view text);

// The `--inject` script's text (named by the option's text): keyboard and pointer events only.
InputScript parse_inject_script(std::string_view text, const std::string& source);

// A frame list option; empty text gives an empty set.
std::set<u64> frame_list_option(const char* option, const std::string& text);

// The render scale of the 3D image for a ring whose largest scale is `max_scale`.
u32 start_render_scale(const Options& options, const Settings& settings, bool script_mode, u32 max_scale);

}  // namespace mvale
