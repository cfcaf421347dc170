/*
 * Builds a 256 KiB flash image from an owner profile and checks such an image for consistency.
 * synthesise_firmware starts from 0xFF bytes, fills the header and wireless block, then has
 * write_user_settings produce two settings copies with counters 0 and 1, so that the second is the
 * newer and supplies the RAM copy. Each checksum is computed after the bytes it covers, so a new
 * field must be written before its block's CRC. validate_firmware recomputes the checksums and
 * reports the first problem it meets.
 */
#include "system/firmware.h"

#include <algorithm>
#include <cstring>
#include <format>

#include "common/bytes.h"
#include "common/crc.h"

namespace mvale {
namespace {

constexpr u32 kWirelessCrc = 0x2A;
constexpr u32 kWirelessStart = 0x2C;
constexpr u32 kWirelessLength = 0x138;
// Each copy takes 0x100 bytes, so the second ends exactly at the end of the image, 0x40000.
constexpr u32 kSettingsCopy[2] = {0x3FE00, 0x3FF00};

void put16(Bytes& image, u32 offset, u16 value) { put_le16(image.data() + offset, value); }
void put32(Bytes& image, u32 offset, u32 value) { put_le32(image.data() + offset, value); }
u16 get16(const Bytes& image, u32 offset) { return load_u16(image, offset); }

u16 crc_at(const Bytes& image, u16 initial, u32 offset, u32 length) {
  return firmware_crc16(initial, ByteSpan(image.data() + offset, length));
}

}  // namespace

// The same CRC as the header's (reflected 0x8005, i.e. 0xA001), with the caller's start.
u16 firmware_crc16(u16 initial, ByteSpan bytes) { return crc16(bytes, initial); }

// The image must already reach offset + 0x100. Bytes not written here, such as unused nickname
// characters, keep their earlier contents and still count towards the CRCs.
void write_user_settings(Bytes& image, u32 offset, const OwnerProfile& owner, u16 update_counter) {
  put16(image, offset + 0x00, 5);
  image[offset + 0x02] = owner.favourite_colour & 0x0F;
  image[offset + 0x03] = owner.birthday_month;
  image[offset + 0x04] = owner.birthday_day;
  // Ten 16-bit characters fill 0x06 to 0x19; an eleventh would land on the length at 0x1A. The
  // message's limit of 26 likewise stops short of 0x50.
  u32 n = static_cast<u32>(std::min<std::size_t>(owner.nickname.size(), 10));
  for (u32 i = 0; i < n; ++i) put16(image, offset + 0x06 + 2 * i, owner.nickname[i]);
  put16(image, offset + 0x1A, static_cast<u16>(n));
  u32 length = static_cast<u32>(std::min<std::size_t>(owner.message.size(), 26));
  for (u32 i = 0; i < length; ++i) put16(image, offset + 0x1C + 2 * i, owner.message[i]);
  put16(image, offset + 0x50, static_cast<u16>(length));
  // Calibration at 16 ADC units per pixel, the touch model's scale.
  put16(image, offset + 0x58, 0x0200);
  put16(image, offset + 0x5A, 0x0200);
  // Each pixel is its ADC value over 16: 0x0200 gives 0x20, and below 0x0E00 gives 0xE0 and 0x0A00
  // gives 0xA0.
  image[offset + 0x5C] = 0x20;
  image[offset + 0x5D] = 0x20;
  put16(image, offset + 0x5E, 0x0E00);
  put16(image, offset + 0x60, 0x0A00);
  image[offset + 0x62] = 0xE0;
  image[offset + 0x63] = 0xA0;
  put16(image, offset + 0x64, owner.language & 7);
  image[offset + 0x66] = 0;
  put32(image, offset + 0x68, owner.rtc_offset);
  put32(image, offset + 0x6C, 0xFFFFFFFF);
  put16(image, offset + 0x70, update_counter);
  // Covers 0x00 to 0x6F, so the counter at 0x70 is outside and both copies carry the same CRC.
  put16(image, offset + 0x72, crc_at(image, 0xFFFF, offset, 0x70));
  image[offset + 0x74] = 0;
  image[offset + 0x75] = owner.language;
  put16(image, offset + 0x76, 0x003F);
  put16(image, offset + 0xFE, crc_at(image, 0xFFFF, offset + 0x74, 0x8A));
}

Firmware synthesise_firmware(const OwnerProfile& owner) {
  Firmware firmware;
  Bytes& image = firmware.image;
  image.assign(kFirmwareSize, 0xFF);
  std::fill(image.begin(), image.begin() + 0x200, u8{0});
  put16(image, 0x04, 0xFFFF);
  put16(image, 0x06, 0xFFFF);
  std::memcpy(image.data() + 0x08, "MACp", 4);
  put16(image, 0x14, 0x2000);
  image[0x1D] = 0xFF;
  put16(image, 0x20, 0x7FC0);
  put16(image, 0x26, 0xFFFF);
  put16(image, 0x2C, kWirelessLength);
  image[0x2F] = 0x06;
  const u8 mac[6] = {0x00, 0x16, 0x56, 0x00, 0x00, 0x01};
  std::memcpy(image.data() + 0x36, mac, 6);
  put16(image, 0x3C, 0x3FFE);
  put16(image, 0x3E, 0xFFFF);
  image[0x40] = 0x02;
  image[0x41] = 0x18;
  image[0x42] = 0x0C;
  image[0x43] = 0x01;
  // Comes after the length and MAC address because both lie in the covered range, 0x2C to 0x163.
  put16(image, kWirelessCrc, crc_at(image, 0, kWirelessStart, kWirelessLength));
  write_user_settings(image, kSettingsCopy[0], owner, 0);
  write_user_settings(image, kSettingsCopy[1], owner, 1);
  // These 112 bytes stop just before the update counter and CRC.
  std::memcpy(firmware.settings.data(), image.data() + kSettingsCopy[1], kUserSettingsSize);
  return firmware;
}

std::string validate_firmware(const Firmware& firmware) {
  const Bytes& image = firmware.image;
  if (image.size() != kFirmwareSize) return "the image is not 256 KiB";
  u32 wireless_length = get16(image, 0x2C);
  if (kWirelessStart + wireless_length > kFirmwareSize ||
      crc_at(image, 0, kWirelessStart, wireless_length) != get16(image, kWirelessCrc))
    return "the wireless calibration CRC-16 is wrong";
  for (u32 k = 0; k < 2; ++k) {
    u32 base = kSettingsCopy[k];
    if (crc_at(image, 0xFFFF, base, 0x70) != get16(image, base + 0x72))
      return std::format("user settings copy {}: the CRC-16 of bytes 0..0x6F is wrong", k);
    if (crc_at(image, 0xFFFF, base + 0x74, 0x8A) != get16(image, base + 0xFE))
      return std::format("user settings copy {}: the CRC-16 of the extended data is wrong", k);
    if (get16(image, base) != 5) return std::format("user settings copy {}: the version is not 5", k);
  }
  // The counter runs modulo 128, so a first copy at 0x7F needs a second at 0.
  if (((get16(image, kSettingsCopy[0] + 0x70) + 1) & 0x7F) != get16(image, kSettingsCopy[1] + 0x70))
    return "the updater counters do not make the second copy the newer";
  if (std::memcmp(firmware.settings.data(), image.data() + kSettingsCopy[1], kUserSettingsSize) != 0)
    return "the RAM copy is not the newer settings";
  return {};
}

}  // namespace mvale
