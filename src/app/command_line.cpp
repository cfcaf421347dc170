#include "app/command_line.h"

#include <cstdlib>
#include <cstring>
#include <format>
#include <string_view>

namespace mvale {

const char kUsageText[] =
    "usage: marrowvale [options]\n"
    "\n"
    "Starts the game in its window. Keys, mouse and gamepad: README.md. The first start needs Install.cmd to have "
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

constexpr int kRefused = 2;

struct Parser {
  int argc;
  char** argv;
  int index;  // the current option
  std::FILE* err;

  // The argument after the current option, taken as it is; false (after the
  // message) when none follows.
  bool option_value(std::string_view name, std::string& value) {
    if (index + 1 >= argc) {
      std::fputs(std::format("{} needs a value\n{}", name, kUsageText).c_str(), err);
      return false;
    }
    value = argv[++index];
    return true;
  }
};

// Options whose value is stored as written and checked where it is used.
struct TextOption {
  const char* name;
  std::string Options::* field;
};

constexpr TextOption kTextOptions[] = {
    {"--layout", &Options::layout},
    {"--filter", &Options::filter},
    {"--save-file", &Options::save_file},
    {"--settings", &Options::settings},
    {"--script", &Options::script},
    {"--frame-hashes", &Options::frame_hashes},
    {"--inject", &Options::inject},
    {"--window-shots", &Options::window_shots},
    {"--shot-dir", &Options::shot_dir},
    {"--screenshot-at", &Options::screenshot_at},
    {"--press-keys", &Options::press_keys},
    {"--screens", &Options::screens},
    {"--cursor-at", &Options::cursor_at},
    {"--rtc", &Options::rtc},
    {"--touch-trace", &Options::touch_trace},
    {"--touch-trace-frames", &Options::touch_trace_frames},
    {"--pacing-trace", &Options::pacing_trace},
};

// Options read through atoi, so text that is no number reads as 0.
struct NumberOption {
  const char* name;
  s32 Options::* field;
};

constexpr NumberOption kNumberOptions[] = {
    {"--rotation", &Options::rotation},
    {"--gap", &Options::gap},
    {"--overlay-page", &Options::overlay_page},
    {"--overlay-hold", &Options::overlay_hold},
};

// Switches: the field and the value the switch gives it.
struct SwitchOption {
  const char* name;
  s32 Options::* number;
  bool Options::* flag;
  s32 value;
};

constexpr SwitchOption kSwitches[] = {
    {"--integer-scale", &Options::integer_scale, nullptr, 1},
    {"--fit", &Options::integer_scale, nullptr, 0},
    {"--vsync", &Options::vsync, nullptr, 1},
    {"--no-vsync", &Options::vsync, nullptr, 0},
    {"--swap", &Options::swap, nullptr, 1},
    {"--exit", nullptr, &Options::exit, 1},
    {"--screenshot-singles", nullptr, &Options::screenshot_singles, 1},
    {"--hidden", nullptr, &Options::hidden, 1},
    {"--no-save-settings", nullptr, &Options::no_save_settings, 1},
    {"--no-audio", nullptr, &Options::no_audio, 1},
    {"--no-mic", nullptr, &Options::no_mic, 1},
    {"--vk-validation", nullptr, &Options::vk_validation, 1},
};

template <typename Option, std::size_t N>
const Option* find_option(const Option (&table)[N], std::string_view arg) {
  for (const Option& o : table) {
    if (arg == o.name) return &o;
  }
  return nullptr;
}

enum class Parsed { no, yes, refused };

// The options of the three tables.
Parsed parse_table_option(Parser& p, std::string_view arg, Options& options) {
  if (const TextOption* o = find_option(kTextOptions, arg))
    return p.option_value(o->name, options.*o->field) ? Parsed::yes : Parsed::refused;
  if (const NumberOption* o = find_option(kNumberOptions, arg)) {
    std::string value;
    if (!p.option_value(o->name, value)) return Parsed::refused;
    options.*o->field = std::atoi(value.c_str());
    return Parsed::yes;
  }
  if (const SwitchOption* o = find_option(kSwitches, arg)) {
    if (o->number) options.*o->number = o->value;
    if (o->flag) options.*o->flag = o->value != 0;
    return Parsed::yes;
  }
  return Parsed::no;
}

// The options with rules of their own, and the unknown ones; false when refused
// (after the message).
bool parse_own_option(Parser& p, std::string_view arg, Options& options) {
  std::string value;
  if (arg == "--size") {
    if (!p.option_value(arg, value)) return false;
    int width = 0;
    int height = 0;
    if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2 || width < 64 || height < 64) {
      std::fputs(std::format("--size wants WIDTHxHEIGHT, not '{}'\n", value).c_str(), p.err);
      return false;
    }
    options.width = width;
    options.height = height;
  } else if (arg == "--scale") {
    if (!p.option_value(arg, value)) return false;
    options.scale = std::atoi(value.c_str());
    if (options.scale < 1 || options.scale > 4) {
      std::fputs("--scale wants 1 to 4\n", p.err);
      return false;
    }
  } else if (arg == "--frames") {
    if (!p.option_value(arg, value)) return false;
    options.frames = std::strtoull(value.c_str(), nullptr, 10);
  } else if (arg == "--mic-diagnostic") {
    // The file is optional: a following option is not taken as its name.
    if (p.index + 1 < p.argc && p.argv[p.index + 1][0] != '-') {
      options.mic_diagnostic = p.argv[++p.index];
    } else {
      options.mic_diagnostic = "data/user/mic-diagnostic.json";
    }
  } else {
    std::fputs(std::format("unknown option {}\n{}", arg, kUsageText).c_str(), p.err);
    return false;
  }
  return true;
}

}  // namespace

int parse_options(int argc, char** argv, Options& options, std::FILE* out, std::FILE* err) {
  Parser p{argc, argv, 1, err};
  for (; p.index < argc; ++p.index) {
    const std::string_view arg = argv[p.index];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsageText, out);
      return 0;
    }
    const Parsed parsed = parse_table_option(p, arg, options);
    if (parsed == Parsed::refused) return kRefused;
    if (parsed == Parsed::no && !parse_own_option(p, arg, options)) return kRefused;
  }
  return -1;
}

}  // namespace mvale
