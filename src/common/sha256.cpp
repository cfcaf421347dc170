/*
 * Hashes a message in 64-byte blocks through a block function picked once per process or bound to
 * one hasher. update compresses whole blocks straight from the input and keeps the remainder in
 * block_, while finish pads a copy of that remainder and leaves the hasher as it was. Both block
 * functions read the one round constant table defined here and must give the same state.
 */
#include "common/sha256.h"

#include <cstring>

#include "common/failure.h"
#include "host/cpu_features.h"

namespace mvale {
namespace {

constexpr u32 kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Largest length in bytes, 2^61 - 1, whose product with 8 still fits a u64.
constexpr u64 kLargestMessage = 0x1FFFFFFFFFFFFFFFull;  // its bit length fills the 64-bit length field

constexpr u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

u32 load_be32(const u8* p) { return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]}; }

}  // namespace

// A const at namespace scope has internal linkage by default; this declaration makes the table
// visible to the SHA instruction block function, which declares it too.
extern const u32 kSha256RoundConstants[64];
const u32 kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void sha256_blocks_portable(u32 state[8], const u8* blocks, u64 count) {
  for (u64 n = 0; n < count; ++n, blocks += 64) {
    u32 w[64];
    for (std::size_t t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const u32 s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const u32 s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      // Each word needs the ones 16, 15, 7 and 2 places before it, so the schedule can only be
      // filled in ascending order.
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const u32 t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256RoundConstants[t] + w[t];
      const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The variables shift down one place from h to a; in another order a value would be
      // overwritten before it is copied.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

bool has_sha_extensions() {
  // Leaf 7 may be queried only if leaf 0 reports it as available; bit 29 of its EBX is the SHA
  // flag.
  if (host::cpuid(0, 0).eax < 7) return false;
  return (host::cpuid(7, 0).ebx >> 29) & 1;
}

Sha256BlockFunction sha256_block_function() {
  // A function-local static is initialised once, even with several threads calling, so the
  // processor is queried on first use only.
  static const Sha256BlockFunction chosen = has_sha_extensions() ? sha256_blocks_shani : sha256_blocks_portable;
  return chosen;
}

Sha256::Sha256() {
  std::memcpy(state_, kInitialState, sizeof state_);
  std::memset(block_, 0, sizeof block_);
}

Sha256::Sha256(Sha256BlockFunction block_function) : Sha256() { block_function_ = block_function; }

void Sha256::update(ByteSpan bytes) {
  u64 n = bytes.size();
  if (n == 0) return;
  // Subtracting on the right keeps the test from wrapping, and testing before any change leaves a
  // refused hasher as it was.
  if (n > kLargestMessage - total_bytes_) fail("SHA-256 message exceeds its 64-bit bit length");
  const Sha256BlockFunction compress = block_function_ ? block_function_ : sha256_block_function();
  total_bytes_ += n;
  const u8* in = bytes.data();
  // A partly filled block must be completed before new input is compressed: with 60 bytes held and
  // 10 arriving, 4 complete the block and 6 are left for the next one.
  if (block_used_ > 0) {
    const u64 take = std::min<u64>(64 - block_used_, n);
    std::memcpy(block_ + block_used_, in, take);
    block_used_ += take;
    in += take;
    n -= take;
    if (block_used_ < 64) return;
    compress(state_, block_, 1);
    block_used_ = 0;
  }
  if (n >= 64) {
    compress(state_, in, n / 64);
    in += n / 64 * 64;
    n %= 64;
  }
  // Fewer than 64 bytes remain here, so block_used_ stays below 64 between calls; finish relies on
  // that for its padding.
  std::memcpy(block_, in, n);
  block_used_ = n;
}

Sha256Digest Sha256::finish() const {
  u32 state[8];
  std::memcpy(state, state_, sizeof state);
  u8 tail[128] = {};
  std::memcpy(tail, block_, block_used_);
  tail[block_used_] = 0x80;
  // The 0x80 byte and the 8-byte length need 9 bytes: 55 held bytes fill one block exactly, 56
  // need a second.
  const u64 blocks = block_used_ < 56 ? 1 : 2;
  const u64 bits = total_bytes_ * 8;
  // The length in bits goes big-endian into the last 8 bytes, written from the end backwards.
  for (u32 i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<u8>(bits >> (8 * i));
  (block_function_ ? block_function_ : sha256_block_function())(state, tail, blocks);
  Sha256Digest digest;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<u8>(state[i] >> (24 - 8 * j));
  }
  return digest;
}

Sha256Digest sha256(ByteSpan bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string to_hex(ByteSpan bytes) {
  if (bytes.size() > 0x3FFFFFFFFFFFFFFFull) fail("too many bytes to encode as hex");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace mvale
