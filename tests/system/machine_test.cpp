/*
 * Follows a machine from construction to destruction: its reset state and first events, the guest
 * address spaces it holds, the current-machine pointer, the canary bytes in its memory and the
 * fibers it owns. The fixture makes the machine current, and the tests then reset, replace or move
 * it by hand. The guest spaces are released on destruction, so an old machine has to be gone
 * before the next is built, an order make() keeps.
 */
#include "system/machine.h"

#include <gtest/gtest.h>

#include "host/fiber.h"
#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

TEST_F(MachineTest, StartsWithThreeDisplayEventsAndTheResetState) {
  Machine& m = *machine;
  EXPECT_EQ(m.clock, 0u);
  EXPECT_EQ(m.running_cpu, -1);
  EXPECT_EQ(m.wramcnt, 3);
  EXPECT_EQ(m.power.powcnt1, 0x820F);
  EXPECT_EQ(m.keypad.keyinput, 0x03FF);
  EXPECT_EQ(m.contexts[Cpu::arm9].cpu, 9u);
  EXPECT_EQ(m.contexts[Cpu::arm7].cpu, 7u);
  EXPECT_EQ(m.slots[Cpu::arm7].context, &m.contexts[Cpu::arm7]);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&m.contexts[Cpu::arm9]) % 64, 0u);
  struct Expected {
    u64 time;
    EventSource source;
    u32 arg;
  };
  const Expected expected[] = {
      {1606, EventSource::hblank, 0}, {1613, EventSource::hblank, 1}, {2130, EventSource::line, 1}};
  // Popping removes events in time order. The sequence numbers 0 to 2 show that they were also
  // scheduled in that order, and the pop after the loop proves that there is no fourth.
  for (u64 i = 0; i < 3; ++i) {
    SchedulerEvent e;
    ASSERT_TRUE(pop_event(m, e));
    EXPECT_EQ(e.time, expected[i].time);
    EXPECT_EQ(e.source, expected[i].source);
    EXPECT_EQ(e.arg, expected[i].arg);
    EXPECT_EQ(e.sequence, i);
  }
  SchedulerEvent none;
  EXPECT_FALSE(pop_event(m, none));
}

TEST_F(MachineTest, ASecondMachineAfterTheFirstGetsTheGuestSpacesAgain) {
  machine.reset();
  EXPECT_FALSE(guest_space_reserved(Cpu::arm9));
  EXPECT_FALSE(guest_space_reserved(Cpu::arm7));
  make({});
  EXPECT_TRUE(guest_space_reserved(Cpu::arm9));
  // The initial maps are in place: main RAM is the same memory through both CPUs.
  *reinterpret_cast<volatile u32*>(guest_base(Cpu::arm9) + 0x02000010) = 0xCAFEF00D;
  // The value was written through the ARM9's base address and is read through the ARM7's. Volatile
  // makes both accesses really happen.
  EXPECT_EQ(*reinterpret_cast<volatile u32*>(guest_base(Cpu::arm7) + 0x02000010), 0xCAFEF00Du);
}

TEST_F(MachineTest, TheCurrentMachineAndThePcHint) {
  machine->io_pc[Cpu::arm9] = 0x02001234;
  machine->io_pc[Cpu::arm7] = 0x03805678;
  EXPECT_EQ(current_machine(), machine.get());
  EXPECT_EQ(io_pc_hint(arm9()), 0x02001234u);
  EXPECT_EQ(io_pc_hint(arm7()), 0x03805678u);
  set_current_machine(nullptr);
  // The hint is looked up through the current machine, so it is 0 without one even though io_pc
  // still holds its values.
  EXPECT_EQ(io_pc_hint(arm9()), 0u);
  set_current_machine(machine.get());
  machine.reset();
  EXPECT_EQ(current_machine(), nullptr);
}

TEST_F(MachineTest, DestroyingAMachineThatIsNotCurrentLeavesTheCurrentOne) {
  // Only one machine exists at a time; any other pointer stands for "another machine".
  alignas(Machine) static unsigned char elsewhere[1];
  // This pointer is only compared and never dereferenced; a single byte of storage is enough to
  // give it a distinct address.
  Machine* other = reinterpret_cast<Machine*>(elsewhere);
  set_current_machine(other);
  // Ownership leaves the fixture, so TearDown later resets an empty pointer.
  std::unique_ptr<Machine> owner = std::move(machine);
  delete_machine(owner);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(current_machine(), other);
  set_current_machine(nullptr);
}

TEST_F(MachineTest, CanariesCountBytesWrittenIntoThePaletteAndOamTails) {
  fill_canaries(*machine);
  EXPECT_EQ(count_canary_violations(*machine), 0u);
  // Each altered byte in a tail counts as one violation, whatever value was written. The tails
  // begin at offset 0x800, so palette offset 0xFFF is the last canary and 0x7FF the last used
  // byte.
  machine->ds_memory->host()[kDsOam + 0x800 + 17] = 0;
  EXPECT_EQ(count_canary_violations(*machine), 1u);
  machine->ds_memory->host()[kDsPalette + 0xFFF] = 1;
  EXPECT_EQ(count_canary_violations(*machine), 2u);
  // The used halves are not canaries.
  machine->ds_memory->host()[kDsPalette + 0x7FF] = 1;
  EXPECT_EQ(count_canary_violations(*machine), 2u);
}

TEST_F(MachineTest, TheDestructorFreesEveryFiberOfTheSlots) {
  auto entry = [](u64) {};
  // The slots can hold fibers in three places, and each gets one: the slot's own fiber, the parked
  // list and the list waiting for deletion. None of them is ever switched to, so the empty entry
  // function does not run.
  machine->slots[Cpu::arm9].fiber = host::create_fiber(1 << 16, entry, 0);
  machine->slots[Cpu::arm7].parked.push_back({0x02100000, host::create_fiber(1 << 16, entry, 1), 0, 0});
  machine->slots[Cpu::arm7].fibers_to_delete.push_back(host::create_fiber(1 << 16, entry, 2));
  // The emulation thread's own fiber is never deleted.
  machine->slots[Cpu::arm7].fiber = host::root_fiber();
  machine.reset();
  // Reading the root fiber after the reset shows that it outlived the slot that pointed to it.
  EXPECT_EQ(host::root_fiber()->converted, 1);
}

}  // namespace
}  // namespace mvale
