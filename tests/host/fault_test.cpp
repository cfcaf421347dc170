/*
 * Exercises the fault handler with real faults on a reserved but inaccessible range of 16 pages. A
 * test registers an owner for an address range; when an access there faults, the handler passes
 * the owner a Fault and retries the access if it returns true. The owners here map a page, refuse,
 * or redirect execution by changing the saved registers. Refused faults and instruction faults end
 * the process, so those run in a child through EXPECT_EXIT. Each owner points to data on the
 * test's stack or to none, and is removed before the test returns.
 */
#include "host/fault.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "host/virtual_memory.h"

namespace mvale::host {
namespace {

constexpr std::uint64_t kTestBase = 0x13'1000'0000;

// What an owner saw, reached through its data pointer. The descriptor is borrowed from the
// fixture.
struct Seen {
  int faults = 0;
  Fault last;
  FileDescriptor* memory = nullptr;
};

// Resolves the fault as a protection owner would: maps the page readable and writable.
bool map_on_fault(const Fault& fault, void* data) {
  auto* seen = static_cast<Seen*>(data);
  ++seen->faults;
  seen->last = fault;
  // Rounds the address down to its page and maps offset 0 of the one-page memory there, so all
  // pages resolved this way show the same bytes. True only when the mapping succeeded, since a
  // retry would otherwise fault again.
  return map_shared_at(fault.address & ~(kPageSize - 1), seen->memory->get(), 0, kPageSize, Access::read_write) == 0;
}

// Counts the fault and declines it, which leaves it unresolved.
bool refuse(const Fault&, void* data) {
  ++static_cast<Seen*>(data)->faults;
  return false;
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fault_handler();
    memory_ = create_shared_memory("fault-test", kPageSize);
    ASSERT_TRUE(memory_.valid());
    // Reserving keeps the pages inaccessible, so the first touch of each one faults until an owner
    // maps it.
    ASSERT_EQ(reserve_at(kTestBase, 16 * kPageSize), 0);
  }
  void TearDown() override { release_reservation(kTestBase, 16 * kPageSize); }
  FileDescriptor memory_;
};

TEST_F(FaultTest, OwnerResolvesAndTheAccessRetries) {
  Seen seen{.memory = &memory_};
  int handle = add_fault_owner(kTestBase, kTestBase + 16 * kPageSize, map_on_fault, &seen);
  ASSERT_GE(handle, 0);
  auto* cell = reinterpret_cast<volatile std::uint32_t*>(kTestBase + 3 * kPageSize + 8);
  *cell = 0x12345678;
  EXPECT_EQ(seen.faults, 1);
  EXPECT_TRUE(seen.last.write);
  EXPECT_EQ(seen.last.address, kTestBase + 3 * kPageSize + 8);
  EXPECT_EQ(seen.last.signal, SIGSEGV);
  EXPECT_NE(seen.last.pc, 0u);
  EXPECT_TRUE(seen.last.synchronous);
  EXPECT_EQ(*cell, 0x12345678u);

  std::uint32_t read = *reinterpret_cast<volatile std::uint32_t*>(kTestBase + 9 * kPageSize + 8);
  EXPECT_EQ(read, 0x12345678u);  // the same shared page, mapped on the read's fault
  // The read back from page 3 above raised no fault, as that page was mapped by then. Page 9
  // accounts for the second one.
  EXPECT_EQ(seen.faults, 2);
  EXPECT_FALSE(seen.last.write);
  remove_fault_owner(handle);
}

TEST_F(FaultTest, FaultsOnOtherThreadsReachTheOwnerOnTheirOwnStack) {
  Seen seen{.memory = &memory_};
  int handle = add_fault_owner(kTestBase, kTestBase + 16 * kPageSize, map_on_fault, &seen);
  std::thread worker([] {
    // An alternate signal stack belongs to a single thread, so the worker prepares its own.
    // Calling sigaltstack with a null first argument only queries it.
    prepare_fault_stack();
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
    *reinterpret_cast<volatile std::uint32_t*>(kTestBase + 6 * kPageSize) = 0xABCD;
  });
  worker.join();
  EXPECT_EQ(seen.faults, 1);
  EXPECT_EQ(*reinterpret_cast<volatile std::uint32_t*>(kTestBase + 6 * kPageSize), 0xABCDu);
  remove_fault_owner(handle);
}

// An owner that does real work inside the handler: most of a megabyte of stack.
bool deep_map_on_fault(const Fault& fault, void* data) {
  volatile std::uint8_t scratch[768 * 1024];
  // Touches one byte in each of the 192 pages of 4 KiB. The stored values run from 0 to 191 and
  // fit a byte; volatile keeps the compiler from dropping the work.
  for (std::size_t i = 0; i < sizeof scratch; i += 4096) scratch[i] = static_cast<std::uint8_t>(i >> 12);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < sizeof scratch; i += 4096) sum += scratch[i];
  return sum == 18336 && map_on_fault(fault, data);  // 0 + 1 + ... + 191
}

TEST_F(FaultTest, TheAlternateStackHoldsAnOwnerThatDoesRealWork) {
  Seen seen{.memory = &memory_};
  int handle = add_fault_owner(kTestBase, kTestBase + 16 * kPageSize, deep_map_on_fault, &seen);
  std::size_t size = 0;
  std::thread worker([&size] {
    prepare_fault_stack();
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    size = stack.ss_size;
    *reinterpret_cast<volatile std::uint32_t*>(kTestBase + 7 * kPageSize) = 0xBEEF;
  });
  worker.join();
  // 1 MiB, which leaves 256 KiB beside the owner's 768 KiB array.
  EXPECT_EQ(size, std::size_t{1} << 20);
  EXPECT_EQ(seen.faults, 1);
  EXPECT_EQ(*reinterpret_cast<volatile std::uint32_t*>(kTestBase + 7 * kPageSize), 0xBEEFu);
  remove_fault_owner(handle);
}

// Only the processor's own faults are synchronous: the same signal sent by a thread is not.
bool note_and_go_on(const Fault& fault, void* data) {
  *static_cast<Fault*>(data) = fault;
  return true;
}

TEST_F(FaultTest, ASignalSentByAThreadIsNotSynchronous) {
  Fault seen;
  // Starts as true, so the false checked below must have come from the handler.
  seen.synchronous = true;
  // The owner covers nearly the whole address range, because a sent signal carries no faulting
  // address inside the test's pages. Here returning true simply lets the thread continue.
  const int handle = add_fault_owner(0, ~std::uint64_t{0}, note_and_go_on, &seen);
  ASSERT_EQ(pthread_kill(pthread_self(), SIGSEGV), 0);
  remove_fault_owner(handle);
  EXPECT_EQ(seen.signal, SIGSEGV);
  EXPECT_FALSE(seen.synchronous);
}

TEST_F(FaultTest, TheLaterOwnerOfAnOverlapDecides) {
  Seen outer{.memory = &memory_};
  Seen inner{.memory = &memory_};
  // The outer owner would refuse page 4. The access succeeds only because the later, narrower
  // owner is asked first, and the outer one is not asked at all.
  int a = add_fault_owner(kTestBase, kTestBase + 16 * kPageSize, refuse, &outer);
  int b = add_fault_owner(kTestBase + 4 * kPageSize, kTestBase + 5 * kPageSize, map_on_fault, &inner);
  *reinterpret_cast<volatile std::uint8_t*>(kTestBase + 4 * kPageSize) = 1;
  EXPECT_EQ(inner.faults, 1);
  EXPECT_EQ(outer.faults, 0);
  remove_fault_owner(b);
  remove_fault_owner(a);
}

TEST_F(FaultTest, AFaultNoOwnerResolvesKeepsTheDefaultAction) {
  Seen seen{.memory = &memory_};
  int handle = add_fault_owner(kTestBase, kTestBase + 16 * kPageSize, refuse, &seen);
  // The child dies of SIGSEGV itself, not with an exit code, so a refused fault still ends as it
  // would without the handler.
  EXPECT_EXIT(*reinterpret_cast<volatile std::uint8_t*>(kTestBase + kPageSize) = 1, ::testing::KilledBySignal(SIGSEGV),
              "");
  remove_fault_owner(handle);
  // Outside every owned range as well.
  EXPECT_EXIT(*reinterpret_cast<volatile std::uint8_t*>(kTestBase + 15 * kPageSize) = 1,
              ::testing::KilledBySignal(SIGSEGV), "");
}

// Where an owner sends an instruction fault: ends the process with the signal's number.
int g_instruction_signal = 0;
// Entered by a changed program counter and not by a call, so there is no return address to go back
// to. _exit leaves at once, without running exit handlers in the interrupted state.
[[noreturn]] void leave_with_the_signal() { ::_exit(g_instruction_signal); }

bool leave_on_fault(const Fault& fault, void*) {
  // The new stack pointer moves 256 bytes down, past the 128-byte red zone of x86-64, is aligned
  // to 16 and then lowered by 8, as if a call had just pushed a return address. For example,
  // 0x7010 becomes 0x6F10 and then 0x6F08.
  g_instruction_signal = fault.signal;
  *fault.resume_sp = ((*fault.resume_sp - 256) & ~std::uint64_t{15}) - 8;
  *fault.resume_pc = reinterpret_cast<std::uintptr_t>(&leave_with_the_signal);
  return true;
}

// An instruction the processor refuses reaches the owner as a memory fault does
// (a damaged module's code ends in the run's stop report, not in a bare signal).
TEST_F(FaultTest, InstructionFaultsReachTheOwner) {
  const int handle = add_fault_owner(0, ~std::uint64_t{0}, leave_on_fault, nullptr);
  // Volatile, so the compiler cannot work out the division by zero in advance and the processor
  // has to meet it.
  volatile int zero = 0;
  struct Case {
    int signal;
    void (*run)(volatile int&);
  } cases[] = {
      {SIGILL, [](volatile int&) { __builtin_trap(); }},
      {SIGTRAP, [](volatile int&) { asm volatile("int3"); }},
      {SIGFPE, [](volatile int& z) { z = 7 / z; }},
  };
  // Each child exits with the number of the signal its owner saw, which shows both that the owner
  // was reached and which signal it got.
  for (const Case& c : cases) EXPECT_EXIT(c.run(zero), ::testing::ExitedWithCode(c.signal), "") << c.signal;
  remove_fault_owner(handle);
}

}  // namespace
}  // namespace mvale::host
