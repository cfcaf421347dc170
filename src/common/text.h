#pragma once
// Text helpers: UTF-8, ASCII case, byte counts, and numbers read by std::from_chars
// (host/signal_safe.h writes them by std::to_chars without allocating).
#include <string>
#include <string_view>

#include "common/types.h"

namespace mvale {

// Length (1 to 4) of the well-formed UTF-8 sequence at the start of the span, or 0.
int utf8_sequence_length(ByteSpan bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, u32 code_point);

// The part of the span before its first NUL byte (the whole span without one).
ByteSpan trim_at_nul(ByteSpan bytes);

// Copy with A-Z lowered to a-z; every other byte unaltered.
std::string ascii_lower(std::string_view text);

// "1 byte", "1023 bytes", "1.50 KiB", "1.00 MiB", "2.00 GiB".
std::string format_byte_count(u64 count);

// The run of digits of `base` (10 or 16, either case) at the start of `text`:
// its value, its length, and whether the value overflowed 64 bits (value 0 then).
struct DigitRun {
  u64 value = 0;
  std::size_t length = 0;
  bool overflow = false;
};
DigitRun read_digits(std::string_view text, unsigned base);

// Whether `text` is only digits of `base`, at least one, whose value fits `max`.
bool parse_digits(std::string_view text, unsigned base, u64 max, u64& value);

// Decimal, or hexadecimal after "0x"/"0X"; the whole text must be the number.
// With `ok`, a bad text sets it false instead of failing.
u64 parse_number(std::string_view text, bool* ok = nullptr);

}  // namespace mvale
