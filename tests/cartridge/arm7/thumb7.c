// ARM7 Thumb code that calls the BIOS.
#include "os.h"

u32 header_crc(const void* data, u32 length) {
  register u32 r0 __asm__("r0") = 0xFFFF;
  register const void* r1 __asm__("r1") = data;
  register u32 r2 __asm__("r2") = length;
  __asm__ volatile("svc 0x0E" : "+r"(r0), "+r"(r1), "+r"(r2) : : "r3", "memory");
  return r0 & 0xFFFF;
}

// Named only by the thread's start pointer, so it opens with a push of LR as a
// compiled thread function does; that is how the pointer is recognised as code.
__attribute__((naked)) void idle_main(u32 arg) {
  __asm__ volatile(
      "push {r4, lr}\n"
      "1: svc 0x06\n"  // Halt until an interrupt
      "b 1b\n");
}
