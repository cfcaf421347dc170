/*
 * Checks the CP15 coprocessor operations that guest code reaches through cp15_mcr, cp15_mrc and
 * cp15_wait. Most tests use a bare ARM9 context with no current machine, where writes only change
 * the recorded state. The tests that call machine_arm9 install a machine with real DS memory,
 * which brings in halting, refused control bits and rebuilding of the memory map. Refused
 * operations end in a stop, which the tests catch with stops() and then examine through
 * stop_info().
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/layout.h"
#include "cpu/machine.h"
#include "cpu/runtime.h"
#include "guest_memory.h"
#include "machine_double.h"
#include "stop_catcher.h"

namespace mvale {
namespace {

using testing_support::stops;

// Short form for the operations whose opc1 is 0.
constexpr u32 op(u32 crn, u32 crm, u32 opc2) { return cp15_op(0, crn, crm, opc2); }

// Each test starts with a reset machine that is not yet current, an empty call list and an ARM9
// context in its initial privileged mode. The current machine is global state, so TearDown clears
// it. Otherwise a later test would get the behaviour of a running machine, and the pointer would
// outlive the fixture.
class Cp15 : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_double::reset(machine);
    machine_double::calls().clear();
    context_init(c9, 9);
  }
  void TearDown() override { set_current_machine(nullptr); }

  // The ARM9 of a current machine whose DS memory is real.
  Context& machine_arm9() {
    // The memory is set before the machine becomes current, because TCM writes on a current
    // machine rebuild its map from that memory.
    machine.memory = &testing_support::guest_memory();
    set_current_machine(&machine);
    return machine.contexts[Cpu::arm9];
  }

  Machine machine;
  Context c9;
};

TEST_F(Cp15, OpNumbers) {
  static_assert(cp15_op(0, 7, 0, 4) == 0x7040);
  // The fields are packed as opc1 << 16, crn << 12, crm << 8 and opc2 << 4: 0x10000 + 0x9000 +
  // 0x100 + 0x10 = 0x19110.
  static_assert(cp15_op(1, 9, 1, 1) == 0x19110);
  EXPECT_EQ(op(7, 8, 2), 0x7820u);
}

TEST_F(Cp15, PrivilegedArm9Only) {
  Context c7;
  context_init(c7, 7);
  // 0x7A40 is an operation the ARM9 accepts, so the stop comes from the CPU check alone.
  ASSERT_TRUE(stops([&] { cp15_mcr(c7, 0x7A40, 5, 0x03800000); }));
  EXPECT_EQ(stop_info().reason, StopReason::UndefinedInstruction);
  EXPECT_EQ(stop_info().text, "CP15 requires privileged ARM9 execution");
  EXPECT_EQ(stop_info().detail.address, 0x7A40u);
  EXPECT_EQ(stop_info().detail.value, 5u);
  EXPECT_EQ(stop_info().detail.width, 4u);
  // Mode 0x10 is user mode, which makes the ARM9 unprivileged.
  c9.cpsr = 0x10;
  ASSERT_TRUE(stops([&] { cp15_mrc(c9, op(1, 0, 0), 0x02000000); }));
  EXPECT_EQ(stop_info().reason, StopReason::UndefinedInstruction);
  // A read has no operand, so the stop reports 0 as its value.
  EXPECT_EQ(stop_info().detail.value, 0u);
  ASSERT_TRUE(stops([&] { cp15_wait(c9, 0x02000004); }));
  // cp15_wait takes no operation number, and its stop names 0x7040, the MCR form of the same wait.
  EXPECT_EQ(stop_info().detail.address, 0x7040u);
  EXPECT_EQ(stop_info().detail.pc, 0x02000004u);
}

TEST_F(Cp15, MaintenanceIsAcceptedAndChangesNothing) {
  // The whole context is compared byte by byte, so a change to any field would show, not only one
  // in the CP15 state.
  Context before = c9;
  for (u32 maintenance :
       {0x7500u, 0x7510u, 0x7600u, 0x7610u, 0x7620u, 0x7A10u, 0x7A20u, 0x7A40u, 0x7D10u, 0x7E10u, 0x7E20u})
    cp15_mcr(c9, maintenance, 0xFFFFFFFF, 0);
  EXPECT_EQ(std::memcmp(&before, &c9, sizeof(Context)), 0);
}

TEST_F(Cp15, WritesAreStoredThroughTheirMasks) {
  // The member pointer lets one loop check a different register field for each row.
  struct Case {
    u32 op;
    u32 value;
    u32 Cp15State::* field;
    u32 stored;
  };
  // Control keeps the bits of 0x000FF085 and always has 0x78 set, so all ones give 0x000FF0FD. The
  // short access forms, opc2 0 and 1, hold two bits per region and are widened to four: 0xF is two
  // fields of 3 and is stored as 0x33. The forms with opc2 2 and 3 are stored as written.
  const Case cases[] = {
      {op(1, 0, 0), 0, &Cp15State::control, 0x78},
      {op(1, 0, 0), 0x80, &Cp15State::control, 0xF8},  // no machine: stored, not stopped
      {op(1, 0, 0), 0xFFFFFFFF, &Cp15State::control, 0x000FF0FD},
      {op(2, 0, 0), 0x1234, &Cp15State::data_cachable, 0x34},
      {op(2, 0, 1), 0x1234, &Cp15State::inst_cachable, 0x34},
      {op(3, 0, 0), 0xFFFF, &Cp15State::data_write_buffer, 0xFF},
      {op(5, 0, 2), 0x21, &Cp15State::data_access, 0x21},
      {op(5, 0, 0), 0xF, &Cp15State::data_access, 0x33},
      {op(5, 0, 1), 0xFFFF, &Cp15State::inst_access, 0x33333333},
      {op(5, 0, 3), 0x87654321, &Cp15State::inst_access, 0x87654321},
      {op(9, 0, 0), 0xFFFFFFFF, &Cp15State::dcache_lockdown, 0x80000003},
      {op(9, 0, 1), 0xFFFFFFFF, &Cp15State::icache_lockdown, 0x80000003},
      {op(9, 1, 0), 0xFFFFFFFF, &Cp15State::dtcm, 0xFFFFF03E},
      {op(9, 1, 1), 0x0200000C, &Cp15State::itcm, 0x0000000C},
      {op(13, 0, 1), 0xDEADBEEF, &Cp15State::trace_process_id, 0xDEADBEEF},
      {op(13, 1, 1), 0x5, &Cp15State::trace_process_id, 0x5},
  };
  for (const Case& k : cases) {
    cp15_mcr(c9, k.op, k.value, 0);
    EXPECT_EQ(c9.cp15.*k.field, k.stored) << std::hex << k.op << " " << k.value;
  }
  // The region number comes from crm. Region 2 is checked to show that the neighbour is not
  // touched.
  cp15_mcr(c9, op(6, 3, 0), 0xFFFFFFFF, 0);
  EXPECT_EQ(c9.cp15.region[3], 0xFFFFF03Fu);
  EXPECT_EQ(c9.cp15.region[2], 0u);
}

TEST_F(Cp15, ReadsAnswerIdentificationAndTheRecordedState) {
  EXPECT_EQ(cp15_mrc(c9, op(0, 0, 0), 0), 0x41059461u);
  EXPECT_EQ(cp15_mrc(c9, op(0, 0, 1), 0), 0x0F0D2112u);
  EXPECT_EQ(cp15_mrc(c9, op(0, 0, 2), 0), 0x00140180u);
  EXPECT_EQ(cp15_mrc(c9, op(0, 0, 7), 0), 0x41059461u);
  EXPECT_EQ(cp15_mrc(c9, op(13, 0, 0), 0), 0u);
  c9.cp15.trace_process_id = 0x77;
  EXPECT_EQ(cp15_mrc(c9, op(13, 0, 1), 0), 0x77u);
  EXPECT_EQ(cp15_mrc(c9, op(1, 0, 0), 0), 0x78u);
  // The stored nibbles 1 and 2 become two-bit fields when read in the short form: 1 | 2 << 2 = 9.
  cp15_mcr(c9, op(5, 0, 2), 0x21, 0);
  EXPECT_EQ(cp15_mrc(c9, op(5, 0, 0), 0), 0x9u);  // narrowed to two bits per region
  EXPECT_EQ(cp15_mrc(c9, op(5, 0, 2), 0), 0x21u);
  cp15_mcr(c9, op(6, 7, 0), 0x0800002F, 0);
  EXPECT_EQ(cp15_mrc(c9, op(6, 7, 0), 0), 0x0800002Fu);
}

TEST_F(Cp15, UnrecordedOperationsStop) {
  struct Case {
    bool write;
    u32 op;
  };
  // Direction matters. Operation (7, 10, 4) is accepted as a write but stops as a read, and (0, 0,
  // 0) is the reverse. Region 7 is the last one, so (6, 8, 0) stops.
  for (const Case& k : {Case{true, op(6, 3, 1)}, Case{true, cp15_op(1, 1, 0, 0)}, Case{true, op(0, 0, 0)},
                        Case{true, op(7, 5, 2)}, Case{false, op(7, 10, 4)}, Case{false, op(6, 8, 0)},
                        Case{false, op(0, 1, 0)}, Case{false, cp15_op(2, 0, 0, 0)}}) {
    ASSERT_TRUE(stops([&] {
      if (k.write)
        cp15_mcr(c9, k.op, 0x55, 0x02000100);
      else
        cp15_mrc(c9, k.op, 0x02000100);
    })) << std::hex
        << k.op;
    EXPECT_EQ(stop_info().reason, StopReason::UnimplementedCp15);
    EXPECT_EQ(stop_info().detail.address, k.op);
    EXPECT_EQ(stop_info().detail.value, k.write ? 0x55u : 0u);
    EXPECT_EQ(stop_info().text, k.write ? "MCR p15 operation (opc1 << 16 | crn << 12 | crm << 8 | opc2 << 4)"
                                        : "MRC p15 operation (opc1 << 16 | crn << 12 | crm << 8 | opc2 << 4)");
  }
}

TEST_F(Cp15, WaitForInterruptHaltsTheArm9) {
  // With no current machine there is nothing to halt, so the wait becomes a stop.
  ASSERT_TRUE(stops([&] { cp15_mcr(c9, 0x7820, 0, 0x02000200); }));
  EXPECT_EQ(stop_info().reason, StopReason::WaitForInterrupt);
  EXPECT_EQ(stop_info().detail.pc, 0x02000200u);
  Context& c = machine_arm9();
  cp15_mcr(c, 0x7040, 0, 0x02000300);
  // Both forms of the wait record their pc in the slot and then call cpu_halt once each.
  EXPECT_EQ(machine.slots[Cpu::arm9].park_pc, 0x02000300u);
  cp15_wait(c, 0x02000400);
  EXPECT_EQ(machine.slots[Cpu::arm9].park_pc, 0x02000400u);
  EXPECT_EQ(machine_double::calls(), (std::vector<std::string>{"cpu_halt 0", "cpu_halt 0"}));
}

TEST_F(Cp15, UnmodelledControlBitsStopWhileAMachineRuns) {
  Context& c = machine_arm9();
  // The same 0x80 is stored when no machine is current. Here the check must come before the store,
  // so control keeps its initial value.
  for (u32 bit : {0x80u, 0x8000u, 0x20000u, 0x80000u}) {
    ASSERT_TRUE(stops([&] { cp15_mcr(c, op(1, 0, 0), bit, 0x02000500); }));
    EXPECT_EQ(stop_info().reason, StopReason::UnimplementedRegisterBit);
    EXPECT_EQ(stop_info().text, "CP15 big endian, pre-v5 interworking or TCM load mode");
    EXPECT_EQ(c.cp15.control, 0x78u) << "nothing is stored";
  }
}

TEST_F(Cp15, TcmChangesRebuildTheArm9Map) {
  Context& c = machine_arm9();
  u64 rebuilds = machine.memory_view_rebuilds;
  // Bits 1 to 5 hold the size as 512 << n: 0x0A gives n = 5 and 16 KiB, 0x20 gives n = 16 and 32
  // MiB.
  cp15_mcr(c, op(9, 1, 0), 0x027C000A, 0);  // DTCM: 16 KiB at 0x027C0000
  cp15_mcr(c, op(9, 1, 1), 0x00000020, 0);  // ITCM: 32 MiB at 0
  cp15_mcr(c, op(2, 0, 0), 0x42, 0);        // no rebuild for the cache settings
  EXPECT_EQ(machine.memory_view_rebuilds, rebuilds + 2);
  // Setting a region does not switch the TCM on. That takes the control write below, where
  // 0x00050000 sets bits 16 and 18, one for each TCM.
  EXPECT_FALSE(machine.dtcm_enabled);
  cp15_mcr(c, op(1, 0, 0), 0x00050000, 0);
  EXPECT_EQ(c.cp15.control, 0x00050078u);
  EXPECT_EQ(machine.memory_view_rebuilds, rebuilds + 3);
  EXPECT_TRUE(machine.dtcm_enabled);
  EXPECT_TRUE(machine.itcm_enabled);
  // The DTCM is now seen at its region, backed by the DS memory's DTCM.
  machine.memory->host()[kDsDtcm + 4] = 0x5A;
  // The ARM9 sees guest addresses at an offset from kArm9Base. The volatile read makes the
  // compiler load the byte through that mapping, which proves that both addresses share memory.
  EXPECT_EQ(*reinterpret_cast<volatile u8*>(layout::kArm9Base + 0x027C0004), 0x5A);

  // A DTCM region smaller than the DTCM cannot be mapped: the problem is the stop's text.
  ASSERT_TRUE(stops([&] { cp15_mcr(c, op(9, 1, 0), 0x027C0008, 0x02000600); }));
  // Size field 0x08 gives n = 4, so the region is 512 << 4 = 8192 bytes.
  EXPECT_EQ(stop_info().reason, StopReason::UnimplementedRegisterBit);
  EXPECT_EQ(stop_info().detail.address, op(9, 1, 0));
  EXPECT_EQ(stop_info().detail.value, 0x027C0008u);
  EXPECT_EQ(stop_info().text, "the DTCM region is 8192 bytes, smaller than the 16384 physical bytes: not modelled");

  // Leave the TCMs off for the tests that follow.
  cp15_mcr(c, op(9, 1, 0), 0x027C000A, 0);
  cp15_mcr(c, op(1, 0, 0), 0, 0);
  EXPECT_FALSE(machine.dtcm_enabled);
}

}  // namespace
}  // namespace mvale
