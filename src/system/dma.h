#pragma once
// The four DMA channels of each CPU. A transfer runs to completion inside the call
// that starts it (no cycles are stolen, no time passes): an immediate channel copies
// on its enabling write, the others are armed and copy at their start condition.
// Units move one at a time through the paths the CPUs use.
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

struct StateMix;

class Machine;
struct IoRegister;

// When an armed channel starts. The ARM9 numbers these 0-7 in DMAxCNT_H bits 11-13,
// as listed; the ARM7 has four in bits 12-13: immediate, VBlank, card, slot or wireless.
enum class DmaStart : u8 {
  immediate = 0,
  vblank = 1,
  hblank = 2,
  display_start = 3,
  main_memory_display = 4,
  card = 5,
  gba_slot = 6,
  geometry_fifo = 7,
  gba_slot_or_wireless = 8  // the ARM7's 3
};

// A channel's start timing from its stored control.
DmaStart dma_start_of(Cpu cpu, u32 control);

struct DmaChannel {
  u32 source = 0;       // DMAxSAD as written and masked
  u32 destination = 0;  // DMAxDAD
  u32 word_count = 0;   // DMAxCNT_L, with bits 16-20 from DMAxCNT_H on the ARM9
  u32 control = 0;      // DMAxCNT_H as stored
  u32 current_source = 0;
  u32 current_destination = 0;
  u32 remaining = 0;  // units left in this start
  bool armed = false;
};

struct Dma {
  PerCpu<DmaChannel[4]> channel;  // ARM9, ARM7
  u32 fill[4] = {};               // the ARM9's DMAxFILL
  bool in_progress = false;
  u64 transfers = 0;
  u64 units = 0;
};

// DMAxFILL (ARM9) and DMAxSAD, DMAxDAD, DMAxCNT_L, DMAxCNT_H (group "dma").
void dma_registers(std::vector<IoRegister>& rows);

// Starts every armed ARM9 channel of this start timing, in channel order; VBlank
// also starts the ARM7's VBlank channels.
void dma_start_timing(Machine& m, DmaStart timing);
// Display-start channels run on lines 2-193 and are disarmed at line 194.
void dma_line_start(Machine& m, u32 line);
// The card owner's card-timed channels take the ready CARDDATA word.
void dma_card_start(Machine& m);
// One start of one channel.
void dma_transfer(Machine& m, Cpu cpu, u32 channel);

// One channel's registers and transfer state, for the state hash.
void mix_dma_channel_state(StateMix& h, const DmaChannel& d);

}  // namespace mvale
