// Reads of the cartridge through the card registers, 512 bytes per data read command (B7h).
#include "card.h"

static u32 card_block[128];
static u32 card_block_address = 0xFFFFFFFFu;

void card_start_read(u32 address) {
  const u32 control = *(const volatile u32*)(BOOT_HEADER_COPY + 0x60);
  AUXSPICNT_HI = 0x80;  // slot enabled, ROM mode
  CARDCMD(0) = 0xB7;
  CARDCMD(1) = (u8)(address >> 24);
  CARDCMD(2) = (u8)(address >> 16);
  CARDCMD(3) = (u8)(address >> 8);
  CARDCMD(4) = (u8)address;
  for (u32 i = 5; i < 8; i++) CARDCMD(i) = 0;
  // Start, RESB released, one 512-byte block, the header's latencies.
  ROMCTRL = 0xA1000000u | (control & 0x003F1FFFu);
}

static void card_read_block(u32 address) {
  card_start_read(address);
  for (u32 i = 0; i < 128; i++) {
    while ((ROMCTRL & 0x00800000u) == 0) {
    }
    card_block[i] = CARDDATA;
  }
  card_block_address = address;
}

void card_read(u32 rom_offset, void* destination, u32 length) {
  u8* out = destination;
  while (length > 0) {
    u32 block = rom_offset & ~0x1FFu;
    if (block != card_block_address) card_read_block(block);
    u32 skip = rom_offset - block;
    u32 n = 512 - skip;
    if (n > length) n = length;
    const u8* in = (const u8*)card_block + skip;
    for (u32 i = 0; i < n; i++) out[i] = in[i];
    out += n;
    rom_offset += n;
    length -= n;
  }
}
