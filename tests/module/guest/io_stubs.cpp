// Hand-written in the shape of the generated I/O stubs.
#include "cpu/guest.h"

u32 io7_r16_04000130(Context& c, u32 pc) { return io_read(c, 0x04000130u, 2, pc); }
