// A program prepared as the game program prepares itself, which then crashes in
// the way its argument names: "write" (a write to an unmapped address), "stack"
// (a stack overflow), "abort", or "guest-write" (with the guest-memory fault
// handler installed in front of the crash handler).
#include <cstdlib>
#include <cstring>

#include "app/process_entry.h"
#include "host/fault.h"

namespace {

// Each frame keeps a buffer alive, so the recursion cannot be turned into a loop.
// The depth is far beyond any stack.
[[gnu::noinline]] int overflow(volatile char* previous, unsigned long depth) {
  volatile char buffer[512];
  buffer[0] = previous ? previous[0] : 1;
  if (depth == 0) return buffer[0];
  return overflow(buffer, depth - 1) + buffer[1];
}

}  // namespace

int main(int argc, char** argv) {
  mvale::prepare_process();
  if (argc < 2) return 1;
  if (std::strcmp(argv[1], "guest-write") == 0) mvale::host::install_fault_handler();
  if (std::strcmp(argv[1], "write") == 0 || std::strcmp(argv[1], "guest-write") == 0)
    *reinterpret_cast<volatile int*>(std::strtoull("0x10", nullptr, 16)) = 1;
  if (std::strcmp(argv[1], "stack") == 0) return overflow(nullptr, std::strtoul("1000000000", nullptr, 10));
  if (std::strcmp(argv[1], "abort") == 0) std::abort();
  return 1;
}
