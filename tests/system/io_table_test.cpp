/*
 * Drives the I/O register table through the fixture's read and write helpers, which call
 * machine_io_read and machine_io_write with fixed pcs, and then looks at the machine's fields, the
 * row counters or the survey list. The fixture builds a new machine before each test, so nothing
 * set in one test reaches the next. Tests that need a survey run call make() first and bind their
 * reference afterwards, because make() destroys the previous machine. The death tests run without
 * a survey and match the report that is printed when an access ends the process.
 */
#include "system/io_table.h"

#include <gtest/gtest.h>

#include "../cpu/stop_catcher.h"
#include "cpu/io_effects.h"
#include "cpu/runtime.h"
#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

// DISPSTAT and VCOUNT are adjacent halfwords, so one word read at kDispstat covers both.
constexpr u32 kDispstat = 0x04000004;
constexpr u32 kVcount = 0x04000006;
constexpr u32 kIme = 0x04000208;
constexpr u32 kIe = 0x04000210;
constexpr u32 kIf = 0x04000214;
constexpr u32 kIpcsync = 0x04000180;

using IoTable = MachineTest;

// The cpu argument is a slot number: 0 is the ARM9 and 1 the ARM7. A failed lookup is recorded
// with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value, and
// row 0 then stands in so that the index stays valid.
const IoRegister& row_at(const Machine& m, u32 cpu, u32 address) {
  int index = find_io_row(m, cpu_at_slot(cpu), address);
  EXPECT_GE(index, 0) << std::hex << address;
  return m.io_table.at(static_cast<std::size_t>(index < 0 ? 0 : index));
}

TEST_F(IoTable, EveryByteOfARegisterFindsItsRowForItsCpus) {
  const Machine& m = *machine;
  // Neighbours must be strictly ascending by address and then by CPU mask, which also rules out
  // duplicates. Two rows may share an address if their masks differ, as VRAMCNT_A and VRAMSTAT do
  // at 0x04000240.
  for (std::size_t i = 1; i < m.io_table.size(); ++i) {
    const IoRegister& a = m.io_table[i - 1];
    const IoRegister& b = m.io_table[i];
    EXPECT_TRUE(a.address < b.address || (a.address == b.address && a.cpus < b.cpus)) << b.name;
  }
  EXPECT_STREQ(row_at(m, 0, kIf + 3).name, "IF");
  EXPECT_STREQ(row_at(m, 1, kIme + 1).name, "IME");
  EXPECT_STREQ(row_at(m, 0, 0x04000240).name, "VRAMCNT_A");
  EXPECT_STREQ(row_at(m, 1, 0x04000240).name, "VRAMSTAT");
  EXPECT_STREQ(row_at(m, 0, 0x04000301).name, "POSTFLG+1");
  EXPECT_STREQ(row_at(m, 1, 0x04000301).name, "HALTCNT");
  // The last byte of the 64-bit parameter: 0x040002BF is 7 bytes past 0x040002B8, so it belongs to
  // the row of the upper word, which has its own "+4" name.
  EXPECT_STREQ(row_at(m, 0, 0x040002BF).name, "SQRT_PARAM+4");
  EXPECT_EQ(find_io_row(m, Cpu::arm7, 0x04000280), -1);  // the divider is the ARM9's
  EXPECT_EQ(find_io_row(m, Cpu::arm9, 0x04000282), -1);  // DIVCNT is two bytes wide
  EXPECT_EQ(find_io_row(m, Cpu::arm9, 0x0400020C), -1);  // between IME and IE
}

TEST_F(IoTable, AWideReadAssemblesAdjacentRegistersLowestFirst) {
  Machine& m = *machine;
  // 1700 is past both HBlank events of a line (1606 and 1613) and short of the line's end at 2130.
  m.clock = 5 * kCyclesPerLine + 1700;  // line 5, in HBlank
  m.display.dispstat[Cpu::arm9] = 0x10;
  u32 value = read(arm9(), kDispstat, 4);
  // VCOUNT, 5, lands in the upper half. The lower half is the stored 0x10 plus the HBlank status
  // in bit 1, which is worked out from the clock, giving 0x0012.
  EXPECT_EQ(value, (5u << 16) | 0x0012);
  // One wide read counts once in each row it crosses, not once for the whole access.
  EXPECT_EQ(row_at(m, 0, kDispstat).counts[0], 1u);
  EXPECT_EQ(row_at(m, 0, kVcount).counts[0], 1u);
  EXPECT_EQ(row_at(m, 0, kVcount).counts[1], 0u);
}

TEST_F(IoTable, NarrowAccessesOfMergedRegisters) {
  Machine& m = *machine;
  m.irq.ie[Cpu::arm9] = 0x11223344;
  // Bytes are little-endian: offset 2 of 0x11223344 holds 0x22. The halfword at offset 1 is
  // misaligned but stays inside the register, so it is served from bytes 0x33 and 0x22.
  EXPECT_EQ(read(arm9(), kIe + 2, 1), 0x22u);
  EXPECT_EQ(read(arm9(), kIe + 2, 2), 0x1122u);
  EXPECT_EQ(read(arm9(), kIe + 1, 2), 0x2233u);
  // A merged byte write keeps the other bytes.
  m.irq.ie[Cpu::arm7] = 0xAB;
  write(arm7(), kIe + 1, 1, 0xCD);
  EXPECT_EQ(m.irq.ie[Cpu::arm7], 0xCDABu);
  // The upper half of IME holds nothing: bit 0 stays.
  m.irq.ime[Cpu::arm9] = 1;
  write(arm9(), kIme + 2, 2, 0);
  EXPECT_EQ(m.irq.ime[Cpu::arm9], 1u);
  // Only bit 0 counts, and it is clear in 0xFFFE, so IME goes off although the other fifteen bits
  // are ones.
  write(arm9(), kIme, 2, 0xFFFE);
  EXPECT_EQ(m.irq.ime[Cpu::arm9], 0u);
}

TEST_F(IoTable, IfIsAcknowledgedOnlyWhereOnesAreWritten) {
  Machine& m = *machine;
  m.irq.if_[Cpu::arm9] = 0x0003FFFF;
  // Written ones clear their bits and zeros leave theirs alone, hence 0x3FFFF becomes 0x3FFFE.
  write(arm9(), kIf, 4, 1);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0x0003FFFEu);
  // The byte is widened to 0x0000FF00, which clears bits 8 to 15 only. Merging with the current
  // value, as IE does, would write every set flag back as a one and lose them all.
  write(arm9(), kIf + 1, 1, 0xFF);  // zero fill: no other byte is acknowledged
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0x000300FEu);
  // Bit 1 of the upper half is bit 17 of the register, so 0x300FE becomes 0x100FE.
  write(arm9(), kIf + 2, 2, 0x0002);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0x000100FEu);
}

TEST_F(IoTable, InterruptRegistersRecomputePending) {
  Machine& m = *machine;
  Context& c = arm7();
  // The mode value alone leaves the CPU's interrupt disable bit clear, so pending depends on IME,
  // IE and IF only.
  c.cpsr = kModeSys;
  m.irq.if_[Cpu::arm7] = 0x40000;
  // The source is now both flagged and enabled, but IME is still off. Each of the three writes
  // must refresh pending by itself, since nothing runs between them.
  write(c, kIe, 4, 0x40000);
  EXPECT_EQ(c.pending, 0u);
  write(c, kIme, 4, 1);
  EXPECT_EQ(c.pending, 1u);
  write(c, kIf, 4, 0x40000);
  EXPECT_EQ(c.pending, 0u);
}

// Translated code checks for an interrupt after a constant-address write only where the
// effects table lists the register as raising one: no other row's write, of all ones or
// of zero, makes one pending for the writing CPU with every source enabled.
TEST_F(IoTable, OnlyTheRegistersListedAsRaisingAnInterruptRaiseOneForTheirWriter) {
  for (const Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    make(MachineConfig{});
    Machine& m = *machine;
    const std::vector<IoRegister> rows = m.io_table;
    for (const IoRegister& row : rows) {
      // cpus holds one bit per slot. Rows of the other CPU and rows without a write handler have
      // nothing to try here.
      if (((row.cpus >> cpu_slot(cpu)) & 1) == 0 || row.write == nullptr) continue;
      if (io_access_effects(cpu, row.address, row.width, true) != 0) continue;
      // Some of these values may end in a stop; stops() catches it so that the loop goes on, and
      // IF is checked either way.
      for (const u32 value : {0xFFFFFFFFu, 0u}) {
        // All three are set again before every write, because the write before may have changed
        // any of them.
        m.irq.ime[cpu] = 1;
        m.irq.ie[cpu] = 0xFFFFFFFF;
        m.irq.if_[cpu] = 0;
        (void)testing_support::stops([&] { write(m.contexts[cpu], row.address, row.width, value); });
        EXPECT_EQ(m.irq.if_[cpu], 0u) << cpu_name(cpu) << " " << row.name << " = " << std::hex << value;
      }
    }
  }
}

TEST_F(IoTable, EveryWriteIsProgressEvenOneThatNothingServes) {
  // Without the survey the write to the address that has no row would end the run.
  make({.survey = true});
  Machine& m = *machine;
  u64 progress = m.progress;
  write(arm9(), kIme, 4, 0);
  write(arm9(), 0x04000128, 2, 0);  // no row
  EXPECT_EQ(m.progress, progress + 2);
  read(arm9(), kIme, 4);
  EXPECT_EQ(m.progress, progress + 2);
}

TEST_F(IoTable, ASurveyRunRecordsEachDistinctAccessOnceWithACount) {
  make({.survey = true});
  Machine& m = *machine;
  // Bits are set here so that the zero from the refused byte read further down cannot be the
  // register's real content.
  m.display.dispstat[Cpu::arm9] = 0x38;
  arm7().thread = 0x02100040;
  EXPECT_EQ(read(arm7(), 0x04000120, 2), 0u);
  EXPECT_EQ(read(arm7(), 0x04000120, 2), 0u);
  // Already read ranges do not survive an abandoned read.
  EXPECT_EQ(read(arm9(), 0x04000304, 4), 0u);  // POWCNT1, then nothing
  EXPECT_EQ(read(arm9(), kDispstat, 1), 0u);
  write(arm9(), kVcount, 2, 7);
  write(arm7(), 0x04000128, 2, 1);
  // Six accesses make five entries, since the two identical SIODATA32 reads share one.
  ASSERT_EQ(m.survey.size(), 5u);
  EXPECT_EQ(m.survey[0].name, "SIODATA32");
  EXPECT_EQ(m.survey[0].group, "serial");
  EXPECT_EQ(m.survey[0].count, 2u);
  // The pc is the one the fixture's read helper passes, and the thread is the value put in the
  // context above.
  EXPECT_EQ(m.survey[0].pc, 0x02000100u);
  EXPECT_EQ(m.survey[0].thread, 0x02100040u);
  EXPECT_EQ(m.survey[0].width, 2u);
  EXPECT_FALSE(m.survey[0].write);
  EXPECT_EQ(m.survey[1].name, "POWCNT1");  // the access is named by its start
  EXPECT_EQ(m.survey[1].width, 4u);
  // A register that has a row but cannot serve the access gets the reason appended in brackets;
  // one that nothing serves is listed by its plain name.
  EXPECT_EQ(m.survey[2].name, "DISPSTAT (a read narrower than the register)");
  EXPECT_EQ(m.survey[3].name, "VCOUNT (the register has no write handler)");
  EXPECT_TRUE(m.survey[3].write);
  EXPECT_EQ(m.survey[3].value, 7u);
  EXPECT_EQ(m.survey[4].cpu, Cpu::arm7);
  EXPECT_EQ(m.survey[4].name, "SIOCNT");
  EXPECT_EQ(m.survey[4].group, "serial");
}

TEST_F(IoTable, DisplayStatusAndMemoryControlRegisters) {
  Machine& m = *machine;
  // The value is 0x2A3F. Its low three bits are status and are not stored, bits 3 to 5 stay in
  // dispstat, and the upper byte becomes the line to match.
  write(arm9(), kDispstat, 2, 0x2A38 | 7);
  EXPECT_EQ(m.display.dispstat[Cpu::arm9], 0x38);
  EXPECT_EQ(m.display.vcount_setting[Cpu::arm9], 0x2A);
  // The line to match has nine bits, and its top bit sits in bit 7: 0x0180 gives 0x01 from the
  // upper byte plus 0x100. Bit 7 must not show up in dispstat as well.
  write(arm7(), kDispstat, 2, 0x0180);
  EXPECT_EQ(m.display.vcount_setting[Cpu::arm7], 0x101);
  EXPECT_EQ(m.display.dispstat[Cpu::arm7], 0);
  // Disabled banks, so that no setting needs a mapping; the masks still apply.
  struct Bank {
    u32 address;
    u8 stored;
  };
  const Bank banks[] = {{0x04000240, 0x1B}, {0x04000242, 0x1F}, {0x04000244, 0x07},
                        {0x04000245, 0x1F}, {0x04000248, 0x03}, {0x04000249, 0x03}};
  for (const Bank& bank : banks) {
    // 0x7F sets every bit except the enable in bit 7, so what reads back is the mask of the bits
    // that bank keeps.
    write(arm9(), bank.address, 1, 0x7F);
    EXPECT_EQ(read(arm9(), bank.address, 1), bank.stored) << std::hex << bank.address;
  }
  write(arm9(), 0x04000242, 1, 0x82);  // bank C to the ARM7
  EXPECT_EQ(read(arm7(), 0x04000240, 1), 1u);
  // The same setting without the enable bit takes the bank away from the ARM7 again, and its
  // status bit drops.
  write(arm9(), 0x04000242, 1, 0x02);
  EXPECT_EQ(read(arm7(), 0x04000240, 1), 0u);
  u64 rebuilds = m.memory_view_rebuilds;
  // Only the low two bits are kept, 0xFE giving 2, and one write rebuilds the memory views exactly
  // once. The ARM7 sees the setting at its own address, 0x04000241.
  write(arm9(), 0x04000247, 1, 0xFE);
  EXPECT_EQ(m.wramcnt, 2);
  EXPECT_EQ(m.memory_view_rebuilds, rebuilds + 1);
  EXPECT_EQ(read(arm7(), 0x04000241, 1), 2u);
  // Each CPU has its own copy: the ARM7 keeps two bits of the 0xFF while the ARM9 still reads 0.
  write(arm7(), 0x04000300, 1, 0xFF);
  EXPECT_EQ(read(arm7(), 0x04000300, 1), 3u);
  EXPECT_EQ(read(arm9(), 0x04000300, 1), 0u);
  EXPECT_EQ(read(arm9(), 0x04000301, 1), 0u);
  write(arm9(), 0x04000204, 2, 0xE8FF);
  EXPECT_EQ(read(arm9(), 0x04000204, 2), 0xE8FFu);
  // HALTCNT 0 outside a slice does nothing.
  write(arm7(), 0x04000301, 1, 0x00);
  write(arm7(), 0x04000301, 1, 0x80);
  EXPECT_EQ(m.slots[Cpu::arm7].state, CpuState::ready);
}

TEST_F(IoTable, IpcSyncShowsEachSideTheOther) {
  Machine& m = *machine;
  // Bits 8 to 11 are a side's output and appear as bits 0 to 3 on the other side. After both
  // writes the ARM9 reads its own 3 above the ARM7's 0xA, which is 0x030A.
  write(arm9(), kIpcsync, 2, 0x0300);
  EXPECT_EQ(read(arm7(), kIpcsync, 2), 0x0003u);
  write(arm7(), kIpcsync, 2, 0x0A00);
  EXPECT_EQ(read(arm9(), kIpcsync, 2), 0x030Au);
  // Bit 13 asks for an interrupt on the other side, which takes it only if its own bit 14 is set.
  // This write also sets the ARM9's output to 0, which is why the ARM7 then reads 0x4A00 with an
  // empty low nibble.
  write(arm9(), kIpcsync, 2, 0x2000);  // the ARM7 has not enabled its interrupt
  EXPECT_EQ(m.irq.if_[Cpu::arm7], 0u);
  write(arm7(), kIpcsync, 2, 0x4A00);
  EXPECT_EQ(read(arm7(), kIpcsync, 2), 0x4A00u);
  // With bit 14 now set on the ARM7 the request raises bit 16 of its IF, and nothing in the
  // sender's.
  write(arm9(), kIpcsync, 2, 0x2100);
  EXPECT_EQ(m.irq.if_[Cpu::arm7], 0x10000u);
  EXPECT_EQ(m.irq.if_[Cpu::arm9], 0u);
}

TEST(IoGroups, ByAddressAndCpu) {
  struct Case {
    u32 cpu, address;
    const char* group;
  };
  // The same address can belong to different groups: 0x04000060 and 0x04000400 are geometry for
  // the ARM9, but display and sound for the ARM7.
  const Case cases[] = {{0, 0x04000004, "display"},
                        {0, 0x04000060, "geometry"},
                        {1, 0x04000060, "display"},
                        {0, 0x040000B0, "dma"},
                        {0, 0x04000100, "timers"},
                        {0, 0x04000130, "input"},
                        {1, 0x04000138, "rtc"},
                        {0, 0x04000180, "ipc"},
                        {0, 0x040001A0, "card"},
                        {1, 0x040001C0, "spi"},
                        {0, 0x04000204, "system"},
                        {0, 0x04000214, "interrupts"},
                        {0, 0x04000249, "memory control"},
                        {0, 0x04000280, "math"},
                        {1, 0x04000400, "sound"},
                        {0, 0x04000400, "geometry"},
                        {0, 0x04000600, "geometry"},
                        {0, 0x04001008, "display"},
                        {0, 0x04100000, "ipc"},
                        {0, 0x04100010, "card"},
                        {1, 0x04808000, "wireless"},
                        {0, 0x04001070, "system"}};
  for (const Case& c : cases)
    EXPECT_STREQ(io_group_of(cpu_at_slot(c.cpu), c.address), c.group) << std::hex << c.address;
}

// Each unmodelled access ends the run with its reason, the register and the problem.
using IoTableDeath = MachineTest;

TEST_F(IoTableDeath, UnmodelledAccessesStopNamingTheRegister) {
  struct Case {
    int cpu;
    u32 address, width;
    bool write;
    u32 value;
    const char* expected;
  };
  // The expected strings are regular expressions, so a literal plus is escaped, and the fields
  // must appear in the report in the order given. An access that starts inside a register is named
  // with its offset, as in DISPSTAT+1.
  const Case cases[] = {
      {1, 0x04000120, 2, false, 0, "\"unimplemented_io\".*\"register\": \"SIODATA32\".*\"text\": \"read\""},
      {1, 0x04000128, 2, true, 1, "\"unimplemented_io\".*\"register\": \"SIOCNT\".*\"text\": \"write\""},
      // The divider is the ARM9's: the ARM7 sees nothing there.
      {1, 0x04000280, 2, false, 0, "\"cpu\": \"arm7\".*\"unimplemented_io\".*\"address\": \"0x04000280\""},
      {0, kDispstat, 1, false, 0,
       "\"unimplemented_register_bit\".*\"register\": \"DISPSTAT\".*\"text\": \"a read narrower than the register\""},
      {1, kDispstat + 1, 1, true, 5,
       "\"unimplemented_register_bit\".*\"register\": \"DISPSTAT\\+1\".*\"a write narrower than the register\""},
      {0, kVcount, 2, true, 0,
       "\"unimplemented_io\".*\"register\": \"VCOUNT\".*\"text\": \"the register has no write handler\""},
      {0, 0x040002A0, 4, true, 0, "\"unimplemented_io\".*\"register\": \"DIV_RESULT\".*no write handler"},
      {1, 0x04800000, 2, false, 0,
       "\"unimplemented_register_bit\".*\"register\": \"WIFI\\+0x0000\".*the wireless hardware is unpowered"},
      {1, 0x04000301, 1, true, 0x40,
       "\"unimplemented_register_bit\".*\"register\": \"HALTCNT\".*\"HALTCNT selects GBA mode: not supported\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    Context& ctx = machine->contexts[cpu_at_slot(static_cast<u32>(c.cpu))];
    // EXPECT_EXIT runs its statement in a child process, so a stop ends only the child and the
    // same machine serves the next case.
    if (c.write)
      EXPECT_EXIT(write(ctx, c.address, c.width, c.value), testing::ExitedWithCode(kStopExitCode), c.expected);
    else
      EXPECT_EXIT(read(ctx, c.address, c.width), testing::ExitedWithCode(kStopExitCode), c.expected);
  }
}

TEST_F(IoTableDeath, TheStopCarriesTheWholeAccessAndItsPc) {
  // The first two bytes are KEYCNT, which the ARM9 can read, yet the report gives the starting
  // address and the full width of 4.
  EXPECT_EXIT(read(arm9(), 0x04000132, 4), testing::ExitedWithCode(kStopExitCode),
              "\"pc\": \"0x02000100\".*\"address\": \"0x04000132\".*\"width\": 4");
}

TEST_F(IoTableDeath, WithoutAMachineTheRuntimeStops) {
  // io_read is called directly because the fixture's helper hands over its own machine and would
  // not notice that none is current.
  set_current_machine(nullptr);
  EXPECT_EXIT(io_read(arm9(), kIme, 4, 0x02000300), testing::ExitedWithCode(kStopExitCode),
              "\"unimplemented_io\".*\"register\": \"IME\"");
}

}  // namespace
}  // namespace mvale
