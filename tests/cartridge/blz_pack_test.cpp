// The packer's BLZ packing: what it keeps stored so that an in-place unpacking stays behind its
// reading, and what it refuses.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/failure.h"
#include "packer/blz_pack.h"

namespace mvale {
namespace {

u32 le32(const Bytes& b, size_t at) { return mvale::le32(b.data() + at); }

// Unpacks in place, reading the stream from the same buffer it writes.
Bytes unpack_in_place(const Bytes& packed) {
  const size_t length = packed.size();
  Bytes b = packed;
  b.resize(length + le32(packed, length - 4));
  const u32 footer = le32(packed, length - 8);
  const size_t stored = length - (footer & 0xFFFFFF);
  size_t r = length - (footer >> 24), w = b.size();
  while (r > stored) {
    const u8 flags = b[--r];
    for (int bit = 7; bit >= 0 && r > stored; --bit) {
      if (flags >> bit & 1) {
        const u8 hi = b[--r], lo = b[--r];
        const size_t n = size_t{hi} / 16 + 3, d = (size_t{hi} % 16 << 8 | lo) + 3;
        for (size_t i = 0; i < n; ++i, --w) b[w - 1] = b[w - 1 + d];
      } else {
        b[--w] = b[--r];
      }
    }
  }
  EXPECT_EQ(w, stored);
  return b;
}

Bytes noise(size_t n, u32 seed) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<u8>((seed = seed * 1664525u + 1013904223u) >> 24);
  return b;
}

TEST(BlzPack, KeepsTheRequestedPrefixAndRoundTripsInPlace) {
  Bytes image = noise(100, 1);
  image.resize(6000, 0x5A);
  const Bytes packed = blz_pack(image, 100);
  ASSERT_LT(packed.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 100, packed.begin()));
  EXPECT_EQ(unpack_in_place(packed), image);
}

TEST(BlzPack, StoresMoreWhereTheStreamWouldOvertakeItsReading) {
  // Unpacked from the end, the zeros come first and cost little; the noise at the start of the
  // image would then need more stream bytes than it leaves room for.
  Bytes image = noise(300, 2);
  image.resize(8000, 0);
  const Bytes packed = blz_pack(image, 0);
  const size_t stored = packed.size() - (le32(packed, packed.size() - 8) & 0xFFFFFF);
  EXPECT_GT(stored, 0u);
  EXPECT_EQ(stored % 4, 0u);
  EXPECT_EQ(unpack_in_place(packed), image);
}

TEST(BlzPack, RefusesWhatDoesNotShrink) {
  EXPECT_THROW(blz_pack(noise(2000, 3), 0), Failure);
  EXPECT_THROW(blz_pack(Bytes(16, 0), 17), Failure);
}

}  // namespace
}  // namespace mvale
