#pragma once
// The guest addresses of the I/O registers, named as the hardware reference names them, for
// the code that compares against them or computes with them. A register table row of a device
// that nothing else addresses keeps its address in the row beside its name.
#include "common/types.h"

namespace mvale::io {

inline constexpr u32 kDispstat = 0x04000004;
inline constexpr u32 kVcount = 0x04000006;
inline constexpr u32 kDma0sad = 0x040000B0;   // the four channels' SAD, DAD, CNT, 12 bytes apart
inline constexpr u32 kDma0fill = 0x040000E0;  // the ARM9's four fill words, 4 bytes apart
inline constexpr u32 kTm0cntL = 0x04000100;   // the four timers' counters, 4 bytes apart
inline constexpr u32 kTm1cntL = 0x04000104;
inline constexpr u32 kTm2cntL = 0x04000108;
inline constexpr u32 kTm3cntL = 0x0400010C;
inline constexpr u32 kRtc = 0x04000138;  // the ARM7's real-time clock bus
inline constexpr u32 kIpcsync = 0x04000180;
inline constexpr u32 kIpcfifocnt = 0x04000184;
inline constexpr u32 kAuxspicnt = 0x040001A0;
inline constexpr u32 kAuxspidata = 0x040001A2;
inline constexpr u32 kRomctrl = 0x040001A4;
inline constexpr u32 kCardcmd = 0x040001A8;  // the gamecard bus's 8-byte command out
inline constexpr u32 kSpicnt = 0x040001C0;   // the ARM7's; the ARM9 has no register there
inline constexpr u32 kSpidata = 0x040001C2;
inline constexpr u32 kVramcntA = 0x04000240;  // the ARM9's; VRAMCNT_B..G follow byte by byte
inline constexpr u32 kVramcntH = 0x04000248;  // VRAMCNT_I follows
inline constexpr u32 kDivcnt = 0x04000280;
inline constexpr u32 kDivNumer = 0x04000290;
inline constexpr u32 kDivDenom = 0x04000298;
inline constexpr u32 kDivResult = 0x040002A0;
inline constexpr u32 kDivremResult = 0x040002A8;
inline constexpr u32 kSqrtcnt = 0x040002B0;
inline constexpr u32 kSqrtResult = 0x040002B4;
inline constexpr u32 kSqrtParam = 0x040002B8;
inline constexpr u32 kHaltcnt = 0x04000301;    // the ARM7's
inline constexpr u32 kPowcnt1 = 0x04000304;    // the ARM9's
inline constexpr u32 kGxfifo = 0x04000400;     // the ARM9's, 64 bytes
inline constexpr u32 kSound0cnt = 0x04000400;  // the ARM7's sixteen channels, 16 bytes apart
inline constexpr u32 kSoundcnt = 0x04000500;
inline constexpr u32 kSoundbias = 0x04000504;
inline constexpr u32 kSndcap0cnt = 0x04000508;  // SNDCAP1CNT is its second byte
inline constexpr u32 kSndcap0dad = 0x04000510;
inline constexpr u32 kSndcap0len = 0x04000514;
inline constexpr u32 kSndcap1dad = 0x04000518;
inline constexpr u32 kSndcap1len = 0x0400051C;
inline constexpr u32 kGxstat = 0x04000600;
inline constexpr u32 kDisp1dotDepth = 0x04000610;
inline constexpr u32 kPosResult = 0x04000620;
inline constexpr u32 kVecResult = 0x04000630;
inline constexpr u32 kClipmtxResult = 0x04000640;
inline constexpr u32 kVecmtxResult = 0x04000680;
inline constexpr u32 kIpcfiforecv = 0x04100000;
inline constexpr u32 kCarddata = 0x04100010;  // the gamecard bus's 4-byte data in

}  // namespace mvale::io
