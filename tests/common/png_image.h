#pragma once
// A PNG file read back as 8-bit RGBA pixels, for tests that look at what was written.
// Include it in one source file of a test program (stb_image's functions are static).
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/file.h"
#include "common/types.h"

namespace mvale::testing_support {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<u32> pixels;  // red in the low byte
  u32 at(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// An empty image (and a test failure) when the file is missing or not a PNG.
inline Image load_png(const std::filesystem::path& path) {
  Image image;
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE() << "no file " << path;
    return image;
  }
  const Bytes file = read_file(path, 1 << 26);
  int channels = 0;
  stbi_uc* data =
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &image.width, &image.height, &channels, 4);
  if (data == nullptr) {
    ADD_FAILURE() << "cannot decode " << path;
    return image;
  }
  image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  std::memcpy(image.pixels.data(), data, image.pixels.size() * 4);
  stbi_image_free(data);
  return image;
}

}  // namespace mvale::testing_support
