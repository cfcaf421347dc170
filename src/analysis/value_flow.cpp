#include "analysis/value_flow.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <unordered_map>

namespace mvale {
namespace {

constexpr s64 k32 = s64(1) << 32;
constexpr s64 k31 = s64(1) << 31;
constexpr s64 kOpen = s64(1) << 40;  // an open end of a frame interval
constexpr int kWidenAfter = 12;      // times a value grows at a block before it is given up
constexpr int kNarrowDepth = 6;

s64 floor_div(s64 a, s64 b) {
  const s64 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

u8 low_zeros(u32 value) { return value == 0 ? 32 : u8(std::countr_zero(value)); }

FlowValue top() { return {}; }

FlowValue number(s64 lo, s64 hi, u8 zeros = 0) {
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

bool is_number(const FlowValue& v) { return v.kind == FlowValue::Kind::number; }
bool is_frame(const FlowValue& v) { return v.kind == FlowValue::Kind::frame; }
bool exact_frame(const FlowValue& v) { return is_frame(v) && v.lo == v.hi && v.lo > -kOpen && v.lo < kOpen; }

// Every 32-bit value, as an interval.
FlowValue as_number(const FlowValue& v) { return is_number(v) ? v : number(-k31, k31 - 1); }

// A value as disjoint intervals of unsigned or of signed 32-bit numbers.
struct Pieces {
  std::array<std::pair<s64, s64>, 4> p{};
  int n = 0;
  void add(s64 a, s64 b) {
    if (a <= b) p[size_t(n++)] = {a, b};
  }
};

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
  for (const s64 shift : {-k32, s64(0), k32}) {
    const s64 lo = std::min(a.lo, b.lo + shift), hi = std::max(a.hi, b.hi + shift);
    if (hi - lo < best_hi - best_lo) best_lo = lo, best_hi = hi;
  }
  return number(best_lo, best_hi, std::min(a.zeros, b.zeros));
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

// What both allow; nothing when they exclude each other. A frame address is not narrowed.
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

// The join at a block visited often: what still grows is given up (a frame
// interval opens on the side it grows).
FlowValue widen(const FlowValue& old, const FlowValue& grown) {
  if (old == grown) return old;
  if (is_frame(old) && is_frame(grown))
    return frame(grown.lo < old.lo ? -kOpen : old.lo, grown.hi > old.hi ? kOpen : old.hi);
  return top();
}

FlowValue add(const FlowValue& a, const FlowValue& b) {
  if (is_number(a) && is_number(b)) return number(a.lo + b.lo, a.hi + b.hi, std::min(a.zeros, b.zeros));
  if (is_frame(a) && is_number(b)) return frame(a.lo + b.lo, a.hi + b.hi);
  if (is_frame(b) && is_number(a)) return frame(b.lo + a.lo, b.hi + a.hi);
  if (is_frame(a) || is_frame(b)) return frame(-kOpen, kOpen);
  return top();
}

FlowValue negate(const FlowValue& v) { return is_number(v) ? number(-v.hi, -v.lo, v.zeros) : top(); }

FlowValue shift_left(const FlowValue& v, u32 s) {
  if (s >= 32) return FlowValue::constant(0);
  if (!is_number(v)) return top();
  const __int128 lo = __int128(v.lo) << s, hi = __int128(v.hi) << s;
  if (hi - lo >= k32) return top();
  const __int128 shift = ((lo + k31) >= 0 ? (lo + k31) / k32 : -((-(lo + k31) + k32 - 1) / k32)) * k32;
  return number(s64(lo - shift), s64(hi - shift), u8(std::min<u32>(32, v.zeros + s)));
}

FlowValue shift_right(const FlowValue& v, u32 s, bool arithmetic) {
  if (!arithmetic && s >= 32) return FlowValue::constant(0);
  s = std::min<u32>(s, 31);
  const Pieces in = arithmetic ? signed_pieces(v) : unsigned_pieces(v);
  Pieces out;
  for (int k = 0; k < in.n; ++k) out.add(in.p[size_t(k)].first >> s, in.p[size_t(k)].second >> s);
  const u8 zeros = is_number(v) && v.zeros > s ? u8(v.zeros - s) : 0;
  return from_pieces(out, zeros).value_or(top());
}

FlowValue shifted(const FlowValue& v, u8 shift, u8 amount) {
  if (amount == 0) return v;
  switch (shift) {
    case 0: return shift_left(v, amount);
    case 1: return shift_right(v, amount, false);
    case 2: return shift_right(v, amount, true);
    default: return v.is_constant() ? FlowValue::constant(std::rotr(u32(v.lo), amount % 32)) : top();
  }
}

// `v` seen in its low `width` bits, zero- or sign-extended.
FlowValue extended(const FlowValue& v, u8 width, bool sign) {
  const s64 w = s64(1) << width;
  const s64 bias = sign ? w / 2 : 0;
  if (is_number(v)) {
    const s64 j = floor_div(v.lo + bias, w);
    if (j == floor_div(v.hi + bias, w)) return number(v.lo - j * w, v.hi - j * w, v.zeros);
  }
  return number(-bias, w - 1 - bias);
}

FlowValue bitwise_and(const FlowValue& a, const FlowValue& b) {
  if (a.is_constant() && b.is_constant()) return FlowValue::constant(u32(a.lo) & u32(b.lo));
  const FlowValue* mask = b.is_constant() ? &b : a.is_constant() ? &a : nullptr;
  if (!mask) return top();
  const FlowValue& other = mask == &b ? a : b;
  const u32 m = u32(mask->lo);
  const u8 zeros = std::max(is_number(other) ? other.zeros : u8(0), low_zeros(m));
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

FlowValue image_of(const FlowValue& source, const Origin& o) {
  FlowValue v = add(source, FlowValue::constant(u32(o.add)));
  if (o.shl) v = shift_left(v, o.shl);
  if (o.width) v = extended(v, o.width, o.sign);
  return v;
}

// The source values whose image is within `value`; top when nothing is learnt, nothing
// when no source value fits.
std::optional<FlowValue> preimage(const FlowValue& source, const Origin& o, const FlowValue& value) {
  if (!is_number(value) || is_frame(source) || o.shl) return top();
  if (!o.width) return number(value.lo - o.add, value.hi - o.add);
  const FlowValue y = add(source, FlowValue::constant(u32(o.add)));
  if (!is_number(y)) return top();
  const s64 w = s64(1) << o.width;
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

struct State {
  bool reachable = false;
  std::array<FlowValue, 16> regs{};
  std::array<Origin, 16> origins{};
  std::map<s64, FlowValue> slots;  // words of the frame by offset from SP at entry
  s64 escaped = kOpen;             // the lowest frame offset a pointer that left the function reaches
  u8 flag_reg = kNoRegister;       // the flags compare this register, unchanged since, with flag_value
  u32 flag_value = 0;
  bool operator==(const State&) const = default;
};

State join(const State& a, const State& b) {
  if (!a.reachable) return b;
  if (!b.reachable) return a;
  State out = a;
  for (size_t r = 0; r < 16; ++r) {
    out.regs[r] = join(a.regs[r], b.regs[r]);
    if (a.origins[r] != b.origins[r]) out.origins[r] = {};
  }
  std::erase_if(out.slots, [&](auto& slot) {
    const auto it = b.slots.find(slot.first);
    if (it == b.slots.end()) return true;
    slot.second = join(slot.second, it->second);
    return slot.second.kind == FlowValue::Kind::top;
  });
  out.escaped = std::min(a.escaped, b.escaped);
  if (a.flag_reg != b.flag_reg || a.flag_value != b.flag_value) out.flag_reg = kNoRegister;
  return out;
}

// How often each register, the slots and the escape bound of a block's entry state grew.
struct Growth {
  std::array<u8, 16> regs{};
  u8 slots = 0;
  u8 escaped = 0;
};

// A value is given up once it has grown often at a block: a loop's counter does, while the
// few numbers the paths into a switch bring settle well before.
State widen(const State& old, const State& grown, Growth& growth) {
  if (!old.reachable) return grown;
  State out = grown;
  for (size_t r = 0; r < 16; ++r) {
    if (old.regs[r] == grown.regs[r]) continue;
    if (++growth.regs[r] > kWidenAfter) out.regs[r] = widen(old.regs[r], grown.regs[r]);
  }
  if (old.slots != grown.slots && ++growth.slots > kWidenAfter) {
    for (auto& [offset, value] : out.slots) {
      const auto it = old.slots.find(offset);
      value = it == old.slots.end() ? top() : widen(it->second, value);
    }
    std::erase_if(out.slots, [](const auto& slot) { return slot.second.kind == FlowValue::Kind::top; });
  }
  if (grown.escaped < old.escaped && ++growth.escaped > kWidenAfter) out.escaped = -kOpen;
  return out;
}

void kill_slots(State& s, s64 lo, s64 hi) {  // the words overlapping [lo, hi)
  s.slots.erase(s.slots.lower_bound(lo - 3), s.slots.lower_bound(hi));
}

void set_register(State& s, u8 r, const FlowValue& v, Origin o = {}) {
  if (r >= 16) return;
  for (Origin& other : s.origins)
    if (other.reg == r) other = {};
  s.regs[r] = v;
  s.origins[r] = o.reg == r || v.kind == FlowValue::Kind::frame ? Origin{} : o;
  if (s.flag_reg == r) s.flag_reg = kNoRegister;
  // Nothing below SP survives: the words there are no one's. Where SP is lost, so are
  // the slots: a store through it could be to any of them.
  if (r == 13 && exact_frame(v)) s.slots.erase(s.slots.begin(), s.slots.lower_bound(v.lo));
  if (r == 13 && !exact_frame(v)) s.slots.clear();
}

// Narrows register r to `allowed`, with the registers it is a function of and those that
// are functions of it; false when no value is left (the path cannot be taken).
bool narrow(State& s, u8 r, const FlowValue& allowed, int depth = 0) {
  const auto met = meet(s.regs[r], allowed);
  if (!met) return false;
  if (*met == s.regs[r]) return true;
  s.regs[r] = *met;
  if (depth >= kNarrowDepth) return true;
  const Origin o = s.origins[r];
  if (o.reg != kNoRegister) {
    const auto source = preimage(s.regs[o.reg], o, *met);
    if (!source || !narrow(s, o.reg, *source, depth + 1)) return false;
  }
  for (u8 k = 0; k < 16; ++k)
    if (s.origins[k].reg == r && !narrow(s, k, image_of(s.regs[r], s.origins[k]), depth + 1)) return false;
  return true;
}

// The values a register compared with `c` keeps when `cond` holds.
bool narrow_by_condition(State& s, u8 r, u32 c, u8 cond) {
  const s64 u = c, sc = s32(c);
  switch (cond) {
    case condition::eq: return narrow(s, r, FlowValue::constant(c));
    case condition::ne: {
      if (!is_number(s.regs[r])) return true;
      const Pieces in = unsigned_pieces(s.regs[r]);
      Pieces out;
      for (int k = 0; k < in.n; ++k) {
        auto [a, b] = in.p[size_t(k)];
        if (a == u) ++a;
        if (b == u) --b;
        out.add(a, b);
      }
      const auto left = from_pieces(out, s.regs[r].zeros);
      return left && narrow(s, r, *left);
    }
    case condition::cs: return narrow(s, r, number(u, k32 - 1));
    case condition::cc: return u != 0 && narrow(s, r, number(0, u - 1));
    case condition::hi: return u != k32 - 1 && narrow(s, r, number(u + 1, k32 - 1));
    case condition::ls: return narrow(s, r, number(0, u));
    case condition::ge: return narrow(s, r, number(sc, k31 - 1));
    case condition::lt: return sc != -k31 && narrow(s, r, number(-k31, sc - 1));
    case condition::gt: return sc != k31 - 1 && narrow(s, r, number(sc + 1, k31 - 1));
    case condition::le: return narrow(s, r, number(-k31, sc));
    default: return true;
  }
}

// The frame words a block has stored to so far.
// Where the decoded code goes on after `d`: its branch target, a resolved switch's cases and
// the next instruction, those that are decoded.
void decoded_successors(const Explorer& e, s32 image, const DecodedInstruction& d, std::vector<u32>& out) {
  out.clear();
  const auto push = [&](u32 a) {
    if (e.decoded_at(image, a)) out.push_back(a);
  };
  if (d.flow == FlowKind::branch) push(d.target);
  if (d.flow == FlowKind::indirect_branch && e.resolved_sites.contains(site_key(image, d.address))) {
    const auto it = e.case_targets.find(site_key(image, d.address));
    if (it != e.case_targets.end())
      for (const u32 t : it->second) push(t);
  }
  if (d.falls_through()) push(d.address + d.size);
}

using Stored = std::unordered_set<s64>;

bool is_call(const DecodedInstruction& d) {
  return d.flow == FlowKind::call || d.flow == FlowKind::indirect_call || d.flow == FlowKind::swi;
}

class Flow {
 public:
  Flow(const Explorer& e, s32 image) : e_(e), image_(image) {}

  std::vector<SiteValues> run(u32 entry, const FunctionWalk& walk, const std::vector<u32>& sites);

 private:
  FlowValue read(const State& s, u8 r, const DecodedInstruction& d) const {
    if (r == 15) return FlowValue::constant(d.address + (d.thumb ? 4 : 8));
    return r < 16 ? s.regs[r] : top();
  }
  void step(State& s, const DecodedInstruction& d, Stored& stored) const;
  void call(State& s, const Stored& stored) const;
  FlowValue load(const State& s, const FlowValue& address, u8 width, bool sign) const;
  void store(State& s, const FlowValue& address, u8 width, const FlowValue& value, Stored& stored) const;
  void access(State& s, const DecodedInstruction& d, u16& handled, Stored& stored) const;
  void block(State& s, const DecodedInstruction& d, u16& handled, Stored& stored) const;
  void data(State& s, const DecodedInstruction& d, u16& handled) const;
  Origin origin_of(const State& s, const DecodedInstruction& d) const;
  std::optional<std::pair<u8, u32>> compare_of(const State& s, const DecodedInstruction& d) const;
  struct Blocks;
  Blocks blocks(u32 entry, const FunctionWalk& walk) const;

  const Explorer& e_;
  s32 image_;
};

void Flow::call(State& s, const Stored& stored) const {
  for (u8 r = 0; r < 4; ++r)
    if (is_frame(s.regs[r])) s.escaped = std::min(s.escaped, s.regs[r].lo);
  // The callee owns its stack arguments: the words this block stored from SP up.
  if (exact_frame(s.regs[13]))
    for (s64 o = s.regs[13].lo; stored.contains(o); o += 4) kill_slots(s, o, o + 4);
  kill_slots(s, s.escaped, kOpen + 4);
  for (const u8 r : {u8(0), u8(1), u8(2), u8(3), u8(12), u8(14)}) set_register(s, r, top());
  s.flag_reg = kNoRegister;
}

FlowValue Flow::load(const State& s, const FlowValue& address, u8 width, bool sign) const {
  if (width == 4 && exact_frame(address) && (address.lo & 3) == 0) {
    const auto it = s.slots.find(address.lo);
    return it == s.slots.end() ? top() : it->second;
  }
  return width_range(width, sign);
}

void Flow::store(State& s, const FlowValue& address, u8 width, const FlowValue& value, Stored& stored) const {
  if (exact_frame(address)) {
    kill_slots(s, address.lo, address.lo + width);
    if (width == 4 && (address.lo & 3) == 0 && value.kind != FlowValue::Kind::top) s.slots[address.lo] = value;
    stored.insert(address.lo & ~s64(3));
    return;
  }
  if (is_frame(value)) s.escaped = std::min(s.escaped, value.lo);
  if (is_frame(address)) {
    kill_slots(s, address.lo, address.hi >= kOpen ? kOpen + 4 : address.hi + width);
  } else {
    kill_slots(s, s.escaped, kOpen + 4);
  }
}

void Flow::block(State& s, const DecodedInstruction& d, u16& handled, Stored& stored) const {
  const FlowValue base = read(s, d.base, d);
  const u32 n = u32(std::popcount(d.register_list));
  const FlowValue start = add(base, FlowValue::constant(u32(d.offset)));
  std::array<FlowValue, 16> loaded{};
  u32 k = 0;
  for (u8 r = 0; r < 16; ++r) {
    if (!((d.register_list >> r) & 1)) continue;
    const FlowValue at = add(start, FlowValue::constant(4 * k++));
    if (d.load) {
      loaded[r] = load(s, at, 4, false);
    } else {
      store(s, at, 4, read(s, r, d), stored);
    }
  }
  if (d.writeback && !(d.load && ((d.register_list >> d.base) & 1))) {
    set_register(s, d.base, add(base, FlowValue::constant(d.add_offset ? 4 * n : u32(-4 * s32(n)))));
    handled |= u16(1u << d.base);
  }
  if (!d.load) return;
  for (u8 r = 0; r < 15; ++r) {
    if (!((d.register_list >> r) & 1)) continue;
    set_register(s, r, loaded[r]);
    handled |= u16(1u << r);
  }
}

void Flow::access(State& s, const DecodedInstruction& d, u16& handled, Stored& stored) const {
  if (d.coprocessor) return;
  if (d.literal) {
    if (!d.load || d.data_register >= 15) return;
    const auto word = e_.images.read_word(image_, d.literal_address & ~3u);
    const FlowValue v = d.literal_width == 4 && word ? FlowValue::constant(*word) : width_range(d.width, d.signed_load);
    set_register(s, d.data_register, v);
    handled |= u16(1u << d.data_register);
    return;
  }
  if (d.block) return block(s, d, handled, stored);
  const FlowValue base = read(s, d.base, d);
  FlowValue offset = FlowValue::constant(u32(d.offset));
  if (d.offset_register != kNoRegister) {
    offset = shifted(read(s, d.offset_register, d), d.offset_shift, d.offset_shift_amount);
    if (!d.add_offset) offset = negate(offset);
  }
  const FlowValue updated = add(base, offset);
  const FlowValue address = d.pre_index ? updated : base;
  const u8 width = d.width == 8 ? 4 : d.width;
  const u8 words = d.width == 8 ? 2 : 1;
  if (d.load) {
    FlowValue values[2];
    for (u8 k = 0; k < words; ++k)
      values[k] = d.swap ? top() : load(s, add(address, FlowValue::constant(4u * k)), width, d.signed_load);
    if (d.swap) store(s, address, width, top(), stored);
    if (d.writeback && d.base < 15) {
      set_register(s, d.base, updated);
      handled |= u16(1u << d.base);
    }
    for (u8 k = 0; k < words; ++k) {
      const u8 r = u8(d.data_register + k);
      if (r >= 15) continue;
      set_register(s, r, values[k]);
      handled |= u16(1u << r);
    }
    return;
  }
  for (u8 k = 0; k < words; ++k)
    store(s, add(address, FlowValue::constant(4u * k)), width, read(s, u8(d.data_register + k), d), stored);
  if (d.writeback && d.base < 15) {
    set_register(s, d.base, updated);
    handled |= u16(1u << d.base);
  }
}

// The relation a copy, a shift or an addition of a constant makes with its operand.
Origin Flow::origin_of(const State& s, const DecodedInstruction& d) const {
  const auto source = [&](u8 r) -> Origin {
    if (r >= 15 || is_frame(s.regs[r])) return {};
    return s.origins[r].reg != kNoRegister ? s.origins[r] : Origin{.reg = r};
  };
  if (d.value_op == ValueOp::move && d.value_rm != kNoRegister) {
    Origin o = source(d.value_rm);
    const u8 amount = d.value_shift_amount;
    if (o.reg == kNoRegister || amount == 0) return amount == 0 && d.value_shift == 0 ? o : Origin{};
    if (d.value_shift == 0 && !o.shl && !o.width) {
      o.shl = amount;
      return o;
    }
    if ((d.value_shift == 1 || d.value_shift == 2) && !o.width && o.shl == amount && (amount == 16 || amount == 24)) {
      o.shl = 0;
      o.width = u8(32 - amount);
      o.sign = d.value_shift == 2;
      return o;
    }
    return {};
  }
  if (d.value_op != ValueOp::add && d.value_op != ValueOp::sub) return {};
  u8 x = d.value_rn;
  s64 c = 0;
  if (d.value_rm == kNoRegister) {
    c = d.value_imm;
  } else {
    if (d.value_shift_amount != 0) return {};
    const FlowValue n = read(s, d.value_rn, d), m = read(s, d.value_rm, d);
    if (m.is_constant() && !n.is_constant()) {
      c = m.lo;
    } else if (n.is_constant() && d.value_op == ValueOp::add) {
      x = d.value_rm;
      c = n.lo;
    } else {
      return {};
    }
  }
  if (d.value_op == ValueOp::sub) c = -c;
  Origin o = source(x);
  if (o.reg == kNoRegister) return {};
  if (o.shl || o.width) o = Origin{.reg = x};
  o.add += c;
  return o;
}

void Flow::data(State& s, const DecodedInstruction& d, u16& handled) const {
  const u8 rd = d.value_rd;
  if (rd >= 15) return;
  const FlowValue second = d.value_rm == kNoRegister
                               ? FlowValue::constant(u32(d.value_imm))
                               : shifted(read(s, d.value_rm, d), d.value_shift, d.value_shift_amount);
  const FlowValue first = d.value_rn == kNoRegister ? top() : read(s, d.value_rn, d);
  FlowValue v;
  switch (d.value_op) {
    case ValueOp::move: v = second; break;
    case ValueOp::not_: v = is_number(second) ? number(-second.hi - 1, -second.lo - 1) : top(); break;
    case ValueOp::add: v = add(first, second); break;
    case ValueOp::sub: v = is_frame(second) ? top() : add(first, negate(second)); break;
    case ValueOp::reverse_sub: v = is_frame(first) ? top() : add(second, negate(first)); break;
    case ValueOp::and_: v = bitwise_and(first, second); break;
    case ValueOp::or_:
    case ValueOp::xor_:
    case ValueOp::bic:
      if (first.is_constant() && second.is_constant()) {
        const u32 a = u32(first.lo), b = u32(second.lo);
        v = FlowValue::constant(d.value_op == ValueOp::or_ ? a | b : d.value_op == ValueOp::xor_ ? a ^ b : a & ~b);
      }
      break;
    case ValueOp::none: return;
  }
  set_register(s, rd, v, origin_of(s, d));
  handled |= u16(1u << rd);
}

// The register a flag-setting instruction compares with a constant: CMP with an immediate
// or a register of known value, or SUBS into another register.
std::optional<std::pair<u8, u32>> Flow::compare_of(const State& s, const DecodedInstruction& d) const {
  if (d.conditional()) return std::nullopt;
  if (d.compare_register < 15) return std::pair{d.compare_register, d.compare_value};
  if (d.thumb && d.size == 2) {
    const u32 h = d.raw & 0xFFFF;
    u8 rn = kNoRegister, rm = kNoRegister;
    if ((h & 0xFFC0) == 0x4280) rn = u8(h & 7), rm = u8((h >> 3) & 7);
    if ((h & 0xFF00) == 0x4500) rn = u8((h & 7) | ((h >> 4) & 8)), rm = u8((h >> 3) & 15);
    if (rn < 15 && rm < 15 && s.regs[rm].is_constant()) return std::pair{rn, u32(s.regs[rm].lo)};
  }
  if (d.value_op == ValueOp::sub && d.value_rm == kNoRegister && d.value_rn < 15 && d.value_rn != d.value_rd)
    return std::pair{d.value_rn, u32(d.value_imm)};
  return std::nullopt;
}

void Flow::step(State& s, const DecodedInstruction& d, Stored& stored) const {
  if (d.conditional() && d.flow != FlowKind::branch) {
    // Done or not: both are possible here.
    State done = s;
    DecodedInstruction always = d;
    always.cond = condition::al;
    step(done, always, stored);
    done.flag_reg = kNoRegister;
    s = join(s, done);
    if (d.sets_flags) s.flag_reg = kNoRegister;
    return;
  }
  const auto compared = d.sets_flags ? compare_of(s, d) : std::nullopt;
  u16 handled = 0;
  if (is_call(d)) {
    call(s, stored);
    handled = u16(0x500F);  // R0-R3, R12, LR
  } else if (d.access) {
    access(s, d, handled, stored);
  } else if (d.value_op != ValueOp::none && d.value_rd != kNoRegister) {
    data(s, d, handled);
  }
  for (u8 r = 0; r < 15; ++r)
    if (((d.writes >> r) & 1) && !((handled >> r) & 1)) set_register(s, r, top());
  if (d.sets_flags || d.writes_control) s.flag_reg = kNoRegister;
  if (compared) {
    s.flag_reg = compared->first;
    s.flag_value = compared->second;
  }
}

// Each instruction's successors within the walked function, and the leaders of its blocks.
struct Flow::Blocks {
  std::unordered_map<u32, std::vector<u32>> next;
  std::unordered_set<u32> leaders;
};

// An instruction starts a block when it is the entry, has other than one predecessor,
// or follows one with other than one successor.
Flow::Blocks Flow::blocks(u32 entry, const FunctionWalk& walk) const {
  Blocks b;
  std::unordered_map<u32, u32> predecessors;
  std::vector<u32> out;
  for (const u32 a : walk.addresses) {
    decoded_successors(e_, image_, *e_.decoded_at(image_, a), out);
    std::erase_if(out, [&](u32 t) { return !walk.reached.contains(t); });
    for (const u32 t : out) ++predecessors[t];
    b.next[a] = out;
  }
  b.leaders.insert(entry);
  for (const u32 a : walk.addresses) {
    if (predecessors[a] != 1) b.leaders.insert(a);
    if (b.next[a].size() != 1)
      for (const u32 t : b.next[a]) b.leaders.insert(t);
  }
  return b;
}

// The states entering each block, joined until none changes, and the blocks to run again.
struct BlockStates {
  std::unordered_map<u32, State> in;
  std::unordered_map<u32, Growth> growth;
  std::vector<u32> work;
  std::unordered_set<u32> queued;
  bool recording = false;  // the last pass, which only reads the states at the sites

  void propagate(u32 target, const State& s) {
    if (!s.reachable || recording) return;
    State& slot = in[target];
    State joined = widen(slot, join(slot, s), growth[target]);
    if (joined == slot) return;
    slot = std::move(joined);
    if (queued.insert(target).second) work.push_back(target);
  }
};

std::vector<SiteValues> values_found(const std::vector<u32>& sites, const std::unordered_map<u32, State>& at_site) {
  std::vector<SiteValues> values(sites.size());
  for (size_t k = 0; k < sites.size(); ++k) {
    const auto it = at_site.find(sites[k]);
    if (it == at_site.end()) continue;
    values[k].reached = true;
    for (size_t r = 0; r < 16; ++r) values[k].registers[r] = it->second.regs[r];
  }
  return values;
}

std::vector<SiteValues> Flow::run(u32 entry, const FunctionWalk& walk, const std::vector<u32>& sites) {
  Blocks blocks_of = blocks(entry, walk);
  auto& next = blocks_of.next;
  const auto& leaders = blocks_of.leaders;
  const std::unordered_set<u32> wanted(sites.begin(), sites.end());
  std::unordered_map<u32, State> at_site;
  State start;
  start.reachable = true;
  start.regs[13] = frame(0, 0);
  BlockStates states;
  states.in[entry] = start;
  states.work.push_back(entry);
  states.queued.insert(entry);
  const bool& recording = states.recording;
  const auto propagate = [&](u32 target, const State& s) { states.propagate(target, s); };
  const auto run_block = [&](u32 leader) {
    State s = states.in[leader];
    Stored stored;
    u32 a = leader;
    for (;;) {
      const DecodedInstruction& d = *e_.decoded_at(image_, a);
      if (recording && wanted.contains(a)) {
        State& seen = at_site[a];
        seen = join(seen, s);
      }
      const std::vector<u32>& targets = next[a];
      if (d.flow == FlowKind::branch && d.conditional()) {
        State taken = s, not_taken = s;
        if (s.flag_reg != kNoRegister) {
          taken.reachable = narrow_by_condition(taken, s.flag_reg, s.flag_value, d.cond);
          not_taken.reachable = narrow_by_condition(not_taken, s.flag_reg, s.flag_value, u8(d.cond ^ 1));
        }
        if (walk.reached.contains(d.target)) propagate(d.target, taken);
        if (walk.reached.contains(d.address + d.size)) propagate(d.address + d.size, not_taken);
        return;
      }
      step(s, d, stored);
      if (d.flow == FlowKind::indirect_branch && d.table_shape == TableShape::case_helper) {
        // The helper returns into the case with LR moved and its own flags.
        set_register(s, 14, top());
        s.flag_reg = kNoRegister;
      }
      if (targets.size() == 1 && targets[0] == a + d.size && !leaders.contains(targets[0]) && d.falls_through()) {
        a = targets[0];
        continue;
      }
      for (const u32 t : targets) propagate(t, s);
      return;
    }
  };
  while (!states.work.empty()) {
    const u32 leader = states.work.back();
    states.work.pop_back();
    states.queued.erase(leader);
    run_block(leader);
  }
  states.recording = true;
  for (const auto& [leader, state] : states.in)
    if (state.reachable) run_block(leader);
  return values_found(sites, at_site);
}

}  // namespace

FlowValue FlowValue::constant(u32 value) { return number(s64(value), s64(value)); }

FlowValue FlowValue::range(s64 lo, s64 hi, u8 zeros) { return number(lo, hi, zeros); }

std::optional<std::pair<u32, u32>> FlowValue::unsigned_range() const {
  if (!is_number(*this)) return std::nullopt;
  const Pieces p = unsigned_pieces(*this);
  if (p.n != 1) return std::nullopt;
  return std::pair{u32(p.p[0].first), u32(p.p[0].second)};
}

FunctionWalk walk_function(const Explorer& explorer, s32 image, u32 entry) {
  FunctionWalk walk;
  std::vector<u32> stack{entry};
  std::vector<u32> out;
  while (!stack.empty()) {
    const u32 a = stack.back();
    stack.pop_back();
    if (!explorer.decoded_at(image, a) || (a != entry && explorer.is_entry(image, a)) || !walk.reached.insert(a).second)
      continue;
    walk.addresses.push_back(a);
    decoded_successors(explorer, image, *explorer.decoded_at(image, a), out);
    for (const u32 t : out) stack.push_back(t);
  }
  return walk;
}

std::vector<SiteValues> values_at(const Explorer& explorer, s32 image, u32 entry, const FunctionWalk& walk,
                                  const std::vector<u32>& sites) {
  return Flow(explorer, image).run(entry, walk, sites);
}

}  // namespace mvale

// Thumb switches the straight line before them does not bound: the values followed over
// the functions that reach them. The tables' cases make more code, which can bring other
// values, so the explorer runs this after each convergence until no table grows; only
// the final code confirms a bound (confirm_value_bounds).
namespace mvale {
namespace {

constexpr u32 kMaxCases = 1024;

bool is_thumb_switch(const DecodedInstruction& d) {
  return d.thumb && (d.table_shape == TableShape::thumb_loaded || d.table_shape == TableShape::case_helper);
}

// The flow of one image as edges into each instruction, and where code is entered from
// outside any function's flow (the returns to an explicit LR).
struct ImageEdges {
  std::unordered_map<u32, std::vector<u32>> predecessors;
  std::unordered_set<u32> outside_entries;
};

ImageEdges image_edges(const Explorer& e, s32 i) {
  ImageEdges edges;
  std::vector<u32> out;
  for (const auto& [a, d] : e.decoded[size_t(i)]) {
    decoded_successors(e, i, d, out);
    for (const u32 t : out) edges.predecessors[t].push_back(a);
  }
  for (const Finding& f : e.result.return_points)
    if (f.image == i) edges.outside_entries.insert(f.value & ~1u);
  return edges;
}

// The entries whose functions reach `at`, found backwards to the entries; nothing when a
// path comes from elsewhere.
std::optional<std::vector<u32>> reaching_entries(const Explorer& e, s32 i, const ImageEdges& edges, u32 at) {
  std::vector<u32> entries;
  std::unordered_set<u32> seen{at};
  std::vector<u32> stack{at};
  while (!stack.empty()) {
    const u32 a = stack.back();
    stack.pop_back();
    if (e.is_entry(i, a)) {
      entries.push_back(a);
      continue;
    }
    const auto it = edges.predecessors.find(a);
    if (edges.outside_entries.contains(a) || it == edges.predecessors.end()) return std::nullopt;
    for (const u32 p : it->second)
      if (seen.insert(p).second) stack.push_back(p);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct SwitchBound {
  u32 first = 0;
  u32 entries = 0;
  std::optional<u32> table;
};

// What the registers before the switch's own instructions bound: the case helper's R0,
// or the loaded table's base (a constant) and word offset (a range).
std::optional<SwitchBound> bound_of(const DecodedInstruction& b, const DecodedInstruction& load, const SiteValues& v) {
  SwitchBound out;
  FlowValue index;
  if (b.table_shape == TableShape::case_helper) {
    index = v.registers[0];
  } else {
    const FlowValue& base = v.registers[load.base];
    const FlowValue& offset = v.registers[load.offset_register];
    const bool swap = !base.is_constant() && offset.is_constant();
    if (!(swap ? offset : base).is_constant()) return std::nullopt;
    out.table = u32((swap ? offset : base).lo);
    index = swap ? base : offset;
  }
  const auto range = index.unsigned_range();
  if (!range) return std::nullopt;
  auto [lo, hi] = *range;
  if (b.table_shape == TableShape::thumb_loaded) {
    if (index.zeros < 2 && lo != hi) return std::nullopt;
    if ((lo & 3) != 0) return std::nullopt;
    lo /= 4;
    hi /= 4;
  }
  if (hi >= kMaxCases) return std::nullopt;
  out.first = lo;
  out.entries = hi + 1;
  return out;
}

// A Thumb switch the followed values may bound, and what they gave for it.
struct PendingSwitch {
  u32 site = 0;
  const DecodedInstruction* branch = nullptr;
  const DecodedInstruction* load = nullptr;  // the loaded table's LDR, or the case helper's BL
  std::optional<std::vector<u32>> entries;
  std::optional<SwitchBound> bound;
  bool known = false;
  u32 context = 0;
};

// The values found at each (function entry, site), and the walks that found them.
struct FollowedValues {
  std::map<u32, FunctionWalk> walks;
  std::map<std::pair<u32, u32>, SiteValues> values;
};

// The image's Thumb switches not bound yet, and those bound by followed values before
// (more code can grow them), by address.
std::vector<PendingSwitch> pending_switches(const Explorer& e, s32 i) {
  std::vector<PendingSwitch> pending;
  for (const auto& [a, d] : e.decoded[size_t(i)]) {
    const u64 key = site_key(i, a);
    if (!is_thumb_switch(d) || e.value_unbound.contains(key)) continue;
    if (!e.resolved_sites.contains(key) || e.value_bounds.contains(key)) pending.push_back({.site = a, .branch = &d});
  }
  std::sort(pending.begin(), pending.end(),
            [](const PendingSwitch& a, const PendingSwitch& b) { return a.site < b.site; });
  return pending;
}

// The functions reaching each switch; for each of them, the sites to follow its values to.
std::map<u32, std::vector<u32>> reaching_functions(const Explorer& e, s32 i, std::vector<PendingSwitch>& pending) {
  const ImageEdges edges = image_edges(e, i);
  std::map<u32, std::vector<u32>> queries;
  for (PendingSwitch& p : pending) {
    p.load = p.branch->table_shape == TableShape::thumb_loaded ? e.decoded_at(i, p.site - 2) : p.branch;
    const auto preds = edges.predecessors.find(p.site);
    const bool one_block = p.load == p.branch || (p.load && preds != edges.predecessors.end() &&
                                                  preds->second.size() == 1 && preds->second[0] == p.load->address);
    if (one_block) p.entries = reaching_entries(e, i, edges, p.load->address);
    p.known = p.entries && !p.entries->empty();
    for (const u32 entry : p.entries.value_or(std::vector<u32>{})) {
      queries[entry].push_back(p.load->address);
      if (entry <= p.site) p.context = entry;
    }
    if (p.context == 0 && p.entries && !p.entries->empty()) p.context = p.entries->front();
  }
  return queries;
}

// Each reaching function followed once for all its switches.
FollowedValues follow_values(const Explorer& e, s32 i, std::map<u32, std::vector<u32>>& queries) {
  FollowedValues followed;
  for (auto& [entry, sites] : queries) {
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    followed.walks[entry] = walk_function(e, i, entry);
    const std::vector<SiteValues> found = values_at(e, i, entry, followed.walks[entry], sites);
    for (size_t k = 0; k < sites.size(); ++k) followed.values[{entry, sites[k]}] = found[k];
  }
  return followed;
}

// One bound per switch over every function reaching it: the widest, all on one table;
// none known when a function that reaches it gives none.
void join_bounds(std::vector<PendingSwitch>& pending, FollowedValues& followed) {
  for (PendingSwitch& p : pending) {
    for (const u32 entry : p.entries.value_or(std::vector<u32>{})) {
      const SiteValues& v = followed.values[{entry, p.load->address}];
      if (!v.reached) continue;
      const auto one = bound_of(*p.branch, *p.load, v);
      if (!one || (p.bound && one->table != p.bound->table)) {
        p.known = false;
        break;
      }
      if (!p.bound) {
        p.bound = one;
      } else {
        p.bound->first = std::min(p.bound->first, one->first);
        p.bound->entries = std::max(p.bound->entries, one->entries);
      }
    }
  }
}

}  // namespace

bool Explorer::bound_tables_by_value_flow() {
  bool claimed = false;
  for (size_t ii = 0; ii < decoded.size(); ++ii) {
    const s32 i = s32(ii);
    std::vector<PendingSwitch> pending = pending_switches(*this, i);
    if (pending.empty()) continue;
    std::map<u32, std::vector<u32>> queries = reaching_functions(*this, i, pending);
    FollowedValues followed = follow_values(*this, i, queries);
    join_bounds(pending, followed);
    // Then the bounds found are claimed, or grown where more code brought more numbers.
    for (PendingSwitch& p : pending) {
      const u64 key = site_key(i, p.site);
      const auto before = value_bounds.find(key);
      if (!p.known || !p.bound) {
        if (before != value_bounds.end()) {
          drop_table(key);
          value_unbound.insert(key);
        }
        continue;
      }
      SwitchBound bound = *p.bound;
      if (before != value_bounds.end()) {
        const ValueBound old = before->second;
        if (bound.first >= old.first && bound.entries <= old.entries) continue;
        bound.first = std::min(bound.first, old.first);
        bound.entries = std::max(bound.entries, old.entries);
        drop_table(key);
      }
      TableTrace trace{.entries = bound.entries, .first = bound.first};
      trace.table = bound.table;
      std::vector<FlowPoint> stack;
      if (!claim_thumb_table(i, *p.branch, trace, stack)) {
        value_unbound.insert(key);
        continue;
      }
      value_bounds[key] = {bound.first, bound.entries};
      result.table_bounds.push_back({i, p.site, true, std::string(kFollowedValuesBound), bound.entries});
      if (bound.first > 0) result.first_cases.push_back({i, p.site, true, "first case", bound.first});
      decode_function({i, p.context, entry_index.at(site_key(i, p.context))}, std::move(stack),
                      followed.walks[p.context].reached);
      claimed = true;
    }
  }
  return claimed;
}

// A bound from followed values holds only where every switch of the functions reaching it
// is bound too: a case of one that is not could bring any number. Dropping one can undo
// another, so this runs until none drops.
void Explorer::confirm_value_bounds() {
  for (bool dropped = true; dropped;) {
    dropped = false;
    std::vector<u64> keys;
    keys.reserve(value_bounds.size());
    for (const auto& [key, bound] : value_bounds) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    for (const u64 key : keys) {
      const s32 i = s32(key >> 32);
      const u32 site = u32(key);
      const DecodedInstruction& b = *decoded_at(i, site);
      const ImageEdges edges = image_edges(*this, i);
      const u32 at = b.table_shape == TableShape::thumb_loaded ? site - 2 : site;
      const auto entries = reaching_entries(*this, i, edges, at);
      bool holds = entries && !entries->empty();
      for (const u32 entry : entries.value_or(std::vector<u32>{})) {
        const FunctionWalk walk = walk_function(*this, i, entry);
        for (const u32 a : walk.addresses) {
          const DecodedInstruction& d = *decoded_at(i, a);
          if (d.flow == FlowKind::indirect_branch && d.table_shape != TableShape::none &&
              !resolved_sites.contains(site_key(i, a)))
            holds = false;
        }
      }
      if (holds) continue;
      drop_table(key);
      value_unbound.insert(key);
      dropped = true;
    }
  }
}

}  // namespace mvale

namespace mvale {

// A Thumb BL taken as a jump because its target ignored the link on every path known
// then, a path ending at a switch not bound yet: walked again on the final code, into the
// switches' cases. Where the code may read the link after all, the BL may be a call: a
// conflict, reported.
void Explorer::confirm_far_jumps() {
  if (assumed_link_targets_.empty()) return;
  local_.clear();  // no function's code is known to the walk here: it follows every path
  for (size_t ii = 0; ii < decoded.size(); ++ii) {
    const s32 i = s32(ii);
    for (const auto& [a, d] : decoded[ii]) {
      if (!d.thumb || d.size != 4 || d.flow != FlowKind::branch || !(d.writes & (1u << 14)) ||
          !assumed_link_targets_.contains(site_key(i, d.target)))
        continue;
      if (link_use(i, d.target, true) != LinkUse::ignored)
        result.conflicts.push_back({i, a, true, "a far jump to code that may read the link", d.target});
    }
  }
}

}  // namespace mvale
