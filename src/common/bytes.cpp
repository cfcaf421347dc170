/*
 * Checks reads from a byte span before the unchecked little-endian readers touch it; the loads
 * share one check, and span_range repeats it for a run of bytes.
 */
#include "common/bytes.h"

#include "common/failure.h"

namespace mvale {
namespace {

// Offset first, then the bytes remaining from it, so that no sum can wrap.
const u8* checked(ByteSpan bytes, u64 offset, u64 width) {
  // In 8 bytes, a 4-byte read at 6 finds 2 left and fails.
  if (offset > bytes.size() || bytes.size() - offset < width) {
    fail("read of {} bytes at 0x{:x} is outside a {}-byte buffer", width, offset, bytes.size());
  }
  return bytes.data() + offset;
}

}  // namespace

u8 load_u8(ByteSpan bytes, u64 offset) { return *checked(bytes, offset, 1); }
u16 load_u16(ByteSpan bytes, u64 offset) { return le16(checked(bytes, offset, 2)); }
u32 load_u32(ByteSpan bytes, u64 offset) { return le32(checked(bytes, offset, 4)); }
u64 load_u64(ByteSpan bytes, u64 offset) { return le64(checked(bytes, offset, 8)); }

ByteSpan span_range(ByteSpan bytes, u64 offset, u64 count) {
  if (offset > bytes.size() || bytes.size() - offset < count) {
    fail("range 0x{:x}+0x{:x} is outside a {}-byte buffer", offset, count, bytes.size());
  }
  // Neither cast can lose bits, as both values are at most bytes.size(); count 0 at the very end
  // gives an empty span.
  return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

}  // namespace mvale
