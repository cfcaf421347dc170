#pragma once
// One guest CPU as translated code sees it between two functions. This header is
// compiled into the game module as well, with clang's freestanding headers only
// (MVALE_MODULE defined): no standard library, no constructors, no exceptions.
#include <stddef.h>
#include <stdint.h>

// Marks what crosses between the game program and the game module. The module is
// compiled with hidden visibility, so its imports must say default visibility to
// stay undefined references; the program exports them through its dynamic list.
#if defined(MVALE_MODULE) || defined(MVALE_PLAYER)
#define MVALE_API __attribute__((visibility("default")))
#else
#define MVALE_API
#endif

namespace mvale {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;
using s64 = int64_t;

// Processor modes (CPSR bits 4..0).
inline constexpr u32 kModeUsr = 0x10;
inline constexpr u32 kModeFiq = 0x11;
inline constexpr u32 kModeIrq = 0x12;
inline constexpr u32 kModeSvc = 0x13;
inline constexpr u32 kModeAbt = 0x17;
inline constexpr u32 kModeUnd = 0x1B;
inline constexpr u32 kModeSys = 0x1F;
inline constexpr u32 kModeMask = 0x1F;

// CPSR control bits.
inline constexpr u32 kCpsrI = 0x80;
inline constexpr u32 kCpsrF = 0x40;
inline constexpr u32 kCpsrT = 0x20;

// Condition flags as CPSR bits.
inline constexpr u32 kFlagN = 1u << 31;
inline constexpr u32 kFlagZ = 1u << 30;
inline constexpr u32 kFlagC = 1u << 29;
inline constexpr u32 kFlagV = 1u << 28;
inline constexpr u32 kFlagQ = 1u << 27;
inline constexpr u32 kFlagsMask = 0xF8000000;

inline constexpr u32 kBankCount = 6;

// Slot of a mode in the banked-register arrays. User, System and every value that
// is no mode share slot 0.
constexpr u32 bank_index(u32 mode) {
  switch (mode & kModeMask) {
    case kModeFiq: return 1;
    case kModeIrq: return 2;
    case kModeSvc: return 3;
    case kModeAbt: return 4;
    case kModeUnd: return 5;
    default: return 0;
  }
}

constexpr bool valid_mode(u32 mode) {
  switch (mode & kModeMask) {
    case kModeUsr:
    case kModeFiq:
    case kModeIrq:
    case kModeSvc:
    case kModeAbt:
    case kModeUnd:
    case kModeSys: return true;
    default: return false;
  }
}

// The ARM946E-S control state that MCR p15 records.
struct Cp15State {
  u32 control;            // c1, c0, 0
  u32 data_cachable;      // c2, c0, 0
  u32 inst_cachable;      // c2, c0, 1
  u32 data_write_buffer;  // c3, c0, 0
  u32 data_access;        // c5, extended form, data side
  u32 inst_access;        // c5, extended form, instruction side
  u32 region[8];          // c6, c0..c7
  u32 dtcm;               // c9, c1, 0
  u32 itcm;               // c9, c1, 1
  u32 dcache_lockdown;    // c9, c0, 0
  u32 icache_lockdown;    // c9, c0, 1
  u32 trace_process_id;   // c13, c0 or c1, 1
};

// A native frame that expects the guest code it called to come back to `expected`.
// Frames live on the calling fiber's host stack, innermost first from Context::frames.
struct ReturnFrame {
  ReturnFrame* outer;
  u32 expected;
};

struct alignas(64) Context {
  static constexpr u32 kOuterReturnSites = 8;

  struct OuterReturn {
    u32 site;
    u32 expected;
    u32 got;
    u64 count;
  };

  u32 r[16];        // R0-R14 of the current mode; r[15] only where a boundary stores a PC
  u32 flags;        // N Z C V Q in bits 31..27, the rest zero
  u32 cpsr;         // I, F and the mode; T is the running function's state, never stored
  u32 spsr;         // the current mode's SPSR
  u32 pending;      // nonzero: the next safe point calls irq_service
  u32 jump_target;  // indirect tail call hand-over: the target
  u32 jump_site;    // indirect tail call hand-over: the branch's guest address
  u32 cpu;          // 9 or 7
  u32 thread;       // the running guest thread, for stop reports
  u32 usr_r8_12[5];
  u32 fiq_r8_12[5];
  u32 bank_sp[kBankCount];
  u32 bank_lr[kBankCount];
  u32 bank_spsr[kBankCount];
  Cp15State cp15;
  ReturnFrame* frames;
  OuterReturn outer_returns[kOuterReturnSites];
  u32 outer_return_sites;
};

// The module's shape check depends on these.
static_assert(sizeof(Context) == 512, "Context layout changed: update kModuleAbi and the shape");
static_assert(alignof(Context) == 64, "Context must be 64-byte aligned");

// A translated function, binding or stub: returns the guest address control
// continues at, bit 0 set for Thumb.
using GuestFn = u32 (*)(Context&);

// Resets a context to what both cores leave at reset (cpu is 9 or 7).
MVALE_API void context_init(Context& c, u32 cpu);

}  // namespace mvale
