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

// The ARM run-time ABI's names for the same routines, which clang calls (the fill value last).
void __aeabi_memcpy(void* dst, const void* src, unsigned n) { memcpy(dst, src, n); }
void __aeabi_memmove(void* dst, const void* src, unsigned n) { memmove(dst, src, n); }
void __aeabi_memset(void* dst, unsigned n, int value) { memset(dst, value, n); }
