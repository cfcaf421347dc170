/*
 * Turns the command line into an Options struct by walking the arguments once, from left to right.
 * Each option name is looked up in a constant table whose row says whether a value follows and
 * holds the function that checks and stores it, so the loop itself handles nothing by name but the
 * help options. A refusal ends the walk with text on the error stream and an exit code, and what
 * was stored before it stays in the struct. Some values are only parsed on trial here and then
 * kept as text.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstdint>
#include <format>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/command_line.h"
#include "common/frame_list.h"
#include "common/option_texts.h"
#include "common/text.h"

namespace mvale {

// The options are listed here by hand, separately from kGameOptions, so a new or renamed option
// has to be entered in both places.
const char kUsageText[] =
    "usage: marrowvale [options]\n"
    "\n"
    "Starts the game in its window. Keys, mouse and gamepad: README.md. The first start needs HarborSetup to have "
    "unpacked the game.\n"
    "\n"
    "options for players:\n"
    "  --layout vertical|horizontal|focus|single|separate   the screens' arrangement for this run (F3 cycles it "
    "while playing)\n"
    "  --rotation 0-3      quarter turns clockwise     --gap n   native pixels between the screens\n"
    "  --filter nearest|sharp|bilinear                 --integer-scale / --fit\n"
    "  --size WxH          the window's size           --vsync / --no-vsync\n"
    "  --save-file file    use this .sav (read and written) instead of data/user/save/marrowvale.sav\n"
    "  --settings file     use another settings file than data/user/settings.json\n"
    "  --scale 1-4         the internal resolution of the 3D image for this run (not saved; script mode is 1 "
    "otherwise)\n"
    "\n"
    "options for tests (they run the game without a player):\n"
    "  --script file       drive the game from an input script, unpaced and deterministic, presenting every frame "
    "(tests/README-input-script.txt)\n"
    "  --frames n          stop after n VBlanks         --exit   end the process when the run is done\n"
    "  --frame-hashes file write a TSV of a hash of both screens of every frame the presenter received (script "
    "mode)\n"
    "  --inject file       paced run; the script's events are fed to the window as keyboard and mouse events\n"
    "  --window-shots list frames whose window pixels are saved as PNGs (script mode)   --shot-dir dir\n"
    "  --screenshot-at list   press F12 when the paced run reaches each of these VBlanks        "
    "--screenshot-singles   F12 also writes each screen alone\n"
    "  --press-keys list   FRAME:KEY,.. hotkeys pressed when the paced run reaches those VBlanks (F3 layout, F5 "
    "swap, F6 rotate, F7 filter, F8 whole-number scaling, F12 screenshot)\n"
    "  --screens list      frames whose two screens are saved as 256x192 PNGs, as the presenter received them "
    "(script mode; `marrowvale-tool compare` reads them)\n"
    "  --cursor-at X,Y     draw the stylus at that screen pixel   --swap   the top screen is the large, shown or "
    "left one\n"
    "  --rtc YYYY-MM-DDTHH:MM:SS   the RTC at power on (script mode)   --hidden   do not show the window   "
    "--no-save-settings   --no-audio   --no-mic   --mic-diagnostic [file]   --vk-validation\n"
    "  --overlay-page N   open the settings overlay (F1) on page N at the start: 0 Display, 1 Touch, 2 Microphone, "
    "3 Audio, 4 Controls, 5 Profile, 6 Saves, 7 Enhancements, 8 Advanced\n"
    "  --overlay-hold MS   close that overlay again after MS milliseconds (the report's \"overlay\" says which "
    "VBlanks it was open between: the game keeps running)\n"
    "  --touch-trace file   a TSV of the touch controller's conversions and EXTKEYIN reads (with "
    "--touch-trace-frames A-B)\n";

namespace {

// The exit code for both kinds of refusal in parse_options. It has to differ from 0, which stands
// for the printed help, and from -1, which means that the run goes on.
constexpr int kRefused = 2;

// What follows an option's name.
enum class Takes : u8 { nothing, value, optional_value };

// One row of the option table. `apply` is a plain function pointer, so a lambda in the table can't
// capture anything and has to reach the result through its `options` parameter.
struct GameOption {
  std::string_view name;
  Takes takes;
  // Stores the value; a Failure (its sentence alone, no usage) when it is refused.
  void (*apply)(Options& options, std::string_view value);
};

// The limit handed to option_number is the largest s32, so the narrowing cast keeps the number as
// it was typed.
s32 whole_number(std::string_view name, std::string_view text) {
  return static_cast<s32>(option_number(name, text, INT32_MAX));
}

// A whole number from `low` to `high`: a number outside (a negative one too) is
// refused with the option's `sentence`, any other text by the rule for numbers.
s32 number_within(std::string_view name, std::string_view text, u64 low, u64 high, const char* sentence) {
  // Only a minus sign followed by a readable number sets the flag: "-5" gets the option's own
  // sentence, while "-abc" falls through to option_number and its rule.
  bool negative = false;
  if (text.starts_with('-')) parse_number(text.substr(1), &negative);
  if (negative) usage_error(sentence);
  const u64 value = option_number(name, text);
  // The range is checked on the full 64 bits, before the cast. Narrowed first, 4294967297 would
  // become 1 and pass as a valid scale.
  if (value < low || value > high) usage_error(sentence);
  return static_cast<s32>(value);
}

// Shared by --rotation and --gap, so a refusal of either names both ranges. The limits that are
// really enforced stand in the two table rows and have to agree with this text.
constexpr const char kGapAndRotation[] = "expected a gap of 0 to 128 and a rotation of 0 to 3";

// Compares whole names and their case: "focus" is found, "Focus" and "foc" are not.
bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

// The accepted names stand twice, in the list that is compared and in the sentence of the refusal.
// The field is written after the check, so a refused name leaves an earlier --layout in place.
void apply_layout(Options& o, std::string_view value) {
  if (!one_of(value, {"vertical", "horizontal", "focus", "single", "separate"}))
    usage_error(std::format("--layout '{}': vertical, horizontal, focus, single or separate", value));
  o.layout = value;
}

void apply_filter(Options& o, std::string_view value) {
  if (!one_of(value, {"nearest", "sharp", "bilinear"}))
    usage_error(std::format("--filter '{}': nearest, sharp or bilinear", value));
  o.filter = value;
}

// Reads "1280x720" as 1280 and 720. A lone "1280" gives one conversion instead of two and is
// refused, as is a side below 64. The two fields are written together at the end, so a refused
// size never leaves one new side beside an old one.
void apply_size(Options& o, std::string_view value) {
  int width = 0;
  int height = 0;
  // sscanf needs a terminated string, which a string_view doesn't promise, hence the temporary
  // copy.
  if (std::sscanf(std::string(value).c_str(), "%dx%d", &width, &height) != 2 || width < 64 || height < 64)
    usage_error(std::format("--size wants WIDTHxHEIGHT, not '{}'", value));
  // A separate test, so that a size that was read correctly but is too large gets a sentence about
  // the limit and not one about the form.
  if (width > 32767 || height > 32767) usage_error("window dimensions exceed 32767");
  o.width = width;
  o.height = height;
}

// The range starts at 1 because 0 in Options::scale means that the option was not given.
void apply_scale(Options& o, std::string_view value) {
  o.scale = number_within("--scale", value, 1, 4, "--scale wants 1 to 4");
}

// Kept as text for the run, which reads them again; refused here with its sentences.
void apply_rtc(Options& o, std::string_view value) {
  (void)rtc_start_seconds(value);
  // Reached only when the trial parse above accepted the text; its result is dropped.
  o.rtc = value;
}

void apply_touch_trace_frames(Options& o, std::string_view value) {
  (void)touch_trace_frame_range(value);
  // The range is checked on its own and not against --touch-trace, so the two options can come in
  // either order.
  o.touch_trace_frames = value;
}

// Checks a list of frames by parsing it and throwing the result away, then hands back the text
// unchanged. `name` goes to the parser so that a refusal can name the option.
std::string frame_list(const char* name, std::string_view value) {
  std::string text(value);
  (void)parse_frame_list(name, text);
  return text;
}

// Each value is checked as it is read; texts are stored as written.
constexpr GameOption kGameOptions[] = {
    {"--layout", Takes::value, &apply_layout},
    {"--rotation", Takes::value,
     [](Options& o, std::string_view v) { o.rotation = number_within("--rotation", v, 0, 3, kGapAndRotation); }},
    {"--gap", Takes::value,
     [](Options& o, std::string_view v) { o.gap = number_within("--gap", v, 0, 128, kGapAndRotation); }},
    {"--filter", Takes::value, &apply_filter},
    {"--integer-scale", Takes::nothing, [](Options& o, std::string_view) { o.integer_scale = true; }},
    {"--fit", Takes::nothing, [](Options& o, std::string_view) { o.integer_scale = false; }},
    {"--size", Takes::value, &apply_size},
    {"--vsync", Takes::nothing, [](Options& o, std::string_view) { o.vsync = true; }},
    {"--no-vsync", Takes::nothing, [](Options& o, std::string_view) { o.vsync = false; }},
    {"--save-file", Takes::value, [](Options& o, std::string_view v) { o.save_file = v; }},
    {"--settings", Takes::value, [](Options& o, std::string_view v) { o.settings = v; }},
    {"--scale", Takes::value, &apply_scale},
    {"--script", Takes::value, [](Options& o, std::string_view v) { o.script = v; }},
    {"--frames", Takes::value, [](Options& o, std::string_view v) { o.frames = option_number("--frames", v); }},
    {"--exit", Takes::nothing, [](Options& o, std::string_view) { o.exit = true; }},
    {"--frame-hashes", Takes::value, [](Options& o, std::string_view v) { o.frame_hashes = v; }},
    {"--inject", Takes::value, [](Options& o, std::string_view v) { o.inject = v; }},
    {"--window-shots", Takes::value,
     [](Options& o, std::string_view v) { o.window_shots = frame_list("--window-shots", v); }},
    {"--shot-dir", Takes::value, [](Options& o, std::string_view v) { o.shot_dir = v; }},
    {"--screenshot-at", Takes::value,
     [](Options& o, std::string_view v) { o.screenshot_at = frame_list("--screenshot-at", v); }},
    {"--screenshot-singles", Takes::nothing, [](Options& o, std::string_view) { o.screenshot_singles = true; }},
    {"--press-keys", Takes::value, [](Options& o, std::string_view v) { o.press_keys = v; }},
    {"--screens", Takes::value, [](Options& o, std::string_view v) { o.screens = frame_list("--screens", v); }},
    {"--cursor-at", Takes::value, [](Options& o, std::string_view v) { o.cursor_at = v; }},
    {"--swap", Takes::nothing, [](Options& o, std::string_view) { o.swap = true; }},
    {"--rtc", Takes::value, &apply_rtc},
    {"--hidden", Takes::nothing, [](Options& o, std::string_view) { o.hidden = true; }},
    {"--no-save-settings", Takes::nothing, [](Options& o, std::string_view) { o.no_save_settings = true; }},
    {"--no-audio", Takes::nothing, [](Options& o, std::string_view) { o.no_audio = true; }},
    {"--no-mic", Takes::nothing, [](Options& o, std::string_view) { o.no_mic = true; }},
    // The file is optional: a following option is not taken as its name.
    {"--mic-diagnostic", Takes::optional_value,
     [](Options& o, std::string_view v) { o.mic_diagnostic = v.empty() ? "data/user/mic-diagnostic.json" : v; }},
    {"--vk-validation", Takes::nothing, [](Options& o, std::string_view) { o.vk_validation = true; }},
    // A page past the last opens the last.
    {"--overlay-page", Takes::value,
     [](Options& o, std::string_view v) { o.overlay_page = whole_number("--overlay-page", v); }},
    {"--overlay-hold", Takes::value,
     [](Options& o, std::string_view v) { o.overlay_hold = whole_number("--overlay-hold", v); }},
    {"--touch-trace", Takes::value, [](Options& o, std::string_view v) { o.touch_trace = v; }},
    {"--touch-trace-frames", Takes::value, &apply_touch_trace_frames},
    {"--pacing-trace", Takes::value, [](Options& o, std::string_view v) { o.pacing_trace = v; }},
};

// Looks for the exact name, row by row. The pointer leads into the constant table and stays valid
// for the whole run; null means that no option has this name.
const GameOption* find_option(std::string_view name) {
  for (const GameOption& o : kGameOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

}  // namespace

// Two steps per option: fetch its row and value from the reader, then let the row's function check
// and store the value. Each step has its own try block because their refusals print differently.
int parse_options(int argc, char** argv, Options& options, std::FILE* out, std::FILE* err) {
  ArgumentReader reader(arguments(argc, argv));
  while (!reader.done()) {
    const std::string_view arg = reader.option();
    // Help ends the walk at once, so whatever follows it is not checked. A bad option standing
    // before it is still refused first.
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsageText, out);
      return 0;
    }
    const GameOption* option = find_option(arg);
    // Stays empty for an option that takes nothing and for an optional value that was left out.
    // The --mic-diagnostic row relies on this to choose its default file.
    std::string_view value;
    try {
      // Has to leave by exception, since the next line reads through the pointer. Raised inside
      // the try block, it gets the usage text like a missing value does.
      if (option == nullptr) unknown_option(arg);
      if (option->takes == Takes::value) value = reader.value(arg);
      if (option->takes == Takes::optional_value) value = reader.optional_value();
    } catch (const UsageError& e) {
      // The command line itself was malformed, so the usage follows the sentence. It is passed as
      // an argument and not as the format, so braces in it would do no harm.
      std::fputs(std::format("{}\n{}", e.what(), kUsageText).c_str(), err);
      return kRefused;
    }
    try {
      // Runs in command-line order and overwrites the field, so "--integer-scale --fit" ends with
      // integer_scale false, which still differs from the absent value of neither being given.
      option->apply(options, value);
    } catch (const Failure& e) {  // the option's own sentence
      std::fputs(std::format("{}\n", e.what()).c_str(), err);
      return kRefused;
    }
  }
  // Also the result for an empty command line, which leaves the fields of `options` as the caller
  // passed them.
  return -1;
}

}  // namespace mvale
