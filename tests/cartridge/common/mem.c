// The compiler may emit calls of these two even in freestanding code.
#include "hw.h"

void* memcpy(void* dst, const void* src, unsigned n) {
  u8* d = dst;
  const u8* s = src;
  while (n--) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int value, unsigned n) {
  u8* d = dst;
  while (n--) *d++ = (u8)value;
  return dst;
}
