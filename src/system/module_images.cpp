/*
 * Checks that the translated game module matches the extracted game images, comparing image lists
 * in order and then the overlay region. The first mismatch is reported through fail.
 */
#include "system/module_images.h"

#include <format>
#include <string>

#include "common/failure.h"

namespace mvale {

void check_module_images(const GuestTables& tables, const ImageSet& images) {
  auto refuse = [](const std::string& detail) {
    fail(
        "the game module was built from another extraction of the game ({}). Run HarborSetup again to reinstall "
        "the game.",
        detail);
  };
  // Tables without images are hand-written ones of the tests; every translated
  // module lists its images.
  if (tables.image_count == 0) return;
  // Counts the non-data images seen so far and is also the index into tables.images, so both lists
  // must have the same order.
  u32 row = 0;
  for (const ProgramImage& image : images.images) {
    if (image.kind == ImageKind::data) continue;
    const std::string name = image_name(image);
    // The bound is tested before the table is indexed, which relies on refuse not returning.
    if (row >= tables.image_count) refuse(std::format("it has no image {}", name));
    const GuestImageInfo& info = tables.images[row++];
    const int cpu = image.cpu == Cpu::arm7 ? 7 : 9;
    if (name != info.name || info.cpu != cpu || info.overlay != image.overlay || info.base != image.base ||
        info.size != image.size) {
      refuse(
          std::format("its image {} at 0x{:08x} of 0x{:x} bytes differs from the extraction's {} at 0x{:08x} of "
                      "0x{:x} bytes",
                      info.name, info.base, info.size, name, image.base, image.size));
    }
  }
  // Catches surplus module images: with 5 in the table and 4 extracted, the loop ends without
  // complaint at row 4.
  if (row != tables.image_count) refuse(std::format("it has {} images, the extraction {}", tables.image_count, row));
  if (tables.overlay_base != images.overlay_base || tables.overlay_end != images.overlay_end)
    refuse(std::format("its overlay region is 0x{:08x}-0x{:08x}, the extraction's 0x{:08x}-0x{:08x}",
                       tables.overlay_base, tables.overlay_end, images.overlay_base, images.overlay_end));
}

}  // namespace mvale
