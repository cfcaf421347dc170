#pragma once
// The BIOS routines the game calls, performed natively on the CPU's context and
// memory; every other software interrupt stops the run with its number.
#include <functional>
#include <string>

#include "common/types.h"
#include "cpu/context.h"
#include "cpu/cpu_id.h"

namespace mvale {

inline constexpr u32 kBiosCallbackReturn = 0xFFFF0100;

// The software interrupts each CPU made, by number.
struct BiosCalls {
  PerCpu<u64[256]> swi_hits = {};
};

// Calls a guest callback with r0-r2 and LR = kBiosCallbackReturn; returns its r0,
// with every register and the flags as they were before.
u32 call_guest_callback(Context& c, u32 function, u32 pc, u32 r0, u32 r1, u32 r2);

// LZ77 type 1 decoding into `out`, each byte from `next_byte`; empty, or why the data cannot be decoded.
std::string lz77_uncomp_callback(u32 header, const std::function<u8()>& next_byte, Bytes& out, bool write16);

// The BIOS sound tables, rounded halves away from zero.
u16 bios_sine(u32 index);
u16 bios_pitch(u32 index);
u8 bios_volume(u32 index);

}  // namespace mvale
