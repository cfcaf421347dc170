/*
 * Checks that a firmware image built from an owner profile has its fields at fixed offsets and
 * passes validation, and that one damaged byte gets the sentence of the check it breaks. The two
 * user settings copies start at 0x3FE00 and 0x3FF00; the second carries the higher counter and is
 * the one mirrored in settings.
 */
#include "system/firmware.h"

#include <gtest/gtest.h>

namespace mvale {
namespace {

// Leaves out the terminating zero, which would change the CRC, and borrows the literal's memory.
ByteSpan text(const char* s) { return ByteSpan(reinterpret_cast<const u8*>(s), std::char_traits<char>::length(s)); }

TEST(Firmware, Crc16IsArcFromZeroAndModbusFromAllOnes) {
  EXPECT_EQ(firmware_crc16(0, text("abc")), 0x9738);
  EXPECT_EQ(firmware_crc16(0xFFFF, text("abc")), 0x5749);
  EXPECT_EQ(firmware_crc16(0x1234, ByteSpan()), 0x1234);
}

TEST(Firmware, ASynthesisedImageValidatesAndIsTheSameEveryTime) {
  OwnerProfile owner;
  owner.nickname = u"ABCDEFGHIJKL";  // 12 units: 10 are kept
  owner.message = u"hello";
  owner.favourite_colour = 0x1B;
  owner.birthday_month = 7;
  owner.birthday_day = 30;
  owner.language = 2;
  owner.rtc_offset = 0x11223344;
  Firmware a = synthesise_firmware(owner);
  Firmware b = synthesise_firmware(owner);
  EXPECT_EQ(validate_firmware(a), "");
  EXPECT_EQ(a.image, b.image);
  ASSERT_EQ(a.image.size(), kFirmwareSize);
  const u8* copy1 = a.image.data() + 0x3FF00;
  EXPECT_EQ(copy1[0x1A], 10);
  // Ten units of two bytes from 0x06: the tenth is at 9 * 2 = 18.
  EXPECT_EQ(copy1[0x06 + 18], 'J');
  // 0x1B is cut to its low four bits.
  EXPECT_EQ(copy1[0x02], 0x0B);
  EXPECT_EQ(copy1[0x64], 2);
  EXPECT_EQ(copy1[0x70], 1);
  EXPECT_EQ(a.image[0x3FE00 + 0x70], 0);
  EXPECT_EQ(a.image[0x1FF], 0x00);
  EXPECT_EQ(a.image[0x200], 0xFF);
  EXPECT_EQ(std::string(a.image.begin() + 8, a.image.begin() + 12), "MACp");
  EXPECT_EQ(0, std::memcmp(a.settings.data(), copy1, kUserSettingsSize));
}

TEST(Firmware, ValidationNamesTheFirstProblem) {
  const Firmware good = synthesise_firmware(OwnerProfile{});
  struct Case {
    u32 offset;
    const char* problem;
  };
  const Case cases[] = {
      {0x40, "the wireless calibration CRC-16 is wrong"},
      {0x3FE10, "user settings copy 0: the CRC-16 of bytes 0..0x6F is wrong"},
      {0x3FF00, "user settings copy 1: the CRC-16 of bytes 0..0x6F is wrong"},
      {0x3FF6F, "user settings copy 1: the CRC-16 of bytes 0..0x6F is wrong"},
      {0x3FF80, "user settings copy 1: the CRC-16 of the extended data is wrong"},
  };
  for (const Case& c : cases) {
    Firmware bad = good;
    // One flipped bit is enough; 0x3FF6F is the last byte under the first CRC of copy 1.
    bad.image[c.offset] ^= 0x01;
    EXPECT_EQ(validate_firmware(bad), c.problem) << std::hex << c.offset;
  }
  Firmware short_image = good;
  short_image.image.pop_back();
  EXPECT_EQ(validate_firmware(short_image), "the image is not 256 KiB");
  Firmware stale = good;
  stale.settings[0x10] ^= 1;
  EXPECT_EQ(validate_firmware(stale), "the RAM copy is not the newer settings");
  Firmware counters = good;
  write_user_settings(counters.image, 0x3FF00, OwnerProfile{}, 5);
  // RAM is made to match, so the counters, 0 and then 5, are what is left to refuse.
  std::memcpy(counters.settings.data(), counters.image.data() + 0x3FF00, kUserSettingsSize);
  EXPECT_EQ(validate_firmware(counters), "the updater counters do not make the second copy the newer");
}

}  // namespace
}  // namespace mvale
