#pragma once
// Inline semantics of the guest instructions, included by every generated shard.
// Compiled by clang only (its builtins are used); kept lean because it is parsed
// into every shard. Everything larger lives in the runtime and is only declared.
#include "cpu/context.h"
#include "cpu/dispatch.h"
#include "cpu/layout.h"
#include "cpu/runtime.h"
#include "cpu/stop.h"

#define G_INLINE inline __attribute__((always_inline))
#define G_LIKELY(x) __builtin_expect(!!(x), 1)
#define G_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace mvale {

// Byte-aligned views of host memory: guest addresses need not be aligned on the host.
typedef u16 __attribute__((aligned(1), may_alias)) g_u16_unaligned;
typedef u32 __attribute__((aligned(1), may_alias)) g_u32_unaligned;

G_INLINE u32 ror32(u32 x, u32 n) { return __builtin_rotateright32(x, n & 31); }

// Plain accesses at Base + the zero-extended guest address; nothing is checked.
template <u64 Base>
struct Mem {
  static G_INLINE u8* at(u32 a) { return reinterpret_cast<u8*>(Base + static_cast<u64>(a)); }
  static G_INLINE u32 ld8(u32 a) { return *at(a); }
  static G_INLINE u32 ld16(u32 a) { return *reinterpret_cast<const g_u16_unaligned*>(at(a)); }
  static G_INLINE u32 ld32(u32 a) { return *reinterpret_cast<const g_u32_unaligned*>(at(a)); }
  static G_INLINE void st8(u32 a, u32 v) { *at(a) = static_cast<u8>(v); }
  static G_INLINE void st16(u32 a, u32 v) { *reinterpret_cast<g_u16_unaligned*>(at(a)) = static_cast<u16>(v); }
  static G_INLINE void st32(u32 a, u32 v) { *reinterpret_cast<g_u32_unaligned*>(at(a)) = v; }
  // At b + k without the 32-bit wrap, so that b + k becomes one host addressing mode;
  // only for a base that passes plain_base or plain_half_base, where b + k does not wrap.
  static G_INLINE u8* at(u32 b, s32 k) {
    return reinterpret_cast<u8*>(Base + static_cast<u64>(b) + static_cast<u64>(static_cast<s64>(k)));
  }
  static G_INLINE u32 ld8(u32 b, s32 k) { return *at(b, k); }
  static G_INLINE u32 ld16(u32 b, s32 k) { return *reinterpret_cast<const g_u16_unaligned*>(at(b, k)); }
  static G_INLINE u32 ld32(u32 b, s32 k) { return *reinterpret_cast<const g_u32_unaligned*>(at(b, k)); }
  static G_INLINE void st16(u32 b, s32 k, u32 v) {
    *reinterpret_cast<g_u16_unaligned*>(at(b, k)) = static_cast<u16>(v);
  }
  static G_INLINE void st32(u32 b, s32 k, u32 v) { *reinterpret_cast<g_u32_unaligned*>(at(b, k)) = v; }
};

// Whether b is word aligned and every byte from b - 4096 to b + 4095 is ordinary memory,
// outside the I/O range and without wrapping: 0x1000 <= b < 0x03FFF000 or 0x05001000 <= b <
// 0xFFFFF000. Then an access at b plus an immediate offset k (|k| < 4096) is a plain one and
// its address bits 0 and 1 are those of k. One compare for each window, the one of main RAM
// first: the rotation puts b's low bits on top, where they fail it.
G_INLINE bool plain_base(u32 b) {
  return ror32(b - 0x1000u, 2) < ((layout::kIoBegin - 0x2000u) >> 2) ||
         ror32(b - 0x05001000u, 2) < ((0xFFFFF000u - 0x05001000u) >> 2);
}
// The same for halfword accesses, for which an even base is enough.
G_INLINE bool plain_half_base(u32 b) {
  return ror32(b - 0x1000u, 1) < ((layout::kIoBegin - 0x2000u) >> 1) ||
         ror32(b - 0x05001000u, 1) < ((0xFFFFF000u - 0x05001000u) >> 1);
}

// The ARM946E-S (ARMv5TE) rules over a base.
template <u64 Base>
struct Arm9Mem : Mem<Base> {
  using M = Mem<Base>;
  static G_INLINE u32 ldr(u32 a) { return ror32(M::ld32(a & ~3u), (a & 3) * 8); }
  static G_INLINE u32 ldrh(u32 a) { return M::ld16(a & ~1u); }
  static G_INLINE u32 ldrsh(u32 a) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(M::ld16(a & ~1u)))); }
  static G_INLINE u32 ldrsb(u32 a) { return static_cast<u32>(static_cast<s32>(static_cast<s8>(M::ld8(a)))); }
  static G_INLINE u32 ldrb(u32 a) { return M::ld8(a); }
  static G_INLINE void str(u32 a, u32 v) { M::st32(a & ~3u, v); }
  static G_INLINE void strh(u32 a, u32 v) { M::st16(a & ~1u, v); }
  // Palettes, VRAM and OAM ignore the ARM9's byte writes.
  static G_INLINE void strb(u32 a, u32 v) {
    if (a < 0x05000000u || a >= 0x08000000u) M::st8(a, v);
  }
  static G_INLINE u32 swp(u32 a, u32 v) {
    u32 old = ldr(a);
    M::st32(a & ~3u, v);
    return old;
  }
  static G_INLINE u32 swpb(u32 a, u32 v) {
    u32 old = M::ld8(a);
    strb(a, v);
    return old;
  }
  // The same at b + k, for a base that passes plain_base (plain_half_base for halfwords)
  // and a constant k.
  static G_INLINE u32 ldr(u32 b, s32 k) { return ror32(M::ld32(b, k & ~3), (k & 3) * 8); }
  static G_INLINE u32 ldrh(u32 b, s32 k) { return M::ld16(b, k & ~1); }
  static G_INLINE u32 ldrsh(u32 b, s32 k) {
    return static_cast<u32>(static_cast<s32>(static_cast<s16>(M::ld16(b, k & ~1))));
  }
  static G_INLINE void str(u32 b, s32 k, u32 v) { M::st32(b, k & ~3, v); }
  static G_INLINE void strh(u32 b, s32 k, u32 v) { M::st16(b, k & ~1, v); }
};

// The ARM7TDMI (ARMv4T) rules over a base.
template <u64 Base>
struct Arm7Mem : Mem<Base> {
  using M = Mem<Base>;
  static G_INLINE u32 ldr(u32 a) { return ror32(M::ld32(a & ~3u), (a & 3) * 8); }
  static G_INLINE u32 ldrh(u32 a) { return ror32(M::ld16(a & ~1u), (a & 1) * 8); }
  // An odd address reads a sign-extended byte (the ARMv4 LDRSH quirk).
  static G_INLINE u32 ldrsh(u32 a) {
    if (a & 1) return ldrsb(a);
    return static_cast<u32>(static_cast<s32>(static_cast<s16>(M::ld16(a))));
  }
  static G_INLINE u32 ldrsb(u32 a) { return static_cast<u32>(static_cast<s32>(static_cast<s8>(M::ld8(a)))); }
  static G_INLINE u32 ldrb(u32 a) { return M::ld8(a); }
  static G_INLINE void str(u32 a, u32 v) { M::st32(a & ~3u, v); }
  static G_INLINE void strh(u32 a, u32 v) { M::st16(a & ~1u, v); }
  // VRAM given to the ARM7 as work RAM accepts byte writes.
  static G_INLINE void strb(u32 a, u32 v) { M::st8(a, v); }
  static G_INLINE u32 swp(u32 a, u32 v) {
    u32 old = ldr(a);
    M::st32(a & ~3u, v);
    return old;
  }
  static G_INLINE u32 swpb(u32 a, u32 v) {
    u32 old = M::ld8(a);
    M::st8(a, v);
    return old;
  }
  // The same at b + k, for a base that passes plain_base (plain_half_base for halfwords)
  // and a constant k.
  static G_INLINE u32 ldr(u32 b, s32 k) { return ror32(M::ld32(b, k & ~3), (k & 3) * 8); }
  static G_INLINE u32 ldrh(u32 b, s32 k) { return ror32(M::ld16(b, k & ~1), (k & 1) * 8); }
  static G_INLINE u32 ldrsh(u32 b, s32 k) {
    if (k & 1) return ldrsb(b, k);
    return static_cast<u32>(static_cast<s32>(static_cast<s16>(M::ld16(b, k))));
  }
  static G_INLINE u32 ldrsb(u32 b, s32 k) { return static_cast<u32>(static_cast<s32>(static_cast<s8>(M::ld8(b, k)))); }
  static G_INLINE void str(u32 b, s32 k, u32 v) { M::st32(b, k & ~3, v); }
  static G_INLINE void strh(u32 b, s32 k, u32 v) { M::st16(b, k & ~1, v); }
};

using M9 = Arm9Mem<layout::kArm9Base>;
using M7 = Arm7Mem<layout::kArm7Base>;

// A branch-and-exchange destination: Thumb unchanged, ARM word aligned.
G_INLINE u32 exchange_target(u32 value) { return (value & 1) ? value : (value & ~3u); }

// The translated code's name for is_io.
G_INLINE bool io_range(u32 a) { return is_io(a); }

// Whether a block of span + 4 bytes from a touches the I/O range (one compare).
G_INLINE bool io_span(u32 a, u32 span) {
  return a + span - layout::kIoBegin < (layout::kIoEnd - layout::kIoBegin) + span;
}

// Keeps loads of memory the other CPU or an interrupt writes inside a loop.
G_INLINE void back_edge_barrier() { __asm__ __volatile__("" ::: "memory"); }

G_INLINE u32 clz(u32 x) { return x == 0 ? 32u : static_cast<u32>(__builtin_clz(x)); }

// N, Z, C and V as Context::flags holds them after a - b and after a + b: a compare
// keeps its operands, and only a spill turns them into flags.
G_INLINE u32 sub_flags(u32 a, u32 b) {
  const u32 t = a - b;
  return (t & 0x80000000u) | static_cast<u32>(t == 0) << 30 | static_cast<u32>(a >= b) << 29 |
         (((a ^ b) & (a ^ t)) >> 31) << 28;
}
G_INLINE u32 add_flags(u32 a, u32 b) {
  const u32 t = a + b;
  return (t & 0x80000000u) | static_cast<u32>(t == 0) << 30 | static_cast<u32>(t < a) << 29 |
         (((a ^ t) & (b ^ t)) >> 31) << 28;
}

// Shifts by register: s is Rs AND 255. The _c forms give the carry-out; s 0 keeps cin.
G_INLINE u32 lsl_reg(u32 v, u32 s) { return s < 32 ? v << s : 0; }
G_INLINE u32 lsr_reg(u32 v, u32 s) { return s < 32 ? v >> s : 0; }
G_INLINE u32 asr_reg(u32 v, u32 s) { return static_cast<u32>(static_cast<s32>(v) >> (s < 32 ? s : 31)); }
G_INLINE u32 ror_reg(u32 v, u32 s) { return ror32(v, s & 31); }

G_INLINE bool lsl_reg_c(u32 v, u32 s, bool cin) {
  if (s == 0) return cin;
  if (s > 32) return false;
  return (v >> (32 - s)) & 1;
}
G_INLINE bool lsr_reg_c(u32 v, u32 s, bool cin) {
  if (s == 0) return cin;
  if (s > 32) return false;
  return (v >> (s - 1)) & 1;
}
G_INLINE bool asr_reg_c(u32 v, u32 s, bool cin) {
  if (s == 0) return cin;
  if (s >= 32) return v >> 31;
  return (v >> (s - 1)) & 1;
}
G_INLINE bool ror_reg_c(u32 v, u32 s, bool cin) {
  if (s == 0) return cin;
  u32 n = s & 31;
  return (v >> ((n != 0 ? n : 32) - 1)) & 1;
}

// ARMv5TE DSP arithmetic; q is sticky and only ever set.
G_INLINE u32 sat32(s64 v, bool& q) {
  if (v > 0x7FFFFFFFll) {
    q = true;
    return 0x7FFFFFFFu;
  }
  if (v < -0x80000000ll) {
    q = true;
    return 0x80000000u;
  }
  return static_cast<u32>(v);
}
G_INLINE u32 qadd(u32 a, u32 b, bool& q) {
  return sat32(static_cast<s64>(static_cast<s32>(a)) + static_cast<s32>(b), q);
}
G_INLINE u32 qsub(u32 a, u32 b, bool& q) {
  return sat32(static_cast<s64>(static_cast<s32>(a)) - static_cast<s32>(b), q);
}
// QDADD Rd, Rm, Rn: a is Rm, b is Rn (doubled and saturated first).
G_INLINE u32 qdadd(u32 a, u32 b, bool& q) { return qadd(a, sat32(2 * static_cast<s64>(static_cast<s32>(b)), q), q); }
G_INLINE u32 qdsub(u32 a, u32 b, bool& q) { return qsub(a, sat32(2 * static_cast<s64>(static_cast<s32>(b)), q), q); }

// The signed bottom (top 0) or top (top 1) halfword.
G_INLINE s32 half(u32 v, int top) { return static_cast<s16>(top ? v >> 16 : v); }

// SMLAxy/SMLAWy accumulate: q set when the sum does not fit in s32; the sum wraps.
G_INLINE u32 acc_q(s64 product, u32 acc, bool& q) {
  s64 sum = product + static_cast<s32>(acc);
  if (sum != static_cast<s32>(sum)) q = true;
  return static_cast<u32>(sum);
}

// The 48-bit product of SMULWy/SMLAWy, shifted right by 16.
G_INLINE s64 mul_w(u32 rm, u32 rs, int top) { return (static_cast<s64>(static_cast<s32>(rm)) * half(rs, top)) >> 16; }

}  // namespace mvale

using namespace mvale;
