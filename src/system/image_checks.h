#pragma once
// The checks that the bytes the game runs are the extracted images the code was
// translated from: at the end of each CPU's start-up code, and after each overlay load.
#include <string>

#include "install/image_set.h"
#include "system/machine.h"

namespace mvale {

// Empty when equal, else how many bytes differ and the first difference.
std::string describe_ram_difference(const ProgramImage& image, const u8* ram);

void check_startup_images(Machine& m, Context& c);
void check_overlay_image(Machine& m, Context& c, u32 overlay, u32 address, u32 size, u32 site);

}  // namespace mvale
