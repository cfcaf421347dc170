#pragma once
// The console's firmware flash, synthesised at each boot from the owner's settings
// (no dump is ever used) and checked before the machine sees it.
#include <array>
#include <string>

#include "common/types.h"
#include "system/machine.h"

namespace mvale {

inline constexpr u32 kFirmwareSize = 0x40000;
inline constexpr u32 kUserSettingsSize = 112;

struct Firmware {
  Bytes image;
  std::array<u8, kUserSettingsSize> settings{};  // the newer user-settings block, as RAM holds it
};

// Reflected polynomial 0xA001, no final XOR; an empty input gives `initial`.
u16 firmware_crc16(u16 initial, ByteSpan bytes);

void write_user_settings(Bytes& image, u32 offset, const OwnerProfile& owner, u16 update_counter);
Firmware synthesise_firmware(const OwnerProfile& owner);
// Empty when valid, else the first problem.
std::string validate_firmware(const Firmware& firmware);

}  // namespace mvale
