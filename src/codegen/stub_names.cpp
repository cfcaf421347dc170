#include "codegen/stub_names.h"

#include <format>

namespace mvale {

std::string overlay_stub_name(u32 address, bool thumb) {
  return std::format("ovs_{:08x}{}", address, thumb ? "t" : "");
}

std::string io_stub_name(const IoStubKey& key) {
  return std::format("io{}_{}{}_{:08x}", key.cpu, key.write ? "w" : "r", key.width * 8u, key.address);
}

}  // namespace mvale
