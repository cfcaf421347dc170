#pragma once
// The runtime helpers translated code calls by name: I/O and block transfers,
// interrupt safe points, polling waits, SWIs, mode changes, exception returns, the
// User-bank registers, the sanctioned unusual return, CP15, and the named stops.
// Defined by the game program and exported to the game module.
#include "cpu/context.h"
#include "cpu/stop.h"

namespace mvale {

// What a polling loop waits on.
enum class PollKind : u32 {
  memory = 0,
  vcount = 1,
  dispstat = 2,
  timer = 3,
  ipcsync = 4,
  ipcfifo = 5,
  gxstat = 6,
  card = 7,
  spi = 8,
  divsqrt = 9,
  io = 10,
};

// I/O access of `width` bytes; defined by the machine.
MVALE_API u32 io_read(Context& c, u32 address, u32 width, u32 pc);
MVALE_API void io_write(Context& c, u32 address, u32 width, u32 value, u32 pc);
[[noreturn]] MVALE_API void io_unhandled(Context& c, u32 address, u32 width, bool write, u32 value, u32 pc);

// One aligned word of a block transfer's slow path, classified by itself.
MVALE_API u32 block_read(Context& c, u32 address, u32 pc);
MVALE_API void block_write(Context& c, u32 address, u32 value, u32 pc);

// Safe point with Context::pending set: takes the interrupt as the BIOS would.
MVALE_API void irq_service(Context& c, u32 pc);
// irq_service at a loop's safe point whose code goes on with the values it holds:
// stops if the interrupt returned with one of the `kept` registers (bits 0-14) or
// the flags (bit 15) changed.
[[gnu::cold]] MVALE_API void irq_service_keeping(Context& c, u32 pc, u32 kept);

MVALE_API const char* poll_kind_name(PollKind kind);
// Back-edge of a polling loop; `address` is the polled address, 0 when computed.
MVALE_API void poll_wait(Context& c, u32 kind, u32 address, u32 pc);

// `number` is the BIOS function, `comment` the whole comment field; `resume` is the next
// instruction's address, bit 0 set in Thumb state, where an interrupt ending a wait is taken.
MVALE_API void guest_swi(Context& c, u32 number, u32 comment, u32 pc, u32 resume);

// MSR CPSR with fields beyond the flags; `mask` bit 0 c, 1 x, 2 s, 3 f.
MVALE_API void msr_cpsr(Context& c, u32 mask, u32 value, u32 pc);

// The CPSR as MRS reads it.
inline u32 cpsr_read(const Context& c) { return c.flags | c.cpsr; }

// CPSR := SPSR and PC := target; returns the guest address to continue at.
MVALE_API u32 exception_return(Context& c, u32 target, u32 pc);

// Registers of the User/System bank (n 0-14), for LDM/STM with the S bit.
MVALE_API u32 user_reg_get(const Context& c, u32 n);
MVALE_API void user_reg_set(Context& c, u32 n, u32 value);

// Swaps the banked registers for a change of mode.
MVALE_API void bank_switch(Context& c, u32 new_mode);

// The one allowed return elsewhere than to the caller: a listed call site that came
// back to an address a native frame of this guest thread expects.
MVALE_API u32 unwind_return(Context& c, u32 got, u32 expected, u32 site, u32 callee, u32 listed_callee);

// CP15 operation number: opc1 << 16 | crn << 12 | crm << 8 | opc2 << 4.
constexpr u32 cp15_op(u32 opc1, u32 crn, u32 crm, u32 opc2) { return opc1 << 16 | crn << 12 | crm << 8 | opc2 << 4; }

MVALE_API void cp15_mcr(Context& c, u32 op, u32 value, u32 pc);
MVALE_API u32 cp15_mrc(Context& c, u32 op, u32 pc);
// Wait for interrupt (c7,c0,4 and c7,c8,2).
MVALE_API void cp15_wait(Context& c, u32 pc);

// Stops named by translated code.
[[noreturn]] MVALE_API void stop_return_mismatch(Context& c, u32 got, u32 expected, u32 site);
[[noreturn]] MVALE_API void stop_not_entry(Context& c, u32 target, u32 site, const char* text);
[[noreturn]] MVALE_API void stop_flow_off_end(Context& c, u32 pc);
[[noreturn]] MVALE_API void stop_jump_table(Context& c, u32 index, u32 size, u32 site);
[[noreturn]] MVALE_API void stop_overlay(Context& c, u32 target, u32 site);
[[noreturn]] MVALE_API void stop_undefined(Context& c, u32 pc, u32 word);
[[noreturn]] MVALE_API void stop_unsupported(Context& c, u32 pc, u32 word, const char* text);
[[noreturn]] MVALE_API void stop_breakpoint(Context& c, u32 pc);
[[noreturn]] MVALE_API void stop_coprocessor(Context& c, u32 pc, u32 word);

}  // namespace mvale
