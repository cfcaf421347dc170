#pragma once
// The video hardware state of the moment as a small JSON document a person reads
// without decoding registers: which engine drives which screen, the display and BG
// modes, layers, BG controls, master brightness, the 3D engine's switches and what
// every VRAM bank is mapped as. Only reads.
#include <string>

#include "common/types.h"

namespace mvale {

class Machine;

// The inputs of the record, as the machine holds them at the call.
struct VideoStateInputs {
  u64 frame = 0;
  u64 virtual_cycle = 0;
  u16 powcnt1 = 0;
  const u8* display_registers = nullptr;  // 0x1070 bytes from 0x04000000
  const u8* vramcnt = nullptr;            // nine bytes, bank A first
  std::string vram_conflict;
};

std::string video_state_json(const Machine& m);
std::string video_state_json(const VideoStateInputs& in);

// What a VRAM bank (0 = A ... 8 = I) with this VRAMCNT byte is mapped as.
std::string vram_bank_mapping(u32 bank, u8 vramcnt);

}  // namespace mvale
