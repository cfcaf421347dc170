#pragma once
#include "hw.h"

struct OverlayEntry {
  u32 id, ram_address, ram_size, bss_size, sinit_start, sinit_end, file_id, packed_size_and_flags;
};

void card_read(u32 rom_offset, void* destination, u32 length);
// Starts a 512-byte data read at a ROM offset; its words follow at CARDDATA.
void card_start_read(u32 address);
u32 overlay_start(struct OverlayEntry* entry);   // pinned routine
u32 overlay_entry(u32 id);                       // the first function of every overlay
void cache_flush_range(void* address, u32 size);
void copy_words(const void* source, void* destination, u32 bytes);
void spin_wait(u32 cycles);
void results_add_overlay(u32 id, u32 value);
void load_overlay(u32 id);
