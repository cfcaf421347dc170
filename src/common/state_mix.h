#pragma once
// The state mixing every device uses for its share of the state hashes: 64-bit,
// unkeyed and non-cryptographic, so that two runs of one build show where they part.
// Each device mixes its own state (a `mix_*_state` beside its record) with StateMix.
#include <cstddef>
#include <cstring>

#include "common/types.h"

namespace mvale {

inline constexpr u64 kStateHashStart = 0xcbf29ce484222325ull;

constexpr u64 state_mix(u64 h, u64 v) {
  h = (h ^ v) * 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 32);
}

// The running hash of a sequence of values. A register or counter is one value
// (signed fields sign-extended by the conversion); a byte span is its whole
// little-endian words, then its 0-7 remaining bytes OR'd with its length << 56.
struct StateMix {
  u64 h = kStateHashStart;

  void value(u64 v) { h = state_mix(h, v); }
  void span(const void* data, std::size_t n) {
    const u8* bytes = static_cast<const u8*>(data);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      u64 word;
      std::memcpy(&word, bytes + i, 8);
      value(word);
    }
    u64 tail = 0;
    for (std::size_t k = 0; i + k < n; ++k) tail |= u64{bytes[i + k]} << (8 * k);
    value(tail | static_cast<u64>(n) << 56);
  }
};

}  // namespace mvale
