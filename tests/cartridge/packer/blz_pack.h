#pragma once
// Packing in the bottom-up LZ format that DS loaders unpack in place from the end of an image.
#include "common/types.h"

namespace mvale {

// Packs bytes [prefix, size) of `image` and returns the packed image: the stored prefix (grown
// where needed, so that an in-place unpacking never overwrites bytes it has still to read), the
// packed stream, padding to a multiple of 4 and the 8-byte footer. Fails when packing would not
// make the image smaller.
Bytes blz_pack(ByteSpan image, u32 prefix);

}  // namespace mvale
