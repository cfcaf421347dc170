/*
 * Encodes RGBA pixels in memory with stb_image_write, then creates the parent folder and writes
 * the file, so an encoding failure leaves the disk untouched.
 */
#include "common/png.h"

#include <cstdlib>

#include "common/failure.h"
#include "common/file.h"

#define STBIW_ASSERT(x)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace mvale {

void write_png(const std::filesystem::path& path, u32 width, u32 height, const u8* rgba) {
  // The product is taken in 64 bits so that a huge width cannot wrap past the check.
  if (width == 0 || height == 0 || rgba == nullptr || u64{width} * 4 >= u64{0x7FFFFFFF} / height) {
    fail("invalid PNG pixels or dimensions ({} x {})", width, height);
  }
  int length = 0;
  unsigned char* encoded = stbi_write_png_to_mem(rgba, static_cast<int>(width * 4), static_cast<int>(width),
                                                 static_cast<int>(height), 4, &length);
  if (!encoded) fail("could not encode {} as PNG", display_path(path));
  const Bytes bytes(encoded, encoded + length);
  // The encoder's buffer is a malloc block owned by this function; it is released before the
  // folder and file steps, which can fail.
  std::free(encoded);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  write_file(path, bytes);
}

}  // namespace mvale
