// The display register rows on a machine: masks, narrow and read accesses, the log
// entries they leave, DISPCAPCNT's start rule and POWCNT1.
#include <gtest/gtest.h>

#include "../cpu/stop_catcher.h"
#include "../system/machine_support.h"
#include "system/display_registers.h"
#include "video_support.h"

namespace mvale {
namespace {

using testing_support::MachineTest;
using testing_support::stops;

constexpr u32 kDispcnt = 0x04000000;
constexpr u32 kBg0hofs = 0x04000010;
constexpr u32 kWinin = 0x04000048;
constexpr u32 kBldy = 0x04000054;
constexpr u32 kDisp3dcnt = 0x04000060;
constexpr u32 kDispcapcntAddress = 0x04000064;
constexpr u32 kPowcnt1 = 0x04000304;

// Tests that call make_tracking get a machine whose write log is on; one that does not keeps the
// machine MachineTest gives it.
class DisplayRegisters : public MachineTest {
 protected:
  // Tracking without a renderer: only the per-frame table is asked for.
  void make_tracking(bool survey = false, bool reference = false) {
    MachineConfig config;
    config.survey = survey;
    config.video.frame_tsv_path = "unused.tsv";
    config.video.reference = reference;
    make(config);
  }
  const std::vector<video::DisplayWrite>& log() { return machine->video->write_log; }
  // Reads the register storage directly, not through the CPU's read path, so write-only registers
  // such as BG0HOFS, where a CPU read stops, can be checked too.
  u32 stored(u32 address, u32 width) { return machine->display_regs.load(address - kDisplayBase, width); }
};

// Writing all ones leaves just the bits a register keeps: BG0HOFS takes 0xFFFF and holds 0x01FF,
// its nine offset bits. The log entry must carry that masked value, not the one written.
TEST_F(DisplayRegisters, WritesAreMaskedStoredAndLogged) {
  make_tracking();
  struct Case {
    u32 address, width, value, stored;
  };
  const Case cases[] = {
      {kDispcnt, 4, 0xFFFFFFFF, 0xFFFFFFFF}, {kEngineBBase, 4, 0xFFFFFFFF, 0xC0B1FFF7},
      {kBg0hofs, 2, 0xFFFF, 0x01FF},         {kEngineBBase + 0x28, 4, 0xFFFFFFFF, 0x0FFFFFFF},
      {kWinin, 2, 0xFFFF, 0x3F3F},           {0x0400006C, 2, 0xFFFF, 0xC01F},
  };
  for (const Case& c : cases) {
    write(arm9(), c.address, c.width, c.value);
    EXPECT_EQ(stored(c.address, c.width), c.stored) << std::hex << c.address;
    ASSERT_FALSE(log().empty());
    // An entry names its register by the low 16 bits of the address, so DISPCNT at 0x04000000 is
    // logged as 0.
    EXPECT_EQ(log().back().reg, c.address & 0xFFFF);
    EXPECT_EQ(log().back().width, c.width);
    EXPECT_EQ(log().back().value, c.stored);
    EXPECT_EQ(log().back().source, video::WriteSource::arm9);
  }
  EXPECT_EQ(machine->video->stats.register_writes_logged, std::size(cases));
}

TEST_F(DisplayRegisters, Disp3dcntBitsTwelveAndThirteenClearOnlyByWritingOne) {
  make_tracking();
  // Set straight in the storage, because a CPU write of one to bits 12 and 13 clears them.
  machine->display_regs.store(0x60, 2, 0x3000);
  write(arm9(), kDisp3dcnt, 2, 0);
  EXPECT_EQ(stored(kDisp3dcnt, 2), 0x3000u);
  // 0xB000 has bits 15, 13 and 12: the last two clear their flags and bit 15 is not kept, so 0 is
  // left.
  write(arm9(), kDisp3dcnt, 2, 0xB000);
  EXPECT_EQ(stored(kDisp3dcnt, 2), 0u);
  // Bits 12 and 13 are zero here and already clear; of the rest bit 15 is dropped, which turns
  // 0xCFFF into 0x4FFF.
  write(arm9(), kDisp3dcnt, 2, 0xCFFF);
  EXPECT_EQ(stored(kDisp3dcnt, 2), 0x4FFFu);
}

TEST_F(DisplayRegisters, NarrowAccessesMergeOrStop) {
  make_tracking();
  write(arm9(), kWinin, 2, 0x0102);
  // The byte replaces the upper half of 0x0102 and must leave the lower half, 0x02, alone.
  write(arm9(), kWinin + 1, 1, 0x3F);
  EXPECT_EQ(stored(kWinin, 2), 0x3F02u);
  EXPECT_EQ(read(arm9(), kWinin + 1, 1), 0x3Fu);
  write(arm9(), kBldy, 4, 0xFFFFFFFF);  // BLDY takes the low byte, the unused bytes above ignore theirs
  EXPECT_EQ(stored(kBldy, 4), 0x1Fu);
  write(arm9(), kEngineBBase + 0x60, 2, 0xFFFF);  // engine B has no DISP3DCNT: ignored
  EXPECT_EQ(stored(kEngineBBase + 0x60, 2), 0u);
  struct Stop {
    u32 address, width;
    bool is_write;
    const char* text;
  };
  // Width rules differ by register: WININ takes a byte above, while these stop. Engine B's 0x60
  // ignores a write but still stops on a read.
  const Stop cases[] = {
      {kBg0hofs, 1, true, "a write narrower than the register"},
      {kBg0hofs, 2, false, "the register has no read handler"},
      {kDisp3dcnt, 1, true, "a write narrower than the register"},
      {kDisp3dcnt + 1, 1, false, "a read narrower than the register"},
      {kEngineBBase + 0x60, 1, false, "the register has no read handler"},
      {kPowcnt1, 1, true, "a write narrower than the register"},
  };
  for (const Stop& c : cases) {
    EXPECT_TRUE(stops([&] {
      if (c.is_write)
        write(arm9(), c.address, c.width, 0);
      else
        read(arm9(), c.address, c.width);
    })) << std::hex
        << c.address;
    EXPECT_EQ(stop_info().text, c.text) << std::hex << c.address;
  }
}

TEST_F(DisplayRegisters, StartingACaptureNeedsARenderer) {
  make_tracking();
  // Bit 31 alone asks for the capture to start.
  EXPECT_TRUE(stops([&] { write(arm9(), kDispcapcntAddress, 4, 0x80000000); }));
  EXPECT_EQ(stop_info().reason, StopReason::UnimplementedRegisterBit);
  EXPECT_EQ(stop_info().text,
            "display capture is started and no renderer is running: the capture unit needs one (run with --render or "
            "--reference)");
  EXPECT_EQ(stop_info().detail.address, kDispcapcntAddress);

  // A survey run notes the start and carries on: the value is stored without bit 31, 0x6F3F1F1F
  // instead of 0xEF3F1F1F, and no log entry is made.
  make_tracking(true);
  write(arm9(), kDispcapcntAddress, 4, 0xFFFFFFFF);
  EXPECT_EQ(stored(kDispcapcntAddress, 4), 0x6F3F1F1Fu);
  EXPECT_TRUE(log().empty());
  ASSERT_EQ(machine->survey.size(), 1u);
  EXPECT_EQ(machine->survey[0].name, "DISPCAPCNT (display capture started)");

  // With a renderer the start is accepted, so bit 31 stays in both the register and the log. The
  // renderer is chosen for the whole process, not per machine, hence the switch back at the end.
  testing_support::use_test_renderer();
  make_tracking(false, true);
  write(arm9(), kDispcapcntAddress, 4, 0xFFFFFFFF);
  EXPECT_EQ(stored(kDispcapcntAddress, 4), 0xEF3F1F1Fu);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].reg, 0x64);
  EXPECT_EQ(log()[0].value, 0xEF3F1F1Fu);
  testing_support::use_built_renderer();
}

// POWCNT1 is held in `power`, not in the display storage, and keeps bits 0 to 3, 9 and 15
// (0x820F). Its log entry uses a number of its own instead of the address's low 16 bits.
TEST_F(DisplayRegisters, Powcnt1KeepsItsBitsAndLogsAt0x2000) {
  make_tracking();
  write(arm9(), kPowcnt1, 2, 0xFFFF);
  EXPECT_EQ(machine->power.powcnt1, 0x820F);
  EXPECT_EQ(read(arm9(), kPowcnt1, 2), 0x820Fu);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].reg, video::kLogPowcnt1);
  EXPECT_EQ(log()[0].value, 0x820Fu);
}

// Without make_tracking the register still takes its value, but neither it nor the VRAM bank write
// leaves an entry.
TEST_F(DisplayRegisters, WithoutTrackingNothingIsLogged) {
  write(arm9(), kDispcnt, 4, 0x10100);
  write(arm9(), 0x04000242, 1, 0x84);  // VRAMCNT_C
  EXPECT_EQ(stored(kDispcnt, 4), 0x10100u);
  EXPECT_FALSE(machine->video->tracking);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(machine->video->stats.register_writes_logged, 0u);
}

}  // namespace
}  // namespace mvale
