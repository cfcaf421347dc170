/*
 * Compares guest RAM with extracted images and checks the outcome recorded on the machine, the
 * stop and its text. SetUp builds four small images and copies them into guest memory, so a check
 * passes until a test changes a RAM byte. The start-up check covers one CPU's images apart from
 * overlays; the overlay check covers a single overlay and first compares the address and size the
 * loader gave.
 */
#include "system/image_checks.h"

#include <gtest/gtest.h>

#include <format>

#include <cstring>

#include "../../cpu/stop_catcher.h"
#include "../machine_support.h"
#include "cpu/arena.h"
#include "system/bindings.h"

namespace mvale {
namespace {

using testing_support::stops;

// The overlay number shifts the byte pattern: byte 0 is 0xFF for overlay -1, which wraps, and 3
// for overlay 3.
ProgramImage image(Cpu cpu, const char* name, s32 overlay, u32 base, u32 size) {
  ProgramImage i;
  i.cpu = cpu;
  i.name = name;
  i.overlay = overlay;
  i.base = base;
  i.size = size;
  for (u32 k = 0; k < size; ++k) i.bytes.push_back(static_cast<u8>(k * 13 + static_cast<u32>(overlay)));
  return i;
}

class ImageChecks : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    images = {image(Cpu::arm9, "static", -1, 0x02000000, 0x100), image(Cpu::arm9, "itcm", -1, 0x02100000, 0x40),
              image(Cpu::arm7, "wram", -1, 0x02380000, 0x80), image(Cpu::arm9, "overlay_03", 3, 0x02200000, 0x60)};
    machine->images = &images;
    for (const ProgramImage& i : images) place(i);
    BindingRow row;
    row.name = "startup_done";
    // The address a mismatch of the start-up check reports as its pc.
    row.address = 0x02000b24;
    machine->bindings.push_back(row);
  }
  void place(const ProgramImage& i) {
    std::memcpy(reinterpret_cast<u8*>(guest_base(i.cpu) + i.base), i.bytes.data(), i.size);
  }
  u8* at(Cpu cpu, u32 address) { return reinterpret_cast<u8*>(guest_base(cpu) + address); }
  std::vector<ProgramImage> images;
};

TEST_F(ImageChecks, AStartUpCheckComparesOnlyItsCpusImagesAndCountsTheBinding) {
  at(Cpu::arm7, 0x02380010)[0] ^= 0xFF;  // an ARM7 difference is not the ARM9's business
  check_startup_images(*machine, arm9());
  ASSERT_EQ(machine->image_checks.size(), 1u);
  const ImageCheck& check = machine->image_checks[0];
  EXPECT_EQ(check.what, "arm9 RAM equals the extracted images after the start-up code");
  EXPECT_TRUE(check.ok);
  // 0x100 of static plus 0x40 of itcm; the overlay's 0x60 is not counted.
  EXPECT_EQ(check.bytes, 0x140u);
  EXPECT_EQ(machine->bindings[0].condition_matched, 1u);
}

TEST_F(ImageChecks, DifferencesStopWithEveryImageNamed) {
  u8* ram = at(Cpu::arm9, 0x02000000);
  // The image has 0x10 * 13 - 1 = 0xCF here, so the text gives 0xee against 0xcf.
  ram[0x10] = 0xEE;
  ram[0x20] ^= 1;
  ram[0x30] ^= 1;
  // A second image differs, and its report joins the same text after a semicolon.
  at(Cpu::arm9, 0x02100004)[0] ^= 2;
  EXPECT_TRUE(stops([&] { check_startup_images(*machine, arm9()); }));
  EXPECT_EQ(stop_info().reason, StopReason::ImageMismatch);
  EXPECT_EQ(stop_info().detail.pc, 0x02000b24u);
  std::string first = std::format(
      "arm9.static: 3 bytes differ, the first at offset 0x10 (0x02000010): RAM has 0xee, the image 0x{:02x}",
      images[0].bytes[0x10]);
  EXPECT_EQ(stop_info().text.substr(0, first.size()), first);
  EXPECT_NE(stop_info().text.find("; arm9.itcm: 1 bytes differ, the first at offset 0x4 (0x02100004)"),
            std::string::npos);
  EXPECT_FALSE(machine->image_checks.back().ok);
}

TEST_F(ImageChecks, OverlayChecksRefuseAWrongPlaceSizeOrImage) {
  struct Case {
    u32 overlay, address, size;
    const char* detail;
    u64 bytes;
  };
  // A reported size above the image's 0x60 passes and 0x60 bytes are compared; 0x5F, one short, is
  // refused. A refused row compares nothing, hence 0 bytes.
  const Case cases[] = {
      {3, 0x02200000, 0x80, "", 0x60},
      {3, 0x02200100, 0x60, "the loader put the overlay at 0x02200100, not 0x02200000", 0},
      {3, 0x02200000, 0x5F, "the loader reports 95 bytes, the overlay has 96", 0},
      {7, 0x02200000, 0x60, "no extracted image for the overlay", 0},
  };
  for (const Case& k : cases) {
    // Set afresh for each row, as a passed check marks its entry.
    machine->overlays.loads = {{.overlay = 2}, {.overlay = 3}};
    bool stopped = stops([&] { check_overlay_image(*machine, arm9(), k.overlay, k.address, k.size, 0x02088994); });
    const ImageCheck& check = machine->image_checks.back();
    EXPECT_EQ(check.detail, k.detail);
    EXPECT_EQ(check.bytes, k.bytes);
    EXPECT_EQ(stopped, *k.detail != '\0');
    if (stopped) {
      EXPECT_EQ(stop_info().reason, StopReason::OverlayMismatch);
      EXPECT_EQ(stop_info().detail.pc, 0x02088994u);
      EXPECT_EQ(stop_info().text, std::format("overlay {}: {}", k.overlay, k.detail));
    }
    // Only the newest overlay start is marked passed.
    EXPECT_FALSE(machine->overlays.loads[0].checked);
    EXPECT_EQ(machine->overlays.loads[1].checked, !stopped);
  }
  // Address, size and number are right here, so the byte comparison is what stops.
  at(Cpu::arm9, 0x02200005)[0] ^= 1;
  EXPECT_TRUE(stops([&] { check_overlay_image(*machine, arm9(), 3, 0x02200000, 0x60, 0x02088994); }));
  EXPECT_NE(stop_info().text.find("1 bytes differ, the first at offset 0x5 (0x02200005)"), std::string::npos);
}

}  // namespace
}  // namespace mvale
