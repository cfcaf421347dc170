/*
 * Checks the checksum, UTF-8, text formatting and system helpers, then the command line parser.
 * The first tests compare each helper with known results, including empty input and values at the
 * limits. The command line tests run the parsers through usage_text, which turns a UsageError into
 * its message, so accepted and refused input fit in one table of expected strings.
 */
#include <gtest/gtest.h>
#include "common/command_line.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/system_info.h"
#include "common/text.h"

namespace mvale {
namespace {

TEST(Crc, CheckValues) {
  // The digits 1 to 9 are the customary check input for CRCs. The second argument of crc16 is the
  // starting value, which empty input returns unchanged.
  EXPECT_EQ(crc16(bytes_of("123456789"), 0xFFFF), 0x4B37);
  EXPECT_EQ(crc16(bytes_of("123456789"), 0), 0xBB3D);
  EXPECT_EQ(crc16({}, 0x1234), 0x1234);
  EXPECT_EQ(crc32(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
}

TEST(Utf8, SequenceLengths) {
  struct Case {
    std::vector<u8> bytes;
    int length;
  };
  // The length is that of the sequence at the front of the bytes, and 0 means that no valid one
  // starts there. E0 A0 80 is U+0800, the lowest code point that needs three bytes, while E0 80 80
  // would encode a smaller one.
  const Case cases[] = {
      {{0x41}, 1},
      {{0xE0, 0xA0, 0x80}, 3},
      {{0xF0, 0x9F, 0x98, 0x80}, 4},
      {{0xC3, 0xA9}, 2},
      {{0xE0, 0x80, 0x80}, 0},        // overlong
      {{0xED, 0xA0, 0x80}, 0},        // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, 0},  // above U+10FFFF
      {{0xC0, 0xAF}, 0},              // overlong two-byte lead
      {{0x80}, 0},                    // lone continuation
      {{0xC3}, 0},                    // truncated
      {{0xE2, 0x82, 0x41}, 0},        // bad continuation
      {{0xF5, 0x80, 0x80, 0x80}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_sequence_length(c.bytes), c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(Text, ByteCounts) {
  EXPECT_EQ(format_byte_count(0), "0 bytes");
  EXPECT_EQ(format_byte_count(1), "1 byte");
  EXPECT_EQ(format_byte_count(1023), "1023 bytes");
  EXPECT_EQ(format_byte_count(1536), "1.50 KiB");
  // The unit is chosen before rounding: 1048575 is still below one MiB, and 1048575 / 1024 =
  // 1023.999 rounds up to 1024.00 in KiB.
  EXPECT_EQ(format_byte_count(1048575), "1024.00 KiB");
  EXPECT_EQ(format_byte_count(0x100000), "1.00 MiB");
  EXPECT_EQ(format_byte_count(0x40000000), "1.00 GiB");
}

TEST(Text, TrimAndLower) {
  const u8 plain[] = {1, 2, 3};
  EXPECT_EQ(trim_at_nul(plain).size(), 3u);
  const u8 leading[] = {0, 2, 3};
  EXPECT_TRUE(trim_at_nul(leading).empty());
  // The cut is at the first NUL, so the 'c' after it is lost too.
  const u8 middle[] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(trim_at_nul(middle).size(), 2u);
  // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII and must stay as they are, like the
  // byte above 0x7F.
  EXPECT_EQ(ascii_lower("AbZ[\\]\xC4@"), "abz[\\]\xC4@");
}

TEST(SystemInfo, ClockAndCounters) {
  const s64 a = host_now_ns();
  const s64 b = host_now_ns();
  EXPECT_LE(a, b);
  EXPECT_GT(process_private_bytes(), 0u);
  // The two counters come from separate calls, so the comparison leaves a wide margin of one half.
  EXPECT_GE(process_peak_pagefile_bytes(), process_private_bytes() / 2);
  const std::string stamp = capture_timestamp();
  // The stamp has eight characters, an underscore and six more.
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp[8], '_');
}

}  // namespace
}  // namespace mvale

namespace mvale {
namespace {

TEST(CommandLineOptions, FlagsTakeNoValueAndOptionsNeedOne) {
  const std::vector<std::string_view> args = {"--frames", "5", "--reference", "--png-folder", "shots"};
  // The first list names the options that take a value, the second the flags that take none. A
  // flag that was given reads as "1" and one that was not as an empty string.
  const OptionValues options = parse_option_values(args, {"--frames", "--png-folder"}, {"--reference", "--render"});
  EXPECT_EQ(options.get("--reference"), "1");
  EXPECT_EQ(options.get("--render"), "");
  EXPECT_EQ(options.number("--frames", 0), 5u);
  EXPECT_EQ(options.get("--png-folder"), "shots");
  EXPECT_THROW(parse_option_values({"--reference", "--reference"}, {}, {"--reference"}), UsageError);
  EXPECT_THROW(parse_option_values({"--frames"}, {"--frames"}, {"--reference"}), UsageError);
}

// What `f` returns, or the text of the usage error it throws.
std::string usage_text(const std::function<std::string()>& f) {
  // Another exception type is not caught here and fails the calling test.
  try {
    return f();
  } catch (const UsageError& e) {
    return e.what();
  }
}

TEST(CommandLineOptions, TheRefusalsSayWhy) {
  // An empty value counts as a missing one, and "--frames=5" is not split at the equals sign but
  // looked up as a whole name. Giving a name twice is an error for flags and options alike.
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"--frames"}, "--frames needs a value"},
      {{"--frames", ""}, "--frames needs a value"},
      {{"--frames=5"}, "unknown option --frames=5"},
      {{"--frames", "5", "6"}, "unknown option 6"},
      {{"--frames", "5", "--frames", "6"}, "--frames is given twice"},
      {{"--reference", "--reference"}, "--reference is given twice"},
      {{"--frames", "--reference"}, "accepted"},  // a value is taken as it stands
  };
  for (const auto& [args, text] : cases)
    EXPECT_EQ(usage_text([&] {
                // The fixed text is returned only if parsing did not throw.
                parse_option_values(args, {"--frames"}, {"--reference"});
                return "accepted";
              }),
              text)
        << args[0];
}

TEST(CommandLineOptions, NumbersAreWholeTexts) {
  // The text must be a number from its first to its last character, with no sign or space. The
  // message quotes it whole, including the 0x prefix.
  const std::pair<std::string_view, std::string> cases[] = {
      {"12", "12"},
      {"0x1F", "31"},
      {"18446744073709551615", "18446744073709551615"},
      {"12x", "--n needs a number, not 12x"},
      {"-1", "--n needs a number, not -1"},
      {"+1", "--n needs a number, not +1"},
      {" 1", "--n needs a number, not  1"},
      {"0x", "--n needs a number, not 0x"},
      {"", "--n needs a number, not "},
      {"18446744073709551616", "--n needs a number, not 18446744073709551616"},
  };
  for (const auto& [text, result] : cases) {
    EXPECT_EQ(usage_text([&] { return std::to_string(option_number("--n", text)); }), result) << text;
  }
  // The third argument is the highest value allowed: 100 passes and 101 is refused with a message
  // of its own.
  EXPECT_EQ(usage_text([] { return std::to_string(option_number("--n", "101", 100)); }), "--n is too large");
  EXPECT_EQ(option_number("--n", "100", 100), 100u);
}

TEST(CommandLineOptions, TheReaderTakesValuesUnseenAndOptionalValuesOnlyWhenNoOptionFollows) {
  // The calls consume the list from left to right, so their order matters. value() takes "--b"
  // although it looks like an option, while optional_value() leaves "--d" in place for the next
  // option() call.
  ArgumentReader reader({"--a", "--b", "--c", "file", "--c", "--d", "--c"});
  EXPECT_EQ(reader.option(), "--a");
  EXPECT_EQ(reader.value("--a"), "--b");
  EXPECT_EQ(reader.option(), "--c");
  EXPECT_EQ(reader.optional_value(), "file");
  EXPECT_EQ(reader.option(), "--c");
  EXPECT_EQ(reader.optional_value(), "");
  EXPECT_EQ(reader.option(), "--d");
  EXPECT_EQ(reader.option(), "--c");
  EXPECT_TRUE(reader.done());
  // At the end of the list an optional value is empty, but a required one throws.
  EXPECT_EQ(reader.optional_value(), "");
  EXPECT_EQ(usage_text([&] { return std::string(reader.value("--c")); }), "--c needs a value");
}

}  // namespace
}  // namespace mvale
