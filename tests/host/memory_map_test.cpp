/*
 * Drives the DS memory map from its control registers and checks which views come out. Each map
 * test sets WRAMCNT, VRAMCNT or CP15 values in one MachineCore and rebuilds the map. It then
 * compares the view lists of the ARM9 and ARM7, and several tests also write a byte at a guest
 * address and look for it at a mirror or in the host mapping. A register change has no effect on
 * the views until the next rebuild, so every change is followed by one. The last test calls the
 * cutting of view lists directly, without guest memory.
 */
#include "cpu/memory_map.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cpu/layout.h"
#include "test_support.h"

namespace mvale {
namespace {

class MemoryMapTest : public testing_support::GuestSpaces {
 protected:
  void SetUp() override {
    // The base comes first: it creates memory_ and reserves both guest spaces, and m_.memory below
    // borrows that pointer without owning it.
    GuestSpaces::SetUp();
    context_init(m_.contexts[Cpu::arm9], 9);
    context_init(m_.contexts[Cpu::arm7], 7);
    m_.memory = memory_.get();
    m_.wramcnt = 3;
  }
  // Selects by start address in the half-open range begin to end. A view that starts below begin
  // and reaches into the range is not returned, so callers pass ranges that begin on a view
  // boundary.
  std::vector<MemoryView> views_in(Cpu cpu, u32 begin, u32 end) const {
    std::vector<MemoryView> result;
    for (const MemoryView& v : memory_->views(cpu))
      if (v.address >= begin && v.address < end) result.push_back(v);
    return result;
  }
  // Volatile makes each access a real one: the tests write through one address and read through
  // another, which the compiler could otherwise take for unrelated memory.
  volatile u8* at(Cpu cpu, u32 address) { return reinterpret_cast<volatile u8*>(guest_base(cpu) + address); }

  MachineCore m_;
};

TEST_F(MemoryMapTest, SharedWramFollowsWramcnt) {
  struct Case {
    u8 wramcnt;
    u32 arm9_views, arm9_size, arm9_offset;  // in 0x03000000-0x03FFFFFF
    u32 arm7_views, arm7_size, arm7_offset;  // in 0x03000000-0x037FFFFF
  };
  // The counts are range size over view size. For WRAMCNT 0 the ARM9 has 0x1000000 / 0x8000 = 512
  // views and the ARM7 0x800000 / 0x10000 = 128, the latter showing its own WRAM because it has no
  // shared half. For 1 and 2 the 16 KiB halves swap owners.
  const Case cases[] = {
      {0, 512, 0x8000, kDsSharedWram, 128, 0x10000, kDsArm7Wram},
      {1, 1024, 0x4000, kDsSharedWram + 0x4000, 512, 0x4000, kDsSharedWram},
      {2, 1024, 0x4000, kDsSharedWram, 512, 0x4000, kDsSharedWram + 0x4000},
      {3, 0, 0, 0, 256, 0x8000, kDsSharedWram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "WRAMCNT " << int(c.wramcnt));
    m_.wramcnt = c.wramcnt;
    ASSERT_EQ(rebuild_memory_map(m_), "");
    std::vector<MemoryView> arm9 = views_in(Cpu::arm9, 0x03000000, 0x04000000);
    ASSERT_EQ(arm9.size(), c.arm9_views);
    for (const MemoryView& v : arm9) {
      ASSERT_EQ(v.size, c.arm9_size);
      ASSERT_EQ(v.offset, c.arm9_offset);
    }
    std::vector<MemoryView> arm7 = views_in(Cpu::arm7, 0x03000000, 0x03800000);
    ASSERT_EQ(arm7.size(), c.arm7_views);
    for (const MemoryView& v : arm7) {
      ASSERT_EQ(v.size, c.arm7_size);
      ASSERT_EQ(v.offset, c.arm7_offset);
    }
    // The ARM7's own WRAM from 0x03800000, whatever WRAMCNT says.
    std::vector<MemoryView> own = views_in(Cpu::arm7, 0x03800000, 0x04000000);
    // 0x800000 bytes filled by mirrors of 64 KiB make 128 views.
    ASSERT_EQ(own.size(), 128u);
    EXPECT_EQ(own.front().offset, kDsArm7Wram);
    // A write through the last mirror lands in the first and in the host mapping.
    if (c.arm7_views) {
      *at(Cpu::arm7, 0x037FFFF0) = static_cast<u8>(0x40 + c.wramcnt);
      // The write is 0x7FFFF0 into the range. With 0x4000-byte views the remainder is 0x3FF0, so
      // the first mirror shows it at 0x03003FF0. The value differs per case, so a byte left by an
      // earlier case cannot pass.
      EXPECT_EQ(*at(Cpu::arm7, 0x03000000 + (0x037FFFF0 - 0x03000000) % c.arm7_size), 0x40 + c.wramcnt);
      EXPECT_EQ(memory_->host()[c.arm7_offset + (0x037FFFF0 - 0x03000000) % c.arm7_size], 0x40 + c.wramcnt);
    }
  }
  // WRAMCNT 1: the ARM9's second half is the ARM7-less half; the ARM7 writes the first.
  m_.wramcnt = 1;
  ASSERT_EQ(rebuild_memory_map(m_), "");
  *at(Cpu::arm9, 0x03000010) = 0x91;
  // The ARM9's views start at offset 0x4000 of the shared WRAM, so guest offset 0x10 is host
  // offset 0x4010.
  EXPECT_EQ(memory_->host()[kDsSharedWram + 0x4010], 0x91);
  *at(Cpu::arm7, 0x03000010) = 0x71;
  EXPECT_EQ(memory_->host()[kDsSharedWram + 0x10], 0x71);
  // 0xFFC010 is a multiple of 0x4000 plus 0x10, so this is the ARM9's last mirror of the first
  // byte written. It still holds 0x91 after the ARM7 wrote at the same guest address: the halves
  // are separate.
  EXPECT_EQ(*at(Cpu::arm9, 0x03FFC010), 0x91);
}

TEST_F(MemoryMapTest, MainRamIsMirroredForBothCpus) {
  ASSERT_EQ(rebuild_memory_map(m_), "");
  *reinterpret_cast<volatile u32*>(guest_base(Cpu::arm9) + 0x02000100) = 0x11223344;
  // The mirrors are 0x400000 (4 MiB) apart. The ARM9 wrote the word and the ARM7 reads it, so one
  // loop checks both mirroring and sharing.
  for (u32 mirror : {0x02000100u, 0x02400100u, 0x02800100u, 0x02C00100u}) {
    EXPECT_EQ(*reinterpret_cast<volatile u32*>(guest_base(Cpu::arm7) + mirror), 0x11223344u);
  }
  EXPECT_EQ(*at(Cpu::arm9, 0x05000000), 0);  // palette
  EXPECT_EQ(*at(Cpu::arm9, 0x07000000), 0);  // OAM
  // These addresses stay readable for both CPUs and give 0xFF instead of faulting.
  EXPECT_EQ(*at(Cpu::arm9, 0x0A00FFFF), 0xFF);
  EXPECT_EQ(*at(Cpu::arm7, 0x09FF0000), 0xFF);
  // This counter goes up with each rebuild, even one that finds nothing to map; view_map_calls
  // counts the mapping work itself.
  EXPECT_EQ(m_.memory_view_rebuilds, 1u);
  u64 calls = memory_->view_map_calls();
  ASSERT_EQ(rebuild_memory_map(m_), "");
  EXPECT_EQ(memory_->view_map_calls(), calls);  // nothing changed, nothing mapped
  EXPECT_EQ(m_.memory_view_rebuilds, 2u);
}

TEST_F(MemoryMapTest, VramBanksFollowTheirControlBytes) {
  m_.vramcnt[0] = 0x80;  // A to the LCD controller
  ASSERT_EQ(rebuild_memory_map(m_), "");
  std::vector<MemoryView> vram = views_in(Cpu::arm9, 0x06000000, 0x07000000);
  ASSERT_EQ(vram.size(), 1u);
  EXPECT_EQ(vram[0], (MemoryView{0x06800000, 0x20000, kDsVram, true}));
  EXPECT_TRUE(views_in(Cpu::arm7, 0x06000000, 0x07000000).empty());

  // Bit 7 enables a bank, the low bits are MST and bits 3-4 are OFS, so this byte is 0x89.
  m_.vramcnt[0] = 0x81 | (1 << 3);  // A, MST 1, OFS 1
  m_.vramcnt[2] = 0x82 | (1 << 3);  // C to the ARM7 at 0x06020000
  m_.vramcnt[5] = 0x81 | (3 << 3);  // F, MST 1, OFS 3
  ASSERT_EQ(rebuild_memory_map(m_), "");
  vram = views_in(Cpu::arm9, 0x06000000, 0x07000000);
  std::vector<u32> addresses;
  for (const MemoryView& v : vram) addresses.push_back(v.address);
  std::vector<u32> expected;
  // The 512 KiB background space repeats four times from 0x06000000. F with OFS 3 starts at 0x4000
  // + 0x10000 = 0x14000 within each repeat.
  for (u32 k = 0; k < 4; ++k) {
    expected.push_back(0x06000000 + k * 0x80000 + 0x14000);  // F at s
    expected.push_back(0x06000000 + k * 0x80000 + 0x1C000);  // F at s + 0x8000
    expected.push_back(0x06000000 + k * 0x80000 + 0x20000);  // A at OFS 1
  }
  std::sort(expected.begin(), expected.end());
  // The views' addresses are compared unsorted, so the list must already be in address order. The
  // searched range also includes 0x06800000, so A's earlier LCD view has to be gone.
  EXPECT_EQ(addresses, expected);
  std::vector<MemoryView> arm7 = views_in(Cpu::arm7, 0x06000000, 0x07000000);
  // The ARM7's 256 KiB space repeats every 0x40000, and C fills its upper half. The last of 32
  // views is at 0x06020000 + 31 * 0x40000 = 0x067E0000.
  ASSERT_EQ(arm7.size(), 32u);
  EXPECT_EQ(arm7[0], (MemoryView{0x06020000, 0x20000, kDsVram + 0x40000, true}));
  EXPECT_EQ(arm7[31].address, 0x067E0000u);
  // ARM7 work RAM from bank C: a write through one mirror is seen in another and by the host.
  *at(Cpu::arm7, 0x06020004) = 0xC7;
  EXPECT_EQ(*at(Cpu::arm7, 0x067E0004), 0xC7);
  EXPECT_EQ(memory_->host()[kDsVram + 0x40004], 0xC7);
  *at(Cpu::arm9, 0x06020008) = 0xA9;  // through A's mirror
  // Three repeats further on: 0x06020008 + 3 * 0x80000 = 0x061A0008.
  EXPECT_EQ(*at(Cpu::arm9, 0x061A0008), 0xA9);
  EXPECT_EQ(memory_->host()[kDsVram + 8], 0xA9);
}

TEST_F(MemoryMapTest, OverlappingBanksLeaveTheirRangeUnmappedWithANote) {
  // A and B both ask for 0x06000000, while C goes to the LCD controller and has no part in the
  // conflict.
  m_.vramcnt[0] = 0x81;
  m_.vramcnt[1] = 0x81;
  m_.vramcnt[2] = 0x80;
  // An overlap does not fail the rebuild: the rest of the map is still made and the conflict is
  // only noted in vram_map_note.
  ASSERT_EQ(rebuild_memory_map(m_), "");
  EXPECT_EQ(m_.vram_map_note,
            "two memories are mapped over 0x06000000 (zone 0x06000000): the bus would combine their data, which is "
            "not modelled; VRAMCNT A-I = 81 81 80 00 00 00 00 00 00");
  std::vector<MemoryView> vram = views_in(Cpu::arm9, 0x06000000, 0x07000000);
  ASSERT_EQ(vram.size(), 1u);  // only C at its LCDC address
  EXPECT_EQ(vram[0].address, 0x06840000u);
  for (u32 k = 0; k < 4; ++k) {
    // Offsets into the memory run below kDsMemorySize, so this value says that no byte of it lies
    // behind the address.
    EXPECT_EQ(memory_->protected_offset_at(guest_base(Cpu::arm9) + 0x06000000 + k * 0x80000), kDsMemorySize);
    EXPECT_TRUE(views_in(Cpu::arm9, 0x06000000 + k * 0x80000, 0x06020000 + k * 0x80000).empty());
  }
  m_.vramcnt[1] = 0;
  ASSERT_EQ(rebuild_memory_map(m_), "");
  // The note belongs to the latest rebuild and must not outlive the conflict.
  EXPECT_EQ(m_.vram_map_note, "");
}

TEST_F(MemoryMapTest, TcmsFollowCp15) {
  Cp15State& cp15 = m_.contexts[Cpu::arm9].cp15;
  // Bit 16 enables the DTCM and bit 18 the ITCM. Bits 1-5 of a region register give its size as
  // 512 bytes shifted left: 0x0A holds 5, so 512 << 5 = 16 KiB; 0x20 holds 16, so 512 << 16 = 32
  // MiB.
  cp15.control = 0x78 | (1 << 16) | (1 << 18);
  cp15.dtcm = 0x027C000A;  // 16 KiB at 0x027C0000
  cp15.itcm = 0x00000020;  // 32 MiB at 0: 1024 mirrors of the 32 KiB
  ASSERT_EQ(rebuild_memory_map(m_), "");
  EXPECT_TRUE(m_.itcm_enabled);
  EXPECT_TRUE(m_.dtcm_enabled);
  std::vector<MemoryView> itcm = views_in(Cpu::arm9, 0, 0x02000000);
  ASSERT_EQ(itcm.size(), 1024u);
  EXPECT_EQ(itcm.back(), (MemoryView{0x01FF8000, 0x8000, kDsItcm, true}));
  std::vector<MemoryView> dtcm = views_in(Cpu::arm9, 0x027C0000, 0x027C4000);
  ASSERT_EQ(dtcm.size(), 1u);
  EXPECT_EQ(dtcm[0], (MemoryView{0x027C0000, 0x4000, kDsDtcm, true}));
  // The main RAM mirror under the DTCM is cut around it.
  std::vector<MemoryView> around = views_in(Cpu::arm9, 0x02400000, 0x02C00000);
  // In order: main RAM below the DTCM, the DTCM, main RAM above it, and the next whole mirror at
  // 0x02800000. The upper part keeps its distance from the mirror's start, so its offset is
  // 0x3C4000.
  ASSERT_EQ(around.size(), 4u);
  EXPECT_EQ(around[0], (MemoryView{0x02400000, 0x3C0000, 0, true}));
  EXPECT_EQ(around[2], (MemoryView{0x027C4000, 0x3C000, 0x3C4000, true}));
  *at(Cpu::arm9, 0x027C0000) = 0xD7;
  EXPECT_EQ(memory_->host()[kDsDtcm], 0xD7);
  // The RAM byte hidden under the DTCM must not receive the write.
  EXPECT_EQ(memory_->host()[0x3C0000], 0);
  *at(Cpu::arm9, 0x01FF8000) = 0x17;
  EXPECT_EQ(*at(Cpu::arm9, 0x00000000), 0x17);
  EXPECT_EQ(memory_->host()[kDsItcm], 0x17);

  // Only the enable bit is cleared. The ITCM register still holds its 32 MiB region, which must
  // now be ignored.
  cp15.control = 0x78 | (1 << 16);
  cp15.dtcm = 0x0800000A;  // over the GBA slot
  ASSERT_EQ(rebuild_memory_map(m_), "");
  EXPECT_FALSE(m_.itcm_enabled);
  EXPECT_TRUE(views_in(Cpu::arm9, 0, 0x02000000).empty());
  std::vector<MemoryView> slot = views_in(Cpu::arm9, 0x08000000, 0x08010000);
  ASSERT_EQ(slot.size(), 2u);
  EXPECT_EQ(slot[0], (MemoryView{0x08000000, 0x4000, kDsDtcm, true}));
  // The DTCM takes the first 0x4000 bytes of a 64 KiB open-bus view. The remainder moves on by the
  // same amount in address and offset.
  EXPECT_EQ(slot[1], (MemoryView{0x08004000, 0xC000, kDsOpenBus + 0x4000, false}));
}

TEST_F(MemoryMapTest, UnmodelledTcmLayoutsAreProblems) {
  Cp15State& cp15 = m_.contexts[Cpu::arm9].cp15;
  struct Case {
    u32 control, dtcm, itcm;
    std::string problem;
  };
  // The first size field is 4, so 512 << 4 = 8192 bytes. The last two cases differ only in the
  // ITCM register, whose enable bit is clear, and expect the same text.
  const Case cases[] = {
      {1 << 16, 0x027C0008, 0, "the DTCM region is 8192 bytes, smaller than the 16384 physical bytes: not modelled"},
      {1 << 16, 0x027C100A, 0, "the DTCM base 0x027c1000 is not a multiple of its 16384 bytes: not modelled"},
      {1 << 18, 0, 0x0FFF8010, "the ITCM region reaches outside the machine's mapped zones"},
      {1 << 16, 0x0400000A, 0,
       "a TCM region reaches outside the zones the machine maps (the I/O range or beyond 0x10000000): not modelled"},
      {1 << 16, 0x0400000A, 0x0400000A,
       "a TCM region reaches outside the zones the machine maps (the I/O range or "
       "beyond 0x10000000): not modelled"},
  };
  // Each case sets all three registers, so none depends on the one before and a mismatch need not
  // stop the loop.
  for (const Case& c : cases) {
    cp15.control = 0x78 | c.control;
    cp15.dtcm = c.dtcm;
    cp15.itcm = c.itcm;
    EXPECT_EQ(build_arm9_memory_map(m_), c.problem);
  }
}

TEST(CutViews, KeepsThePartsOutsideTheRange) {
  std::vector<MemoryView> views = {{0x1000, 0x4000, 0x10000, true}, {0x8000, 0x1000, 0, false}};
  // The arguments are begin and end, not begin and length. The view from 0x1000 to 0x5000 splits
  // in two, and its tail at 0x3000 gets offset 0x10000 + 0x2000. The second view is untouched.
  cut_views(views, 0x2000, 0x3000);
  std::vector<MemoryView> expected = {
      {0x1000, 0x1000, 0x10000, true}, {0x3000, 0x2000, 0x12000, true}, {0x8000, 0x1000, 0, false}};
  EXPECT_EQ(views, expected);
  // Views wholly inside the range are removed, not left with size zero.
  cut_views(views, 0, 0x100000);
  EXPECT_TRUE(views.empty());
}

}  // namespace
}  // namespace mvale
