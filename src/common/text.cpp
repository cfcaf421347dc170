/*
 * Checks and writes UTF-8, and reads and formats numbers as text. The number readers stack up:
 * read_digits wraps std::from_chars and reports what it found, while parse_digits and parse_number
 * add the demand that the whole text is digits. None of the functions keeps state.
 */
#include "common/text.h"

#include <charconv>
#include <format>
#include <system_error>

#include "common/failure.h"

namespace mvale {

int utf8_sequence_length(ByteSpan bytes) {
  if (bytes.empty()) return 0;
  const u8 b0 = bytes[0];
  if (b0 < 0x80) return 1;
  // 0x80-0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
  // upwards would pass U+10FFFF.
  if (b0 < 0xC2 || b0 >= 0xF5) return 0;
  const int length = b0 <= 0xDF ? 2 : b0 <= 0xEF ? 3 : 4;
  if (bytes.size() < static_cast<std::size_t>(length)) return 0;
  for (std::size_t i = 1; i < static_cast<std::size_t>(length); ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  }
  // The general range of continuation bytes has been checked; four lead bytes narrow it further
  // for the second byte.
  const u8 b1 = bytes[1];
  if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong three-byte form
  if (b0 == 0xED && b1 >= 0xA0) return 0;  // UTF-16 surrogates
  if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong four-byte form
  if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
  return length;
}

// Each continuation byte carries six bits, the lead byte the rest: U+20AC becomes E2 82 AC. The
// value is not checked here, so a surrogate would be encoded as it stands.
void append_utf8(std::string& out, u32 cp) {
  if (cp <= 0x7F) {
    out += static_cast<char>(cp);
  } else if (cp <= 0x7FF) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

ByteSpan trim_at_nul(ByteSpan bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) return bytes.first(i);
  }
  return bytes;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string format_byte_count(u64 count) {
  // The unit follows from the count before rounding: 1023 stays in bytes and 1536 becomes "1.50
  // KiB".
  if (count < 1024) return std::format("{} {}", count, count == 1 ? "byte" : "bytes");
  if (count < 0x100000) return std::format("{:.2f} KiB", static_cast<double>(count) / 1024.0);
  if (count < 0x40000000) return std::format("{:.2f} MiB", static_cast<double>(count) / 1048576.0);
  return std::format("{:.2f} GiB", static_cast<double>(count) / 1073741824.0);
}

DigitRun read_digits(std::string_view text, unsigned base) {
  DigitRun run;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto [stop, error] = std::from_chars(begin, end, run.value, static_cast<int>(base));
  // No digit at the start: the run keeps length 0 and value 0, without the overflow mark.
  if (error == std::errc::invalid_argument) return run;
  // On overflow from_chars still moves past all the digits, so the length covers the whole run in
  // that case too.
  run.length = static_cast<std::size_t>(stop - begin);
  if (error == std::errc::result_out_of_range) {
    run.overflow = true;
    run.value = 0;
  }
  return run;
}

bool parse_digits(std::string_view text, unsigned base, u64 max, u64& value) {
  const DigitRun run = read_digits(text, base);
  // The caller's value is written only on success, so a default set beforehand survives a bad
  // text.
  if (text.empty() || run.length != text.size() || run.overflow || run.value > max) return false;
  value = run.value;
  return true;
}

u64 parse_number(std::string_view text, bool* ok) {
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // from_chars takes no "0x" prefix, so it is cut off first; "0x" alone leaves an empty text,
    // which is invalid.
    text.remove_prefix(2);
    base = 16;
  }
  const DigitRun run = read_digits(text, base);
  // A foreign character leaves the value of the leading digits; an overflow leaves 0.
  const bool valid = !text.empty() && run.length == text.size() && !run.overflow;
  const u64 value = run.value;
  if (ok) {
    *ok = valid;
    return value;
  }
  if (!valid) fail("invalid number '{}'", text);
  return value;
}

}  // namespace mvale
