#pragma once
// The game card slot: ROM blocks served word by word on scheduler events, and the
// 256 KiB backup flash behind the slot's SPI interface.
#include <vector>

#include "common/types.h"
#include "system/serial_flash.h"

namespace mvale {

struct StateMix;

class Machine;
struct IoRegister;

inline constexpr u32 kBackupFlashSize = 0x40000;

// The ROM block a card command started (the numbers are the state hash's).
enum class CardCommand : u8 { none = 0, header = 1, chip_id = 2, dummy = 3, data_read = 4 };

struct CardSlot {
  u16 auxspicnt = 0;
  u32 romctrl = 0;
  u8 command[8] = {};
  bool busy = false;
  bool word_ready = false;
  u32 data_word = 0;
  u32 block_length = 0;
  u32 word_index = 0;
  CardCommand command_kind = CardCommand::none;
  u32 data_address = 0;
  const Bytes* rom = nullptr;  // the verified ROM image, shared
  u32 chip_id = 0;
  Bytes flash = Bytes(kBackupFlashSize, 0xFF);
  bool flash_changed = false;
  u8 spi_data = 0;
  bool spi_busy = false;
  FlashSpiState spi_state = FlashSpiState::command;
  FlashCommand flash_command{};
  u32 flash_address = 0;
  u32 address_bytes = 0;
  bool write_enable = false;
  bool write_in_progress = false;
  u64 busy_event = 0;
  u8 page_buffer[256] = {};
  u32 page_bytes = 0;
  u32 program_address = 0;
  bool deep_power_down = false;

  u64 rom_blocks = 0;
  u64 rom_bytes = 0;
  u64 backup_spi_bytes = 0;
  u64 backup_programs = 0;
  u64 backup_erases = 0;
};

// The slot's rows (group "card", both CPUs).
void card_registers(std::vector<IoRegister>& rows);
// Scheduler source `card`: 0 or 1 a data word is due, 2 an SPI byte is over, 3 a program or erase is over.
void card_event(Machine& m, u32 arg);
// The current flash command ends (chip select released, SPI mode or the slot off).
void backup_flash_finish_command(Machine& m);

// The slot's registers, ROM transfer and backup flash state with its image, for the state hash.
void mix_card_state(StateMix& h, const CardSlot& card);

}  // namespace mvale
