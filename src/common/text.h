#pragma once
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

}  // namespace mvale
