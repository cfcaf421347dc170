/*
 * Checks the runtime services behind guest code: block transfers, interrupts, polling, SWIs,
 * status register writes, bank switches and returns. The machine double stands in for the
 * hardware, so a test makes its machine current, calls a service and compares the logged calls.
 * Without a current machine some services do nothing and others stop. Where a stop is expected,
 * stops() runs the call and stop_info() then describes what ended it.
 */
#include "cpu/runtime.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/machine.h"
#include "guest_memory.h"
#include "machine_double.h"
#include "stop_catcher.h"

namespace mvale {
namespace {

using testing_support::stops;

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_double::reset(machine);
    machine_double::calls().clear();
    context_init(c9, 9);
    context_init(c7, 7);
  }
  // The current machine is a global pointer to a member of this fixture, so it has to be dropped
  // before the fixture goes away.
  void TearDown() override { set_current_machine(nullptr); }

  static std::vector<std::string> calls() { return machine_double::calls(); }

  Machine machine;
  // These are separate from the contexts inside machine, which the double's update_pending works
  // on; tests that check pending use the machine's own.
  Context c9;
  Context c7;
};

TEST_F(Runtime, BlockTransfersSplitAtTheIoRange) {
  u8* host = testing_support::guest_memory().host();
  set_current_machine(&machine);
  std::memcpy(host + 0x3FFFFC, "\x11\x22\x33\x44", 4);
  EXPECT_EQ(block_read(c9, 0x023FFFFC, 1), 0x44332211u);
  EXPECT_EQ(block_read(c9, 0x04000000, 2), machine_double::kIoReadValue);
  // The shared WRAM page is mapped at 0x03FFF000, so its offset 0xFFC is guest address 0x03FFFFFC,
  // the last word before I/O.
  std::memcpy(host + kDsSharedWram + 0xFFC, "\x01\x02\x03\x04", 4);
  std::memcpy(host + kDsPalette, "\x05\x06\x07\x08", 4);
  EXPECT_EQ(block_read(c9, 0x03FFFFFC, 6), 0x04030201u);
  EXPECT_EQ(block_read(c9, 0x05000000, 7), 0x08070605u);
  block_write(c7, 0x02000010, 0xA1B2C3D4, 3);
  EXPECT_EQ(std::memcmp(host + 0x10, "\xD4\xC3\xB2\xA1", 4), 0);
  block_write(c7, 0x04FFFFFC, 5, 4);
  // 0x04FFF000 is mapped, but the top byte decides: it is I/O.
  EXPECT_EQ(block_read(c9, 0x04FFF000, 5), machine_double::kIoReadValue);
  // Only the three I/O accesses appear. The transfers on either side of the range, at 0x03FFFFFC
  // and 0x05000000, went straight to memory.
  EXPECT_EQ(calls(), (std::vector<std::string>{"io_read 9 0x04000000 4 0x00000002",
                                               "io_write 7 0x04fffffc 4 0x00000005 0x00000004",
                                               "io_read 9 0x04fff000 4 0x00000005"}));
}

TEST_F(Runtime, IoWithoutAMachineStopsNamingTheAccess) {
  ASSERT_TRUE(stops([&] { block_read(c9, 0x04000130, 0x02000100); }));
  EXPECT_EQ(stop_info().reason, StopReason::UnimplementedIo);
  EXPECT_EQ(stop_info().detail.address, 0x04000130u);
  EXPECT_EQ(stop_info().detail.width, 4u);
  EXPECT_EQ(stop_info().detail.pc, 0x02000100u);
  EXPECT_EQ(stop_info().text, "read");
  ASSERT_TRUE(stops([&] { io_write(c7, 0x04000208, 2, 0xBEEF, 0x37F8000); }));
  EXPECT_EQ(stop_info().detail.value, 0xBEEFu);
  EXPECT_EQ(stop_info().detail.width, 2u);
  EXPECT_EQ(stop_info().text, "write");
  EXPECT_EQ(stop_info().cpu, 7u);
}

TEST_F(Runtime, ServicesWithoutAMachine) {
  // An interrupt or a wait can be skipped when no machine is there, but a SWI has to produce a
  // result, so it stops instead.
  irq_service(c9, 0x100);
  poll_wait(c9, 1, 0x04000006, 0x100);
  EXPECT_TRUE(calls().empty());
  ASSERT_TRUE(stops([&] { guest_swi(c7, 0x1A, 0x1A, 0x03800000, 0x03800004); }));
  EXPECT_EQ(stop_info().reason, StopReason::UnboundSwi);
  EXPECT_EQ(stop_info().detail.value, 0x1Au);
  EXPECT_EQ(stop_info().detail.extra, 0x1Au);
  EXPECT_EQ(stop_info().detail.pc, 0x03800000u);
}

TEST_F(Runtime, ServicesWithAMachine) {
  set_current_machine(&machine);
  irq_service(machine.contexts[Cpu::arm7], 0x03800010);
  guest_swi(machine.contexts[Cpu::arm9], 0x0B, 0x0B0000, 0x02000020, 0x02000024);
  poll_wait(machine.contexts[Cpu::arm7], static_cast<u32>(PollKind::ipcsync), 0x04000180, 0x03800030);
  EXPECT_EQ(machine.slots[Cpu::arm7].poll_kind, PollKind::ipcsync);
  EXPECT_EQ(machine.slots[Cpu::arm7].poll_address, 0x04000180u);
  EXPECT_EQ(machine.slots[Cpu::arm7].poll_pc, 0x03800030u);
  // The wait records where the CPU parked only in the slot of the CPU that polls, so the ARM9's
  // stays 0.
  EXPECT_EQ(machine.slots[Cpu::arm7].park_pc, 0x03800030u);
  EXPECT_EQ(machine.slots[Cpu::arm9].park_pc, 0u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"irq_entry 7 0x03800010", "bios_swi 9 0xb 0xb0000 0x02000020",
                                               "cpu_wait 1 polling"}));
}

TEST_F(Runtime, PollKindNames) {
  const char* names[] = {"memory", "vcount", "dispstat", "timer",   "ipcsync", "ipcfifo",
                         "gxstat", "card",   "spi",      "divsqrt", "io"};
  // The names are matched by enum value, so a PollKind inserted in the middle shifts the rest of
  // this list.
  for (u32 i = 0; i < 11; ++i) EXPECT_STREQ(poll_kind_name(static_cast<PollKind>(i)), names[i]);
  EXPECT_STREQ(poll_kind_name(static_cast<PollKind>(11)), "?");
}

TEST_F(Runtime, MsrCpsr) {
  struct Case {
    u32 cpu;
    u32 mode;
    u32 mask;
    u32 value;
    u32 cpsr;   // expected
    u32 flags;  // expected
  };
  const Case cases[] = {
      {9, kModeSvc, 1, 0x1F, 0x1F, 0},                 // c: mode and I/F cleared
      {9, kModeSvc, 1, 0x92, 0x92, 0},                 // c: IRQ mode, I set
      {9, kModeSvc, 1, 0x3F, 0x1F, 0},                 // the T bit is ignored
      {9, kModeUsr, 1, 0x13, 0xD0, 0},                 // User ignores the c field
      {9, kModeSvc, 8, 0xF8000000, 0xD3, 0xF8000000},  // f on the ARM9 sets Q
      {7, kModeSvc, 8, 0xF8000000, 0xD3, 0xF0000000},  // the ARM7 has no Q
      {9, kModeSvc, 9, 0x40000012, 0x12, 0x40000000},  // both fields
      {9, kModeSvc, 6, 0xFFFFFF1F, 0xD3, 0},           // x and s change nothing
  };
  for (const Case& k : cases) {
    Context c;
    context_init(c, k.cpu);
    // Sets the mode bits without switching banks, which is enough here because only cpsr and flags
    // are compared.
    c.cpsr = (c.cpsr & ~kModeMask) | k.mode;
    msr_cpsr(c, k.mask, k.value, 0);
    EXPECT_EQ(c.cpsr, k.cpsr) << std::hex << k.value;
    EXPECT_EQ(c.flags, k.flags) << std::hex << k.value;
  }
  ASSERT_TRUE(stops([&] { msr_cpsr(c9, 1, 0x14, 0x02000040); }));
  EXPECT_EQ(stop_info().reason, StopReason::InvalidMsrMode);
  EXPECT_EQ(stop_info().detail.value, 0x14u);
  EXPECT_EQ(stop_info().detail.width, 4u);
  EXPECT_EQ(stop_info().detail.pc, 0x02000040u);
}

TEST_F(Runtime, MsrAndExceptionReturnRecomputePending) {
  set_current_machine(&machine);
  Context& c = machine.contexts[Cpu::arm9];
  machine.ime[Cpu::arm9] = 1;
  machine.ie[Cpu::arm9] = machine.if_[Cpu::arm9] = 1;
  msr_cpsr(c, 1, 0x1F, 0);  // unmask IRQs in System mode
  EXPECT_EQ(c.pending, 1u);
  // Masks IRQs again by hand, so that the exception return has its own unmasking to report through
  // the second update_pending.
  c.cpsr = 0x92;
  c.spsr = 0x1F;
  exception_return(c, 0x02000000, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"update_pending 0 1", "update_pending 0 1"}));
}

TEST_F(Runtime, ExceptionReturn) {
  Context c = c9;
  c.cpsr = 0x92;  // IRQ, I set
  c.spsr = 0x3F;  // System, Thumb
  c.r[13] = 0x1111;
  c.bank_sp[0] = 0x2222;
  // The T bit of the SPSR is not kept in cpsr but comes back as bit 0 of the target. The switch
  // from IRQ to System stores r13 in slot 2 and loads slot 0, the one User and System share.
  EXPECT_EQ(exception_return(c, 0x02000100, 0), 0x02000101u);
  EXPECT_EQ(c.cpsr, 0x1Fu);
  EXPECT_EQ(c.r[13], 0x2222u);
  EXPECT_EQ(c.bank_sp[2], 0x1111u);

  c = c7;
  c.cpsr = 0x13;
  c.spsr = 0xF80000D2;  // flags with Q, IRQ mode, I and F
  // Returning to ARM state clears both low bits of the target, 0x03800103 to 0x03800100, and the
  // ARM7 drops Q from the flags, 0xF8000000 to 0xF0000000.
  EXPECT_EQ(exception_return(c, 0x03800103, 0), 0x03800100u);
  EXPECT_EQ(c.flags, 0xF0000000u);
  EXPECT_EQ(c.cpsr, 0xD2u);

  // System and User have no SPSR, so the return stops although the field holds a valid mode.
  for (u32 cpsr : {0x1Fu, 0x10u}) {
    c = c9;
    c.cpsr = cpsr;
    c.spsr = 0x13;
    ASSERT_TRUE(stops([&] { exception_return(c, 0x02000200, 0x02000300); }));
    EXPECT_EQ(stop_info().reason, StopReason::UnsupportedInstruction);
    EXPECT_EQ(stop_info().detail.address, 0x02000200u);
    EXPECT_EQ(stop_info().detail.value, 0x13u);
    EXPECT_EQ(stop_info().text, "exception return with missing or invalid SPSR");
  }
  c = c9;
  c.cpsr = 0x12;
  c.spsr = 0x14;  // no mode
  EXPECT_TRUE(stops([&] { exception_return(c, 0, 0); }));
}

TEST_F(Runtime, BankSwitchRestoresEveryModeExactly) {
  Context c = c9;
  c.cpsr = 0x92;  // IRQ
  // The values differ per bank and register, so a register restored from the wrong place shows.
  // Going to FIQ swaps r8 to r14 and the SPSR, while r0 to r7 are shared and keep their 0x100
  // values throughout.
  for (u32 i = 0; i < 15; ++i) c.r[i] = 0x100 + i;
  c.spsr = 0xAAA;
  bank_switch(c, kModeFiq);
  EXPECT_EQ(c.cpsr, 0x91u);
  for (u32 i = 8; i < 15; ++i) c.r[i] = 0x200 + i;
  c.spsr = 0xFFF;
  bank_switch(c, kModeIrq);
  for (u32 i = 0; i < 15; ++i) EXPECT_EQ(c.r[i], 0x100 + i) << i;
  EXPECT_EQ(c.spsr, 0xAAAu);
  bank_switch(c, kModeFiq);
  for (u32 i = 8; i < 15; ++i) EXPECT_EQ(c.r[i], 0x200 + i) << i;
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(c.r[i], 0x100 + i) << i;
  EXPECT_EQ(c.spsr, 0xFFFu);

  // User and System share a bank: only the mode bits change.
  Context u = c9;
  u.cpsr = 0x10;
  u.r[13] = 0x5;
  bank_switch(u, kModeSys);
  EXPECT_EQ(u.cpsr, 0x1Fu);
  EXPECT_EQ(u.r[13], 0x5u);
  // A value that is no mode uses slot 0 like User.
  bank_switch(u, 0x14);
  EXPECT_EQ(u.cpsr, 0x14u);
  EXPECT_EQ(u.r[13], 0x5u);
}

TEST_F(Runtime, UserBankRegisters) {
  Context c = c9;
  c.cpsr = 0x10;
  c.r[13] = 0x13;
  EXPECT_EQ(user_reg_get(c, 13), 0x13u);
  c.cpsr = 0x13;
  c.bank_sp[0] = 0xAB;
  c.bank_lr[0] = 0xCD;
  EXPECT_EQ(user_reg_get(c, 13), 0xABu);
  EXPECT_EQ(user_reg_get(c, 14), 0xCDu);
  // IRQ mode banks only r13 and r14, so r9 is still the User register. FIQ also banks r8 to r12
  // and parks the User values in usr_r8_12, where r9 has index 1 and r12 index 4.
  c.cpsr = 0x12;
  c.r[9] = 0x99;
  EXPECT_EQ(user_reg_get(c, 9), 0x99u);
  c.cpsr = 0x11;
  c.usr_r8_12[1] = 0x77;
  EXPECT_EQ(user_reg_get(c, 9), 0x77u);
  user_reg_set(c, 12, 0x12);
  EXPECT_EQ(c.usr_r8_12[4], 0x12u);
  user_reg_set(c, 14, 0x14);
  EXPECT_EQ(c.bank_lr[0], 0x14u);
  user_reg_set(c, 3, 0x3);
  EXPECT_EQ(c.r[3], 0x3u);
  // System mode uses the User bank directly, so the write goes to the live r14 and not to
  // bank_lr[0].
  c.cpsr = 0x1F;
  user_reg_set(c, 14, 0x41);
  EXPECT_EQ(c.r[14], 0x41u);
}

TEST_F(Runtime, UnwindReturnCountsAtMostEightSites) {
  ReturnFrame outer{nullptr, 0xFFFF0050};
  ReturnFrame inner{&outer, 0x02000500};
  c9.frames = &inner;
  // Nine sites for eight slots: the ninth return still succeeds through the outer frame, it is
  // just not recorded.
  for (u32 site = 0; site < 9; ++site)
    EXPECT_EQ(unwind_return(c9, 0xFFFF0050, 0x02000010, 0x100 + site, 7, 7), 0xFFFF0050u);
  EXPECT_EQ(unwind_return(c9, 0xFFFF0050, 0x02000010, 0x100, 7, 7), 0xFFFF0050u);
  EXPECT_EQ(unwind_return(c9, 0x02000500, 0x02000010, 0x100, 7, 7), 0x02000500u);  // same site, other got
  EXPECT_EQ(c9.outer_return_sites, 8u);
  // The first call and its exact repeat make 2; the return to 0x02000500 from the same site does
  // not add to this entry.
  EXPECT_EQ(c9.outer_returns[0].count, 2u);
  EXPECT_EQ(c9.outer_returns[0].expected, 0x02000010u);
  EXPECT_EQ(c9.outer_returns[7].site, 0x107u);
  EXPECT_EQ(c9.outer_returns[7].count, 1u);

  Context fresh = c9;
  // Only the count is reset and the old entries stay in the array, so the check on got proves that
  // slot 0 is written afresh.
  fresh.outer_return_sites = 0;
  EXPECT_EQ(unwind_return(fresh, 0x02000500, 0x1, 0x200, 7, 7), 0x02000500u);
  EXPECT_EQ(fresh.outer_return_sites, 1u);
  EXPECT_EQ(fresh.outer_returns[0].got, 0x02000500u);
}

TEST_F(Runtime, UnwindReturnStopsWhenNothingExpectsIt) {
  ReturnFrame frame{nullptr, 0xFFFF0050};
  c9.frames = &frame;
  struct Case {
    u32 got;
    u32 callee;
  };
  // The first case returns to an address the frame expects but passes 8 against 7 in the last two
  // arguments; the second has equal ones but an address no frame expects. Either is enough to
  // stop.
  for (const Case& k : {Case{0xFFFF0050, 8}, Case{0x02000600, 7}}) {
    ASSERT_TRUE(stops([&] { unwind_return(c9, k.got, 0x02000010, 0x300, k.callee, 7); }));
    EXPECT_EQ(stop_info().reason, StopReason::ReturnMismatch);
    EXPECT_EQ(stop_info().detail.pc, 0x300u);
    EXPECT_EQ(stop_info().detail.address, k.got);
    EXPECT_EQ(stop_info().detail.extra, 0x02000010u);
  }
  c9.frames = nullptr;
  EXPECT_TRUE(stops([&] { unwind_return(c9, 0xFFFF0050, 0x02000010, 0x300, 7, 7); }));
  // A return that stops leaves no record behind.
  EXPECT_EQ(c9.outer_return_sites, 0u);
}

TEST_F(Runtime, IoPcHintFillsStopsWithoutAPc) {
  set_current_machine(&machine);
  machine_double::io_pc[Cpu::arm7] = 0x03801234;
  // The pc passed is 0, so the hint for this CPU supplies it.
  ASSERT_TRUE(stops([&] { guest_stop(c7, StopReason::UnimplementedRegisterBit, 0, 0x04000208); }));
  EXPECT_EQ(stop_info().detail.pc, 0x03801234u);
  set_current_machine(nullptr);
  ASSERT_TRUE(stops([&] { guest_stop(c7, StopReason::UnimplementedRegisterBit, 0, 0x04000208); }));
  EXPECT_EQ(stop_info().detail.pc, 0u);
}

}  // namespace
}  // namespace mvale
