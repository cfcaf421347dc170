// The C library routines that compiled C calls beside memcpy and memset (common/mem.c).
#include "hw.h"

void* memmove(void* dst, const void* src, unsigned n) {
  u8* d = dst;
  const u8* s = src;
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dst;
}
