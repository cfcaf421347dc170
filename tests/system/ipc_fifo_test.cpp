#include "system/ipc_fifo.h"

#include <gtest/gtest.h>

#include "machine_support.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

constexpr u32 kCnt = 0x04000184;
constexpr u32 kSend = 0x04000188;
constexpr u32 kRecv = 0x04100000;
constexpr u32 kSendEmpty = 0x20000;
constexpr u32 kReceive = 0x40000;

using IpcFifoTest = MachineTest;

TEST_F(IpcFifoTest, WordsArriveInOrderAndTheReceiverIsInterruptedOnTheFirst) {
  Machine& m = *machine;
  write(arm7(), kCnt, 2, 0x8400);  // FIFO on, receive IRQ
  write(arm9(), kCnt, 2, 0x8000);
  EXPECT_EQ(read(arm9(), kCnt, 2), 0x8101u);  // both empty
  write(arm9(), kSend, 4, 0x11);
  EXPECT_EQ(m.irq.if_[Cpu::arm7], kReceive);
  m.irq.if_[Cpu::arm7] = 0;
  write(arm9(), kSend, 4, 0x22);
  EXPECT_EQ(m.irq.if_[Cpu::arm7], 0u);  // only the first word of an empty FIFO interrupts
  EXPECT_EQ(read(arm7(), kCnt, 2), 0x8401u);
  EXPECT_EQ(read(arm7(), kRecv, 4), 0x11u);
  EXPECT_EQ(read(arm7(), kRecv, 4), 0x22u);
  EXPECT_EQ(m.ipc_fifo[Cpu::arm9].words_sent, 2u);
  EXPECT_EQ(m.ipc_fifo[Cpu::arm9].words_received, 2u);
}

TEST_F(IpcFifoTest, TheSeventeenthWordIsLostAndAnEmptyReadRepeatsTheLastWord) {
  write(arm9(), kCnt, 2, 0x8000);
  write(arm7(), kCnt, 2, 0x8000);
  for (u32 i = 0; i < 17; ++i) write(arm9(), kSend, 4, 100 + i);
  EXPECT_EQ(read(arm9(), kCnt, 2), 0xC102u);  // full, error
  EXPECT_EQ(read(arm7(), kCnt, 2), 0x8201u);  // the receiver sees it full, no error of its own
  write(arm9(), kCnt, 2, 0xC000);             // bit 14 acknowledges
  EXPECT_EQ(read(arm9(), kCnt, 2), 0x8102u);
  u32 last = 0;
  for (u32 i = 0; i < 16; ++i) last = read(arm7(), kRecv, 4);
  EXPECT_EQ(last, 115u);
  EXPECT_EQ(read(arm7(), kRecv, 4), 115u);  // empty
  EXPECT_EQ(read(arm7(), kCnt, 2), 0xC101u);
}

TEST_F(IpcFifoTest, WithTheFifoOffSendsAreDroppedAndReadsDoNotConsume) {
  write(arm9(), kCnt, 2, 0x8000);
  write(arm9(), kSend, 4, 7);
  write(arm9(), kCnt, 2, 0x0000);
  write(arm9(), kSend, 4, 8);  // dropped, no error
  EXPECT_EQ(read(arm9(), kCnt, 2), 0x0100u);
  EXPECT_EQ(read(arm7(), kRecv, 4), 7u);  // the ARM7's FIFO is off: the head stays
  EXPECT_EQ(read(arm7(), kRecv, 4), 7u);
  EXPECT_EQ(machine->ipc_fifo[Cpu::arm9].count, 1u);
}

TEST_F(IpcFifoTest, SendEmptyInterruptsOnEnableOnClearAndOnTheLastRead) {
  Machine& m = *machine;
  write(arm9(), kCnt, 2, 0x8004);  // enabled while empty: at once
  EXPECT_EQ(m.irq.if_[Cpu::arm9], kSendEmpty);
  m.irq.if_[Cpu::arm9] = 0;
  write(arm9(), kCnt, 2, 0x8004);  // again: nothing
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0u);
  write(arm9(), kSend, 4, 1);
  write(arm9(), kCnt, 2, 0x800C);  // bit 3 clears a FIFO that held a word
  EXPECT_EQ(m.irq.if_[Cpu::arm9], kSendEmpty);
  EXPECT_EQ(read(arm9(), kCnt, 2) & 1, 1u);
  m.irq.if_[Cpu::arm9] = 0;
  write(arm7(), kCnt, 2, 0x8000);
  write(arm9(), kSend, 4, 2);
  EXPECT_EQ(read(arm7(), kRecv, 4), 2u);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], kSendEmpty);
}

}  // namespace
}  // namespace mvale
