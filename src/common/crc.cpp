/*
 * Computes both checksums a byte at a time, low bit first, from 256-entry tables built at compile
 * time.
 */
#include "common/crc.h"

#include <array>

namespace mvale {
namespace {

template <typename T, T kPolynomial>
constexpr std::array<T, 256> reflected_table() {
  std::array<T, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    T value = static_cast<T>(i);
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) ? static_cast<T>((value >> 1) ^ kPolynomial) : static_cast<T>(value >> 1);
    table[i] = value;
  }
  return table;
}

constexpr auto kCrc16Table = reflected_table<u16, 0xA001>();
constexpr auto kCrc32Table = reflected_table<u32, 0xEDB88320u>();
// Entry 1 passes through 0xA001, 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301 and 0xC181 to 0xC0C1, one
// value for each bit.
static_assert(kCrc16Table[1] == 0xC0C1);

}  // namespace

u16 crc16(ByteSpan bytes, u16 start) {
  u16 crc = start;
  // Passing an earlier result as `start` continues the same CRC over a further block.
  for (u8 b : bytes) crc = static_cast<u16>((crc >> 8) ^ kCrc16Table[(crc ^ b) & 0xFF]);
  return crc;
}

u32 crc32(ByteSpan bytes) {
  u32 crc = 0xFFFFFFFFu;
  for (u8 b : bytes) crc = (crc >> 8) ^ kCrc32Table[(crc ^ b) & 0xFF];
  return ~crc;
}

}  // namespace mvale
