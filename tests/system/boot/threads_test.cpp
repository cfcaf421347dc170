// Interrupt entry and guest-thread switches, run on the CPU fibers of a real run
// loop with hand-written guest functions in place of the game's SDK.
#include <gtest/gtest.h>

#include <format>

#include <cstring>
#include <string>
#include <vector>

#include "../machine_support.h"
#include "cpu/arena.h"
#include "cpu/runtime.h"
#include "guest_table.h"
#include "system/bindings.h"
#include "system/cpu_fibers.h"
#include "system/interrupt_entry.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::GuestFunction;

// Guest addresses for the ARM7 side. kCurrent7 and kHandlerPointer7 are the words SetUp names in
// system_state as the current thread and the interrupt handler pointer, so the tests steer a
// switch by writing guest memory there.
constexpr u32 kCurrent7 = 0x03807b14;
constexpr u32 kHandlerPointer7 = 0x0380fffc;
constexpr u32 kIrqStack7 = 0x0380fd00;
constexpr u32 kThreadA = 0x03807000;
constexpr u32 kThreadB = 0x03807100;
constexpr u32 kDispatcher7 = 0x023A0100;
// Bit 0 marks Thumb state and is not part of the address. Code at 0x023A0010 interrupted in Thumb
// state stacks the return address 0x023A0014, which is why the tests compute (kPcA & ~1u) + 4.
constexpr u32 kPcA = 0x023A0011;  // Thumb
constexpr u32 kPcB = 0x023A0211;

// The pair SetUp puts in thread_switch for the ARM9: a context load called with the first in r14
// parks its caller, and a later load of that thread has to resume at the second.
constexpr u32 kLoadReturn9 = 0x0207f584;
constexpr u32 kSaveResume9 = 0x0207fb44;
constexpr u32 kT1 = 0x02100000, kT2 = 0x02100100, kT3 = 0x02100200;

u32 load32(Cpu cpu, u32 a) {
  u32 v;
  std::memcpy(&v, reinterpret_cast<void*>(guest_base(cpu) + a), 4);
  return v;
}
void store32(Cpu cpu, u32 a, u32 v) { std::memcpy(reinterpret_cast<void*>(guest_base(cpu) + a), &v, 4); }

// What the guest functions do in the current test. The defaults give the ordinary T1 and T2
// exchange with a normal BIOS return; the death cases each change one or two fields to break one
// rule.
struct Script {
  std::vector<std::string> log;
  u32 next_key = 0;  // what the dispatcher makes the current thread
  u32 next_lr = 0;   // what it writes as the stacked return address (0: nothing)
  u32 returns = kBiosIrqReturn;
  u32 load_to = 0;  // what the context-load body resumes at
  u32 t2_loads = kT1;
  u32 t2_resume = kSaveResume9;
  u32 t1_site = kLoadReturn9;
  u32 t2_saves = kT2;
  u32 resumed_return = 0;
};
// Global because guest functions receive only a Context. It outlives a test, so SetUp resets it.
Script g;

Machine& m() { return *current_machine(); }

// The game's interrupt dispatcher: acknowledges, then reschedules as told.
u32 dispatcher7(Context& c) {
  // Clears the request before returning; left set, the same interrupt would still be asserted once
  // the thread runs on.
  m().irq.if_[Cpu::arm7] = 0;
  store32(Cpu::arm7, kCurrent7, g.next_key);
  // The return address is the sixth word of the BIOS frame, after r0-r3 and r12, hence offset 20.
  // With the IRQ stack top at 0x0380fd00 the frame starts at 0x0380fce8 and this word is at
  // 0x0380fcfc.
  if (g.next_lr != 0) store32(Cpu::arm7, c.r[13] + 20, g.next_lr);
  return g.returns;
}

// Thread A is current on the ARM7, in system mode on its stack, with the ARM7's interrupt
// enabled and `dispatcher` as the game's handler.
void enter_thread_a(Context& c, u32 dispatcher) {
  store32(Cpu::arm7, kCurrent7, kThreadA);
  store32(Cpu::arm7, kHandlerPointer7, dispatcher);
  c.bank_sp[bank_index(kModeIrq)] = kIrqStack7;
  c.r[13] = 0x0380fe00;
  c.cpsr = kModeSys;
  m().irq.ime[Cpu::arm7] = 1;
  // Bit 0 matches the mask 1 that the tests pass to raise_irq.
  m().irq.ie[Cpu::arm7] = 1;
}

u32 thread_a(Context& c) {
  enter_thread_a(c, kDispatcher7);
  g.log.push_back("A start");
  raise_irq(m(), Cpu::arm7, 1);
  // The dispatcher makes B current here, so this call returns only after B's own interrupt has
  // switched back to A.
  irq_service(c, kPcA);
  // The registers are what the SDK left for A; only its stack and mode are checked here.
  g.log.push_back(std::format("A resumed sp={:x} mode={:x}", c.r[13], c.cpsr & kModeMask));
  m().stop = 1;
  // A guest function here must not fall off its end, so it keeps yielding; that also hands control
  // back to the run loop, which can then see the stop flag.
  for (;;) cpu_yield(m(), Cpu::arm7);
}

// Entered by the exception return in A's Thumb state.
u32 thread_b(Context& c) {
  g.log.push_back("B start");
  g.next_key = kThreadA;
  // A was interrupted at 0x023A0010, so the stacked address that leads back to it is 0x023A0014.
  // Any other value would not match the place where A is parked.
  g.next_lr = (kPcA & ~1u) + 4;
  raise_irq(m(), Cpu::arm7, 1);
  irq_service(c, kPcB);
  g.log.push_back("B resumed");
  for (;;) cpu_yield(m(), Cpu::arm7);
}

// Stands in for the SDK's save routine by returning to its caller's r14.
u32 save_body(Context& c) { return c.r[14]; }
// Returns the address at which the loaded context continues, which callers set in g.load_to just
// before the load.
u32 load_body(Context&) { return g.load_to; }

u32 main9(Context& c) {
  c.cpsr = kModeSys;
  c.r[0] = kT1;
  c.r[14] = kLoadReturn9;
  g.load_to = 0x02300300;
  // Nothing saved a context for this first code, so the load of T1 abandons it and the line after
  // is not expected in the log.
  bind_a9_0207fb4c(c, &load_body);
  g.log.push_back("main resumed");
  for (;;) cpu_yield(m(), Cpu::arm9);
}

u32 thread_t1(Context& c) {
  g.log.push_back("T1 start");
  c.r[0] = kT1;
  c.r[14] = 0x02300310;
  bind_a9_0207fb00(c, &save_body);
  // T2 has no parked fiber yet, so this load starts it at 0x02300400. T1 stays parked inside the
  // call until T2 loads kT1, and the call then returns the address of its own call site.
  c.r[0] = kT2;
  c.r[14] = g.t1_site;
  g.load_to = 0x02300400;
  g.resumed_return = bind_a9_0207fb4c(c, &load_body);
  g.log.push_back("T1 resumed");
  m().stop = 1;
  for (;;) cpu_yield(m(), Cpu::arm9);
}

u32 thread_t2(Context& c) {
  g.log.push_back("T2 start");
  // Normally kT2. The parked-twice case puts kT1 here, so T2 would be parked under a key that T1
  // already holds.
  c.r[0] = g.t2_saves;
  c.r[14] = 0x02300410;
  bind_a9_0207fb00(c, &save_body);
  c.r[0] = g.t2_loads;
  c.r[14] = kLoadReturn9;
  g.load_to = g.t2_resume;
  bind_a9_0207fb4c(c, &load_body);
  g.log.push_back("T2 resumed");
  for (;;) cpu_yield(m(), Cpu::arm9);
}

// Registered at kSaveResume9, the default resume address, so that a load of the unparked kT3 names
// a function that exists.
u32 thread_t3(Context&) {
  g.log.push_back("T3 start");
  m().stop = 1;
  for (;;) cpu_yield(m(), Cpu::arm9);
}

u32 timed9(Context& c) {
  c.r[0] = 100;
  u64 before = m().clock;
  bind_a9_02080c98(c, &save_body);
  g.log.push_back(std::format("spin {}", m().clock - before));
  // Taken again so that the spin above is not counted in the wait.
  before = m().clock;
  c.r[0] = 3;
  guest_swi(c, 0x03, 0x03, 0x02300520, 0x02300524);
  g.log.push_back(std::format("arm9 wait {}", m().clock - before));
  m().stop = 1;
  for (;;) cpu_yield(m(), Cpu::arm9);
}

u32 timed7(Context& c) {
  u64 before = m().clock;
  // A count of zero still costs time: the test expects 4 on the clock.
  c.r[0] = 0;
  guest_swi(c, 0x03, 0x03, 0x023A0520, 0x023A0524);
  g.log.push_back(std::format("arm7 wait {}", m().clock - before));
  for (;;) cpu_halt(m(), Cpu::arm7);
}

// An ARM9 thread in the wait for interrupt; the ARM7 raises the interrupt that ends it.
constexpr u32 kWait9 = 0x02300610;
constexpr u32 kDispatcher9 = 0x02300700;
constexpr u32 kIrqStack9 = 0x02200f00;

u32 dispatcher9(Context& c) {
  m().irq.if_[Cpu::arm9] = 0;
  g.log.push_back(std::format("IRQ lr={:x} spsr={:x}", load32(Cpu::arm9, c.r[13] + 20), c.spsr & kModeMask));
  return kBiosIrqReturn;
}

u32 waiting9(Context& c) {
  // dispatcher9 leaves this word alone, so the same thread is current before and after the
  // interrupt and no switch follows.
  store32(Cpu::arm9, 0x02153ea0, kT1);
  c.cp15.dtcm = 0x02200000;
  // The handler pointer lies at offset 0x3ffc from the DTCM base set above, the offset SetUp gives
  // for the ARM9: 0x02200000 + 0x3ffc = 0x02203ffc.
  store32(Cpu::arm9, 0x02203ffc, kDispatcher9);
  c.bank_sp[bank_index(kModeIrq)] = kIrqStack9;
  c.r[13] = 0x02200e00;
  c.cpsr = kModeSys;
  m().irq.ime[Cpu::arm9] = 1;
  m().irq.ie[Cpu::arm9] = 1;
  g.log.push_back("wait");
  cp15_wait(c, kWait9);
  g.log.push_back(std::format("after the wait sp={:x} mode={:x}", c.r[13], c.cpsr & kModeMask));
  m().stop = 1;
  for (;;) cpu_yield(m(), Cpu::arm9);
}

u32 raise9(Context&) {
  g.log.push_back("raise");
  raise_irq(m(), Cpu::arm9, 1);
  for (;;) cpu_yield(m(), Cpu::arm7);
}

// An ARM7 Thumb thread halted by the BIOS; the ARM9 raises the interrupt that ends it.
constexpr u32 kHalt7 = 0x023A0610;  // the SVC
constexpr u32 kLoggingDispatcher7 = 0x023A0700;

u32 logging_dispatcher7(Context& c) {
  m().irq.if_[Cpu::arm7] = 0;
  // Keeps the T bit beside the mode, so an interrupted Thumb thread in system mode logs 0x1f |
  // 0x20 = 3f.
  g.log.push_back(std::format("IRQ lr={:x} spsr={:x}", load32(Cpu::arm7, c.r[13] + 20), c.spsr & (kModeMask | kCpsrT)));
  return kBiosIrqReturn;
}

u32 halting7(Context& c) {
  enter_thread_a(c, kLoggingDispatcher7);
  g.log.push_back("halt");
  // A Thumb SVC is two bytes long, so the return address is kHalt7 + 2, with bit 0 set to stay in
  // Thumb state.
  guest_swi(c, 0x06, 0x06, kHalt7, (kHalt7 + 2) | 1);
  g.log.push_back(std::format("after the halt sp={:x} mode={:x}", c.r[13], c.cpsr & kModeMask));
  m().stop = 1;
  for (;;) cpu_yield(m(), Cpu::arm7);
}

// Yields until the ARM7 is halted. Raising earlier could come before halting7 has installed its
// handler and enabled the interrupt, and would not test the end of a halt.
u32 raise7(Context&) {
  while (m().slots[Cpu::arm7].state != CpuState::halted) cpu_yield(m(), Cpu::arm9);
  g.log.push_back("raise");
  raise_irq(m(), Cpu::arm7, 1);
  for (;;) cpu_yield(m(), Cpu::arm9);
}

// Each row is the CPU number, the entry address and the function. Bit 0 of an address
// distinguishes Thumb entries: on the ARM7, 0x023A0601 is halting7 while 0x023A0600 is raise9.
const GuestFunction kFunctions[] = {
    {9, 0x02300800, &raise7},      {7, 0x023A0600 | 1, &halting7},  {7, kLoggingDispatcher7, &logging_dispatcher7},
    {9, 0x02300600, &waiting9},    {9, kDispatcher9, &dispatcher9}, {7, 0x023A0600, &raise9},
    {7, 0x023A0000, &thread_a},    {7, kDispatcher7, &dispatcher7}, {7, 0x023A0201, &thread_b},
    {9, 0x02300000, &main9},       {9, 0x02300300, &thread_t1},     {9, 0x02300400, &thread_t2},
    {9, kSaveResume9, &thread_t3}, {9, 0x02300500, &timed9},        {7, 0x023A0500, &timed7},
};

class Threads : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing_support::install_test_tables();
    g = Script{};
    machine->system_state = {{"thread_current.arm7", kCurrent7},
                             {"irq_handler_pointer.arm7", kHandlerPointer7},
                             {"thread_current.arm9", 0x02153ea0},
                             {"irq_handler_pointer.arm9", 0x3ffc}};
    machine->thread_switch[Cpu::arm9] = {true, kLoadReturn9, kSaveResume9, 1u << 0x1f};
  }
  // An entry of 0 leaves that CPU unstarted, for tests that need only one. The call comes back
  // once a guest function has set the stop flag.
  void run(u32 arm9_entry, u32 arm7_entry) {
    machine->entry[Cpu::arm9] = arm9_entry;
    machine->entry[Cpu::arm7] = arm7_entry;
    if (arm9_entry != 0) start_cpu(*machine, Cpu::arm9);
    if (arm7_entry != 0) start_cpu(*machine, Cpu::arm7);
    run_emulation(*machine);
  }
};

TEST_F(Threads, AnInterruptThatReschedulesSwitchesAndTheThreadResumesWhereItWas) {
  // The first interrupt makes B current and returns to 0x023A0200 in Thumb state, which is
  // thread_b's entry 0x023A0201. B then names A in its own interrupt, giving two interrupts and
  // two switches in all.
  g.next_key = kThreadB;
  g.next_lr = 0x023A0200 + 4;
  run(0, 0x023A0000);
  EXPECT_EQ(g.log, (std::vector<std::string>{"A start", "B start", "A resumed sp=380fe00 mode=1f"}));
  const CpuSlot& slot = machine->slots[Cpu::arm7];
  EXPECT_EQ(slot.irqs_taken, 2u);
  EXPECT_EQ(slot.thread_switches, 2u);
  EXPECT_EQ(slot.fibers_created, 2u);
  EXPECT_EQ(slot.current_thread, kThreadA);
  ASSERT_EQ(slot.parked.size(), 1u);
  EXPECT_EQ(slot.parked[0].key, kThreadB);
  // B was parked by an interrupt, so its entry records where it was interrupted; a thread parked
  // by a context load has 0 here.
  EXPECT_EQ(slot.parked[0].interrupted, 1);
  EXPECT_EQ(slot.parked[0].pc, kPcB);
  EXPECT_EQ(machine->contexts[Cpu::arm7].r[13], 0x0380fe00u);
}

// The core takes the interrupt that ends a wait after the MCR: LR_irq is the MCR + 8, so the
// interrupted thread resumes after the wait.
TEST_F(Threads, AnInterruptEndingAWaitForInterruptReturnsAfterTheWait) {
  run(0x02300600, 0x023A0600);
  EXPECT_EQ(g.log, (std::vector<std::string>{"wait", "raise", std::format("IRQ lr={:x} spsr=1f", kWait9 + 8),
                                             "after the wait sp=2200e00 mode=1f"}));
  EXPECT_EQ(machine->slots[Cpu::arm9].irqs_taken, 1u);
  EXPECT_EQ(machine->slots[Cpu::arm9].park_pc, kWait9);
}

// The same for the ARM7's BIOS halt: the interrupt comes before the instruction after the SVC.
TEST_F(Threads, AnInterruptEndingABiosHaltReturnsAfterTheSwi) {
  run(0x02300800, 0x023A0601);
  // The instruction after the SVC is at kHalt7 + 2, and LR_irq is 4 beyond the next instruction to
  // run, hence kHalt7 + 6.
  EXPECT_EQ(g.log, (std::vector<std::string>{"halt", "raise", std::format("IRQ lr={:x} spsr=3f", kHalt7 + 6),
                                             "after the halt sp=380fe00 mode=1f"}));
  EXPECT_EQ(machine->slots[Cpu::arm7].irqs_taken, 1u);
}

TEST_F(Threads, ContextSaveAndLoadMoveThreadsOntoTheirOwnFibers) {
  run(0x02300000, 0);
  EXPECT_EQ(g.log, (std::vector<std::string>{"T1 start", "T2 start", "T1 resumed"}));
  EXPECT_EQ(g.resumed_return, kLoadReturn9);
  const CpuSlot& slot = machine->slots[Cpu::arm9];
  // The switches are first code to T1, T1 to T2 and T2 back to T1. The last one reuses T1's parked
  // fiber, so the three fibers are those of the first code, T1 and T2.
  EXPECT_EQ(slot.thread_switches, 3u);
  EXPECT_EQ(slot.fibers_created, 3u);
  EXPECT_TRUE(slot.fibers_to_delete.empty());  // the first code's fiber went after its slice
  ASSERT_EQ(slot.parked.size(), 1u);
  EXPECT_EQ(slot.parked[0].key, kT2);
  EXPECT_EQ(slot.parked[0].interrupted, 0);
  EXPECT_EQ(slot.current_thread, kT1);
  EXPECT_EQ(machine->contexts[Cpu::arm9].thread, kT1);
}

TEST_F(Threads, SpinWaitAndWaitByLoopTakeTheirTimeOnTheClock) {
  run(0x02300500, 0x023A0500);
  EXPECT_EQ(g.log, (std::vector<std::string>{"arm7 wait 4", "spin 52", "arm9 wait 24"}));
}

TEST_F(Threads, AnInterruptWhileMaskedOnlyClearsPendingAndAThumbBiosReturnIsAccepted) {
  Context& c = arm7();
  c.cpsr = kModeSys | kCpsrI;
  c.pending = 1;
  irq_entry(*machine, c, 0x023A0010);
  EXPECT_EQ(c.pending, 0u);
  EXPECT_EQ(machine->slots[Cpu::arm7].irqs_taken, 0u);

  store32(Cpu::arm7, kCurrent7, kThreadA);
  store32(Cpu::arm7, kHandlerPointer7, kDispatcher7);
  g.next_key = kThreadA;
  // Bit 0 set on the BIOS return address is the Thumb form of the same return and has to be
  // accepted.
  g.returns = kBiosIrqReturn | 1;
  c.cpsr = kModeSys;
  c.bank_sp[bank_index(kModeIrq)] = kIrqStack7;
  c.r[13] = 0x0380fe00;
  // Distinct values, so that a register restored from the wrong frame slot shows up below.
  for (u32 i = 0; i < 4; ++i) c.r[i] = 0x100 + i;
  c.r[12] = 0x112;
  c.r[14] = 0x0200ffff;
  c.flags = kFlagC;
  c.pending = 1;
  irq_entry(*machine, c, kPcA);
  EXPECT_EQ(machine->slots[Cpu::arm7].irqs_taken, 1u);
  EXPECT_EQ(c.cpsr & kModeMask, kModeSys);
  EXPECT_EQ(c.flags, kFlagC);
  EXPECT_EQ(c.r[13], 0x0380fe00u);
  EXPECT_EQ(c.r[14], 0x0200ffffu);
  EXPECT_EQ(c.r[0], 0x100u);
  EXPECT_EQ(c.r[12], 0x112u);
  // The BIOS frame on the IRQ stack: r0-r3, r12 and the return address, lowest first.
  EXPECT_EQ(load32(Cpu::arm7, kIrqStack7 - 24), 0x100u);
  EXPECT_EQ(load32(Cpu::arm7, kIrqStack7 - 8), 0x112u);
  EXPECT_EQ(load32(Cpu::arm7, kIrqStack7 - 4), (kPcA & ~1u) + 4);
}

using ThreadsDeath = Threads;

TEST_F(ThreadsDeath, DisagreementsWithTheSdkStopWithTheirSentences) {
  struct Case {
    const char* name;
    void (*setup)();
    u32 arm9_entry, arm7_entry;
    const char* expected;
  };
  const Case cases[] = {
      {"returned elsewhere",
       [] {
         g.next_key = kThreadA;
         g.next_lr = 0x023A0300;
       },
       0, 0x023A0000,
       "\"reason\": \"thread_fault\".*an interrupt returned somewhere else without the SDK changing its current "
       "thread"},
      {"dispatcher return",
       [] {
         g.next_key = kThreadA;
         g.returns = 0x02000000;
       },
       0, 0x023A0000, "\"reason\": \"return_mismatch\""},
      {"resume elsewhere", [] { g.t2_resume = 0x02300404; }, 0x02300000, 0,
       "\"reason\": \"thread_fault\".*a thread parked in OS_LoadContext is loaded to the address in address"},
      {"load site", [] { g.t1_site = 0x02300320; }, 0x02300000, 0,
       "\"reason\": \"thread_fault\".*not from the paired call site in extra"},
      {"parked twice",
       [] {
         g.t2_saves = kT1;
         g.t2_loads = kT3;
       },
       0x02300000, 0, "\"reason\": \"thread_fault\".*a thread is parked twice"},
  };
  for (const Case& k : cases) {
    // The setups change g in this process, while only the run happens in the child of EXPECT_EXIT,
    // so each case needs a fresh Script and machine.
    SetUp();
    k.setup();
    // The expected text is a regular expression matched against what the child writes to stderr;
    // the exit code alone would not tell the cases apart.
    EXPECT_EXIT(run(k.arm9_entry, k.arm7_entry), testing::ExitedWithCode(kStopExitCode), k.expected) << k.name;
  }
}

}  // namespace
}  // namespace mvale
