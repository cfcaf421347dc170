/*
 * Runs parse_options on whole argument lists and checks its return code, the Options it fills and
 * what it prints to each of two streams. A code of -1 means that the program should go on, 0 that
 * help was printed, and 2 that an argument was refused. The parse helper builds an argv as main
 * would get it and gives the parser temporary files, which drain reads back as strings.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace mvale {
namespace {

struct Parsed {
  int code = 0;
  // Starts from the defaults, so a field that no argument touched still shows its "not given"
  // value.
  Options options;
  std::string out;
  std::string err;
};

std::string drain(std::FILE* file) {
  std::string text;
  // The parser leaves the position at the end of what it wrote. C also requires a repositioning
  // between writing to a stream and reading from it.
  std::rewind(file);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  // The file passes to this function: closing it also deletes the temporary file, so it can be
  // drained once.
  std::fclose(file);
  return text;
}

// Takes the arguments by value, because it puts the program's name in front and the parser wants
// pointers to writable characters.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "marrowvale");
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not grow or change until the parse is
  // over.
  for (std::string& a : args) argv.push_back(a.data());
  // Ends argv with a null as main's is, but the count leaves it out: "--gap" alone gives a count
  // of 2 and three pointers.
  argv.push_back(nullptr);
  Parsed p;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  p.code = parse_options(static_cast<int>(args.size()), argv.data(), p.options, out, err);
  p.out = drain(out);
  p.err = drain(err);
  return p;
}

// The arguments of a command line without quoting: split at each blank.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    // Without the limit, the last word would set end to npos, end + 1 would wrap to 0 and the loop
    // would start over for ever. For "--gap 5" the ends are 5 and 7, and at = 8 stops the loop.
    // Two blanks in a row would give an empty argument.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(CommandLine, HelpPrintsTheUsage) {
  for (const char* help : {"-h", "--help"}) {
    // Help ends the parse at once: the valid option before it does no harm, and the unknown one
    // after it is never reached, or the code would be 2.
    const Parsed p = parse({"--layout", "focus", help, "--bogus"});
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.out, kUsageText);
    EXPECT_EQ(p.err, "");
  }
  const std::string usage = kUsageText;
  EXPECT_EQ(usage.substr(0, 29), "usage: marrowvale [options]\n\n");
  EXPECT_EQ(usage.back(), '\n');
  // The option is accepted, as a later test shows, but the usage does not list it.
  EXPECT_EQ(usage.find("--pacing-trace"), std::string::npos);
  // The Linux form of the installer.
  EXPECT_NE(usage.find("The first start needs HarborSetup to have unpacked the game."), std::string::npos);
  EXPECT_EQ(usage.find("Install.cmd"), std::string::npos);
  // Pins the number of lines, so adding or removing a line of the usage means changing this count
  // too.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 27);
}

// There are two sorts of refusal. An unknown option or a missing value prints its sentence and
// then the usage, while a value that is present but bad prints its sentence alone.
TEST(CommandLine, Refusals) {
  const std::string usage = kUsageText;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Many cases sit just past a limit. 18446744073709551616 is 2^64, one more than --frames can
  // hold, and 2147483648 is 2^31, one more than an int. For --gap, -5 is a number out of range,
  // but for --frames, -1 is no number at all. In "--frames 10 20" the 10 is taken as the value,
  // which leaves 20 to be read as an option. The year 2023 has no 29 February.
  const Case cases[] = {
      {{"-help"}, "unknown option -help\n" + usage},
      {{"--layout=focus"}, "unknown option --layout=focus\n" + usage},
      {{"--frames", "10", "20"}, "unknown option 20\n" + usage},
      {{"--gap"}, "--gap needs a value\n" + usage},
      {{"--hidden", "--script"}, "--script needs a value\n" + usage},
      {{"--size"}, "--size needs a value\n" + usage},
      {{"--scale"}, "--scale needs a value\n" + usage},
      {{"--scale", "0"}, "--scale wants 1 to 4\n"},
      {{"--scale", "5"}, "--scale wants 1 to 4\n"},
      {{"--scale", "two"}, "--scale needs a number, not two\n"},
      {{"--scale", "2x"}, "--scale needs a number, not 2x\n"},
      {{"--scale", "99999999999999999999"}, "--scale needs a number, not 99999999999999999999\n"},
      {{"--frames", "12x"}, "--frames needs a number, not 12x\n"},
      {{"--frames", ""}, "--frames needs a number, not \n"},
      {{"--frames", "18446744073709551616"}, "--frames needs a number, not 18446744073709551616\n"},
      {{"--gap", "x"}, "--gap needs a number, not x\n"},
      {{"--rotation", "1.5"}, "--rotation needs a number, not 1.5\n"},
      {{"--overlay-page", " 3"}, "--overlay-page needs a number, not  3\n"},
      {{"--overlay-hold", "2147483648"}, "--overlay-hold is too large\n"},
      // Each value is checked as it is read, with the option's sentence.
      {{"--rotation", "99"}, "expected a gap of 0 to 128 and a rotation of 0 to 3\n"},
      {{"--rotation", "4"}, "expected a gap of 0 to 128 and a rotation of 0 to 3\n"},
      {{"--rotation", "-1"}, "expected a gap of 0 to 128 and a rotation of 0 to 3\n"},
      {{"--gap", "-5"}, "expected a gap of 0 to 128 and a rotation of 0 to 3\n"},
      {{"--gap", "129"}, "expected a gap of 0 to 128 and a rotation of 0 to 3\n"},
      {{"--gap", "-x"}, "--gap needs a number, not -x\n"},
      {{"--scale", "-1"}, "--scale wants 1 to 4\n"},
      {{"--layout", "bogus"}, "--layout 'bogus': vertical, horizontal, focus, single or separate\n"},
      {{"--layout", "Vertical"}, "--layout 'Vertical': vertical, horizontal, focus, single or separate\n"},
      {{"--filter", "bogus"}, "--filter 'bogus': nearest, sharp or bilinear\n"},
      {{"--filter", "sharp bilinear"}, "--filter 'sharp bilinear': nearest, sharp or bilinear\n"},
      {{"--rtc", "1999-12-31"}, "--rtc wants YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS between 2000 and 2099\n"},
      {{"--rtc", "2100-01-01"}, "--rtc wants YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS between 2000 and 2099\n"},
      {{"--rtc", "2023-02-29"}, "--rtc invalid date or time '2023-02-29'\n"},
      {{"--rtc", "2024-01-01T24:00:00"}, "--rtc invalid date or time '2024-01-01T24:00:00'\n"},
      {{"--overlay-page", "-1"}, "--overlay-page needs a number, not -1\n"},
      {{"--frames", "-1"}, "--frames needs a number, not -1\n"},
      {{"--size", "32768x480"}, "window dimensions exceed 32767\n"},
      {{"--touch-trace-frames", "5"}, "--touch-trace-frames wants A-B\n"},
      {{"--touch-trace-frames", "9-5"}, "--touch-trace-frames range is reversed\n"},
      {{"--window-shots", "1,,2"}, "--window-shots: empty frame list item\n"},
      {{"--screens", "x"}, "--screens: invalid frame list item 'x'\n"},
      // The first refusal ends the parse: a later help is not reached.
      {{"--frames", "1e3", "--help"}, "--frames needs a number, not 1e3\n"},
      {{"--size", "63x480"}, "--size wants WIDTHxHEIGHT, not '63x480'\n"},
      {{"--size", "63x100"}, "--size wants WIDTHxHEIGHT, not '63x100'\n"},
      {{"--size", "640"}, "--size wants WIDTHxHEIGHT, not '640'\n"},
      {{"--size", "640x63"}, "--size wants WIDTHxHEIGHT, not '640x63'\n"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    // The option's name tells failing cases apart in the output, so each case needs at least one
    // argument.
    EXPECT_EQ(p.code, 2) << c.args[0];
    EXPECT_EQ(p.err, c.err) << c.args[0];
    EXPECT_EQ(p.out, "");
  }
}

TEST(CommandLine, ValuesAndSwitches) {
  // One long line gives nearly every option at once, several at the edge of their range, to show
  // that they do not disturb each other.
  Parsed p =
      parse(words("--layout focus --layout single --rotation 3 --filter sharp --gap 0x10 --rtc 2024-02-29T23:59:59 "
                  "--touch-trace-frames 5-5 --screens 1,5-7 --size 64x64 --scale 4 --frames 18446744073709551615 --fit "
                  "--no-vsync --swap --script --frames --mic-diagnostic out.json --overlay-page 8 --overlay-hold 1500 "
                  "--pacing-trace pace.tsv --hidden --exit --no-mic --cursor-at 10,20"));
  EXPECT_EQ(p.code, -1) << p.err;
  const Options& o = p.options;
  // The layout was given twice, and the later value wins.
  EXPECT_EQ(o.layout, "single");
  EXPECT_EQ(o.rotation, 3);
  EXPECT_EQ(o.filter, "sharp");
  EXPECT_EQ(o.rtc, "2024-02-29T23:59:59");
  // A range with equal ends is a single frame and is accepted, whereas 9-5 is refused as reversed.
  EXPECT_EQ(o.touch_trace_frames, "5-5");
  EXPECT_EQ(o.screens, "1,5-7");
  EXPECT_EQ(o.gap, 16);  // numbers are decimal, or hexadecimal after 0x
  EXPECT_EQ(o.width, 64);
  EXPECT_EQ(o.height, 64);
  EXPECT_EQ(o.scale, 4);
  EXPECT_EQ(o.frames, 18446744073709551615u);  // the later "--frames" went to --script: values are taken unseen
  EXPECT_EQ(o.script, "--frames");
  // The switch --fit stores false here and --integer-scale stores true, so the field has three
  // states with "not given".
  EXPECT_EQ(o.integer_scale, false);
  EXPECT_EQ(o.vsync, false);
  EXPECT_TRUE(o.swap);
  EXPECT_EQ(o.mic_diagnostic, "out.json");
  EXPECT_EQ(o.overlay_page, 8);
  EXPECT_EQ(o.overlay_hold, 1500);
  EXPECT_EQ(o.pacing_trace, "pace.tsv");
  EXPECT_TRUE(o.hidden && o.exit && o.no_mic);
  EXPECT_FALSE(o.no_audio || o.vk_validation || o.screenshot_singles);
  EXPECT_EQ(o.cursor_at, "10,20");

  p = parse({"--frames", "600", "--mic-diagnostic", "--no-mic", "--integer-scale", "--vsync"});
  EXPECT_EQ(p.code, -1);
  EXPECT_EQ(p.options.frames, 600u);
  // The value of --mic-diagnostic may be left out. Unlike --script, it does not swallow a
  // following option: the default path is used and --no-mic still counts as a switch.
  EXPECT_EQ(p.options.mic_diagnostic, "data/user/mic-diagnostic.json");
  EXPECT_TRUE(p.options.no_mic);
  EXPECT_EQ(p.options.integer_scale, true);
  EXPECT_EQ(p.options.vsync, true);
  p = parse({"--mic-diagnostic"});
  // The same default applies when nothing follows at all.
  EXPECT_EQ(p.options.mic_diagnostic, "data/user/mic-diagnostic.json");

  // The ends of each range are accepted.
  p =
      parse(words("--rotation 0 --gap 128 --overlay-page 0 --scale 1 --layout separate --filter bilinear "
                  "--rtc 2099-12-31 --size 32767x32767"));
  EXPECT_EQ(p.code, -1) << p.err;
  EXPECT_EQ(p.options.gap, 128);
  EXPECT_EQ(p.options.overlay_page, 0);
  // A page past the last is taken as it stands: the App opens the last page for it.
  p = parse(words("--overlay-page 12"));
  EXPECT_EQ(p.code, -1) << p.err;
  // The number is kept and not cut down to the last page, while a --scale that is too large is
  // refused.
  EXPECT_EQ(p.options.overlay_page, 12);

  // Nothing given: every "not given" default.
  p = parse({});
  EXPECT_EQ(p.code, -1);
  // Zero is a valid rotation, gap and overlay page, so -1 marks these as not given. A scale starts
  // at 1, which leaves 0 free for the same purpose.
  EXPECT_EQ(p.options.rotation, -1);
  EXPECT_EQ(p.options.gap, -1);
  EXPECT_FALSE(p.options.swap);
  // An empty optional differs from false, which would mean that --fit was given.
  EXPECT_FALSE(p.options.integer_scale.has_value());
  EXPECT_FALSE(p.options.vsync.has_value());
  EXPECT_EQ(p.options.overlay_page, -1);
  EXPECT_EQ(p.options.scale, 0);
}

}  // namespace
}  // namespace mvale
