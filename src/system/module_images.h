#pragma once
// The game module against the extraction it must have been translated from.
#include "cpu/dispatch.h"
#include "install/image_set.h"

namespace mvale {

// The installed module's image table against the extracted images (every image
// but the data images, in order): a module translated from another extraction
// fails here with a sentence instead of running into dispatch misses.
void check_module_images(const GuestTables& tables, const ImageSet& images);

}  // namespace mvale
