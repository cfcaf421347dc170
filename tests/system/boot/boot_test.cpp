// The direct boot of the fixture cartridge, extracted as the installer does, with
// the shipped hint tables; and the boot's refusals of damaged hint tables.
#include "system/boot.h"

#include <gtest/gtest.h>

#include <format>

#include <cstring>

#include "../../common/test_support.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "cpu/arena.h"
#include "guest_table.h"
#include "install/extract.h"
#include "install/rom_header.h"

namespace mvale {
namespace {

using testing_support::failure_of;

// The fixture cartridge comes from the build tree and the hint tables from the source tree, so the
// cartridge has to be built before these tests run.
const std::filesystem::path kRom = std::filesystem::path(MVALE_BINARY_DIR) / "tests/cartridge/out/fixture.nds";
const std::filesystem::path kHints = std::filesystem::path(MVALE_SOURCE_DIR) / "knowledge/hints";

// game_paths reads this global, so SetUp must set it before anything asks for paths.
std::filesystem::path g_game;

// The knowledge folder is the only part a caller chooses. A test can therefore boot with changed
// hints while it keeps the data extracted in SetUp.
InstallPaths game_paths(const std::filesystem::path& knowledge) {
  return InstallPaths{g_game / "roms", kRom, g_game / "data/local", knowledge};
}

// 0x40000 bytes are 256 KiB, the one size the boot accepts here, and 0xFF is what erased flash
// reads as.
Bytes erased_flash() { return Bytes(0x40000, 0xFF); }

class Boot : public ::testing::Test {
 protected:
  // Each test its own game folder: ctest runs the tests of this binary in parallel.
  void SetUp() override {
    g_game = testing_support::fresh_folder() / "game";
    JsonWriter summary;
    summary.begin_object();
    testing::internal::CaptureStderr();
    extract_rom(game_paths(g_game / "knowledge"), summary);
    testing::internal::GetCapturedStderr();
    summary.end_object();
    std::filesystem::create_directories(g_game / "knowledge/hints");
    // Without overwrite_existing the copy would throw if a table of the same name were already in
    // the folder.
    std::filesystem::copy(kHints, g_game / "knowledge/hints",
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    testing_support::install_test_tables();
  }

  void TearDown() override { delete_machine(machine); }

  // The image is taken by value and moved into the config, so each boot has its own copy. The
  // results land in the members machine and record.
  void boot(const std::filesystem::path& knowledge, Bytes backup = erased_flash()) {
    MachineConfig config;
    config.backup_image = std::move(backup);
    boot_machine(machine, game_paths(knowledge), config, record);
  }
  // A copy of the shipped hints with one table's text replaced.
  std::filesystem::path hints_with(const std::string& table, const std::string& text) {
    std::filesystem::path knowledge = g_game.parent_path() / "changed";
    // Several cases in one test use this folder in turn. Clearing it keeps one case's damaged
    // table out of the next.
    std::filesystem::remove_all(knowledge);
    std::filesystem::create_directories(knowledge / "hints");
    std::filesystem::copy(kHints, knowledge / "hints",
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    // The replacement is written after the copy; the other way round the shipped table would
    // overwrite it.
    write_text_file(knowledge / "hints" / table, text);
    return knowledge;
  }
  // Gives the text of the refusal and also checks that a failed boot leaves no machine behind.
  std::string boot_failure(const std::string& table, const std::string& text) {
    std::string failure = failure_of([&] { boot(hints_with(table, text)); });
    EXPECT_EQ(machine, nullptr);
    return failure;
  }
  const u8* ram(u32 address) { return reinterpret_cast<const u8*>(guest_base(Cpu::arm9) + address); }
  u32 word(u32 address) {
    u32 v;
    std::memcpy(&v, ram(address), 4);
    return v;
  }

  // After a boot, machine->images points into record. Members are destroyed in reverse order,
  // record first, which is why TearDown deletes the machine while both still exist.
  std::unique_ptr<Machine> machine;
  BootRecord record;
};

TEST_F(Boot, TheFixtureBootsIntoTheStateTheFirmwareLeaves) {
  boot(g_game / "knowledge");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(current_machine(), machine.get());
  const RomHeader& header = record.rom.header;
  const Bytes& rom = record.rom.bytes;
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    const CpuBinaryHeader& binary = header.binary(cpu);
    // Both binaries are looked up through the ARM9's view of memory, the ARM7's as well, because
    // ram() uses that CPU's base.
    EXPECT_EQ(0, std::memcmp(ram(binary.ram_address), rom.data() + binary.rom_offset, binary.size)) << cpu_name(cpu);
  }
  EXPECT_EQ(machine->entry[Cpu::arm9], header.binary(Cpu::arm9).entry);
  EXPECT_EQ(machine->entry[Cpu::arm7], header.binary(Cpu::arm7).entry);
  u32 chip = card_chip_id(header.device_capacity);
  EXPECT_EQ(machine->card.chip_id, chip);
  // The expected id comes from the same function the boot value uses, so this checks only where it
  // is stored. The number itself is checked in BootValuesAndTheChipIdRule.
  EXPECT_EQ(word(0x027ff800), chip);
  // One word carries two checksums: the header's in the low half and the secure area's in the high
  // half.
  EXPECT_EQ(word(0x027ff808) & 0xFFFF, header.header_crc);
  EXPECT_EQ(word(0x027ff808) >> 16, header.secure_area_crc);
  EXPECT_EQ(0, std::memcmp(ram(0x027ffe00), rom.data(), 368));
  EXPECT_EQ(0, std::memcmp(ram(0x027ffc80), record.firmware.settings.data(), 112));
  EXPECT_EQ(machine->power.postflg[Cpu::arm9], 1);
  EXPECT_EQ(machine->power.postflg[Cpu::arm7], 1);
  EXPECT_EQ(machine->memory_control.exmemcnt, 0x6000);
  for (const Context& c : machine->contexts) {
    // 0xDF is system mode (0x1F) with IRQ and FIQ masked (0x80 and 0x40) and the Thumb bit clear.
    // The condition flags are kept in a field of their own.
    EXPECT_EQ(c.cpsr, 0xDFu);
    EXPECT_EQ(c.flags, 0u);
  }
  // The rows are checked by position, so adding or moving a row in the shipped bindings.tsv means
  // changing the count and the indices here.
  ASSERT_EQ(machine->bindings.size(), 10u);
  EXPECT_EQ(machine->bindings[0].name, "thread_context_save");
  EXPECT_EQ(machine->bindings[5].data.at("call_site"), "0x02088994:arm");
  EXPECT_EQ(machine->logo_window_start, 0xFFFF0020u);
  ASSERT_EQ(machine->logo_window.size(), 156u);
  // The window's bytes equal those at 0xC0 in the cartridge's own header, although the guest reads
  // them at a BIOS address.
  EXPECT_EQ(0, std::memcmp(machine->logo_window.data(), rom.data() + 0xC0, 156));
  EXPECT_EQ(machine->thread_switch[Cpu::arm7].load_return, 0x037fbedcu);
  // The mask has one bit for each mode number, so this value allows system mode (0x1F) and no
  // other.
  EXPECT_EQ(machine->thread_switch[Cpu::arm9].mode_mask, 1u << 0x1f);
  EXPECT_EQ(system_state_value(*machine, "irq_handler_pointer", Cpu::arm9, true), 0x3ffcu);
  EXPECT_EQ(system_state_value(*machine, "thread_current", Cpu::arm7, true), 0x03807b14u);
  EXPECT_EQ(machine->card.flash.size(), 0x40000u);
  // The backup image now belongs to the card's flash, and the config is left with an empty one.
  EXPECT_TRUE(machine->config.backup_image.empty());
  for (const CpuSlot& slot : machine->slots) EXPECT_EQ(slot.started, 1);
  EXPECT_EQ(machine->images, &record.images.images);
  EXPECT_EQ(count_canary_violations(*machine), 0u);
}

TEST_F(Boot, BootValuesAndTheChipIdRule) {
  RomHeader header;
  header.device_capacity = 8;
  header.header_crc = 0x1234;
  header.secure_area_crc = 0x5678;
  header.binaries[0].entry = 0x02000800;
  header.binaries[1].entry = 0x037f8000;
  // Capacity code 8 means 128 KiB shifted left by 8, or 32 MiB. The id's second byte holds the
  // size in MiB less one, 0x1F.
  EXPECT_EQ(parse_boot_value(header, "$chip_id", false), 0x00001FC2u);
  EXPECT_EQ(parse_boot_value(header, "$header_crc16", true), 0x1234u);
  EXPECT_EQ(parse_boot_value(header, "$secure_crc16", false), 0x5678u);
  // The last argument chooses the CPU, false for the ARM9 and true for the ARM7, so $entry gives
  // two different addresses.
  EXPECT_EQ(parse_boot_value(header, "$entry", false), 0x02000800u);
  EXPECT_EQ(parse_boot_value(header, "$entry", true), 0x037f8000u);
  EXPECT_EQ(parse_boot_value(header, "0x20", true), 0x20u);
  // Without the 0x prefix the digits are decimal: this is 20, where the line above gives 32.
  EXPECT_EQ(parse_boot_value(header, "20", true), 20u);
  EXPECT_EQ(failure_of([&] { parse_boot_value(header, "$nothing", false); }),
            "boot_state.tsv: '$nothing' is not a number or a known $name");
  // By the same rule code 2 would be 512 KiB and code 12 would be 512 MiB. Both are refused by
  // name instead of getting an id.
  for (u8 code : {u8{2}, u8{12}}) {
    header.device_capacity = code;
    EXPECT_EQ(failure_of([&] { parse_boot_value(header, "$chip_id", false); }),
              std::format("unsupported cartridge capacity code {}", code));
  }
}

TEST_F(Boot, BootStateRowsApplyInOrderThroughTheMainRamMirror) {
  const Bytes shipped = read_file(kHints / "boot_state.tsv", 1 << 20);
  std::string table(shipped.begin(), shipped.end());
  // The new rows go after the shipped ones, so they win wherever both write the same place.
  table += "word\tarm9\t0x027ffc00\t0x11223344\tlater row wins\n";
  table += "half\tarm9\t0x02bffffe\t0xaabb\tlast bytes of a mirror\n";
  // 0xff includes the Thumb bit 0x20, which is dropped to leave 0xDF, while the top four bits go
  // to the separate flags field.
  table += "reg\tarm7\tcpsr\t0xf00000ff\tT and the flags\n";
  table += "reg\tarm9\tsp_irq\t0x027c3f00\tirq stack\n";
  table += "cp15\tarm7\tdtcm\t0x027c000a\tthe ARM9's whatever the cpu says\n";
  table += "io\tarm9\twramcnt\t6\tlow two bits\n";
  boot(hints_with("boot_state.tsv", table));
  ASSERT_NE(machine, nullptr);
  // Reading at the memory's own offsets shows that mirrors were folded. Main RAM repeats every
  // 0x400000 bytes, so 0x027ffc00 lands at 0x3ffc00 and 0x02bffffe at 0x3ffffe.
  const u8* main_ram = machine->ds_memory->host() + kDsMainRam;
  u32 v;
  std::memcpy(&v, main_ram + 0x3ffc00, 4);
  EXPECT_EQ(v, 0x11223344u);
  EXPECT_EQ(main_ram[0x3ffffe], 0xbb);
  EXPECT_EQ(main_ram[0x3fffff], 0xaa);
  EXPECT_EQ(machine->contexts[Cpu::arm7].cpsr, 0xDFu);
  EXPECT_EQ(machine->contexts[Cpu::arm7].flags, 0xF0000000u);
  EXPECT_EQ(machine->contexts[Cpu::arm9].bank_sp[bank_index(kModeIrq)], 0x027c3f00u);
  // The row named the ARM7, yet the value is in the ARM9's context.
  EXPECT_EQ(machine->contexts[Cpu::arm9].cp15.dtcm, 0x027c000au);
  // 6 is binary 110, and its low two bits are 2.
  EXPECT_EQ(machine->wramcnt, 2);
}

TEST_F(Boot, DamagedHintTablesRefuseToBoot) {
  struct Case {
    const char* table;
    std::string text;
    std::string failure;
  };
  // The address cases fail by their end as well as their start: a word at 0x02fffffe would reach
  // 0x03000002, and the 368-byte header copy at 0x02ffff00 would reach 0x03000070, both past
  // 0x03000000. For the logo row, 400 bytes from 0x100 would end at byte 656. A row for the ARM7
  // or for "both" does not count as the ARM9's row.
  const Case cases[] = {
      {"system_state.tsv", "key\tcpu\nthread_current\tarm9\n", "needs the columns key, cpu and value"},
      {"system_state.tsv", "key\tcpu\tvalue\nthread_current\tarm9\n", "incomplete row in the boot hints"},
      {"system_state.tsv", "key\tcpu\tvalue\nthread_current\tarm9\tnope\n",
       "'nope' is not a number (row 'thread_current')"},
      {"system_state.tsv",
       "key\tcpu\tvalue\nthread_current\tarm9\t1\nthread_current\tarm7\t1\nirq_handler_pointer\tarm7\t1\n"
       "irq_handler_pointer\tboth\t1\n",
       "knowledge/hints/system_state.tsv has no row 'irq_handler_pointer' for the ARM9"},
      {"thread_switch.tsv", "cpu\tload_return\tsave_resume\n",
       "thread_switch.tsv: needs the columns cpu, load_return, save_resume and modes"},
      {"thread_switch.tsv", "cpu\tload_return\tsave_resume\tmodes\narm9\t0x1\n", "incomplete row in the boot hints"},
      {"thread_switch.tsv", "cpu\tload_return\tsave_resume\tmodes\narm9\t0x1\t0xZ\t1\n", "invalid number '0xZ'"},
      {"bindings.tsv", "cpu\taddress\tname\n", "bindings.tsv: needs the columns cpu, address, kind and name"},
      {"bindings.tsv", "cpu\taddress\tkind\tname\narm9\t12x\twrap\tspin_wait\n", "invalid number '12x'"},
      {"bindings.tsv",
       "cpu\taddress\tkind\tname\tdata\narm9\t1\twrap\tbios_logo_window\tsize=400;header_offset=0x100\n",
       "bindings.tsv: the bios_logo_window row needs size and header_offset inside the ROM header"},
      {"boot_state.tsv", "kind\tcpu\ttarget\n", "needs the columns kind, cpu, target and value"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nword\tarm9\n", "incomplete row in the boot hints"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nword\tarm11\t0x02000000\t1\n",
       "boot_state.tsv: unknown CPU 'arm11'"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nquad\tarm9\t0x02000000\t1\n", "unknown kind 'quad'"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nio\tarm9\tvramcnt\t1\n",
       "boot_state.tsv: unknown register state vramcnt"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nreg\tarm9\tr11\t1\n", "boot_state.tsv: unknown register r11"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\ncp15\tarm9\tregion8\t1\n",
       "boot_state.tsv: unknown CP15 register region8"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nbytes\tarm9\t0x02000000\t$logo\n",
       "boot_state.tsv: unknown byte block $logo"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nword\tarm9\t0x02000000\t$pi\n",
       "boot_state.tsv: '$pi' is not a number or a known $name"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nword\tarm9\t0x03000000\t1\n", "boot: 0x03000000 is not main RAM"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nword\tarm9\t0x02fffffe\t1\n", "boot: 0x02fffffe is not main RAM"},
      {"boot_state.tsv", "kind\tcpu\ttarget\tvalue\nbytes\tarm9\t0x02ffff00\t$header_copy\n",
       "boot: invalid main RAM copy at 0x02ffff00"},
  };
  for (const Case& k : cases) {
    std::string failure = boot_failure(k.table, k.text);
    // The expected text need only appear somewhere in the failure, since many cases list just the
    // telling part of the message.
    EXPECT_NE(failure.find(k.failure), std::string::npos) << k.table << ": " << failure;
  }
  // The hints are good here and the image is one byte short of 262144, so the size alone causes
  // the refusal.
  EXPECT_EQ(failure_of([&] { boot(g_game / "knowledge", Bytes(262143, 0xFF)); }),
            "boot: the backup image must be 256 KiB (type 0x1202), not 262143 bytes");
}

}  // namespace
}  // namespace mvale
