/*
 * Emulates a divider and a square-root unit that the guest drives through memory-mapped registers.
 * The rows built by math_registers route accesses to read_math and write_math, which share the one
 * MathUnit in the machine. A write merges its value into a control or parameter field and runs
 * divide or square_root before it returns, so a read only hands back stored fields.
 */
#include "system/math_unit.h"

#include <limits>

#include "cpu/io_addresses.h"
#include "system/io_table.h"
#include "system/machine.h"

namespace mvale {
namespace {

u32 low(s64 v) { return static_cast<u32>(static_cast<u64>(v)); }
u32 high(s64 v) { return static_cast<u32>(static_cast<u64>(v) >> 32); }
// The unsigned word widens with zeros, so it can't disturb the other half: 0xFFFFFFFF written to
// the low half of 0 gives 0x00000000FFFFFFFF, not -1.
s64 with_low(s64 v, u32 word) { return static_cast<s64>((static_cast<u64>(v) & ~u64{0xFFFFFFFF}) | word); }
s64 with_high(s64 v, u32 word) { return static_cast<s64>((static_cast<u64>(v) & 0xFFFFFFFF) | u64{word} << 32); }

void divide(MathUnit& u) {
  ++u.divisions;
  // Bit 14 tests all 64 bits of the denominator, even in mode 0. There 0x100000000 divides by
  // zero, since its low word is 0, yet leaves the bit clear.
  u.divcnt = static_cast<u16>((u.divcnt & ~0x4000u) | (u.div_denom == 0 ? 0x4000u : 0));
  u32 mode = u.divcnt & 3;
  if (mode == 0) {
    s32 n = static_cast<s32>(low(u.div_numer));
    s32 d = static_cast<s32>(low(u.div_denom));
    if (d == 0) {
      u.divrem_result = n;
      // The high word is the inverse of the low word's sign extension: n = 5 gives
      // 0x00000000FFFFFFFF and n = -5 gives 0xFFFFFFFF00000001.
      u.div_result = n >= 0 ? s64{0x00000000FFFFFFFF} : static_cast<s64>(0xFFFFFFFF00000001ull);
    } else if (n == std::numeric_limits<s32>::min() && d == -1) {
      // This quotient doesn't fit in s32, and n / d would be undefined in C++. The result is
      // positive, with a high word of 0.
      u.div_result = s64{0x80000000};
      u.divrem_result = 0;
    } else {
      u.div_result = n / d;
      u.divrem_result = n % d;
    }
    return;
  }
  s64 n = u.div_numer;
  // Only mode 2 uses the full denominator; modes 1 and 3 sign-extend its low word.
  s64 d = mode == 2 ? u.div_denom : static_cast<s64>(static_cast<s32>(low(u.div_denom)));
  if (d == 0) {
    u.divrem_result = n;
    u.div_result = n >= 0 ? -1 : 1;
  } else if (n == std::numeric_limits<s64>::min() && d == -1) {
    u.div_result = n;
    u.divrem_result = 0;
  } else {
    u.div_result = n / d;
    u.divrem_result = n % d;
  }
}

void square_root(MathUnit& u) {
  ++u.square_roots;
  u.sqrt_result = integer_sqrt((u.sqrtcnt & 1) != 0 ? u.sqrt_param : u.sqrt_param & 0xFFFFFFFF);
}

u32 read_math(Machine& m, Cpu, u32 address) {
  const MathUnit& u = m.math;
  switch (address) {
    case io::kDivcnt: return u.divcnt;
    case io::kDivNumer: return low(u.div_numer);
    case io::kDivNumer + 4: return high(u.div_numer);
    case io::kDivDenom: return low(u.div_denom);
    case io::kDivDenom + 4: return high(u.div_denom);
    case io::kDivResult: return low(u.div_result);
    case io::kDivResult + 4: return high(u.div_result);
    case io::kDivremResult: return low(u.divrem_result);
    case io::kDivremResult + 4: return high(u.divrem_result);
    case io::kSqrtcnt: return u.sqrtcnt;
    case io::kSqrtResult: return u.sqrt_result;
    case io::kSqrtParam: return low(static_cast<s64>(u.sqrt_param));
    // Of the addresses in math_registers, only kSqrtParam + 4 gets here. A new row needs its own
    // case above.
    default: return high(static_cast<s64>(u.sqrt_param));
  }
}

void write_math(Machine& m, Cpu, u32 address, u32 value) {
  MathUnit& u = m.math;
  switch (address) {
    case io::kDivcnt: u.divcnt = static_cast<u16>((u.divcnt & 0x8000) | (value & 3)); return divide(u);
    case io::kDivNumer: u.div_numer = with_low(u.div_numer, value); return divide(u);
    case io::kDivNumer + 4: u.div_numer = with_high(u.div_numer, value); return divide(u);
    case io::kDivDenom: u.div_denom = with_low(u.div_denom, value); return divide(u);
    case io::kDivDenom + 4: u.div_denom = with_high(u.div_denom, value); return divide(u);
    case io::kSqrtcnt: u.sqrtcnt = static_cast<u16>((u.sqrtcnt & 0x8000) | (value & 1)); return square_root(u);
    case io::kSqrtParam:
      u.sqrt_param = static_cast<u64>(with_low(static_cast<s64>(u.sqrt_param), value));
      return square_root(u);
    default: u.sqrt_param = static_cast<u64>(with_high(static_cast<s64>(u.sqrt_param), value)); return square_root(u);
  }
}

IoRegister math_row(u32 address, u8 width, const char* name, bool writable) {
  return io_row(address, width, kIoArm9, name, "math", &read_math, writable ? &write_math : nullptr);
}

}  // namespace

// Finds the root one binary digit at a time, with bit stepping down through powers of four. For x
// = 10, bit starts at 4: x becomes 6 and root 4; at bit 1, 6 >= 5 leaves x = 1 and root = 3. For x
// = 0, bit shifts down to 0 and the result is 0.
u32 integer_sqrt(u64 x) {
  u64 root = 0;
  u64 bit = u64{1} << 62;
  while (bit > x) bit >>= 2;
  for (; bit != 0; bit >>= 2) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return static_cast<u32>(root);
}

void math_registers(std::vector<IoRegister>& rows) {
  rows.push_back(math_row(io::kDivcnt, 2, "DIVCNT", true));
  rows.push_back(math_row(io::kDivNumer, 4, "DIV_NUMER", true));
  rows.push_back(math_row(io::kDivNumer + 4, 4, "DIV_NUMER+4", true));
  rows.push_back(math_row(io::kDivDenom, 4, "DIV_DENOM", true));
  rows.push_back(math_row(io::kDivDenom + 4, 4, "DIV_DENOM+4", true));
  rows.push_back(math_row(io::kDivResult, 4, "DIV_RESULT", false));
  rows.push_back(math_row(io::kDivResult + 4, 4, "DIV_RESULT+4", false));
  rows.push_back(math_row(io::kDivremResult, 4, "DIVREM_RESULT", false));
  rows.push_back(math_row(io::kDivremResult + 4, 4, "DIVREM_RESULT+4", false));
  rows.push_back(math_row(io::kSqrtcnt, 2, "SQRTCNT", true));
  rows.push_back(math_row(io::kSqrtResult, 4, "SQRT_RESULT", false));
  rows.push_back(math_row(io::kSqrtParam, 4, "SQRT_PARAM", true));
  rows.push_back(math_row(io::kSqrtParam + 4, 4, "SQRT_PARAM+4", true));
}

}  // namespace mvale
