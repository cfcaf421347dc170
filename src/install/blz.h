#pragma once
#include "common/types.h"

namespace mvale {

// Unpacks a BLZ (backward LZ) image: its stored prefix followed by the unpacked data.
Bytes blz_decompress(ByteSpan image);

// The largest image blz_decompress produces; anything that claims more is refused.
inline constexpr u64 kBlzLargestOutput = u64{16} * 1024 * 1024;

}  // namespace mvale
