/*
 * Drives the card slot through guest register writes and checks the data, flags, interrupt and
 * stop texts that come back. A ROM test writes a command, starts a block through ROMCTRL and takes
 * words from the data port as the scheduler makes them ready. A backup test sends one SPI byte at
 * a time, and dropping chip select ends the command and sets off a program or erase. Waiting means
 * looping on advance until a flag of machine->card changes.
 */
#include "system/card.h"

#include <gtest/gtest.h>

#include "../../cpu/stop_catcher.h"
#include "../machine_support.h"
#include "common/bytes.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::stops;

constexpr u32 kAuxSpiCnt = 0x040001A0;
constexpr u32 kAuxSpiData = 0x040001A2;
constexpr u32 kRomCtrl = 0x040001A4;
constexpr u32 kCardCmd = 0x040001A8;
constexpr u32 kCardData = 0x04100010;

class Card : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    rom.resize(0x20000);
    // The i >> 8 term tells 256-byte pages apart, as i * 7 alone repeats every 256 bytes: offset
    // 0x1000 holds 0x10 and 0x8000 holds 0x80, so a redirected read shows.
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<u8>(i * 7 + (i >> 8));
    machine->card.rom = &rom;
    machine->card.chip_id = 0x00001FC2;
  }

  // Takes at most eight bytes and zeroes the rest, so nothing of a longer earlier command stays in
  // the registers.
  void command(std::initializer_list<u8> bytes) {
    u32 k = 0;
    for (u8 b : bytes) write(arm9(), kCardCmd + k++, 1, b);
    for (; k < 8; ++k) write(arm9(), kCardCmd + k, 1, 0);
  }
  // Starts a block with RESB set and the slot enabled in ROM mode.
  void start(u32 size_code) {
    write(arm9(), kAuxSpiCnt, 2, 0x8000);
    // Bit 31 starts the block and bit 29 is RESB. The size code lands in bits 24 to 26: 1 asks for
    // 512 bytes, 7 for a single word.
    write(arm9(), kRomCtrl, 4, 0xA0000000u | (size_code << 24));
  }
  // Runs the scheduler until the next card word is ready (or the block is over).
  void next_word() {
    while (machine->card.busy && !machine->card.word_ready) advance(*machine);
  }
  // The count must not exceed the block's length: once the block is over, next_word returns at
  // once and the port read stops.
  std::vector<u32> read_block(u32 words) {
    std::vector<u32> out;
    for (u32 i = 0; i < words; ++i) {
      next_word();
      out.push_back(read(arm9(), kCardData, 4));
    }
    return out;
  }
  u32 rom_word(u32 offset) { return le32(rom.data() + offset); }
  void spi(u8 byte, bool hold = true) {
    // Bit 15 enables the slot, bit 13 selects SPI and bit 6 holds chip select; with hold false the
    // command ends after this byte.
    write(arm9(), kAuxSpiCnt, 2, hold ? 0xA040 : 0xA000);
    write(arm9(), kAuxSpiData, 2, byte);
    while (machine->card.spi_busy) advance(*machine);
  }
  // Leaving SPI mode ends the command, as releasing chip select does.
  void release() { write(arm9(), kAuxSpiCnt, 2, 0x8000); }
  // The second byte is a dummy that clocks the status out: bit 0 is write in progress, bit 1 write
  // enable.
  u8 status() {
    spi(0x05);
    spi(0x00, false);
    return machine->card.spi_data;
  }

  Bytes rom;
};

TEST_F(Card, DataReadsRedirectLowAddressesAndWrapInsideTheirPage) {
  // Address 0x1000 lies below 0x8000 and is answered from 0x8000.
  command({0xB7, 0x00, 0x00, 0x10, 0x00});
  start(7);
  EXPECT_EQ(read_block(1)[0], rom_word(0x8000));
  command({0xB7, 0x00, 0x00, 0x9F, 0xF8});
  start(1);  // 512 bytes from 8 bytes before a 4 KiB boundary
  std::vector<u32> words = read_block(128);
  EXPECT_EQ(words[0], rom_word(0x9FF8));
  EXPECT_EQ(words[1], rom_word(0x9FFC));
  EXPECT_EQ(words[2], rom_word(0x9000));
  EXPECT_FALSE(machine->card.busy);
  EXPECT_EQ(machine->card.rom_bytes, 4u + 512u);
}

TEST_F(Card, HeaderAndChipIdReadsAndTheirLimits) {
  command({0x00});
  start(1);
  std::vector<u32> header = read_block(128);
  EXPECT_EQ(header[0], rom_word(0));
  EXPECT_EQ(header[127], rom_word(0x1FC));
  command({0x90});
  start(7);
  EXPECT_EQ(read_block(1)[0], 0x00001FC2u);
  command({0x00});
  // Size code 2 is 1024 bytes, over the 512 a header read may have.
  EXPECT_TRUE(stops([&] { start(2); }));
  EXPECT_STREQ(stop_info().text.c_str(), "a header read (command 00h) longer than 200h bytes");
}

TEST_F(Card, UnmodelledCardUseStopsWithItsSentence) {
  struct Case {
    u32 auxspicnt;
    u32 romctrl;
    u8 command;
    const char* text;
  };
  // Rows two to six differ in one place from a good start (0x8000, 0xA7000000, B7h): 0x87000000
  // lacks bit 29, 0xE7000000 adds bit 30.
  const Case cases[] = {
      {0x8000, 0xA0008000, 0xB7,
       "ROMCTRL bit 15 (apply the KEY2 seed): the KEY2 generator is not modelled, the ROM data is plain"},
      {0x0000, 0xA7000000, 0xB7, "a block start while the slot is disabled (AUXSPICNT bit 15)"},
      {0x8000, 0x87000000, 0xB7, "a block start with RESB (bit 29) low: the card is held in reset"},
      {0x8000, 0xE7000000, 0xB7, "a card write transfer (ROMCTRL bit 30): the cartridge has no writable ROM side"},
      {0xA000, 0xA7000000, 0xB7, "a ROM block start while the slot is in SPI mode (AUXSPICNT bit 13)"},
      {0x8000, 0xA7000000, 0x3C, "a card command other than 00h, 90h, 9Fh, B7h and B8h"},
  };
  for (const Case& c : cases) {
    make({});
    machine->card.rom = &rom;
    command({c.command, 0, 0, 0x90, 0});
    write(arm9(), kAuxSpiCnt, 2, c.auxspicnt);
    EXPECT_TRUE(stops([&] { write(arm9(), kRomCtrl, 4, c.romctrl); })) << c.text;
    EXPECT_EQ(stop_info().reason, StopReason::UnimplementedRegisterBit);
    EXPECT_EQ(stop_info().text, c.text);
  }
  make({});
  Bytes trimmed(0x9800);
  machine->card.rom = &trimmed;
  command({0xB7, 0, 0, 0x90, 0x00});
  EXPECT_TRUE(stops([&] { start(1); }));
  EXPECT_EQ(stop_info().text, "a ROM read beyond the ROM image (a trimmed dump has no data there)");
}

TEST_F(Card, PortRulesStop) {
  EXPECT_TRUE(stops([&] { read(arm9(), kCardData, 4); }));
  EXPECT_EQ(stop_info().text, "a read of the card data port while no word is ready (ROMCTRL bit 23 clear)");
  EXPECT_TRUE(stops([&] { read(arm7(), kRomCtrl, 4); }));
  EXPECT_EQ(stop_info().text, "the CPU does not own the card slot (EXMEMCNT bit 11)");
  command({0xB7, 0, 0, 0x90, 0});
  start(7);
  next_word();
  read(arm9(), kCardData, 4);
  EXPECT_TRUE(stops([&] { read(arm9(), kCardData, 4); }));
}

TEST_F(Card, TheEndOfABlockRaisesTheCardInterruptWhenEnabled) {
  command({0xB7, 0, 0, 0x90, 0});
  // Bit 14 enables the interrupt; start() would write 0x8000 without it.
  write(arm9(), kAuxSpiCnt, 2, 0xC000);
  write(arm9(), kRomCtrl, 4, 0xA7000000);
  EXPECT_EQ(read(arm9(), kRomCtrl, 4) >> 31, 1u);
  next_word();
  EXPECT_EQ((read(arm9(), kRomCtrl, 4) >> 23) & 1, 1u);
  // Taking the block's single word ends it, which clears bit 31 and raises IF bit 19.
  read(arm9(), kCardData, 4);
  EXPECT_EQ(machine->irq.if_[Cpu::arm9] & 0x80000, 0x80000u);
  EXPECT_EQ(read(arm9(), kRomCtrl, 4) >> 31, 0u);
}

TEST_F(Card, APageProgramKeepsTheLastBytesOfEachOffsetAndAndsThemIn) {
  machine->card.flash.assign(kBackupFlashSize, 0xFF);
  machine->card.flash[0x1234 & ~0xFFu] = 0x0F;  // page offset 0 already programmed
  spi(0x06, false);
  spi(0x02);
  spi(0x00);
  spi(0x12);
  spi(0x34);
  // The page has 256 offsets, so bytes 256 to 299 land where bytes 0 to 43 went; the check below
  // starts at k = 44 to visit each offset once.
  for (u32 k = 0; k < 300; ++k) spi(static_cast<u8>(k));
  release();
  const u32 page = 0x1200;
  // Byte k lands at page offset (0x34 + k) mod 256; offset 0 (k = 204) was 0x0F before.
  for (u32 k = 44; k < 300; ++k)
    EXPECT_EQ(machine->card.flash[page + ((0x34 + k) & 0xFF)], (k & 0xFF) & (k == 204 ? 0x0F : 0xFF)) << k;
  EXPECT_TRUE(machine->card.flash_changed);
  EXPECT_EQ(machine->card.backup_programs, 1u);
  u64 done = machine->clock + 40216;
  EXPECT_EQ(status(), 1);  // write in progress, write enable cleared
  while (machine->clock < done - 200) advance(*machine);
  EXPECT_EQ(status(), 1);
  while (machine->card.write_in_progress) advance(*machine);
  EXPECT_GE(machine->clock, done);
  EXPECT_EQ(status(), 0);
}

TEST_F(Card, WritesNeedTheWriteEnableAndReadsWrap) {
  machine->card.flash.assign(kBackupFlashSize, 0xFF);
  machine->card.flash[0x3FFFF] = 0x5A;
  machine->card.flash[0] = 0xA5;
  // No 06h came first, so this program of address 0x10 must leave the flash alone.
  spi(0x02);
  spi(0x00);
  spi(0x00);
  spi(0x10);
  spi(0x00);
  release();
  EXPECT_EQ(machine->card.flash[0x10], 0xFF);
  EXPECT_FALSE(machine->card.flash_changed);
  // Reads from 0x3FFFF, the last byte: the first dummy byte returns it, the next wraps to offset
  // 0.
  spi(0x03);
  spi(0x03);
  spi(0xFF);
  spi(0xFF);
  spi(0x00);
  EXPECT_EQ(machine->card.spi_data, 0x5A);
  spi(0x00);
  EXPECT_EQ(machine->card.spi_data, 0xA5);
  release();
  spi(0x06, false);
  spi(0xD8);
  spi(0x01);
  spi(0x00);
  u64 start = machine->clock;  // the erase starts with the last address byte
  spi(0x00, false);
  while (machine->card.write_in_progress) advance(*machine);
  EXPECT_GE(machine->clock - start, 33513982u);
  EXPECT_EQ(machine->card.backup_erases, 1u);
  EXPECT_TRUE(stops([&] { spi(0x9F); }));
  EXPECT_EQ(stop_info().text.substr(0, 38), "a backup flash command other than READ");
}

}  // namespace
}  // namespace mvale
