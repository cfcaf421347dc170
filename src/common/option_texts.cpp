/*
 * Turns the text of two run options into numbers and reports a bad text through fail. Both readers
 * take their digits through parse_digits, which refuses signs, spaces and empty parts, and neither
 * keeps any state between calls.
 */
#include "common/option_texts.h"

#include "common/failure.h"
#include "common/text.h"

namespace mvale {

s64 rtc_start_seconds(std::string_view text) {
  const bool long_form = text.size() == 19;
  // The size test comes first so that the fixed positions read after it exist. The "20" prefix is
  // what holds the year to 2000-2099.
  if ((text.size() != 10 && !long_form) || !text.starts_with("20") || text[4] != '-' || text[7] != '-' ||
      (long_form && (text[10] != 'T' || text[13] != ':' || text[16] != ':')))
    fail("--rtc wants YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS between 2000 and 2099");
  auto field = [&](std::size_t at, std::size_t length) {
    u64 value = 0;
    if (!parse_digits(text.substr(at, length), 10, 9999, value))
      fail("--rtc wants YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS between 2000 and 2099");
    return static_cast<s64>(value);
  };
  s64 year = field(0, 4), month = field(5, 2), day = field(8, 2);
  s64 hour = long_form ? field(11, 2) : 0, minute = long_form ? field(14, 2) : 0, second = long_form ? field(17, 2) : 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int kDays[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 59)
    fail("--rtc invalid date or time '{}'", text);
  s64 days = 0;
  // Whole years, then whole months, then the days already past: 2000-03-01 gives 0 + 31 + 29 + 0 =
  // 60 days, or 5,184,000 seconds.
  for (s64 y = 2000; y < year; ++y) days += ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365;
  for (s64 mo = 1; mo < month; ++mo) days += kDays[mo - 1];
  days += day - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

std::pair<u64, u64> touch_trace_frame_range(std::string_view text) {
  if (text.empty()) return {1, 1'000'000};
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) fail("--touch-trace-frames wants A-B");
  auto number_of = [](std::string_view part) {
    u64 value = 0;
    if (!parse_digits(part, 10, ~u64{0}, value)) fail("invalid number '{}'", part);
    return value;
  };
  u64 first = number_of(text.substr(0, dash));
  // Only the first dash splits the text, so "1-2-3" leaves "2-3" here and fails as a number.
  u64 last = number_of(text.substr(dash + 1));
  if (last < first) fail("--touch-trace-frames range is reversed");
  return {first, last};
}

}  // namespace mvale
