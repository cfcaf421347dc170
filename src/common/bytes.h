#pragma once
// Little-endian values in byte buffers, and the bytes of a text.
#include <string_view>

#include "common/types.h"

namespace mvale {

// Unchecked: the caller has made sure the bytes are there.
inline u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 le32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }
inline u64 le64(const u8* p) { return u64{le32(p)} | u64{le32(p + 4)} << 32; }

inline void put_le16(u8* p, u16 value) {
  p[0] = static_cast<u8>(value);
  p[1] = static_cast<u8>(value >> 8);
}
inline void put_le32(u8* p, u32 value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

// Checked: a read that does not lie inside `bytes` fails.
u8 load_u8(ByteSpan bytes, u64 offset);
u16 load_u16(ByteSpan bytes, u64 offset);
u32 load_u32(ByteSpan bytes, u64 offset);
u64 load_u64(ByteSpan bytes, u64 offset);

// The sub-span [offset, offset + count), refused when it is not inside `bytes`.
ByteSpan span_range(ByteSpan bytes, u64 offset, u64 count);

inline ByteSpan bytes_of(std::string_view text) { return {reinterpret_cast<const u8*>(text.data()), text.size()}; }

// A file's tag ("RIFF") written at p, without a NUL.
inline void put_tag(u8* p, std::string_view tag) {
  for (char ch : tag) *p++ = static_cast<u8>(ch);
}

}  // namespace mvale
