#pragma once
// Where each CPU's guest memory lies in the host's address space. Compile-time
// constants, so that translated code uses them as immediates.
#include "cpu/context.h"

namespace mvale {
namespace layout {

inline constexpr u64 kArm9Base = 0x10'0000'0000;  // host address of ARM9 guest address 0
inline constexpr u64 kArm7Base = 0x11'0000'0000;  // host address of ARM7 guest address 0
inline constexpr u64 kSpace = 0x1'0000'0000;      // reserved per CPU

inline constexpr u32 kIoBegin = 0x04000000;
inline constexpr u32 kIoEnd = 0x05000000;

inline constexpr u32 kOverlayBase = 0x0215A0C0;
inline constexpr u32 kOverlayCount = 30;

inline constexpr u32 kMainRamBase = 0x02000000;
inline constexpr u32 kMainRamSize = 0x400000;
inline constexpr u32 kItcmBase = 0x01FF8000;
inline constexpr u32 kItcmSize = 0x8000;
inline constexpr u32 kDtcmBase = 0x027C0000;
inline constexpr u32 kDtcmSize = 0x4000;
inline constexpr u32 kArm7WramBase = 0x037F8000;
inline constexpr u32 kArm7WramEnd = 0x03808000;

}  // namespace layout

// True exactly when the top byte of the guest address is 0x04.
constexpr bool is_io(u32 address) { return (address >> 24) == 0x04; }

}  // namespace mvale
