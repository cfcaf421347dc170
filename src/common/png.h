#pragma once
#include <filesystem>

#include "common/types.h"

namespace mvale {

// Writes 8-bit RGBA pixels (rows top first, packed) as a PNG file, creating folders.
void write_png(const std::filesystem::path& path, u32 width, u32 height, const u8* rgba);

}  // namespace mvale
