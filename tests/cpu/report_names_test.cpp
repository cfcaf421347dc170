/*
 * Checks the lookups that turn addresses and SWI numbers into text for reports. Each takes the CPU
 * as well, since the same address or number can have a name on one and none on the other. What has
 * no name comes back as "?" for a register, as an empty string for a SWI or a register row, and as
 * "unmapped" for a region.
 */
#include "cpu/report_names.h"

#include <gtest/gtest.h>

namespace mvale {
namespace {

TEST(ReportNames, IoRegisterNames) {
  struct Case {
    Cpu cpu;
    u32 address;
    const char* name;
  };
  // An address inside a register gives its name plus the distance in bytes, so 0x040002A4 is
  // DIV_RESULT+4. Sound channels are 0x10 apart: 0x040004FF is channel 15 at 0xF, three past its
  // LEN at 0xC. WIFI_RAM counts from 0x04804000, other wireless addresses from 0x04800000.
  const Case cases[] = {
      {Cpu::arm9, 0x04000247, "WRAMCNT"},
      {Cpu::arm7, 0x04000241, "WRAMSTAT"},
      {Cpu::arm7, 0x04000247, "?"},
      {Cpu::arm9, 0x04001050, "BLDCNT_B"},
      {Cpu::arm9, 0x04000052, "BLDALPHA"},
      {Cpu::arm7, 0x04001050, "?"},
      {Cpu::arm7, 0x04804000, "WIFI_RAM+0x0000"},
      {Cpu::arm7, 0x04808123, "WIFI+0x8123"},
      {Cpu::arm7, 0x04805FFF, "WIFI_RAM+0x1fff"},
      {Cpu::arm7, 0x04806000, "WIFI+0x6000"},
      {Cpu::arm9, 0x04804000, "?"},
      {Cpu::arm9, 0x040002A4, "DIV_RESULT+4"},
      {Cpu::arm9, 0x04000006, "VCOUNT"},
      {Cpu::arm9, 0x04001009, "BG0CNT_B+1"},
      {Cpu::arm7, 0x04000432, "SOUND3CNT+2"},
      {Cpu::arm7, 0x04000438, "SOUND3TMR"},
      {Cpu::arm7, 0x040004FF, "SOUND15LEN+3"},
      {Cpu::arm7, 0x0400040B, "SOUND0PNT+1"},
      {Cpu::arm9, 0x04000400, "GXFIFO"},
      {Cpu::arm9, 0x04000210, "IE"},
      {Cpu::arm7, 0x04000210, "IE"},
      {Cpu::arm9, 0x04001000, "DISPCNT_B"},
      {Cpu::arm9, 0x04100012, "CARDDATA+2"},
      {Cpu::arm7, 0x0400051C, "SNDCAP1LEN"},
      {Cpu::arm9, 0x02000000, "?"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(io_register_name(k.cpu, k.address), k.name) << cpu_name(k.cpu) << std::hex << " " << k.address;
}

TEST(ReportNames, RowLookUpGivesTheAbsoluteRow) {
  // The address is in the second display engine's block. The row keeps the bare name BG1CNT, while
  // the full name lookup adds the _B suffix, as in BG0CNT_B+1 above.
  RegisterNameRow row = io_register_row_at(Cpu::arm9, 0x0400100A);
  EXPECT_EQ(row.address, 0x0400100Au);
  EXPECT_EQ(row.width, 2u);
  EXPECT_EQ(row.name, "BG1CNT");
  EXPECT_EQ(row.offset, 0u);
  row = io_register_row_at(Cpu::arm9, 0x04000683);
  EXPECT_EQ(row.name, "VECMTX_RESULT");
  EXPECT_EQ(row.offset, 3u);
  row = io_register_row_at(Cpu::arm7, 0x04000060);
  EXPECT_TRUE(row.name.empty());
  EXPECT_EQ(row.address, 0u);
  EXPECT_EQ(row.width, 0u);
}

TEST(ReportNames, NameIntoASmallBufferIsCut) {
  char text[5];
  // The size includes the terminator, so five bytes leave room for four characters of
  // DIV_RESULT+4.
  io_register_name_to(Cpu::arm9, 0x040002A4, text, sizeof(text));
  EXPECT_STREQ(text, "DIV_");
}

TEST(ReportNames, SwiNames) {
  EXPECT_EQ(swi_name(Cpu::arm9, 0x07), "");
  EXPECT_EQ(swi_name(Cpu::arm7, 0x07), "Sleep");
  EXPECT_EQ(swi_name(Cpu::arm7, 0x16), "");
  EXPECT_EQ(swi_name(Cpu::arm9, 0x16), "Diff8bitUnFilterWrite8bit");
  EXPECT_EQ(swi_name(Cpu::arm9, 0x01), "");
  EXPECT_EQ(swi_name(Cpu::arm7, 0x01), "");
  EXPECT_EQ(swi_name(Cpu::arm9, 0x12), "LZ77UnCompReadByCallbackWrite16bit");
  EXPECT_EQ(swi_name(Cpu::arm7, 0x1A), "GetSineTable");
  EXPECT_EQ(swi_name(Cpu::arm9, 0x1F), "CustomPost");
  EXPECT_EQ(swi_name(Cpu::arm9, 0x100), "");
  // The totals over all 256 numbers catch an entry gained or lost that the checks above would
  // miss, so adding a name means raising the count for its CPU.
  int named9 = 0, named7 = 0;
  for (u32 n = 0; n < 0x100; ++n) {
    named9 += !swi_name(Cpu::arm9, n).empty();
    named7 += !swi_name(Cpu::arm7, n).empty();
  }
  EXPECT_EQ(named9, 20);
  EXPECT_EQ(named7, 24);
}

TEST(ReportNames, RegionNames) {
  struct Case {
    Cpu cpu;
    u32 address;
    const char* name;
  };
  // Most cases sit at the edge of a region. The DTCM lies inside main RAM's range and has to win
  // there, with main RAM again at 0x027BFFFF and 0x027C4000. I/O runs up to 0x04FFFFFF on the
  // ARM9, but on the ARM7 it gives way to wireless at 0x04800000.
  const Case cases[] = {
      {Cpu::arm9, 0x027C1000, "DTCM"},         {Cpu::arm9, 0x027BFFFF, "main RAM"},
      {Cpu::arm9, 0x027C4000, "main RAM"},     {Cpu::arm9, 0x01FF8000, "ITCM"},
      {Cpu::arm9, 0x03000000, "shared WRAM"},  {Cpu::arm9, 0x04FFFFFF, "I/O"},
      {Cpu::arm9, 0x05000000, "palettes"},     {Cpu::arm9, 0x06800000, "VRAM"},
      {Cpu::arm9, 0x07000000, "OAM"},          {Cpu::arm9, 0x09FFFFFF, "GBA slot ROM"},
      {Cpu::arm9, 0x0A000000, "GBA slot RAM"}, {Cpu::arm9, 0x0B000000, "unmapped"},
      {Cpu::arm9, 0xFFFF0000, "BIOS"},         {Cpu::arm7, 0x00003FFF, "BIOS"},
      {Cpu::arm7, 0x00004000, "unmapped"},     {Cpu::arm7, 0x02000000, "main RAM"},
      {Cpu::arm7, 0x037FFFFF, "shared WRAM"},  {Cpu::arm7, 0x03800000, "ARM7 WRAM"},
      {Cpu::arm7, 0x047FFFFF, "I/O"},          {Cpu::arm7, 0x04800000, "wireless"},
      {Cpu::arm7, 0x05000000, "unmapped"},     {Cpu::arm7, 0x06000000, "VRAM"},
      {Cpu::arm7, 0x07000000, "unmapped"},     {Cpu::arm7, 0x0AFFFFFF, "GBA slot"},
      {Cpu::arm7, 0xFFFF0000, "unmapped"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(region_name(k.cpu, k.address), k.name) << cpu_name(k.cpu) << std::hex << " " << k.address;
}

}  // namespace
}  // namespace mvale
