#include "packer/blz_pack.h"

#include <algorithm>

#include "common/failure.h"

namespace mvale {
namespace {

constexpr u32 kMinDistance = 3;
constexpr u32 kMaxDistance = 4098;
constexpr u32 kMinLength = 3;
constexpr u32 kMaxLength = 18;
constexpr u32 kChainLimit = 512;

struct Token {
  u32 length;    // 1 for a literal
  u32 distance;  // 0 for a literal
};

// Greedy matching over the data read backwards: the unpacker produces the image from its end,
// so position j of `rev` is byte (size - 1 - j) of the data.
std::vector<Token> tokenize(const Bytes& rev) {
  const u32 n = static_cast<u32>(rev.size());
  std::vector<s32> head(1 << 16, -1);
  std::vector<s32> prev(n, -1);
  auto hash = [&](u32 j) { return static_cast<u32>(rev[j] << 8 ^ rev[j + 1] << 4 ^ rev[j + 2]) & 0xFFFF; };
  std::vector<Token> tokens;
  u32 j = 0;
  auto insert = [&](u32 p) {
    if (p + 2 < n) {
      u32 h = hash(p);
      prev[p] = head[h];
      head[h] = static_cast<s32>(p);
    }
  };
  while (j < n) {
    u32 best_length = 0, best_distance = 0;
    if (j + kMinLength <= n) {
      u32 limit = std::min(kMaxLength, n - j);
      u32 steps = 0;
      for (s32 p = head[hash(j)]; p >= 0 && steps < kChainLimit; p = prev[static_cast<u32>(p)], ++steps) {
        u32 d = j - static_cast<u32>(p);
        if (d > kMaxDistance) break;
        if (d < kMinDistance) continue;
        u32 length = 0;
        while (length < limit && rev[j + length] == rev[j + length - d]) ++length;
        if (length > best_length) {
          best_length = length;
          best_distance = d;
          if (length == limit) break;
        }
      }
    }
    if (best_length >= kMinLength) {
      tokens.push_back({best_length, best_distance});
      for (u32 k = 0; k < best_length; ++k) insert(j + k);
      j += best_length;
    } else {
      tokens.push_back({1, 0});
      insert(j);
      ++j;
    }
  }
  return tokens;
}

// The stream as the unpacker reads it (first byte read first), and whether unpacking it in
// place stays behind the reading: after every token, what is left to write must be at least
// what is left to read.
struct Encoded {
  Bytes stream;
  u32 deficit = 0;
};

Encoded encode(const Bytes& rev, const std::vector<Token>& tokens) {
  Encoded out;
  size_t flag_at = 0;
  u32 bit = 0;
  std::vector<std::pair<u32, u32>> marks;  // (stream bytes, data bytes) after each token
  u32 produced = 0;
  for (const Token& t : tokens) {
    if (bit == 0) {
      flag_at = out.stream.size();
      out.stream.push_back(0);
      bit = 0x80;
    }
    if (t.distance == 0) {
      out.stream.push_back(rev[produced]);
    } else {
      out.stream[flag_at] |= static_cast<u8>(bit);
      u32 d = t.distance - kMinDistance;
      out.stream.push_back(static_cast<u8>((t.length - kMinLength) << 4 | d >> 8));
      out.stream.push_back(static_cast<u8>(d & 0xFF));
    }
    bit >>= 1;
    produced += t.length;
    marks.emplace_back(static_cast<u32>(out.stream.size()), produced);
  }
  const u32 total_in = static_cast<u32>(out.stream.size());
  const u32 total_out = produced;
  for (auto [read, written] : marks) {
    u32 left_in = total_in - read, left_out = total_out - written;
    if (left_out < left_in) out.deficit = std::max(out.deficit, left_in - left_out);
  }
  return out;
}

}  // namespace

Bytes blz_pack(ByteSpan image, u32 prefix) {
  if (prefix > image.size()) fail("BLZ prefix {} lies beyond the {}-byte image", prefix, image.size());
  for (;;) {
    Bytes rev(image.rbegin(), image.rend() - prefix);
    Encoded e = encode(rev, tokenize(rev));
    if (e.deficit != 0) {
      // Keep more of the image stored, so that the reading stays ahead of the writing.
      prefix = std::min<u32>(static_cast<u32>(image.size()), prefix + ((e.deficit + 3) & ~3u));
      continue;
    }
    Bytes out(image.begin(), image.begin() + prefix);
    out.insert(out.end(), e.stream.rbegin(), e.stream.rend());
    u32 pad = (4 - out.size() % 4) % 4;
    out.insert(out.end(), pad, 0xFF);
    const u32 footer = 8 + pad;
    const u32 packed = static_cast<u32>(e.stream.size()) + footer;
    const u32 length = static_cast<u32>(out.size()) + 8;
    if (length >= image.size()) fail("BLZ packing of {} bytes does not make them smaller", image.size());
    const u32 extra = static_cast<u32>(image.size()) - length;
    const u32 words[2] = {footer << 24 | packed, extra};
    for (u32 w : words)
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(w >> (8 * i)));
    return out;
  }
}

}  // namespace mvale
