/*
 * Builds stub names and one-line definitions as text; a definition takes its name from
 * io_stub_name, so both spell a key alike.
 */
#include "codegen/stub_names.h"

#include <format>

namespace mvale {

std::string overlay_stub_name(u32 address, bool thumb) {
  return std::format("ovs_{:08x}{}", address, thumb ? "t" : "");
}

std::string io_stub_name(const IoStubKey& key) {
  // Width 2 reads as 16 in the name, while the definition passes it on as 2 bytes.
  return std::format("io{}_{}{}_{:08x}", cpu_number(key.cpu), key.write ? "w" : "r", key.width * 8u, key.address);
}

std::string io_stub_definition(const IoStubKey& key) {
  if (key.write)
    return std::format("void {}(Context& c, u32 v, u32 pc) {{ io_write(c, 0x{:08x}u, {}, v, pc); }}\n",
                       io_stub_name(key), key.address, key.width);
  return std::format("u32 {}(Context& c, u32 pc) {{ return io_read(c, 0x{:08x}u, {}, pc); }}\n", io_stub_name(key),
                     key.address, key.width);
}

}  // namespace mvale
