#include "analysis/value_flow.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <unordered_map>

#include "analysis/value_lattice.h"

namespace mvale {
namespace {

using namespace lattice;
// Beside the states' own joins and widenings below.
using lattice::join;
using lattice::widen;

constexpr int kWidenAfter = 12;  // times a value grows at a block before it is given up
constexpr int kNarrowDepth = 6;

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
      if (first.is_constant() && second.is_constant())
        v = FlowValue::constant(fold_value(d.value_op, u32(first.lo), u32(second.lo)).value_or(0));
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

void decoded_successors(const Explorer& e, s32 image, const DecodedInstruction& d, std::vector<u32>& out) {
  out.clear();
  const auto push = [&](u32 a) {
    if (e.decoded_at(image, a)) out.push_back(a);
  };
  if (d.flow == FlowKind::branch) push(d.target);
  if (d.flow == FlowKind::indirect_branch && e.resolved_sites.contains(image_key(image, d.address))) {
    const auto it = e.case_targets.find(image_key(image, d.address));
    if (it != e.case_targets.end())
      for (const u32 t : it->second) push(t);
  }
  if (d.falls_through()) push(d.address + d.size);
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
