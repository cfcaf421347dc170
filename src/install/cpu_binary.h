#pragma once
// One CPU's program binary as it lies in memory after loading: the unpacked
// bytes, the SDK module parameters and the autoload blocks.
#include <vector>

#include "common/types.h"
#include "install/rom_header.h"

namespace mvale {

struct ModuleParams {
  u32 address = 0;
  u32 autoload_list_start = 0;
  u32 autoload_list_end = 0;
  u32 autoload_start = 0;
  u32 bss_start = 0;
  u32 bss_end = 0;
  u32 compressed_end = 0;
  u32 sdk_version = 0;
  bool nitrocode = false;
  u32 words = 0;
};

struct AutoloadBlock {
  u32 ram_address = 0;
  u32 size = 0;
  u32 bss_size = 0;
  u32 source_address = 0;
};

struct CpuBinary {
  Cpu cpu = Cpu::arm9;
  u32 ram_address = 0;
  u32 entry = 0;
  u32 size = 0;
  bool compressed = false;
  Bytes bytes;
  ModuleParams params;
  std::vector<AutoloadBlock> autoloads;
  bool secure_area_decrypted = false;
};

inline constexpr u32 kNitrocodeMagic1 = 0xDEC00621;
inline constexpr u32 kNitrocodeMagic2 = 0x2106C0DE;
inline constexpr u32 kSecureAreaMarker = 0xE7FFDEFF;

CpuBinary read_cpu_binary(ByteSpan rom, const RomHeader& header, Cpu cpu);
ModuleParams read_module_params(ByteSpan bytes, u32 ram_address, u64 offset);
std::vector<AutoloadBlock> read_autoload_list(ByteSpan bytes, u32 ram_address, const ModuleParams& params);

// Whether the parameters fit a binary loaded at `ram_address` whose unpacked length is `length`.
bool module_params_consistent(const ModuleParams& params, u32 ram_address, u64 length);

}  // namespace mvale
