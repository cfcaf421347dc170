#pragma once
// State hashes: 64-bit, unkeyed, non-cryptographic hashes of the guest memory
// regions and of every device's register state, one row a VBlank, so that two runs of
// one build show the first frame in which they part and, by the column, where. The
// devices mix their own state (a `mix_*_state` beside each device) with StateMix.
#include <cstring>
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

class Machine;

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

struct StateHashRow {
  u64 frame = 0;
  u64 virtual_cycle = 0;
  u64 main_ram = 0;
  u64 shared_wram = 0;
  u64 arm7_wram = 0;
  u64 vram = 0;
  u64 palette = 0;
  u64 oam = 0;
  u64 io = 0;
  u64 all = 0;
};

// A region of whole 64-bit words (a tail shorter than a word is not read).
u64 region_hash(ByteSpan bytes);
u64 io_state_hash(const Machine& m);
StateHashRow state_hash_row(const Machine& m);

inline constexpr const char* kStateHashHeader =
    "frame\tvirtual_cycle\tmain_ram\tshared_wram\tarm7_wram\tvram\tpalette\toam\tio\tall\n";
std::string format_state_hash_row(const StateHashRow& row);
// state_hashes.tsv in the report folder, when hashes were on and a row exists; throws.
void write_state_hashes(Machine& m);
// SHA-256 of every row's `all` as 16 hex digits, back to back, in lowercase hex.
std::string state_hash_series_sha256(const std::vector<StateHashRow>& rows);

}  // namespace mvale
