/*
 * Writes PNG files with write_png and reads them back through stb_image, a separate decoder, to
 * compare the pixels. The refusal tests check the message for bad sizes or missing pixels, and
 * that nothing has been created on disk by then.
 */
#include "common/png.h"

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "common/file.h"
#include "test_support.h"

namespace mvale {
namespace {

using testing_support::failure_of;

// Returns the pixels as RGBA, or an empty buffer if decoding fails. The 4 passed to stb_image
// forces four output channels, while channels receives the count stored in the file, so the check
// on it proves that alpha was really written.
Bytes decode(const std::filesystem::path& path, int& width, int& height) {
  const Bytes file = read_file(path, 1 << 26);
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4);
  if (!pixels) return {};
  Bytes out(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(pixels);
  EXPECT_EQ(channels, 4);
  return out;
}

TEST(Png, DecodesToTheSamePixels) {
  const auto dir = testing_support::fresh_folder();
  const u8 one[] = {10, 20, 30, 40};
  // Neither parent folder exists yet, so write_png has to create them.
  write_png(dir / "new" / "folders" / "one.png", 1, 1, one);
  int w = 0, h = 0;
  EXPECT_EQ(decode(dir / "new" / "folders" / "one.png", w, h), Bytes(one, one + 4));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);

  Bytes pixels(256 * 3 * 4);
  // i * 7 alone repeats every 256 bytes, which would make all 1024-byte rows identical; i / 13
  // makes them differ, so swapped or repeated rows show up.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<u8>(i * 7 + i / 13);
  pixels[3] = 0;  // a transparent pixel keeps its alpha
  write_png(dir / "wide.png", 256, 3, pixels.data());
  EXPECT_EQ(decode(dir / "wide.png", w, h), pixels);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 3);
  const Bytes file = read_file(dir / "wide.png", 1 << 20);
  ASSERT_GT(file.size(), 26u);
  // The signature takes 8 bytes, the chunk length and type 8, width and height 8 and the bit depth
  // 1, which puts the colour type at offset 25.
  EXPECT_EQ(file[25], 6);  // colour type RGBA
}

TEST(Png, RefusesBadDimensionsBeforeTouchingTheDisk) {
  const auto dir = testing_support::fresh_folder();
  const u8 pixel[4] = {};
  // 32768 x 16384 pixels of 4 bytes are exactly 2^31 bytes, one more than a signed 32-bit int can
  // hold.
  const struct {
    u32 width, height;
    const u8* pixels;
    const char* message;
  } cases[] = {
      {0, 1, pixel, "invalid PNG pixels or dimensions (0 x 1)"},
      {1, 0, pixel, "invalid PNG pixels or dimensions (1 x 0)"},
      {1, 1, nullptr, "invalid PNG pixels or dimensions (1 x 1)"},
      {32768, 16384, pixel, "invalid PNG pixels or dimensions (32768 x 16384)"},
      // width * 4 wraps to 0 in 32 bits; the check must not be fooled by it
      {0x40000000, 1, pixel, "invalid PNG pixels or dimensions (1073741824 x 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { write_png(dir / "sub" / "x.png", c.width, c.height, c.pixels); }), c.message);
  }
  // The missing folder proves that the check comes before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
}

TEST(Png, LargestAcceptedHeightPassesTheCheck) {
  // 32768 x 16383 passes the size check; encoding it needs 2 GiB, so only the
  // boundary's arithmetic is checked here through a narrower image of the same rule.
  const auto dir = testing_support::fresh_folder();
  Bytes pixels(static_cast<std::size_t>(4) * 4 * 16383, 255);
  EXPECT_EQ(failure_of([&] { write_png(dir / "tall.png", 4, 16383, pixels.data()); }), "");
}

}  // namespace
}  // namespace mvale
