#pragma once
// SHA-256 (FIPS 180-4), incremental or in one call, and hexadecimal text.
#include <array>
#include <string>

#include "common/types.h"

namespace mvale {

using Sha256Digest = std::array<u8, 32>;

// Compresses `count` consecutive 64-byte blocks into `state`.
using Sha256BlockFunction = void (*)(u32 state[8], const u8* blocks, u64 count);

class Sha256 {
 public:
  Sha256();
  // A hasher bound to one block function, so tests and benchmarks can compare both.
  explicit Sha256(Sha256BlockFunction block_function);
  void update(ByteSpan bytes);
  // The digest of everything added so far; the hasher can go on afterwards.
  Sha256Digest finish() const;

 private:
  u32 state_[8];
  u8 block_[64];
  u64 block_used_ = 0;
  u64 total_bytes_ = 0;
  Sha256BlockFunction block_function_ = nullptr;  // null: the process-wide choice
};

Sha256Digest sha256(ByteSpan bytes);

// Two lowercase hexadecimal digits per byte, high nibble first.
std::string to_hex(ByteSpan bytes);

// Whether the processor has the x86 SHA instructions.
bool has_sha_extensions();

// The two block functions (identical results) and the one the process uses;
// exposed so tests and benchmarks can hold one against the other.
void sha256_blocks_portable(u32 state[8], const u8* blocks, u64 count);
void sha256_blocks_shani(u32 state[8], const u8* blocks, u64 count);  // needs has_sha_extensions()
Sha256BlockFunction sha256_block_function();

}  // namespace mvale
