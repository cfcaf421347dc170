#include "cpu/context.h"

#include <cstring>

namespace mvale {

void context_init(Context& c, u32 cpu) {
  std::memset(&c, 0, sizeof(c));
  c.cpu = cpu;
  c.cpsr = 0xD3;  // SVC, IRQ and FIQ masked
  c.cp15.control = 0x78;
}

}  // namespace mvale
