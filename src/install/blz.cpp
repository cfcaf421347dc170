/*
 * Unpacks an image from its end towards its start. The footer gives the sizes, the output begins
 * as a copy of the whole image, and one loop fills it downwards from matches and literals. Packed
 * bytes are read from the input alone, so writes to the output cannot spoil those still to come.
 */
#include "install/blz.h"

#include <cstring>

#include "common/failure.h"
#include "common/text.h"
#include "install/rom_header.h"

namespace mvale {

Bytes blz_decompress(ByteSpan image) {
  const u64 length = image.size();
  if (length <= 7) fail("BLZ image of {} bytes is too short for its footer", length);
  const u64 extra = load_u32(image, length - 4);
  // No growth means nothing is packed: the stored bytes are returned without the last 8.
  if (extra == 0) return Bytes(image.begin(), image.end() - 8);
  const u32 footer = load_u32(image, length - 8);
  const u64 footer_length = footer >> 24;
  const u64 packed_length = footer & 0xFFFFFF;
  if (footer_length < 8 || footer_length > packed_length || packed_length > length) {
    fail("BLZ footer is inconsistent (footer {}, packed {}, image {})", footer_length, packed_length, length);
  }
  // Sizes are taken in 64 bits; a ROM could claim an output of gigabytes.
  const u64 output_length = length + extra;
  if (output_length > kBlzLargestOutput) {
    fail("BLZ image would unpack to {} bytes, beyond the limit of {}", output_length,
         format_byte_count(kBlzLargestOutput));
  }
  Bytes output(static_cast<std::size_t>(output_length), 0);
  std::memcpy(output.data(), image.data(), static_cast<std::size_t>(length));

  // With length 100, extra 50, packed length 80 and footer length 8, reading starts at 92 and
  // writing at 150, and both must stop at 20.
  const u64 prefix_end = length - packed_length;
  u64 read = length - footer_length;
  u64 write = output_length;
  while (read > prefix_end) {
    --read;
    if (read <= prefix_end) break;
    const u8 flags = image[read];
    bool used_up = false;
    for (int bit = 7; bit >= 0 && !used_up; --bit) {
      if (flags >> bit & 1) {
        if (read < prefix_end + 2) fail("BLZ match is cut off at 0x{:x}", read);
        const u8 b1 = image[read - 1];
        const u8 b2 = image[read - 2];
        // The bytes 0x20 and 0x01 give a count of 5 and a distance of 4.
        const u64 count = (b1 >> 4) + 3u;
        const u64 distance = (u64{b1 & 0x0Fu} << 8 | b2) + 3;
        if (write < count || write + distance > output_length) {
          fail("BLZ match at 0x{:x} reaches outside the image", read - 2);
        }
        // One byte at a time, since a match may overlap its own output: with count 5 and distance
        // 4 the last byte copies the first one written.
        for (u64 i = 0; i < count; ++i) {
          --write;
          output[write] = output[write + distance];
        }
        read -= 2;
      } else {
        if (write == 0) fail("BLZ literal writes below the image");
        --write;
        output[write] = image[read - 1];
        --read;
      }
      used_up = read <= prefix_end;
    }
    if (used_up) break;
  }
  if (write < prefix_end) fail("BLZ output overlaps the stored prefix");
  if (write > prefix_end) fail("BLZ stream ended {} bytes short of its prefix", write - prefix_end);
  return output;
}

}  // namespace mvale
