#pragma once
// The guest addresses of the I/O registers that code outside the register tables
// compares against, named as the hardware reference names them.
#include "common/types.h"

namespace mvale::io {

inline constexpr u32 kDispstat = 0x04000004;
inline constexpr u32 kVcount = 0x04000006;
inline constexpr u32 kTm0cntL = 0x04000100;  // the four timers' counters, 4 bytes apart
inline constexpr u32 kTm1cntL = 0x04000104;
inline constexpr u32 kTm2cntL = 0x04000108;
inline constexpr u32 kTm3cntL = 0x0400010C;
inline constexpr u32 kIpcsync = 0x04000180;
inline constexpr u32 kIpcfifocnt = 0x04000184;
inline constexpr u32 kAuxspicnt = 0x040001A0;
inline constexpr u32 kRomctrl = 0x040001A4;
inline constexpr u32 kSpicnt = 0x040001C0;  // the ARM7's; the ARM9 has no register there
inline constexpr u32 kDivcnt = 0x04000280;
inline constexpr u32 kSqrtcnt = 0x040002B0;
inline constexpr u32 kHaltcnt = 0x04000301;  // the ARM7's
inline constexpr u32 kGxstat = 0x04000600;

}  // namespace mvale::io
