/*
 * Models the DS cartridge slot: ROM blocks read through ROMCTRL, CARDCMD and CARDDATA, and the
 * backup flash reached a byte at a time through AUXSPICNT and AUXSPIDATA. Both paths keep their
 * state in m.card and take time through scheduled card events, which card_event sorts by argument.
 * A ROM block starts in card_command, an event makes each word ready, and reading that word
 * schedules the next until end_block. Flash bytes step a state machine, and
 * backup_flash_finish_command carries out a program or erase when the chip is deselected. Register
 * handlers first check which CPU owns the slot.
 */
#include "system/card.h"

#include "common/state_mix.h"
#include "cpu/io_addresses.h"
#include "cpu/stop.h"
#include "system/cpu_fibers.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"
#include "system/seams.h"

namespace mvale {
namespace {

constexpr u32 kCardIrq = 0x80000;

// Busy times in units of m.clock, during which write_in_progress stays set and the flash accepts
// nothing but a status read.
constexpr u32 kPageProgramCycles = 40216;
constexpr u32 kPageWriteCycles = 368653;
constexpr u32 kSectorEraseCycles = kClockRate;  // one second
constexpr u32 kPageEraseCycles = 335139;

// EXMEMCNT bit 11 decides, and it is read afresh on each call, so a block's end interrupt goes to
// whichever CPU owns the slot at that moment.
Cpu owner_cpu(const Machine& m) { return (m.memory_control.exmemcnt & 0x800) != 0 ? Cpu::arm7 : Cpu::arm9; }

// Every unmodelled case: a stop on the owner's context (pc from the hint).
void card_stop(Machine& m, u32 address, u32 width, bool write, u32 value, const char* text) {
  io_problem(m.contexts[owner_cpu(m)], m, address, width, write, value, 0, text, StopReason::UnimplementedRegisterBit);
}

// False (after the stop, or in a survey run) when the accessing CPU does not own the slot.
bool owned(Machine& m, Cpu cpu, u32 address, u32 width, bool write, u32 value) {
  // On false the caller must leave the slot untouched: reads return 0 and writes are dropped.
  if (cpu == owner_cpu(m)) return true;
  io_problem(m.contexts[cpu], m, address, width, write, value, 0,
             "the CPU does not own the card slot (EXMEMCNT bit 11)", StopReason::UnimplementedRegisterBit);
  return false;
}

// ROMCTRL bit 27 selects the slower transfer clock, 8 cycles per byte instead of 5.
u32 byte_cycles(const CardSlot& card) { return (card.romctrl & 0x08000000) != 0 ? 8 : 5; }
// Bits 16 to 21 hold the gap in byte times, and the 4 added are the next word itself. A gap of 24
// at 5 cycles gives 5 * 28 = 140 cycles.
u32 gap_cycles(const CardSlot& card) { return byte_cycles(card) * (((card.romctrl >> 16) & 0x3F) + 4); }

// Offsets past the end of the image read as 0xFF instead of running off the vector.
u32 rom_byte(const CardSlot& card, u32 offset) { return offset < card.rom->size() ? (*card.rom)[offset] : 0xFFu; }

// Computes the word at word_index without changing the slot; card_data_read advances the index.
u32 next_word(const CardSlot& card) {
  switch (card.command_kind) {
    case CardCommand::data_read: {
      u32 d = card.data_address + 4 * card.word_index;
      u32 page = card.data_address & ~0xFFFu;
      u32 word = 0;
      // Reads wrap inside the 4 KiB page they began in. From 0x8FFC, word 1 would be at 0x9000,
      // but the mask brings it back to 0x8000.
      for (u32 k = 0; k < 4; ++k) word |= rom_byte(card, ((d + k) & 0xFFF) | page) << (8 * k);
      return word;
    }
    case CardCommand::chip_id: return card.chip_id;
    case CardCommand::header: {
      // Word 127, the last of a 512-byte block, gives offset 0x1FC; the mask keeps offsets inside
      // those 512 bytes.
      u32 offset = (4 * card.word_index) & 0x1FC;
      u32 word = 0;
      for (u32 k = 0; k < 4; ++k) word |= rom_byte(card, offset + k) << (8 * k);
      return word;
    }
    default: return 0xFFFFFFFF;
  }
}

// Clears the flags before raising the interrupt, so the slot already reads as idle when the owner
// reacts. AUXSPICNT bit 14 enables that interrupt.
void end_block(Machine& m) {
  CardSlot& card = m.card;
  card.busy = false;
  card.word_ready = false;
  if ((card.auxspicnt & 0x4000) != 0) raise_irq(m, owner_cpu(m), kCardIrq);
  m.progress += 2;
}

void deliver_word(Machine& m) {
  CardSlot& card = m.card;
  // An event that finds no block running has nothing to deliver.
  if (!card.busy) return;
  // A block of length 0 carries no words, so its first event is also its end.
  if (card.block_length == 0) return end_block(m);
  card.data_word = next_word(card);
  card.word_ready = true;
  // Comes after word_ready is set, because a read of CARDDATA stops the run while no word is
  // ready.
  dma_card_start(m);
}

// Handles a ROMCTRL write: stores the settings and, with bit 31 set, validates and starts a block.
// The refusals come before busy is set, so a refused start leaves no transfer running.
void card_command(Machine& m, u32 v) {
  CardSlot& card = m.card;
  if ((v & 0x8000) != 0)
    return card_stop(m, io::kRomctrl, 4, true, v,
                     "ROMCTRL bit 15 (apply the KEY2 seed): the KEY2 generator is not modelled, the ROM data is plain");
  // A write during a running block is dropped whole, so its timing bits cannot change midway.
  if (card.busy) return;
  u32 old_reset = card.romctrl & 0x20000000;
  // Bit 29 (RESB) can be set but not cleared by a write, hence the OR with its old value. The mask
  // leaves out bits 31, 23 and 15; romctrl_read works out the first two from busy and word_ready.
  card.romctrl = (v & 0x7F7F7FFF) | old_reset;
  if ((v & 0x80000000) == 0) return;
  u32 shown = v | old_reset;
  if ((card.auxspicnt & 0x8000) == 0)
    return card_stop(m, io::kRomctrl, 4, true, shown, "a block start while the slot is disabled (AUXSPICNT bit 15)");
  if ((card.romctrl & 0x20000000) == 0)
    return card_stop(m, io::kRomctrl, 4, true, shown,
                     "a block start with RESB (bit 29) low: the card is held in reset");
  if ((v & 0x40000000) != 0)
    return card_stop(m, io::kRomctrl, 4, true, shown,
                     "a card write transfer (ROMCTRL bit 30): the cartridge has no writable ROM side");
  if ((card.auxspicnt & 0x2000) != 0)
    return card_stop(m, io::kRomctrl, 4, true, shown,
                     "a ROM block start while the slot is in SPI mode (AUXSPICNT bit 13)");
  u32 size_code = (v >> 24) & 7;
  // Code 1 gives 512 bytes and code 6 gives 16384; 0 and 7 are special, with no data and a single
  // 4-byte word.
  card.block_length = size_code == 0 ? 0 : size_code == 7 ? 4 : 256u << size_code;
  switch (card.command[0]) {
    case 0x00:
      if (card.block_length > 512)
        return card_stop(m, io::kRomctrl, 4, true, shown, "a header read (command 00h) longer than 200h bytes");
      card.command_kind = CardCommand::header;
      break;
    case 0x90:
    case 0xB8: card.command_kind = CardCommand::chip_id; break;
    case 0x9F: card.command_kind = CardCommand::dummy; break;
    case 0xB7: {
      u32 address =
          u32{card.command[1]} << 24 | u32{card.command[2]} << 16 | u32{card.command[3]} << 8 | card.command[4];
      // The area below 0x8000 cannot be read with this command, so the address is redirected:
      // 0x1234 becomes 0x8000 + 0x34 = 0x8034.
      if (address < 0x8000) address = 0x8000 + (address & 0x1FF);
      // The whole 4 KiB page must exist, not just the start address, since next_word wraps within
      // that page.
      if (card.rom->size() < u64{(address & ~0xFFFu)} + 0x1000)
        return card_stop(m, io::kCardcmd, 8, true, card.command[1],
                         "a ROM read beyond the ROM image (a trimmed dump has no data there)");
      card.command_kind = CardCommand::data_read;
      card.data_address = address;
      break;
    }
    default:
      return card_stop(m, io::kCardcmd, 8, true, card.command[0],
                       "a card command other than 00h, 90h, 9Fh, B7h and B8h");
  }
  card.busy = true;
  card.word_ready = false;
  card.word_index = 0;
  ++card.rom_blocks;
  if (m.observer != nullptr) m.observer->on_card_read(m);
  // The first word waits for the 8 command bytes plus the delay in bits 0 to 12. With a delay of
  // 256 at 5 cycles that is 5 * 264 = 1320 cycles, and a block with data adds one gap.
  u64 start = m.clock + u64{byte_cycles(card)} * ((v & 0x1FFF) + 8);
  if (card.block_length != 0) start += gap_cycles(card);
  schedule(m, start, EventSource::card, 0);
}

u32 read_auxspicnt(Machine& m, Cpu cpu, u32) {
  if (!owned(m, cpu, io::kAuxspicnt, 2, false, 0)) return 0;
  // Bit 7 is never stored; it is worked out from spi_busy on each read.
  return (m.card.spi_busy ? 0x80u : 0u) | m.card.auxspicnt;
}
void write_auxspicnt(Machine& m, Cpu cpu, u32, u32 v) {
  if (!owned(m, cpu, io::kAuxspicnt, 2, true, v)) return;
  u16 old = m.card.auxspicnt;
  // The mask keeps bits 15, 14, 13, 6, 1 and 0, the ones a write can change.
  m.card.auxspicnt = static_cast<u16>(v & 0xE043);
  bool was_on = (old & 0xA000) == 0xA000;
  bool now_on = (m.card.auxspicnt & 0xA000) == 0xA000;
  // Leaving enabled SPI mode (bits 15 and 13 both set) deselects the chip, which completes a
  // command still held open.
  if (was_on && !now_on) backup_flash_finish_command(m);
}

// Takes one byte from the CPU and prepares the byte the flash sends back. spi_state says whether
// it is a command, an address byte, data or a status poll.
void backup_flash_write(Machine& m, u8 b) {
  CardSlot& card = m.card;
  if ((card.auxspicnt & 0xA000) != 0xA000)
    return card_stop(m, io::kAuxspidata, 1, true, b,
                     "an AUXSPIDATA write while the slot is disabled or not in SPI mode");
  // A byte written before the previous one has finished is lost, so the game must wait for
  // AUXSPICNT bit 7 to clear.
  if (card.spi_busy) return;
  ++card.backup_spi_bytes;
  u8 reply = 0;
  switch (card.spi_state) {
    case FlashSpiState::command:
      card.flash_command = static_cast<FlashCommand>(b);
      card.flash_address = 0;
      card.address_bytes = 0;
      card.page_bytes = 0;
      // In deep power-down the chip answers only the release command, and while programming or
      // erasing only a status read. Anything else is ignored until deselect.
      if ((card.deep_power_down && card.flash_command != FlashCommand::release_power_down) ||
          (card.write_in_progress && card.flash_command != FlashCommand::read_status)) {
        card.spi_state = FlashSpiState::ignore_until_deselect;
        break;
      }
      switch (card.flash_command) {
        case FlashCommand::page_program:
        case FlashCommand::page_write:
        case FlashCommand::sector_erase:
        case FlashCommand::page_erase:
          // Without a prior write enable the rest of the command is swallowed, leaving the flash
          // unchanged.
          card.spi_state = card.write_enable ? FlashSpiState::address : FlashSpiState::ignore_until_deselect;
          break;
        case FlashCommand::read: card.spi_state = FlashSpiState::address; break;
        case FlashCommand::write_disable:
          card.write_enable = false;
          card.spi_state = FlashSpiState::ignore_until_deselect;
          break;
        case FlashCommand::read_status: card.spi_state = FlashSpiState::status; break;
        case FlashCommand::write_enable:
          card.write_enable = true;
          card.spi_state = FlashSpiState::ignore_until_deselect;
          break;
        case FlashCommand::release_power_down:
          card.deep_power_down = false;
          card.spi_state = FlashSpiState::ignore_until_deselect;
          break;
        case FlashCommand::deep_power_down:
          card.deep_power_down = true;
          card.spi_state = FlashSpiState::ignore_until_deselect;
          break;
        default:
          return card_stop(m, io::kAuxspidata, 1, true, b,
                           "a backup flash command other than READ 03h, RDSR 05h, WREN 06h, WRDI 04h, PW 0Ah, PP 02h, "
                           "PE DBh, SE D8h, DP B9h and RDP ABh");
      }
      break;
    case FlashSpiState::address:
      // The address arrives highest byte first: 01, 23, 45 builds 0x012345.
      card.flash_address = (card.flash_address << 8) | b;
      if (++card.address_bytes == 3) {
        if (card.flash_address >= kBackupFlashSize)
          return card_stop(m, io::kAuxspidata, 1, true, b, "a backup flash address beyond the chip (256 KiB)");
        card.spi_state = FlashSpiState::data;
        // Kept apart from flash_address because an overlong page transfer moves the program start,
        // while reads advance flash_address.
        card.program_address = card.flash_address;
      }
      break;
    case FlashSpiState::data:
      if (card.flash_command == FlashCommand::page_program || card.flash_command == FlashCommand::page_write) {
        // The buffer is indexed by the low address byte and wraps within the page. Beyond 256
        // bytes the newest overwrites the oldest and the start moves up by one: from 0xF0, byte
        // 257 lands at 0xF0 and the start becomes 0xF1.
        card.page_buffer[(card.program_address + card.page_bytes) & 0xFF] = b;
        if (card.page_bytes < 256)
          ++card.page_bytes;
        else
          card.program_address = (card.program_address & ~0xFFu) | ((card.program_address + 1) & 0xFF);
      } else if (card.flash_command == FlashCommand::read) {
        reply = card.flash[card.flash_address];
        // Sequential reads continue from the last byte of the chip to address 0.
        card.flash_address = (card.flash_address + 1) % kBackupFlashSize;
      }
      break;
    // The state does not change, so the game can keep polling status within one command.
    case FlashSpiState::status: reply = flash_status(card.write_enable, card.write_in_progress); break;
    default: break;
  }
  card.spi_data = reply;
  // With the hold bit (bit 6) clear this byte is the last of its command, so the chip is
  // deselected and the command carried out now.
  if ((card.auxspicnt & 0x40) == 0) backup_flash_finish_command(m);
  card.spi_busy = true;
  // The low two bits select the speed: 0 takes 64 cycles a byte, 3 takes 512.
  schedule(m, m.clock + (u64{64} << (card.auxspicnt & 3)), EventSource::card, 2);
}

u32 read_auxspidata(Machine& m, Cpu cpu, u32) {
  if (!owned(m, cpu, io::kAuxspidata, 2, false, 0)) return 0;
  return m.card.spi_data;
}
void write_auxspidata(Machine& m, Cpu cpu, u32, u32 v) {
  if (!owned(m, cpu, io::kAuxspidata, 2, true, v)) return;
  backup_flash_write(m, static_cast<u8>(v));
}

u32 romctrl_read(Machine& m, Cpu cpu, u32) {
  if (!owned(m, cpu, io::kRomctrl, 4, false, 0)) return 0;
  CardSlot& card = m.card;
  // Polling ROMCTRL for the next word: park until the card event changes something.
  while (card.busy && !card.word_ready && cpu_running(m, cpu)) cpu_wait(m, cpu, CpuState::polling);
  return (card.word_ready ? 0x800000u : 0u) | card.romctrl | (card.busy ? 0x80000000u : 0u);
}
void write_romctrl(Machine& m, Cpu cpu, u32, u32 v) {
  if (!owned(m, cpu, io::kRomctrl, 4, true, v)) return;
  card_command(m, v);
}

// Stores one of the eight command bytes, first byte at index 0. Nothing is sent until ROMCTRL
// starts a block.
void write_cardcmd(Machine& m, Cpu cpu, u32 address, u32 v) {
  if (!owned(m, cpu, address, 1, true, v)) return;
  m.card.command[address - io::kCardcmd] = static_cast<u8>(v);
}

// Taking a word is what drives the block on: it schedules the next word, or ends the block after
// the last one.
u32 card_data_read(Machine& m, Cpu cpu, u32) {
  if (!owned(m, cpu, io::kCarddata, 4, false, 0)) return 0;
  CardSlot& card = m.card;
  if (!card.word_ready) {
    card_stop(m, io::kCarddata, 4, false, 0,
              "a read of the card data port while no word is ready (ROMCTRL bit 23 clear)");
    return 0;
  }
  u32 word = card.data_word;
  card.rom_bytes += 4;
  card.word_ready = false;
  ++card.word_index;
  // For a 512-byte block the index reaches 128 after the last word, and 4 * 128 is no longer below
  // 512, so the block ends.
  if (4 * card.word_index < card.block_length) {
    // After every 128 words, 512 bytes, the longer gap applies; other words take four byte times.
    u32 delay = card.word_index % 128 == 0 ? gap_cycles(card) : byte_cycles(card) * 4;
    schedule(m, m.clock + delay, EventSource::card, 1);
    ++m.progress;
  } else {
    end_block(m);
  }
  return word;
}

// The row itself does not know the slot's owner, which can change during the run, so the handlers
// test it through owned().
IoRegister card_row(u32 address, u8 width, const char* name, IoReadFn read, IoWriteFn write) {
  return io_row(address, width, kIoBoth, name, "card", read, write);
}

}  // namespace

void backup_flash_finish_command(Machine& m) {
  CardSlot& card = m.card;
  const FlashSpiState state = card.spi_state;
  // Reset before any early return, so the next byte is always taken as a new command.
  card.spi_state = FlashSpiState::command;
  // Nothing is carried out unless all three address bytes arrived; an incomplete command is
  // dropped.
  if ((state != FlashSpiState::address && state != FlashSpiState::data) || card.address_bytes < 3) return;
  u32 busy = 0;
  switch (card.flash_command) {
    case FlashCommand::page_program:
    case FlashCommand::page_write: {
      // A program or write without data changes nothing and costs no busy time.
      if (card.page_bytes == 0) return;
      u32 page = card.program_address & ~0xFFu;
      for (u32 i = 0; i < card.page_bytes; ++i) {
        // Wraps within the page, so data running past its end continues at its start and never
        // reaches the next page.
        u32 j = (card.program_address + i) & 0xFF;
        u8& target = card.flash[page + j];
        // Programming can only clear bits, so 0xF0 programmed with 0x3C leaves 0x30. A page write
        // replaces the byte outright.
        target = card.flash_command == FlashCommand::page_program ? static_cast<u8>(target & card.page_buffer[j])
                                                                  : card.page_buffer[j];
      }
      busy = card.flash_command == FlashCommand::page_program ? kPageProgramCycles : kPageWriteCycles;
      ++card.backup_programs;
      break;
    }
    case FlashCommand::sector_erase:
      // The address is rounded down to its 64 KiB sector: 0x12345 erases 0x10000 to 0x1FFFF.
      for (u32 i = 0; i < 0x10000; ++i) card.flash[(card.flash_address & ~0xFFFFu) + i] = 0xFF;
      busy = kSectorEraseCycles;
      ++card.backup_erases;
      break;
    case FlashCommand::page_erase:
      for (u32 i = 0; i < 0x100; ++i) card.flash[(card.flash_address & ~0xFFu) + i] = 0xFF;
      busy = kPageEraseCycles;
      ++card.backup_erases;
      break;
    // A finished read leaves here, so it neither marks the flash changed nor drops the write
    // enable.
    default: return;
  }
  card.flash_changed = true;
  // The enable lasts for one operation, so the game must send it again before the next program or
  // erase.
  card.write_enable = false;
  card.write_in_progress = true;
  // The bytes have already changed by now; the event only ends the busy state that status reads
  // report.
  card.busy_event = schedule(m, m.clock + busy, EventSource::card, 3);
}

// The argument is the one given to schedule: 0 for a block's first word, 1 for a later word, 2 for
// the end of an SPI byte, 3 for the end of a program or erase.
void card_event(Machine& m, u32 arg) {
  switch (arg) {
    case 0:
    case 1: deliver_word(m); break;
    case 2: m.card.spi_busy = false; break;
    case 3: m.card.write_in_progress = false; break;
    default: break;
  }
}

void card_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_merged(card_row(io::kAuxspicnt, 2, "AUXSPICNT", &read_auxspicnt, &write_auxspicnt)));
  rows.push_back(io_merged(card_row(io::kAuxspidata, 2, "AUXSPIDATA", &read_auxspidata, &write_auxspidata)));
  rows.push_back(io_merged(card_row(io::kRomctrl, 4, "ROMCTRL", &romctrl_read, &write_romctrl)));
  // Each command byte gets a row of its own, write-only, while CARDDATA below is read-only.
  for (u32 k = 0; k < 8; ++k) rows.push_back(card_row(io::kCardcmd + k, 1, "CARDCMD", nullptr, &write_cardcmd));
  rows.push_back(card_row(io::kCarddata, 4, "CARDDATA", &card_data_read, nullptr));
}

// Mixes the slot's working state and the flash contents. Counters such as rom_blocks and
// backup_programs are left out, as are page buffer bytes outside the held range, which may be left
// over from an earlier command.
void mix_card_state(StateMix& h, const CardSlot& c) {
  h.value(c.auxspicnt);
  h.value(c.romctrl);
  h.span(c.command, sizeof(c.command));
  for (u64 v : {u64{c.busy}, u64{c.word_ready}, u64{c.data_word}, u64{c.block_length}, u64{c.word_index},
                u64{static_cast<u8>(c.command_kind)}, u64{c.data_address}, u64{c.chip_id}})
    h.value(v);
  for (u64 v : {u64{c.spi_data}, u64{c.spi_busy}, u64{static_cast<u8>(c.spi_state)},
                u64{static_cast<u8>(c.flash_command)}, u64{c.flash_address}, u64{c.address_bytes}, u64{c.write_enable},
                u64{c.write_in_progress}, u64{c.deep_power_down}})
    h.value(v);
  // The page buffer from its start position, as many bytes as it holds.
  const u32 start = c.program_address & 0xFF;
  h.value(start);
  h.value(c.page_bytes);
  for (u32 i = 0; i < c.page_bytes; ++i) h.value(c.page_buffer[(start + i) & 0xFF]);
  h.span(c.flash.data(), c.flash.size());
}

}  // namespace mvale
