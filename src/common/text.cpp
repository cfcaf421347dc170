#include "common/text.h"

#include <format>

namespace mvale {

int utf8_sequence_length(ByteSpan bytes) {
  if (bytes.empty()) return 0;
  const u8 b0 = bytes[0];
  if (b0 < 0x80) return 1;
  if (b0 < 0xC2 || b0 >= 0xF5) return 0;
  const int length = b0 <= 0xDF ? 2 : b0 <= 0xEF ? 3 : 4;
  if (bytes.size() < static_cast<std::size_t>(length)) return 0;
  for (int i = 1; i < length; ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  }
  const u8 b1 = bytes[1];
  if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong three-byte form
  if (b0 == 0xED && b1 >= 0xA0) return 0;  // UTF-16 surrogates
  if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong four-byte form
  if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
  return length;
}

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
  if (count < 1024) return std::format("{} {}", count, count == 1 ? "byte" : "bytes");
  if (count < 0x100000) return std::format("{:.2f} KiB", static_cast<double>(count) / 1024.0);
  if (count < 0x40000000) return std::format("{:.2f} MiB", static_cast<double>(count) / 1048576.0);
  return std::format("{:.2f} GiB", static_cast<double>(count) / 1073741824.0);
}

}  // namespace mvale
