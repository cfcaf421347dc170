/*
 * Computes with 32-bit values kept as intervals, widening or giving up to top where the exact
 * result is not one interval. Numbers pass through number(), which keeps a normal form: lo in
 * [-2^31, 2^31) and hi less than 2^32 above it. Operations that depend on signedness cut the
 * interval into pieces, work on those and join them with hull. An empty optional means that no
 * value fits, top that nothing is known.
 */
#include "analysis/value_lattice.h"

#include <algorithm>
#include <bit>

namespace mvale::lattice {
namespace {

// C++ division rounds toward zero, but finding the window a number lies in needs rounding down: -1
// / 2^32 is 0, floor_div gives -1.
s64 floor_div(s64 a, s64 b) {
  const s64 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

u8 low_zeros(u32 value) { return value == 0 ? 32 : u8(std::countr_zero(value)); }

Pieces signed_pieces(const FlowValue& value) {
  const FlowValue v = as_number(value);
  Pieces out;
  if (v.hi < k31) {
    out.add(v.lo, v.hi);
  } else {
    out.add(-k31, v.hi - k32);
    out.add(v.lo, k31 - 1);
  }
  return out;
}

// The smallest interval holding both numbers, going round the 32-bit circle if shorter.
FlowValue hull(const FlowValue& a, const FlowValue& b) {
  if (!is_number(a) || !is_number(b)) return top();
  s64 best_lo = 0, best_hi = k32;
  // Tries b one turn below, in place and one turn above. For 0x7FFFFFFF and 0x80000000 (stored as
  // -2^31) the turn above gives an interval of two numbers. If no placement spans less than 2^32,
  // the starting bounds become top.
  for (const s64 shift : {-k32, s64(0), k32}) {
    const s64 lo = std::min(a.lo, b.lo + shift), hi = std::max(a.hi, b.hi + shift);
    if (hi - lo < best_hi - best_lo) best_lo = lo, best_hi = hi;
  }
  return number(best_lo, best_hi, std::min(a.zeros, b.zeros));
}

// The values of `v` within [lo, hi] (unsigned); nothing when none is.
std::optional<FlowValue> within_unsigned(const FlowValue& v, s64 lo, s64 hi) {
  const Pieces in = unsigned_pieces(v);
  Pieces out;
  for (int k = 0; k < in.n; ++k) out.add(std::max(in.p[size_t(k)].first, lo), std::min(in.p[size_t(k)].second, hi));
  return from_pieces(out, is_number(v) ? v.zeros : 0);
}

std::optional<FlowValue> within_signed(const FlowValue& v, s64 lo, s64 hi) {
  const Pieces in = signed_pieces(v);
  Pieces out;
  for (int k = 0; k < in.n; ++k) out.add(std::max(in.p[size_t(k)].first, lo), std::min(in.p[size_t(k)].second, hi));
  return from_pieces(out, is_number(v) ? v.zeros : 0);
}

FlowValue shift_left(const FlowValue& v, u32 s) {
  if (s >= 32) return FlowValue::constant(0);
  if (!is_number(v)) return top();
  // A normal-form hi can exceed 2^32, so a shift by 31 would overflow s64. [0, 3] << 30 is kept;
  // [0, 4] << 30 spans 2^32 and is given up.
  const __int128 lo = __int128(v.lo) << s, hi = __int128(v.hi) << s;
  if (hi - lo >= k32) return top();
  const __int128 shift = ((lo + k31) >= 0 ? (lo + k31) / k32 : -((-(lo + k31) + k32 - 1) / k32)) * k32;
  return number(s64(lo - shift), s64(hi - shift), u8(std::min<u32>(32, v.zeros + s)));
}

// An arithmetic shift by 32 or more acts like one by 31. Unknown input still gains a bound: top
// shifted right logically by 24 gives [0, 127] and [128, 255], joined to [0, 255].
FlowValue shift_right(const FlowValue& v, u32 s, bool arithmetic) {
  if (!arithmetic && s >= 32) return FlowValue::constant(0);
  s = std::min<u32>(s, 31);
  const Pieces in = arithmetic ? signed_pieces(v) : unsigned_pieces(v);
  Pieces out;
  for (int k = 0; k < in.n; ++k) out.add(in.p[size_t(k)].first >> s, in.p[size_t(k)].second >> s);
  const u8 zeros = is_number(v) && v.zeros > s ? u8(v.zeros - s) : 0;
  return from_pieces(out, zeros).value_or(top());
}

// `v` seen in its low `width` bits, zero- or sign-extended.
FlowValue extended(const FlowValue& v, u8 width, bool sign) {
  const s64 w = s64(1) << width;
  const s64 bias = sign ? w / 2 : 0;
  if (is_number(v)) {
    // With both ends in the same window of 2^width numbers the low bits do not wrap: in 8 bits
    // [0x100, 0x110] becomes [0, 0x10], and 0xFF sign-extended becomes -1. Otherwise the full
    // range of the width is returned.
    const s64 j = floor_div(v.lo + bias, w);
    if (j == floor_div(v.hi + bias, w)) return number(v.lo - j * w, v.hi - j * w, v.zeros);
  }
  return number(-bias, w - 1 - bias);
}

}  // namespace

// Moves the interval by whole turns of 2^32, so that a value has the same bounds however it was
// reached: 0xFFFFFFFF is stored as -1. A single value also takes the zero count of its own bits.
FlowValue number(s64 lo, s64 hi, u8 zeros) {
  if (hi - lo >= k32) return top();
  const s64 shift = floor_div(lo + k31, k32) * k32;
  FlowValue v;
  v.kind = FlowValue::Kind::number;
  v.lo = lo - shift;
  v.hi = hi - shift;
  v.zeros = std::min<u8>(zeros, 32);
  if (v.lo == v.hi) v.zeros = std::max(v.zeros, low_zeros(u32(v.lo)));
  return v;
}

FlowValue frame(s64 lo, s64 hi) {
  FlowValue v;
  v.kind = FlowValue::Kind::frame;
  v.lo = std::clamp(lo, -kOpen, kOpen);
  v.hi = std::clamp(hi, -kOpen, kOpen);
  return v;
}

// Top and frame addresses become the full range, whose span is one less than what number() turns
// into top, so the pieces functions get real bounds.
FlowValue as_number(const FlowValue& v) { return is_number(v) ? v : number(-k31, k31 - 1); }

Pieces unsigned_pieces(const FlowValue& value) {
  const FlowValue v = as_number(value);
  Pieces out;
  if (v.lo >= 0) {
    if (v.hi < k32) {
      out.add(v.lo, v.hi);
    } else {
      out.add(0, v.hi - k32);
      out.add(v.lo, k32 - 1);
    }
  } else if (v.hi < 0) {
    out.add(v.lo + k32, v.hi + k32);
  } else {
    out.add(0, v.hi);
    out.add(v.lo + k32, k32 - 1);
  }
  return out;
}

std::optional<FlowValue> from_pieces(const Pieces& pieces, u8 zeros) {
  std::optional<FlowValue> out;
  for (int k = 0; k < pieces.n; ++k) {
    const FlowValue v = number(pieces.p[size_t(k)].first, pieces.p[size_t(k)].second, zeros);
    out = out ? hull(*out, v) : v;
  }
  if (out && is_number(*out)) out->zeros = std::max(out->zeros, zeros);
  return out;
}

// Cuts a by each unsigned piece of b. The larger zero count holds because a value allowed by both
// has the low zero bits of each.
std::optional<FlowValue> meet(const FlowValue& a, const FlowValue& b) {
  if (!is_number(b) || is_frame(a)) return a;
  if (!is_number(a)) return b;
  const Pieces pb = unsigned_pieces(b);
  std::optional<FlowValue> out;
  for (int k = 0; k < pb.n; ++k) {
    const auto part = within_unsigned(a, pb.p[size_t(k)].first, pb.p[size_t(k)].second);
    if (part) out = out ? hull(*out, *part) : *part;
  }
  if (out && is_number(*out)) out->zeros = std::max(a.zeros, b.zeros);
  return out;
}

FlowValue join(const FlowValue& a, const FlowValue& b) {
  if (a == b) return a;
  if (is_frame(a) && is_frame(b)) return frame(std::min(a.lo, b.lo), std::max(a.hi, b.hi));
  return hull(a, b);
}

// Lets the iteration over a loop end: a counter that grew from 0 to [0, 1] goes straight to top. A
// frame end that did not move outwards keeps its old place.
FlowValue widen(const FlowValue& old, const FlowValue& grown) {
  if (old == grown) return old;
  if (is_frame(old) && is_frame(grown))
    return frame(grown.lo < old.lo ? -kOpen : old.lo, grown.hi > old.hi ? kOpen : old.hi);
  return top();
}

FlowValue add(const FlowValue& a, const FlowValue& b) {
  if (is_number(a) && is_number(b)) return number(a.lo + b.lo, a.hi + b.hi, std::min(a.zeros, b.zeros));
  // Moving SP down relies on the normal form: adding 0xFFFFFFF0, stored as -16, lowers the address
  // by 16.
  if (is_frame(a) && is_number(b)) return frame(a.lo + b.lo, a.hi + b.hi);
  if (is_frame(b) && is_number(a)) return frame(b.lo + a.lo, b.hi + a.hi);
  if (is_frame(a) || is_frame(b)) return frame(-kOpen, kOpen);
  return top();
}

FlowValue negate(const FlowValue& v) { return is_number(v) ? number(-v.hi, -v.lo, v.zeros) : top(); }

// Amount 0 is no shift for any kind, so a shift by 32 has to arrive as 32. A rotation can tear an
// interval apart, so only a constant is rotated.
FlowValue shifted(const FlowValue& v, u8 shift, u8 amount) {
  if (amount == 0) return v;
  switch (shift) {
    case 0: return shift_left(v, amount);
    case 1: return shift_right(v, amount, false);
    case 2: return shift_right(v, amount, true);
    default: return v.is_constant() ? FlowValue::constant(std::rotr(u32(v.lo), amount % 32)) : top();
  }
}

FlowValue bitwise_and(const FlowValue& a, const FlowValue& b) {
  if (a.is_constant() && b.is_constant()) return FlowValue::constant(u32(a.lo) & u32(b.lo));
  const FlowValue* mask = b.is_constant() ? &b : a.is_constant() ? &a : nullptr;
  if (!mask) {
    // Unsigned, x & y is at most either: a mask of several values still bounds the result.
    const auto ra = a.unsigned_range(), rb = b.unsigned_range();
    if (!ra && !rb) return top();
    const u32 most = std::min(ra ? ra->second : 0xFFFFFFFFu, rb ? rb->second : 0xFFFFFFFFu);
    return number(0, most, std::max(a.zeros, b.zeros));
  }
  const FlowValue& other = mask == &b ? a : b;
  const u32 m = u32(mask->lo);
  const u8 zeros = std::max(is_number(other) ? other.zeros : u8(0), low_zeros(m));
  // A mask of low ones can keep close bounds: 0xFF on [0x100, 0x110] gives [0, 0x10]. Another
  // mask, such as 0xF0, only gives [0, 0xF0] with four zero bits.
  if (m != 0xFFFFFFFFu && std::has_single_bit(m + 1)) {
    const FlowValue low = extended(other, u8(std::countr_zero(m + 1)), false);
    return number(low.lo, low.hi, zeros);
  }
  return number(0, m, zeros);
}

FlowValue width_range(u8 width, bool sign) {
  if (width == 1) return sign ? number(-128, 127) : number(0, 255);
  if (width == 2) return sign ? number(-32768, 32767) : number(0, 65535);
  return top();
}

FlowValue image_of(const FlowValue& source, const Origin& o) {
  FlowValue v = add(source, FlowValue::constant(u32(o.add)));
  if (o.shl) v = shift_left(v, o.shl);
  if (o.width) v = extended(v, o.width, o.sign);
  return v;
}

std::optional<FlowValue> preimage(const FlowValue& source, const Origin& o, const FlowValue& value) {
  if (!is_number(value) || is_frame(source) || o.shl) return top();
  if (!o.width) return number(value.lo - o.add, value.hi - o.add);
  const FlowValue y = add(source, FlowValue::constant(u32(o.add)));
  if (!is_number(y)) return top();
  const s64 w = s64(1) << o.width;
  // The low bits, as numbers in [0, w), that give an allowed result. A negative signed result is
  // found w higher: -1 in 8 bits is 255.
  Pieces residues;
  if (o.sign) {
    const auto in = within_signed(value, -w / 2, w / 2 - 1);
    if (!in) return std::nullopt;
    const Pieces s = signed_pieces(*in);
    for (int k = 0; k < s.n; ++k) {
      const auto [a, b] = s.p[size_t(k)];
      if (a >= 0) {
        residues.add(a, b);
      } else if (b < 0) {
        residues.add(a + w, b + w);
      } else {
        residues.add(0, b);
        residues.add(a + w, w - 1);
      }
    }
  } else {
    const auto in = within_unsigned(value, 0, w - 1);
    if (!in) return std::nullopt;
    residues = unsigned_pieces(*in);
  }
  const s64 first = floor_div(y.lo, w), last = floor_div(y.hi, w);
  std::optional<s64> lo, hi;
  // A full window holds every residue, so the first two windows settle lo and the last two settle
  // hi. For an 8-bit zero extension, source [10, 1000] and value [0, 3], window 0 has no fit from
  // 10 up, so lo is 256, and hi is 3 * 256 + 3 = 771. Source [10, 200] has no fit and gives
  // nullopt.
  for (s64 j = first; j <= std::min(first + 1, last); ++j)
    for (int k = 0; k < residues.n; ++k) {
      const s64 a = std::max(j * w + residues.p[size_t(k)].first, y.lo);
      if (a <= std::min(j * w + residues.p[size_t(k)].second, y.hi)) lo = std::min(lo.value_or(a), a);
    }
  for (s64 j = std::max(last - 1, first); j <= last; ++j)
    for (int k = 0; k < residues.n; ++k) {
      const s64 b = std::min(j * w + residues.p[size_t(k)].second, y.hi);
      if (b >= std::max(j * w + residues.p[size_t(k)].first, y.lo)) hi = std::max(hi.value_or(b), b);
    }
  if (!lo || !hi) return std::nullopt;
  return number(*lo - o.add, *hi - o.add);
}

}  // namespace mvale::lattice

namespace mvale {

using lattice::number;

FlowValue FlowValue::constant(u32 value) { return number(s64(value), s64(value)); }

FlowValue FlowValue::range(s64 lo, s64 hi, u8 zeros) { return number(lo, hi, zeros); }

std::optional<std::pair<u32, u32>> FlowValue::unsigned_range() const {
  if (!lattice::is_number(*this)) return std::nullopt;
  const lattice::Pieces p = lattice::unsigned_pieces(*this);
  if (p.n != 1) return std::nullopt;
  return std::pair{u32(p.p[0].first), u32(p.p[0].second)};
}
}  // namespace mvale
