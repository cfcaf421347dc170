/*
 * Carries out the guest operations that need more than plain register arithmetic: word transfers,
 * interrupts, polling waits, BIOS calls, mode changes and checks on return addresses. The
 * functions work on a Context and reach the scheduler side through current_machine(), coping with
 * there being none. Mode changes go through bank_switch, so c.r holds the registers of the mode in
 * c.cpsr, while the condition flags are kept apart in c.flags.
 */
#include "cpu/runtime.h"

#include <cstring>

#include "cpu/layout.h"
#include "cpu/machine.h"

namespace mvale {
namespace {

u8* guest_host_address(const Context& c, u32 address) {
  u64 base = c.cpu == 7 ? layout::kArm7Base : layout::kArm9Base;
  return reinterpret_cast<u8*>(base + address);
}

// User and System mode have no saved status register; the other valid modes do.
bool owns_spsr(u32 mode) {
  switch (mode & kModeMask) {
    case kModeFiq:
    case kModeIrq:
    case kModeSvc:
    case kModeAbt:
    case kModeUnd: return true;
    default: return false;
  }
}

// The ARM7 has no Q flag.
u32 flag_bits(const Context& c, u32 value) { return value & (c.cpu == 7 ? 0xF0000000u : 0xF8000000u); }

void update_pending_if_running(Context& c) {
  if (Machine* m = current_machine()) update_pending(*m, cpu_of(c));
}

// In the order of the PollKind values, which poll_kind_name uses as the index; a new kind needs
// its name at the same place.
constexpr const char* kPollKindNames[] = {"memory", "vcount", "dispstat", "timer",   "ipcsync", "ipcfifo",
                                          "gxstat", "card",   "spi",      "divsqrt", "io"};

}  // namespace

void io_unhandled(Context& c, u32 address, u32 width, bool write, u32 value, u32 pc) {
  guest_stop(
      c, StopReason::UnimplementedIo,
      StopDetail{.pc = pc, .address = address, .width = width, .value = value, .text = write ? "write" : "read"});
}

// The two helpers that touch guest memory for translated code sit in a section of their
// own: a fault there is the guest's access (cpu/guest_code.h).
[[gnu::section("mvale_guest_memory")]] u32 block_read(Context& c, u32 address, u32 pc) {
  // I/O addresses have to go through io_read, since a register access may have effects that a
  // plain memory read lacks. For the rest, memcpy allows any host alignment.
  if (is_io(address)) return io_read(c, address, 4, pc);
  u32 value;
  std::memcpy(&value, guest_host_address(c, address), 4);
  return value;
}

[[gnu::section("mvale_guest_memory")]] void block_write(Context& c, u32 address, u32 value, u32 pc) {
  if (is_io(address)) return io_write(c, address, 4, value, pc);
  std::memcpy(guest_host_address(c, address), &value, 4);
}

void irq_service(Context& c, u32 pc) {
  if (Machine* m = current_machine()) irq_entry(*m, c, pc);
}

void irq_service_keeping(Context& c, u32 pc, u32 kept) {
  u32 r[15];
  // Snapshot of r0-r14 and the flags, taken before the handler can run. In `kept`, bits 0-14
  // select registers and bit 15 the flags: 0x8011 checks r0, r4 and the flags. Changes to
  // unselected registers are let through.
  std::memcpy(r, c.r, sizeof r);
  u32 flags = c.flags;
  irq_service(c, pc);
  bool changed = (kept & 0x8000) != 0 && c.flags != flags;
  for (u32 n = 0; n < 15; ++n) changed = changed || ((kept >> n & 1) != 0 && c.r[n] != r[n]);
  if (changed)
    guest_stop(c, StopReason::ThreadFault,
               StopDetail{.pc = pc,
                          .value = kept,
                          .text = "an interrupt taken in a loop or after a halt returned with the interrupted "
                                  "registers or flags changed (its handler edited the saved frame); the code there "
                                  "keeps them in host registers, the ones it keeps in value"});
}

const char* poll_kind_name(PollKind kind) {
  // The conversion to unsigned lets one comparison reject every number outside the table.
  u32 index = static_cast<u32>(kind);
  return index < std::size(kPollKindNames) ? kPollKindNames[index] : "?";
}

void poll_wait(Context& c, u32 kind, u32 address, u32 pc) {
  Machine* m = current_machine();
  if (m == nullptr) return;
  const Cpu cpu = cpu_of(c);
  CpuSlot& slot = machine_core(*m).slots[cpu];
  // The wait is recorded before cpu_wait, because that call switches to the scheduler and returns
  // only when this CPU is resumed.
  slot.poll_kind = static_cast<PollKind>(kind);
  slot.poll_address = address;
  slot.poll_pc = pc;
  slot.park_pc = pc;
  cpu_wait(*m, cpu, CpuState::polling);
}

void guest_swi(Context& c, u32 number, u32 comment, u32 pc, u32 resume) {
  if (Machine* m = current_machine()) return bios_swi(*m, c, number, comment, pc, resume);
  guest_stop(c, StopReason::UnboundSwi, StopDetail{.pc = pc, .value = number, .extra = comment});
}

void msr_cpsr(Context& c, u32 mask, u32 value, u32 pc) {
  // Mask bit 0 selects the control bits, which User mode may not change, so there they are skipped
  // silently. Mask bit 3 selects the flags and works in any mode.
  if ((mask & 1) != 0 && (c.cpsr & kModeMask) != kModeUsr) {
    u32 mode = value & kModeMask;
    if (!valid_mode(mode))
      guest_stop(c, StopReason::InvalidMsrMode, StopDetail{.pc = pc, .address = 0, .width = 4, .value = value});
    bank_switch(c, mode);
    c.cpsr = (c.cpsr & ~(kCpsrI | kCpsrF)) | (value & (kCpsrI | kCpsrF));
  }
  if ((mask & 8) != 0) c.flags = flag_bits(c, value);
  update_pending_if_running(c);
}

u32 exception_return(Context& c, u32 target, u32 pc) {
  // Copied first, because bank_switch replaces c.spsr with the one of the mode being entered.
  u32 spsr = c.spsr;
  if (!owns_spsr(c.cpsr) || !valid_mode(spsr))
    guest_stop(c, StopReason::UnsupportedInstruction,
               StopDetail{.pc = pc,
                          .address = target,
                          .width = 4,
                          .value = spsr,
                          .text = "exception return with missing or invalid SPSR"});
  bank_switch(c, spsr & kModeMask);
  c.flags = flag_bits(c, spsr);
  c.cpsr = (c.cpsr & ~(kCpsrI | kCpsrF)) | (spsr & (kCpsrI | kCpsrF));
  update_pending_if_running(c);
  // Bit 0 of the result carries the Thumb state: 0x02001234 becomes 0x02001235 for Thumb, while
  // for ARM the low two bits are cleared.
  return (spsr & kCpsrT) != 0 ? (target | 1) : (target & ~3u);
}

void bank_switch(Context& c, u32 new_mode) {
  u32 old_mode = c.cpsr & kModeMask;
  new_mode &= kModeMask;
  if (new_mode == old_mode) return;
  u32 old_slot = bank_index(old_mode);
  u32 new_slot = bank_index(new_mode);
  // Modes that share a slot also share r13, r14 and SPSR, so only the mode bits change. Otherwise
  // the old values are stored before the new ones are loaded.
  if (old_slot != new_slot) {
    c.bank_sp[old_slot] = c.r[13];
    c.bank_lr[old_slot] = c.r[14];
    c.r[13] = c.bank_sp[new_slot];
    c.r[14] = c.bank_lr[new_slot];
    c.bank_spsr[old_slot] = c.spsr;
    c.spsr = c.bank_spsr[new_slot];
  }
  bool was_fiq = old_mode == kModeFiq;
  bool is_fiq = new_mode == kModeFiq;
  // r8-r12 have a second set for FIQ only, so they are exchanged just when FIQ is entered or left,
  // not between other modes.
  if (is_fiq && !was_fiq) {
    std::memcpy(c.usr_r8_12, &c.r[8], sizeof(c.usr_r8_12));
    std::memcpy(&c.r[8], c.fiq_r8_12, sizeof(c.fiq_r8_12));
  } else if (was_fiq && !is_fiq) {
    std::memcpy(c.fiq_r8_12, &c.r[8], sizeof(c.fiq_r8_12));
    std::memcpy(&c.r[8], c.usr_r8_12, sizeof(c.usr_r8_12));
  }
  c.cpsr = (c.cpsr & ~kModeMask) | new_mode;
}

namespace {

// Where the User/System-bank register n lives while the current mode runs.
template <typename ContextT>
auto& user_reg_slot(ContextT& c, u32 n) {
  // n must be 0-14. In User and System mode the registers are live in c.r; in the other modes r13
  // and r14 were saved to bank slot 0, and in FIQ r8-r12 to usr_r8_12.
  u32 mode = c.cpsr & kModeMask;
  if (n >= 8 && n <= 12 && mode == kModeFiq) return c.usr_r8_12[n - 8];
  if (n >= 13 && owns_spsr(mode)) return n == 13 ? c.bank_sp[0] : c.bank_lr[0];
  return c.r[n];
}

}  // namespace

u32 user_reg_get(const Context& c, u32 n) { return user_reg_slot(c, n); }
void user_reg_set(Context& c, u32 n, u32 value) { user_reg_slot(c, n) = value; }

// Accepts a return to an address other than the one the call site expected, provided the callee is
// the listed one and some active frame is waiting for that address; anything else goes to
// stop_return_mismatch.
u32 unwind_return(Context& c, u32 got, u32 expected, u32 site, u32 callee, u32 listed_callee) {
  if (callee != listed_callee) stop_return_mismatch(c, got, expected, site);
  bool expected_by_frame = false;
  for (const ReturnFrame* frame = c.frames; frame != nullptr; frame = frame->outer) {
    if (frame->expected == got) {
      expected_by_frame = true;
      break;
    }
  }
  if (!expected_by_frame) stop_return_mismatch(c, got, expected, site);
  // Accepted returns are counted per pair of site and address. Once the table is full, new pairs
  // go unrecorded but the return still proceeds.
  for (u32 i = 0; i < c.outer_return_sites; ++i) {
    Context::OuterReturn& entry = c.outer_returns[i];
    if (entry.site == site && entry.got == got) {
      ++entry.count;
      return got;
    }
  }
  if (c.outer_return_sites < Context::kOuterReturnSites)
    c.outer_returns[c.outer_return_sites++] = {site, expected, got, 1};
  return got;
}

}  // namespace mvale
