#pragma once
// Fixed-width integer names used throughout the host side. The guest ABI headers
// declare the same aliases for translated code; redeclaring an alias to the same
// type is allowed, so both may be included together.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mvale {
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

using ByteSpan = std::span<const u8>;
using MutableByteSpan = std::span<u8>;
using Bytes = std::vector<u8>;
}  // namespace mvale
