#pragma once
// The values the value flow follows, as a lattice: 32-bit intervals with known low zero
// bits and frame addresses, with their joins, meets and the arithmetic of the
// instructions the flow follows. For the value flow's own files.
#include <array>
#include <optional>
#include <utility>

#include "analysis/value_flow.h"

namespace mvale::lattice {

constexpr s64 k32 = s64(1) << 32;
constexpr s64 k31 = s64(1) << 31;
constexpr s64 kOpen = s64(1) << 40;  // an open end of a frame interval

inline FlowValue top() { return {}; }
inline bool is_number(const FlowValue& v) { return v.kind == FlowValue::Kind::number; }
inline bool is_frame(const FlowValue& v) { return v.kind == FlowValue::Kind::frame; }
inline bool exact_frame(const FlowValue& v) { return is_frame(v) && v.lo == v.hi && v.lo > -kOpen && v.lo < kOpen; }

// [lo, hi] taken modulo 2^32; top when it spans every value.
FlowValue number(s64 lo, s64 hi, u8 zeros = 0);
FlowValue frame(s64 lo, s64 hi);
// Every 32-bit value, as an interval.
FlowValue as_number(const FlowValue& v);

// A value as disjoint intervals of unsigned or of signed 32-bit numbers.
struct Pieces {
  std::array<std::pair<s64, s64>, 4> p{};
  int n = 0;
  void add(s64 a, s64 b) {
    if (a <= b) p[size_t(n++)] = {a, b};
  }
};

Pieces unsigned_pieces(const FlowValue& value);
std::optional<FlowValue> from_pieces(const Pieces& pieces, u8 zeros);

// What both allow; nothing when they exclude each other. A frame address is not narrowed.
std::optional<FlowValue> meet(const FlowValue& a, const FlowValue& b);
FlowValue join(const FlowValue& a, const FlowValue& b);
// The join at a block visited often: what still grows is given up (a frame
// interval opens on the side it grows).
FlowValue widen(const FlowValue& old, const FlowValue& grown);

FlowValue add(const FlowValue& a, const FlowValue& b);
FlowValue negate(const FlowValue& v);
// The barrel shifter's LSL, LSR, ASR or ROR (0-3) by an immediate amount.
FlowValue shifted(const FlowValue& v, u8 shift, u8 amount);
FlowValue bitwise_and(const FlowValue& a, const FlowValue& b);
// What a load of `width` bytes gives where nothing more is known.
FlowValue width_range(u8 width, bool sign);

// A register's value as a function of an earlier one that is still unchanged:
// (source + add), shifted left by `shl`, or seen in its low `width` bits.
struct Origin {
  u8 reg = kNoRegister;
  s64 add = 0;
  u8 shl = 0;
  u8 width = 0;
  bool sign = false;
  bool operator==(const Origin&) const = default;
};

FlowValue image_of(const FlowValue& source, const Origin& o);
// The source values whose image is within `value`; top when nothing is learnt, nothing
// when no source value fits.
std::optional<FlowValue> preimage(const FlowValue& source, const Origin& o, const FlowValue& value);

}  // namespace mvale::lattice
