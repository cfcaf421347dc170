#pragma once
#include "common/types.h"

namespace mvale {

// Reflected CRC-16 of the polynomial 0x8005 with the caller's start value and no
// final XOR; with 0xFFFF this is CRC-16/MODBUS, the DS header, logo and banner CRC.
u16 crc16(ByteSpan bytes, u16 start);

// CRC-32 of ISO-HDLC / IEEE 802.3 (start 0xFFFFFFFF, final complement).
u32 crc32(ByteSpan bytes);

}  // namespace mvale
