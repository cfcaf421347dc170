/*
 * Runs ARM code out of simulated memory one instruction at a time and reports trouble as text,
 * where an empty text means success. The run loop fetches through the same load path as data,
 * moves r_[15] past the instruction and hands the word to step, which tests the encodings in order
 * and overwrites r_[15] for a jump. I/O addresses go to the test's callback before the memory
 * arrays are tried. A caller sets registers and mode first, then runs, then inspects registers and
 * memory, which keep their state between runs.
 */
#pragma once
// An interpreter of the ARM-state instructions that the cartridge's start-up and thread code
// use, over the memories they touch, so that tests run that code as a CPU would.
#include <array>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "common/bytes.h"
#include "common/types.h"

namespace mvale::cart {

inline u32 le32(ByteSpan b, size_t at) { return mvale::le32(b.data() + at); }

// The memories the start-up code touches. I/O goes to `io` when a test gives one (a store passes
// the value, a load fills it; false faults), else writes are dropped and reads give 0.
struct Memory {
  std::function<bool(u32 address, int size, u32& value, bool store)> io_access;
  Bytes main = Bytes(0x400000), itcm = Bytes(0x8000), dtcm = Bytes(0x4000), wram = Bytes(0x18000);
  // The DTCM window lies inside the main memory range, so it must be tested first: 0x027C0010 is
  // dtcm[0x10], while 0x02400010 wraps at 4 MB to main[0x10]. Null means unmapped, which load and
  // store turn into a failure.
  u8* at(u32 a) {
    if (a >= 0x027C0000 && a < 0x027C4000) return &dtcm[a - 0x027C0000];
    if (a >= 0x02000000 && a < 0x03000000) return &main[(a - 0x02000000) & 0x3FFFFF];
    if (a >= 0x01FF8000 && a < 0x02000000) return &itcm[a - 0x01FF8000];
    if (a >= 0x037F8000 && a < 0x03810000) return &wram[a - 0x037F8000];
    return nullptr;
  }
  bool io(u32 a) const { return (a >> 24) == 0x04; }
};

class Arm {
 public:
  explicit Arm(Memory& m) : mem_(m) {}

  u32& r(u32 i) { return r_[i]; }
  u32 cpsr() const { return cpsr_; }
  void enter_mode(u32 psr) { set_mode(psr); }
  // The entry belongs to the mode current at the call, so enter the mode before setting its spsr.
  // One never set reads as 0.
  u32& spsr() { return spsr_[cpsr_ & 0x1F]; }
  // System mode's sp and lr, wherever the CPU is.
  std::array<u32, 2> user_bank() {
    return (cpsr_ & 0x1F) == 0x1F || (cpsr_ & 0x1F) == 0x10 ? std::array<u32, 2>{r_[13], r_[14]} : bank_[0x1F];
  }

  // Runs from `pc` until it reaches `stop`; returns an empty text or what went wrong.
  std::string run(u32 pc, u32 stop, u64 limit) {
    r_[15] = pc;
    for (u64 n = 0; n < limit; ++n) {
      // Tested before the fetch, so the instruction at stop is not executed. The arrival takes a
      // pass of its own: reaching stop after 10 instructions needs a limit of at least 11.
      if (r_[15] == stop) return "";
      const u32 at = r_[15];
      u32 w;
      if (!load(at, 4, w)) return fault("fetch", at);
      r_[15] = at + 4;
      std::string e = step(w, at);
      if (!e.empty()) return e;
    }
    return "no arrival after the instruction limit";
  }

 private:
  std::string fault(const char* what, u32 a) {
    std::ostringstream s;
    s << what << " at 0x" << std::hex << a << " (pc 0x" << r_[15] - 4 << ")";
    return s.str();
  }
  bool load(u32 a, int size, u32& v) {
    if (mem_.io(a)) return mem_.io_access ? mem_.io_access(a, size, v, false) : (v = 0, true);
    // Memory accesses round the address down to the size, so a word at 0x02000002 is read from
    // 0x02000000. The I/O callback gets the address unrounded.
    u8* p = mem_.at(a & ~static_cast<u32>(size - 1));
    if (!p) return false;
    v = size == 1 ? p[0] : size == 4 ? le32(ByteSpan(p, 4), 0) : mvale::le16(p);
    return true;
  }
  bool store(u32 a, int size, u32 v) {
    if (mem_.io(a)) return mem_.io_access ? mem_.io_access(a, size, v, true) : true;
    u8* p = mem_.at(a & ~static_cast<u32>(size - 1));
    if (!p) return false;
    for (int i = 0; i < size; ++i) p[i] = static_cast<u8>(v >> (8 * i));
    return true;
  }
  // Operands see the pc 8 bytes ahead: for an instruction at 0x100, run has stored 0x104 and this
  // gives 0x108.
  u32 reg(u32 i) const { return i == 15 ? r_[15] + 4 : r_[i]; }  // r_[15] is already pc + 4
  bool cond(u32 c) const {
    bool n = cpsr_ >> 31 & 1, z = cpsr_ >> 30 & 1, cy = cpsr_ >> 29 & 1, v = cpsr_ >> 28 & 1;
    switch (c) {
      case 0: return z;
      case 1: return !z;
      case 2: return cy;
      case 3: return !cy;
      case 4: return n;
      case 5: return !n;
      case 8: return cy && !z;
      case 9: return !cy || z;
      case 10: return n == v;
      case 11: return n != v;
      case 12: return !z && n == v;
      case 13: return z || n != v;
      case 14: return true;
      default: return false;
    }
  }
  // User (0x10) and System (0x1F) share one bank. Only sp and lr are swapped, and the live pair
  // must be saved before the next one is loaded. A mode entered for the first time starts with
  // both at 0.
  void set_mode(u32 psr) {
    const u32 old = cpsr_ & 0x1F, next = psr & 0x1F;
    if (old != next) {
      bank_[old == 0x10 ? 0x1F : old] = {r_[13], r_[14]};
      auto& b = bank_[next == 0x10 ? 0x1F : next];
      r_[13] = b[0];
      r_[14] = b[1];
    }
    cpsr_ = psr;
  }
  void nz(u32 v) { cpsr_ = (cpsr_ & 0x3FFFFFFF) | (v & 0x80000000) | (v == 0 ? 0x40000000 : 0); }
  void carry(bool c) { cpsr_ = (cpsr_ & ~0x20000000u) | (c ? 0x20000000u : 0); }
  void overflow(bool v) { cpsr_ = (cpsr_ & ~0x10000000u) | (v ? 0x10000000u : 0); }

  u32 shifted(u32 w, bool& c) {
    // Starts from the current carry, so an operand that is not shifted leaves C as it was in a
    // flag-setting logical operation.
    c = cpsr_ >> 29 & 1;
    if (w & 0x02000000) {
      // The rotation field counts in steps of two: low bits 0x4FF rotate 0xFF right by 8, giving
      // 0xFF000000 and a carry of 1.
      const u32 rot = (w >> 8 & 15) * 2, imm = w & 0xFF;
      const u32 v = rot ? (imm >> rot | imm << (32 - rot)) : imm;
      if (rot) c = v >> 31;
      return v;
    }
    const u32 v = reg(w & 15), type = w >> 5 & 3;
    const u32 amount = (w & 0x10) ? reg(w >> 8 & 15) & 0xFF : w >> 7 & 31;
    // A register amount of 0 changes neither value nor carry. In the immediate form 0 is an
    // encoding of its own, standing for 32 in the two right shifts below.
    if (amount == 0 && (w & 0x10)) return v;
    switch (type) {
      case 0:
        if (amount == 0) return v;
        c = amount <= 32 && (v >> (32 - amount) & 1);
        return amount >= 32 ? 0 : v << amount;
      case 1: {
        const u32 a = amount == 0 ? 32 : amount;
        c = a <= 32 && (v >> (a - 1) & 1);
        return a >= 32 ? 0 : v >> a;
      }
      case 2: {
        const u32 a = amount == 0 || amount > 32 ? 32 : amount;
        c = static_cast<s32>(v) >> (a - 1) & 1;
        return a >= 32 ? static_cast<u32>(static_cast<s32>(v) >> 31) : static_cast<u32>(static_cast<s32>(v) >> a);
      }
      default:
        if (amount == 0) {
          c = v & 1;
          return (cpsr_ & 0x20000000) | v >> 1;
        }
        c = v >> ((amount - 1) & 31) & 1;
        return v >> (amount & 31) | v << ((32 - amount) & 31);
    }
  }

  std::string step(u32 w, u32 at) {
    if ((w >> 28) == 0xF) {
      if ((w & 0x0E000000) == 0x0A000000) return fault("a switch to Thumb state", at + 8 + static_cast<u32>(static_cast<s32>(w << 8) >> 6));
      return fault("an unsupported instruction", at);
    }
    if (!cond(w >> 28)) return "";
    if ((w & 0x0FFFFFD0) == 0x012FFF10) {  // BX, BLX register
      // Read before lr is written, so a BLX through r14 still jumps to the old lr.
      const u32 target = reg(w & 15);
      if (w & 0x20) r_[14] = at + 4;
      if (target & 1) return fault("a switch to Thumb state", target);
      r_[15] = target;
      return "";
    }
    if ((w & 0x0FBF0FFF) == 0x010F0000) return r_[w >> 12 & 15] = (w & 0x400000) ? spsr() : cpsr_, "";  // MRS
    if ((w & 0x0DB0F000) == 0x0120F000) {                                    // MSR
      bool c;
      // Only the control byte (mode and interrupt masks) and the flag byte can be written. Going
      // through set_mode swaps sp and lr when the mode bits change.
      const u32 v = shifted(w, c), mask = (w & 0x10000 ? 0xFF : 0) | (w & 0x80000 ? 0xFF000000 : 0);
      if (w & 0x400000)
        spsr() = (spsr() & ~mask) | (v & mask);
      else
        set_mode((cpsr_ & ~mask) | (v & mask));
      return "";
    }
    if ((w & 0x0F000010) == 0x0E000010) {  // MRC, MCR: caches and TCM settings
      if (w & 0x100000) r_[w >> 12 & 15] = 0;
      return "";
    }
    if ((w & 0x0E0000F0) == 0x000000B0) {  // LDRH, STRH
      const u32 rn = w >> 16 & 15, rd = w >> 12 & 15;
      const bool pre = w & 0x1000000, up = w & 0x800000, wb = w & 0x200000, ld = w & 0x100000;
      const u32 offset = (w & 0x400000) ? ((w >> 4 & 0xF0) | (w & 15)) : reg(w & 15);
      const u32 base = reg(rn), moved = up ? base + offset : base - offset, a = pre ? moved : base;
      u32 v = 0;
      if (ld ? !load(a, 2, v) : !store(a, 2, reg(rd))) return fault("a halfword transfer", a);
      // The base is written back before the loaded value, so the load wins when both name the same
      // register. A faulting transfer returns earlier and leaves the base alone.
      if (!pre || wb) r_[rn] = moved;
      if (ld) r_[rd] = v;
      return "";
    }
    // Multiplies, swaps and signed or doubleword transfers share the data-processing space, so
    // they must be stopped here or they would run as arithmetic.
    if ((w & 0x0E000090) == 0x00000090) return fault("an unsupported instruction", at);
    if ((w & 0x0C000000) == 0) {  // data processing
      bool c;
      const u32 op2 = shifted(w, c), op = w >> 21 & 15, rn = reg(w >> 16 & 15);
      const u32 rd = w >> 12 & 15;
      const bool s = w & 0x100000;
      u64 wide = 0;
      u32 v = 0;
      bool arithmetic = false, write = true;
      switch (op) {
        case 0: v = rn & op2; break;
        case 1: v = rn ^ op2; break;
        // Subtraction adds the complement plus 1 in 64 bits, so bit 32 is ARM's carry, set when
        // there is no borrow: 5 - 3 gives 0x100000002 (C set), 3 - 5 gives 0xFFFFFFFE (C clear).
        case 2: wide = u64{rn} + (~op2 & 0xFFFFFFFFu) + 1; arithmetic = true; break;
        case 3: wide = u64{op2} + (~rn & 0xFFFFFFFFu) + 1; arithmetic = true; break;
        case 4: wide = u64{rn} + op2; arithmetic = true; break;
        case 8: v = rn & op2; write = false; break;
        case 10: wide = u64{rn} + (~op2 & 0xFFFFFFFFu) + 1; arithmetic = true; write = false; break;
        case 12: v = rn | op2; break;
        case 13: v = op2; break;
        case 14: v = rn & ~op2; break;
        case 15: v = ~op2; break;
        default: return fault("an unsupported data-processing operation", at);
      }
      if (arithmetic) v = static_cast<u32>(wide);
      if (s) {
        nz(v);
        if (arithmetic) {
          carry(wide >> 32);
          // Overflow means both addends differ in sign from the result, so b must be the value
          // really added, complemented for subtractions.
          const u32 a = op == 3 ? op2 : rn, b = op == 4 ? op2 : (op == 3 ? ~rn : ~op2);
          overflow(((a ^ v) & (b ^ v)) >> 31);
        } else {
          carry(c);
        }
      }
      if (write && rd == 15) {
        if (s) set_mode(spsr());  // an exception return
        if (v & (cpsr_ & 0x20 ? 1 : 3)) return fault("a misaligned jump", v);
        if (cpsr_ & 0x20) return fault("a jump into Thumb state", v);
        r_[15] = v;
        return "";
      }
      if (write) r_[rd] = v;
      return "";
    }
    if ((w & 0x0C000000) == 0x04000000) {  // LDR, STR, LDRB, STRB
      bool c;
      // Bit 25 means a register offset here but an immediate in data processing, so it is cleared
      // before shifted sees it.
      const u32 offset = (w & 0x02000000) ? shifted(w & ~0x02000000u, c) : w & 0xFFF;
      const u32 rn = w >> 16 & 15, rd = w >> 12 & 15;
      const bool pre = w & 0x1000000, up = w & 0x800000, byte = w & 0x400000, wb = w & 0x200000, ld = w & 0x100000;
      const u32 base = reg(rn), moved = up ? base + offset : base - offset, a = pre ? moved : base;
      if (ld) {
        u32 v;
        if (!load(a, byte ? 1 : 4, v)) return fault("a load", a);
        if (!pre || wb) r_[rn] = moved;
        r_[rd] = v;
      } else {
        if (!store(a, byte ? 1 : 4, reg(rd))) return fault("a store", a);
        if (!pre || wb) r_[rn] = moved;
      }
      return "";
    }
    if ((w & 0x0E000000) == 0x08000000) {  // LDM, STM
      const u32 rn = w >> 16 & 15;
      const u32 list = w & 0xFFFF, count = static_cast<u32>(__builtin_popcount(list));
      const bool pre = w & 0x1000000, up = w & 0x800000, wb = w & 0x200000, ld = w & 0x100000;
      // The S bit has two meanings: an LDM that includes pc returns from an exception, any other
      // block transfer uses the user bank's sp and lr.
      const bool user = (w & 0x400000) && !(ld && (list >> 15 & 1));
      const bool exception_return = (w & 0x400000) && !user;
      const bool banked = user && (cpsr_ & 0x1F) != 0x1F && (cpsr_ & 0x1F) != 0x10;
      u32 a = up ? r_[rn] : r_[rn] - 4 * count;
      const u32 end = up ? r_[rn] + 4 * count : r_[rn] - 4 * count;
      // The lowest register goes to the lowest address in all four forms. With a base of 0x1000
      // and three registers, the first address is 0x1000 (IA), 0x1004 (IB), 0xFF4 (DB) or 0xFF8
      // (DA).
      if (pre == up) a += 4;
      for (u32 i = 0; i < 16; ++i) {
        if (!(list >> i & 1)) continue;
        u32* target = banked && (i == 13 || i == 14) ? &bank_[0x1F][i - 13] : &r_[i];
        if (ld) {
          u32 v;
          if (!load(a, 4, v)) return fault("a block load", a);
          *target = v;
        } else if (!store(a, 4, i == 15 ? at + 12 : *target)) {
          return fault("a block store", a);
        }
        a += 4;
      }
      if (wb && !(ld && (list >> rn & 1))) r_[rn] = end;
      if (ld && (list >> 15 & 1)) {
        // The mode changes only after the whole list is loaded, so that sp and lr land in the mode
        // being left.
        if (exception_return) set_mode(spsr());
        if (r_[15] & 1) return fault("a return into Thumb state", r_[15]);
        r_[15] &= ~3u;
      }
      return "";
    }
    if ((w & 0x0E000000) == 0x0A000000) {  // B, BL
      if (w & 0x01000000) r_[14] = at + 4;
      // Shifting left by 8 and arithmetically right by 6 sign-extends the 24-bit field and
      // multiplies it by 4: 0xFFFFFE becomes -8, a branch to itself.
      r_[15] = at + 8 + static_cast<u32>(static_cast<s32>(w << 8) >> 6);
      return "";
    }
    return fault("an unsupported instruction", at);
  }

  Memory& mem_;
  std::array<u32, 16> r_{};
  u32 cpsr_ = 0xDF;  // as the firmware enters the game
  // Holds the sp and lr of modes not running; the current mode's pair lives in r_, and its entry
  // here may be stale.
  std::map<u32, std::array<u32, 2>> bank_;
  std::map<u32, u32> spsr_;
};

}  // namespace mvale::cart
