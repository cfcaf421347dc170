#pragma once
// Names of the stubs that translated code calls and the generated-sources writer
// defines: one per overlay target and one per I/O register access.
#include <compare>
#include <string>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

// One kind of I/O access site that a per-register stub serves.
struct IoStubKey {
  bool write = false;
  u8 width = 4;  // bytes: 1, 2 or 4
  u32 address = 0;
  Cpu cpu = Cpu::arm9;

  // The ARM7's first (the stub file's order), then by address, then width, reads
  // before writes.
  friend auto operator<=>(const IoStubKey& a, const IoStubKey& b) {
    if (auto c = b.cpu <=> a.cpu; c != 0) return c;
    if (auto c = a.address <=> b.address; c != 0) return c;
    if (auto c = a.width <=> b.width; c != 0) return c;
    return a.write <=> b.write;
  }
  friend bool operator==(const IoStubKey&, const IoStubKey&) = default;
};

// One overlay-region target that translated code reaches through a stub.
struct OverlayStubKey {
  u32 address = 0;  // bit 0 clear
  bool thumb = false;

  friend auto operator<=>(const OverlayStubKey&, const OverlayStubKey&) = default;
};

// "ovs_0215a0c0", or "ovs_0215a0c0t" for a Thumb target (address with bit 0 clear).
std::string overlay_stub_name(u32 address, bool thumb);

// "io9_r16_04000130": CPU, direction, width in bits, address.
std::string io_stub_name(const IoStubKey& key);

// The stub's definition, one line: a call of io_read or io_write with its address and width.
std::string io_stub_definition(const IoStubKey& key);

}  // namespace mvale
