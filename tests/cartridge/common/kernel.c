// Built with KERNEL_NAME set to the name of the copy being made.
#include "kernel.h"

unsigned KERNEL_NAME(const unsigned char* data, unsigned length, unsigned rounds) {
  unsigned crc = 0xFFFFFFFFu, hash = 2166136261u;
  for (unsigned r = 0; r < rounds; r++) {
    for (unsigned i = 0; i < length; i++) {
      const unsigned byte = data[i];
      crc ^= byte;
      for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      hash = (hash ^ byte) * 16777619u;
    }
    hash ^= hash >> (crc & 15u);
  }
  return ~crc ^ hash;
}
